// Demo, first half: the calibration text of the synthetic four-sensor fisheye rig that the fine
// tuning demo then tunes, read back through the model factory and checked over every sensor's
// whole picture (direction -> pixel -> direction), and the rig's cube-face lookup tables built
// from the same text.
#include "cal.h"
#include "cli_args.h"
#include "qvs_lut.h"
#include "scene_rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Shown on stdout with exit 0 for --help, and on stderr with exit 2 when more than one argument is
// given.
const char* const usage =
    "usage: qvs_demo [FOLDER]\n"
    "Writes the calibration text of the synthetic four-sensor fisheye rig to FOLDER/calibration.cal\n"
    "(FOLDER defaults to qvs_demo_rig and is made when missing), reads it back, checks the model's\n"
    "round trip direction -> pixel -> direction over every sensor's whole picture and builds the rig's\n"
    "cube-face lookup tables FOLDER/lut_0.bin .. lut_3.bin from the same text.\n";

constexpr double pi = 3.141592653589793;

// Largest angle (degrees) between a direction and the direction its pixel sees again, over a
// half-degree grid of the sphere, keeping for each sensor the directions that fall in its picture.
// Reports false when the model refuses a call.
bool round_trip(qvs::cal& model, const std::vector<qvs_scene::fisheye_sensor>& rig, double& worst_deg,
                std::size_t& checked) {
    // A grid of 361 latitudes from -90 to 90 degrees by 720 longitudes, each half a degree apart,
    // gives 259,920 unit directions; each pole repeats 720 times.
    std::vector<Eigen::RowVector3d> sphere;
    for (int lat = -180; lat <= 180; ++lat)
        for (int lon = 0; lon < 720; ++lon) {
            const double a = lon * pi / 360, e = lat * pi / 360;
            sphere.emplace_back(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
        }
    worst_deg = 0;
    checked = 0;
    // rig is indexed by the model's sensor ids, so it needs at least model.size() entries.
    for (std::size_t id = 0; id < model.size(); ++id) {
        const qvs_scene::fisheye_sensor& s = rig[id];
        // facing is sized for the whole sphere and shrunk to the n kept rows afterwards.
        Eigen::MatrixXd facing(Eigen::Index(sphere.size()), 3);
        Eigen::Index n = 0;
        // Directions up to 100 degrees off the axis: the picture's corners reach 115.
        for (const Eigen::RowVector3d& d : sphere)
            if (d(0) * s.a[0] + d(1) * s.a[1] + d(2) * s.a[2] > std::cos(100 * pi / 180)) facing.row(n++) = d;
        facing.conservativeResize(n, 3);
        // world_to_image takes a list of point blocks. Every matrix of the single block starts
        // empty with three columns, only the first carries the directions, and the pixels come
        // back in images[0][0].
        std::vector<qvs::point_block> blocks(1), images;
        for (auto& m : blocks[0]) m.resize(0, 3);
        blocks[0][0] = facing;
        if (model.world_to_image(blocks, id, images) != qvs::model_code::ok) return false;
        const Eigen::MatrixXd& all_pixels = images[0][0];
        Eigen::MatrixXd pixels(n, 2), directions(n, 3);
        Eigen::Index kept = 0;
        for (Eigen::Index k = 0; k < n; ++k) {
            const double x = all_pixels(k, 0), y = all_pixels(k, 1);
            // Pixels outside [0, width - 1] x [0, height - 1] are dropped together with their
            // directions, so only directions that land in the picture are checked; a picture 1280
            // wide keeps x up to 1279.
            if (x < 0 || y < 0 || x > model.cam_width(id) - 1 || y > model.cam_height(id) - 1) continue;
            pixels.row(kept) = all_pixels.row(k);
            directions.row(kept++) = facing.row(k);
        }
        pixels.conservativeResize(kept, 2);
        Eigen::MatrixXd world;
        if (model.image_to_world(world, pixels, id) != qvs::model_code::ok) return false;
        for (Eigen::Index k = 0; k < kept; ++k) {
            // The returned world points are normalised before the dot product, so only direction
            // counts; the clamp keeps rounding just above 1 from turning acos into NaN.
            const double c = std::clamp(world.row(k).normalized().dot(directions.row(k)), -1.0, 1.0);
            worst_deg = std::max(worst_deg, std::acos(c) * 180 / pi);
        }
        checked += std::size_t(kept);
    }
    return true;
}

// Builds the tables with masks over each whole picture, as the workstation does, and writes
// "lut_<i>.bin" into the folder.
bool write_lookup_tables(const std::string& text_in, const qvs_scene::panorama_setup& pano,
                         const std::vector<qvs_scene::fisheye_sensor>& rig, const fs::path& folder) {
    // The text is copied and zero-padded to QVS_LUT_TEXT_BYTES, the buffer size the generator
    // reads through the address given below.
    std::vector<char> text(text_in.begin(), text_in.end());
    text.resize(QVS_LUT_TEXT_BYTES, '\0');
    const uint32_t width = uint32_t(rig[0].width), height = uint32_t(rig[0].height);
    // One zero-filled mask of width x height 16-bit values is shared. bSameMask is set and only
    // the first mask address is filled, while each sensor gets the same rectangle definition built
    // from width / 2 and height / 2.
    std::vector<uint16_t> mask(std::size_t(width) * height);
    znQVS_LUT_MASK masks{};
    masks.bSameMask = ZN_TRUE;
    masks.bInputYuvMask = ZN_FALSE;
    for (std::size_t i = 0; i < rig.size(); ++i)
        masks.stMaskDefine[i] = znQVS_MASK_DEFINE{QVS_MASK_SHAPE_RECT, 0, 0, width / 2, height / 2};
    masks.u64MaskVirAddr[0] = uint64_t(reinterpret_cast<uintptr_t>(mask.data()));

    znQVS_LUT_INPUT input{};
    input.enType = QVS_TYPE_QVSP;
    input.u64FileInputVirAddr = uint64_t(reinterpret_cast<uintptr_t>(text.data()));
    input.pstMask = &masks;
    input.fStitchDistance = pano.stitch_distance;
    input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
    input.stFineTuningCfg.bFineTuningEn = ZN_FALSE;

    // Each sensor gets its own table of QVS_LUT_WORDS entries that the generator fills through the
    // addresses; unused slots of the QVS_LUT_MAX_CAMERAS array stay zero.
    std::vector<std::vector<lut_entry>> tables(rig.size(), std::vector<lut_entry>(QVS_LUT_WORDS));
    uint64_t addresses[QVS_LUT_MAX_CAMERAS] = {};
    for (std::size_t i = 0; i < rig.size(); ++i) addresses[i] = uint64_t(reinterpret_cast<uintptr_t>(tables[i].data()));
    if (const int status = ZN_QVS_LutGenerate(input, addresses); status != 0) {
        std::cout << "Table generation failed with code " << status << std::endl;
        return false;
    }
    std::size_t weighted = 0;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        // A word counts as weighted when its low 10 bits are non-zero; the count feeds the
        // percentage printed below.
        for (lut_entry word : tables[i]) weighted += (word & 0x3FF) != 0;
        const fs::path file = folder / ("lut_" + std::to_string(i) + ".bin");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(tables[i].data()),
                  std::streamsize(tables[i].size() * sizeof(lut_entry)));
        out.close();
        // The stream is checked after close, so a failed final flush is caught as well as a failed
        // open or write.
        if (!out) {
            std::cout << "Couldn't write: " << file.string() << std::endl;
            return false;
        }
    }
    std::printf("Cube-face lookup tables: %s .. lut_%zu.bin\n(%zu words each, %.0f%% of them carrying a blend "
                "weight)\n",
                (folder / "lut_0.bin").c_str(), rig.size() - 1, std::size_t(QVS_LUT_WORDS),
                100.0 * double(weighted) / double(rig.size() * QVS_LUT_WORDS));
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << usage;
        return 0;
    }
    if (argc > 2) {
        std::cerr << usage;
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("qvs_demo_rig");
    const fs::path path = folder / "calibration.cal";
    const qvs_scene::panorama_setup pano;
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(pano);
    // The model is read back from the written file rather than from the in-memory rig, so the
    // round trip tests the text as parsed.
    const std::string text = qvs_scene::calibration_text(rig);
    try {
        // create_directories throws on failure; it shares one catch with the write error, so both
        // exit 1 with the message on stderr.
        fs::create_directories(folder);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error("Couldn't write: " + path.string());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::printf("The rig: four fisheye sensors of %d x %d, 90 degrees apart round the horizon, each mounted a\n"
                "quarter turn off upright; the same rig throughout the demo.\n",
                rig[0].width, rig[0].height);
    std::cout << "Calibration text: " << path.string() << std::endl;

    std::unique_ptr<qvs::cal> model;
    // The stitch distance passed here is the panorama's, the same one the lookup tables are built
    // with.
    const qvs::model_code status = qvs::create_cal(model, path.string().c_str(), true, pano.stitch_distance);
    if (status != qvs::model_code::ok) {
        std::cout << "Reading it back failed with code " << qvs::code_number(status) << std::endl;
        return 1;
    }
    double worst = 0;
    std::size_t checked = 0;
    if (!round_trip(*model, rig, worst, checked)) {
        std::cout << "The model refused a projection" << std::endl;
        return 1;
    }
    std::printf("Read back %zu sensors. Round trip direction -> pixel -> direction over every sensor's whole\n"
                "picture (%zu directions, half a degree apart): largest error %.1e degree\n",
                model->size(), checked, worst);
    // The tables are built from the text held in memory, which is the same text that was written
    // to the file.
    if (!write_lookup_tables(text, pano, rig, folder)) return 1;
    std::printf("Done in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
