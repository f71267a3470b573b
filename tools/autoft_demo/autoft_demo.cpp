// Renders the synthetic four-sensor rig with a known yaw and pitch error on sensors 1 to 3,
// runs the automatic fine tuning on the pictures and prints, per sensor, the error, the
// correction found and what is left.
#include "rig_tuning.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "qvs_demo_rig";
    const double scale = argc > 2 ? std::atof(argv[2]) : 0.25;
    // Errors in 1/100 degree: {yaw, pitch} per sensor; sensor 0 is the reference.
    const std::vector<std::array<double, 2>> errors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};
    const qvs_scene::panorama_setup pano;
    try {
        // The tuning writes its debug pictures and tables below "tmp" of the working folder.
        std::filesystem::create_directories(std::filesystem::path(folder) / "tmp");
        std::filesystem::current_path(folder);
        std::cout << "Rendering the synthetic rig into " << folder << " ..." << std::endl;
        qvs_scene::write_rig_pictures(".", pano, errors);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    char version[128] = {};
    ZN_QVS_AutoFineTuningVersion(version);
    std::cout << "Fine tuning " << version << " at scale " << scale << std::endl;
    const qvs_scene::tuning_result r = qvs_scene::run_rig_tuning(".", pano, scale);
    if (r.code != 0) {
        std::cout << "fine tuning failed with code " << r.code << std::endl;
        return 1;
    }
    std::printf("sensor  error yaw pitch   correction yaw pitch   residual yaw pitch   (1/100 degree)\n");
    for (int i = 0; i < 4; ++i)
        std::printf("%6d  %9.0f %6.0f   %14d %6d   %12.0f %6.0f\n", i, errors[size_t(i)][0], errors[size_t(i)][1],
                    r.adjust[i].s32Yaw, r.adjust[i].s32Pitch, r.adjust[i].s32Yaw - errors[size_t(i)][0],
                    r.adjust[i].s32Pitch - errors[size_t(i)][1]);
    std::cout << "Debug pictures and tables: " << (std::filesystem::current_path() / "tmp").string() << std::endl;
    return 0;
}
