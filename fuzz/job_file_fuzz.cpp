// The calibration job file: cameras, sets, board shapes and the file-name
// patterns matched against a small folder of pictures.
#include "fuzz_target.h"

#include "job_file.h"

#include <filesystem>
#include <fstream>

std::vector<std::string> fuzz_seeds() {
    // Two cameras; the second spreads its fields over two lines.
    const std::string cameras = "camera_info:\n  - width: 1920, height: 1080, hfov: 120, lens: 1\n"
                                "  - width: 1920, height: 1080\n    hfov: 90, lens: 0\n";
    // One set with its patterns. cam1_\d+ matches cam1_9 and cam1_10, while cam2_\d matches
    // single-digit names only.
    const std::string set = "  - set_name: 's0'\n    cameras: [1, 2]\n    board_shape: [9, 6]\n"
                            "    board_scale: 25.5\n    filename_patterns: ['cam1_\\d+\\.jpg$', 'cam2_\\d\\.jpg$']\n";
    // The seeds cover a set used twice, a set naming camera 3 when only two cameras exist, a value
    // with a second colon, and out-of-range camera numbers. The last seed has patterns that do not
    // compile, an unbalanced "(" and a reversed range "[z-a]".
    return {
        "base_directory: 'pics'\r\noutput_filename: 'out/rig.cal'\r\n" + cameras + "calibration_sets:\n" + set + set,
        "base_directory: 'pics'\n" + cameras + "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 3]\n",
        "output_filename: 'a': 'b'\n",
        "camera_info:\n  - width: 99999999999, height: -1, hfov: 1e39, lens: 7\n",
        "base_directory: 'pics'\n" + cameras +
            "calibration_sets:\n  - set_name: 'x'\n    cameras: [2]\n    filename_patterns: ['(', '[z-a]']\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    // Runs once per process. The work folder is made current first, so "pics" and its files are
    // created inside it.
    static const bool ready = [] {
        fuzz_work_folder();
        std::filesystem::create_directories("pics");
        // Each pattern matches some of these names and not others, and notes.txt matches none of
        // them.
        for (const char* name : {"cam1_9.jpg", "cam1_10.jpg", "cam2_1.jpg", "cam2_2.jpg", "notes.txt"})
            std::ofstream(std::string("pics/") + name) << "x";
        return true;
    }();
    (void)ready;
    // Written in binary and truncated, so each input fully replaces the last, with its CR and NUL
    // bytes intact.
    std::ofstream("job.yaml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::vector<qvs::camera_info> cameras;
    std::vector<qvs::calib::calibration_set> sets;
    std::string output;
    // Every output object is created fresh for each input, so nothing read carries over to the
    // next one.
    qvs::calib::string_store store;
    // Any code is a fair answer to arbitrary input; only reaching it without a fault matters.
    static_cast<void>(qvs::calib::parse_cal_config("job.yaml", cameras, sets, output, store));
    return 0;
}
