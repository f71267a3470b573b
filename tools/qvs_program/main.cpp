// The production calibration as a program: calibrates the sensors from the pictures and the
// model calibration in "qvsfile", writes the new factory calibration "qvsfile/fac_out.cal" and
// the three result lines "qvsfile/result.txt" (largest and mean reprojection error in pixels,
// matched corner pairs), followed by what the calibration measured of the fixture (its radius and the
// unit's offset from its centre) with the tolerances they were judged by. Its exit codes are its own
// (qvs_exit_codes.h); a failed calibration prints the library's result by name.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli_args.h"
#include "os/replacing_file.h"
#include "qvs_calib.h"
#include "qvs_exit_codes.h"

namespace {

constexpr const char* kUsage =
    "usage: QVS CalProd SENSORS RADIUS\n"
    "  Run in the folder that holds qvsfile/: reads qvsfile/camera_0.jpg .. camera_<SENSORS-1>.jpg and\n"
    "  qvsfile/model.cal, writes qvsfile/fac_out.cal and qvsfile/result.txt.\n"
    "  SENSORS  number of sensors, 2 to 8\n"
    "  RADIUS   radius of the calibration fixture in metres\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  the calibration failed; the library's result is printed on the error output\n"
    "  2  wrong command line\n"
    "  3  qvsfile/result.txt could not be written\n";

// The names of the numbers znQVS_CalProd returns.
const char* calibration_result_name(int rc) {
    switch (rc) {
        case 0: return "ok";
        case 1: return "failure";
        case 2: return "input not opened";
        case 3: return "output not opened";
        case 4: return "bad contents";
        case 5: return "bad argument";
        case 6: return "out of range";
        case -1: return "internal error";
        case 20: return "pictures exchanged";
        case 21: return "fixture radius mismatch";
        case 22: return "unit off centre";
        case 23: return "poor fit";
        case 24: return "board not detected";
    }
    return "unknown result";
}

}  // namespace

int main(int argc, char** argv) {
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << kUsage;
        return qvs_program::number(qvs_program::exit_code::success);
    }
    long sensors = 0;
    double radius = 0.0;
    if (argc != 4 || std::string(argv[1]) != "CalProd" || !qvs_cli::parse_int(argv[2], 2, 8, sensors) ||
        !qvs_cli::parse_double(argv[3], radius)) {
        std::cerr << kUsage;
        return qvs_program::number(qvs_program::exit_code::bad_command_line);
    }
    std::vector<std::string> pictures;
    for (long i = 0; i < sensors; ++i) pictures.push_back("qvsfile/camera_" + std::to_string(i) + ".jpg");
    std::vector<const char*> paths;
    for (const auto& p : pictures) paths.push_back(p.c_str());

    znQVS_CAL_PROD_RESULT result{};
    znQVS_CAL_PROD_FIXTURE fixture{};
    const int rc = znQVS_CalProdWithFixture(static_cast<unsigned>(sensors), "qvsfile/model.cal", "qvsfile/fac_out.cal",
                                            static_cast<float>(radius), paths.data(), &result, &fixture);
    if (rc != 0) {
        std::cerr << "QVS: production calibration failed: " << calibration_result_name(rc) << " (" << rc << ")"
                  << std::endl;
        return qvs_program::number(qvs_program::exit_code::calibration_failed);
    }
    // Written under another name and renamed, so the page never reads half a file.
    qvs::os::replacing_file out("qvsfile/result.txt");
    constexpr int not_written = qvs_program::number(qvs_program::exit_code::result_not_written);
    if (!out.open()) return not_written;
    // The page reads the first three lines as numbers; the fixture's lines follow them, as in the QA text.
    const bool written =
        std::fprintf(out.stream(), "%.6f\n%.6f\n%.0f\n", result.max_reprojection_error, result.mean_reprojection_error,
                     result.matched_point_count) > 0 &&
        std::fprintf(out.stream(),
                     "Unit Offset Estimate       : %g %g %g mm, %g mm from the centre (standard error %g mm, "
                     "tolerance %g mm%s)\n",
                     fixture.unit_offset[0], fixture.unit_offset[1], fixture.unit_offset[2],
                     fixture.unit_offset_distance, fixture.unit_offset_standard_error, fixture.unit_offset_tolerance,
                     fixture.unit_offset_judged != 0.0 ? "" : ", not judged") > 0 &&
        std::fprintf(out.stream(), "Fixture Radius Estimate    : %g (given %g, tolerance %g %%)\n", fixture.radius,
                     fixture.radius_given, fixture.radius_tolerance_percent) > 0;
    if (!written || !out.commit()) return not_written;
    return qvs_program::number(qvs_program::exit_code::success);
}
