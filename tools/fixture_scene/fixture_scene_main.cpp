// Writes a fixture scene: design.cal, truth.cal and camera_<i>.png of a four-sensor unit.
// Usage: fixture_scene FOLDER [WIDTH HEIGHT]
#include "fixture_scene.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: fixture_scene FOLDER [WIDTH HEIGHT]\n";
        return 2;
    }
    const std::string folder = argv[1];
    fixture_scene::fixture_options o;
    if (argc == 4) {
        o.width = std::atoi(argv[2]);
        o.height = std::atoi(argv[3]);
        if (o.width < 64 || o.height < 64) {
            std::cerr << "width and height must be at least 64\n";
            return 2;
        }
        o.square_deg = 5.0 * 1920.0 / o.width;  // keeps the squares near 55 pixels
    }
    const auto design = fixture_scene::design_rig(o.width, o.height);
    const auto infos = fixture_scene::design_infos(o.width, o.height);
    const auto unit = fixture_scene::make_unit(design, 1.2, 4.0, 11);
    if (fixture_scene::write_calibration(folder + "/design.cal", design, infos) != 0 ||
        fixture_scene::write_calibration(folder + "/truth.cal", unit.models, infos) != 0)
        return 1;
    for (std::size_t k = 0; k < unit.models.size(); ++k) {
        o.seed = static_cast<unsigned>(100 + k);
        const std::string path = folder + "/camera_" + std::to_string(k) + ".png";
        if (!cv::imwrite(path, fixture_scene::render_fixture(unit.models[k], o))) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
