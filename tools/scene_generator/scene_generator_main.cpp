// Writes the synthetic rig's pictures camera_0.jpg .. camera_3.jpg and its calibration text
// calibration.cal into a folder, with optional yaw and pitch errors (1/100 degree) on
// sensors 1 to 3.
#include "cli_args.h"
#include "scene_rig.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {
const char* const usage =
    "usage: scene_generator FOLDER [YAW1 PITCH1 YAW2 PITCH2 YAW3 PITCH3]\n"
    "Renders the synthetic four-sensor fisheye rig into FOLDER (made when missing): camera_0.jpg ..\n"
    "camera_3.jpg and calibration.cal, the rig's calibration text without the errors. YAWi PITCHi turn\n"
    "sensor i away from its calibrated mounting, in 1/100 degree; sensor 0 is the reference.\n";
}  // namespace

// Exit status is 0 after help or a successful write, 2 for a wrong argument count or a non-numeric
// value, and 1 when creating the folder or writing the files throws.
int main(int argc, char** argv) {
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << usage;
        return 0;
    }
    if (argc != 2 && argc != 8) {
        std::cerr << usage;
        return 2;
    }
    std::vector<std::array<double, 2>> errors(4, {0.0, 0.0});
    // Arguments 2 to 7 fill errors[k / 2][k % 2]: argument 2 is sensor 1's yaw, 3 its pitch, and
    // so on up to 7 for sensor 3's pitch; sensor 0's row stays zero.
    for (int k = 2; k < argc; ++k) {
        double& value = errors[size_t(k / 2)][size_t(k % 2)];
        if (!qvs_cli::parse_double(argv[k], value)) {
            std::cerr << "scene_generator: \"" << argv[k] << "\" is not a number (1/100 degree)" << std::endl;
            return 2;
        }
    }
    try {
        std::filesystem::create_directories(argv[1]);
        qvs_scene::write_rig_pictures(argv[1], qvs_scene::panorama_setup{}, errors);
    } catch (const std::exception& e) {
        std::cerr << "scene_generator: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "wrote camera_0.jpg .. camera_3.jpg and calibration.cal in " << argv[1] << std::endl;
    return 0;
}
