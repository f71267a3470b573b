// Writes a fixture scene: design.cal, truth.cal and camera_<i>.png of a four-sensor unit.
// Usage: fixture_scene FOLDER [WIDTH HEIGHT]
#include "fixture_scene.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {
// Printed to standard output with exit 0 for help; a wrong command line prints it to the error
// output with exit 2.
const char* const usage =
    "usage: fixture_scene FOLDER [WIDTH HEIGHT]\n"
    "Writes design.cal (the rig design), truth.cal (the unit: sensors 1-3 turned, picture centres moved)\n"
    "and camera_0..3.png (the inside of a 1.5 m checker sphere through each sensor of the unit) into\n"
    "FOLDER, which must exist. Default size 1920 x 1080.\n";
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (argc != 2 && argc != 4) {
        std::cerr << usage;
        return 2;
    }
    const std::string folder = argv[1];
    fixture_scene::fixture_options o;
    if (argc == 4) {
        // std::atoi gives 0 for text that is not a number, so such a size fails the 64-pixel check
        // below.
        o.width = std::atoi(argv[2]);
        o.height = std::atoi(argv[3]);
        if (o.width < 64 || o.height < 64) {
            std::cerr << "width and height must be at least 64\n";
            return 2;
        }
        // The square shrinks as the width grows: 3840 pixels gives 2.5 degrees, 960 gives 10.
        o.square_deg = 5.0 * 1920.0 / o.width;  // keeps the squares near 55 pixels
    }
    const auto design = fixture_scene::design_rig(o.width, o.height);
    const auto infos = fixture_scene::design_infos(o.width, o.height);
    // Sensors turn by up to 0.3 of a square (1.5 degrees at the default size) and picture centres
    // move by 4 pixels; the fixed seed 11 gives the same unit on every run.
    const auto unit = fixture_scene::make_unit(design, 0.3 * o.square_deg, 4.0, 11);
    // The || stops at the first failure, so truth.cal is only attempted once design.cal was
    // written; both share the same infos.
    if (fixture_scene::write_calibration(folder + "/design.cal", design, infos) != qvs::model_code::ok ||
        fixture_scene::write_calibration(folder + "/truth.cal", unit.models, infos) != qvs::model_code::ok) {
        std::cerr << "cannot write the calibration texts into " << folder << "\n";
        return 1;
    }
    for (std::size_t k = 0; k < unit.models.size(); ++k) {
        // Each picture gets its own seed (100, 101, ...), so the sensors' pictures differ from
        // each other but repeat from run to run.
        o.seed = static_cast<unsigned>(100 + k);
        const std::string path = folder + "/camera_" + std::to_string(k) + ".png";
        // Rendered through the unit's turned models, not the design, so the pictures disagree with
        // design.cal by exactly the truth.
        if (!cv::imwrite(path, fixture_scene::render_fixture(unit.models[k], o))) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
