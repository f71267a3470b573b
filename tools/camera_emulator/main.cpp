// The camera emulator as a program: serves the device client on 127.0.0.1
// until it is interrupted.
#include "camera_emulator.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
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
    std::string work_mode = "standard";
    int reboot_down_ms = 0;
    int kind = 0;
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
        } else if (a == "--kind" && i + 1 < argc) {
            kind = std::atoi(argv[++i]);
            if (kind < 1 || kind > 3) {
                std::cerr << "camera emulator: --kind takes 1, 2 or 3 enabled channels" << std::endl;
                return 2;
            }
        } else if (a == "--new-device") {
            password.clear();
        } else {
            std::cerr << "usage: camera_emulator [--port N] [--user NAME] [--password TEXT | --new-device]"
                         " [--work-mode standard|debug] [--reboot-time MS] [--kind 1|2|3]"
                      << std::endl;
            return 2;
        }
    }
    qvs::emulator::camera_emulator emulator;
    emulator.set_credentials(user, password);
    emulator.set_reboot_down_time(reboot_down_ms);
    if (kind) emulator.preset_device_kind(kind);
    if (!emulator.set_work_mode(work_mode)) {
        std::cerr << "camera emulator: the work mode is standard or debug, not " << work_mode << std::endl;
        return 2;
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
