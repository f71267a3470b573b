// The camera emulator as a program: serves the device client on 127.0.0.1
// until it is interrupted.
#include "camera_emulator.h"
#include "rig_profile.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    int port = 8000;
    std::string user = "admin";
    std::string password = "admin12345";
    std::string work_mode;  // standard, or debug when serving the rig
    int reboot_down_ms = 0;
    std::string rig_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--user" && i + 1 < argc) {
            user = argv[++i];
        } else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--work-mode" && i + 1 < argc) {
            work_mode = argv[++i];
        } else if (a == "--reboot-time" && i + 1 < argc) {
            reboot_down_ms = std::atoi(argv[++i]);
        } else if (a == "--rig-scene" && i + 1 < argc) {
            rig_folder = argv[++i];
        } else if (a == "--new-device") {
            password.clear();
        } else {
            std::cerr << "usage: camera_emulator [--port N] [--user NAME] [--password TEXT | --new-device]"
                         " [--work-mode standard|debug] [--reboot-time MS]"
                         " [--rig-scene FOLDER]\n"
                         "  --rig-scene FOLDER  serve the synthetic rig's fine-tuning job from FOLDER (camera_0.jpg"
                         " .. camera_3.jpg and calibration.cal, as scene_generator writes them); when FOLDER"
                         " does not hold them yet, the rig is rendered there with its built-in mounting errors"
                      << std::endl;
            return 2;
        }
    }
    qvs::emulator::camera_emulator emulator;
    emulator.set_credentials(user, password);
    emulator.set_reboot_down_time(reboot_down_ms);
    if (work_mode.empty()) work_mode = rig_folder.empty() ? "standard" : "debug";
    if (!emulator.set_work_mode(work_mode)) {
        std::cerr << "camera emulator: the work mode is standard or debug, not " << work_mode << std::endl;
        return 2;
    }
    if (!rig_folder.empty()) {
        qvs::emulator::rig_profile profile;
        profile.debug_work_mode = false;  // the mode chosen above stands
        std::string error;
        const bool ready = std::ifstream(rig_folder + "/calibration.cal").good();
        if (!ready) std::cout << "rendering the rig's pictures into " << rig_folder << std::endl;
        if (!(ready ? qvs::emulator::serve_rig_folder(emulator, rig_folder, profile, error)
                    : qvs::emulator::load_rig_profile(emulator, rig_folder, profile, error))) {
            std::cerr << "camera emulator: " << error << std::endl;
            return 1;
        }
        std::cout << "serving the rig of " << rig_folder << std::endl;
    }
    if (!emulator.start(port)) {
        std::cerr << "camera emulator: cannot listen on 127.0.0.1:" << port << std::endl;
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "camera emulator listening on 127.0.0.1:" << emulator.port() << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emulator.stop();
    return 0;
}
