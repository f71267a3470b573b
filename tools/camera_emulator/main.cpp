// The camera emulator as a program: serves the device client on 127.0.0.1
// until it is interrupted.
#include "camera_emulator.h"
#include "cli_args.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

namespace {
const char* const usage =
    "usage: camera_emulator [--port N] [--user NAME] [--password TEXT | --new-device]\n"
    "Serves an emulated panoramic camera on 127.0.0.1 until interrupted (Ctrl+C).\n"
    "  --port N          TCP port, 1 to 65535 (default 8000), or 0 for any free one; a port already\n"
    "                    taken is refused\n"
    "  --user NAME       login name (default admin)\n"
    "  --password TEXT   login password (default admin12345)\n"
    "  --new-device      no password yet: the client must activate the device first\n";
}  // namespace

int main(int argc, char** argv)
{
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << usage;
        return 0;
    }
    long port = 8000;
    std::string user = "admin";
    std::string password = "admin12345";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            if (!qvs_cli::parse_int(argv[++i], 0, 65535, port)) {
                std::cerr << "camera emulator: the port must be a whole number from 1 to 65535 (or 0: any free "
                          << "port), not \"" << argv[i] << "\"" << std::endl;
                return 2;
            }
        } else if (a == "--user" && i + 1 < argc) {
            user = argv[++i];
        } else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--new-device") {
            password.clear();
        } else {
            std::cerr << "camera emulator: unknown or incomplete argument \"" << a << "\"\n" << usage;
            return 2;
        }
    }
    qvs::emulator::camera_emulator emulator;
    emulator.set_credentials(user, password);
    if (!emulator.start(int(port))) {
        std::cerr << "camera emulator: cannot listen on 127.0.0.1:" << port
                  << " (is another program, or another emulator, using that port?)" << std::endl;
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "camera emulator listening on 127.0.0.1:" << emulator.port() << ", user \"" << user << "\", "
              << (password.empty() ? std::string("no password yet (a new device: activate it first)")
                                   : "password \"" + password + "\"")
              << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emulator.stop();
    return 0;
}
