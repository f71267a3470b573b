// Writes the synthetic rig's pictures camera_0.jpg .. camera_3.jpg and its calibration text
// calibration.cal into a folder, with optional yaw and pitch errors (1/100 degree) on
// sensors 1 to 3.
#include "scene_rig.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 8) {
        std::cerr << "usage: scene_generator FOLDER [YAW1 PITCH1 YAW2 PITCH2 YAW3 PITCH3]  (1/100 degree)"
                  << std::endl;
        return 2;
    }
    std::vector<std::array<double, 2>> errors(4, {0.0, 0.0});
    for (int i = 1; argc == 8 && i <= 3; ++i) {
        char* end = nullptr;
        errors[size_t(i)][0] = std::strtod(argv[2 * i], &end);
        errors[size_t(i)][1] = std::strtod(argv[2 * i + 1], &end);
    }
    try {
        qvs_scene::write_rig_pictures(argv[1], qvs_scene::panorama_setup{}, errors);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::cout << "wrote camera_0.jpg .. camera_3.jpg and calibration.cal in " << argv[1] << std::endl;
    return 0;
}
