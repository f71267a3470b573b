// The camera emulator as a program: serves the device client on 127.0.0.1
// until it is interrupted.
#include "camera_emulator.h"
#include "cli_args.h"
#include "rig_profile.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace {
// Set only by on_signal and polled every 100 ms by the loop at the end of main; volatile
// sig_atomic_t is the type a signal handler may write and the main thread may then read.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

namespace {
// Printed for help, and after the error line when an argument is unknown; it lists every option
// the loop below accepts.
const char* const usage =
    "usage: camera_emulator [--port N] [--user NAME] [--password TEXT | --new-device] [--work-mode MODE]\n"
    "                       [--reboot-time MS] [--rig-scene DIR] [--kind N] [--colour-cast N]\n"
    "                       [--discovery-port N]\n"
    "Serves an emulated panoramic camera on 127.0.0.1 until interrupted (Ctrl+C).\n"
    "  --port N          TCP port, 1 to 65535 (default 8000), or 0 for any free one; a port already\n"
    "                    taken is refused\n"
    "  --user NAME       login name (default admin)\n"
    "  --password TEXT   login password (default admin12345)\n"
    "  --new-device      no password yet: the client must activate the device first\n"
    "  --work-mode MODE  the work mode at start: standard (default) or debug (default with --rig-scene)\n"
    "  --reboot-time MS  how long a reboot keeps the device away (default 0)\n"
    "  --discovery-port N  announce the device (hello and bye) to the discovery listener on UDP port N\n"
    "                    of 127.0.0.1 (the workstation's default is 37020; default: no announcements)\n"
    "  --rig-scene DIR   serve the synthetic rig's fine-tuning job from DIR: camera_0.jpg .. camera_3.jpg\n"
    "                    and calibration.cal as scene_generator writes them; when DIR does not hold them\n"
    "                    yet, the rig is rendered there with its built-in mounting errors. The previews\n"
    "                    and live streams show the rig's sensor pictures\n"
    "  --kind N          the correction window's device kinds: 1, 2 or 3 enabled channels\n"
    "  --colour-cast N   sensor N (1 to 8) shows a red cast until a colour correction removes it\n";
}  // namespace

// Parses the options, configures the emulator, starts it and then blocks until SIGINT or SIGTERM.
// It exits with 0 after help or a clean stop, 2 for a bad argument or work mode, and 1 when the
// rig folder cannot be served or the port cannot be taken.
int main(int argc, char** argv) {
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << usage;
        return 0;
    }
    long port = 8000;
    std::string user = "admin";
    std::string password = "admin12345";
    std::string work_mode;  // standard, or debug when serving the rig
    int reboot_down_ms = 0;
    std::string rig_folder;
    long discovery_port = 0;
    int kind = 0;
    long cast_sensor = 0;
    // An option that needs a value but comes last fails its i + 1 < argc test and lands in the
    // unknown-or-incomplete branch. A repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            // The range includes 0, which is handed to start as it is; the banner prints
            // emulator.port() rather than this value, so it shows the port actually bound.
            if (!qvs_cli::parse_int(argv[++i], 0, 65535, port)) {
                std::cerr << "camera emulator: the port must be a whole number from 1 to 65535 (or 0: any free "
                          << "port), not \"" << argv[i] << "\"" << std::endl;
                return 2;
            }
        } else if (a == "--user" && i + 1 < argc) {
            user = argv[++i];
        } else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--work-mode" && i + 1 < argc) {
            work_mode = argv[++i];
        } else if (a == "--reboot-time" && i + 1 < argc) {
            long ms = 0;
            if (!qvs_cli::parse_int(argv[++i], 0, 600000, ms)) {
                std::cerr << "camera emulator: the reboot time is a whole number of milliseconds from 0 to 600000, "
                          << "not \"" << argv[i] << "\"" << std::endl;
                return 2;
            }
            // The accepted range tops out at 600000, so the narrowing to int cannot overflow.
            reboot_down_ms = static_cast<int>(ms);
        } else if (a == "--discovery-port" && i + 1 < argc) {
            // Unlike --port, 0 is refused here; discovery_port stays 0 only when the option is
            // absent, which is the no-announcements default the usage text gives.
            if (!qvs_cli::parse_int(argv[++i], 1, 65535, discovery_port)) {
                std::cerr << "camera emulator: the discovery port must be a whole number from 1 to 65535, not \""
                          << argv[i] << "\"" << std::endl;
                return 2;
            }
        } else if (a == "--rig-scene" && i + 1 < argc) {
            rig_folder = argv[++i];
        } else if (a == "--kind" && i + 1 < argc) {
            kind = std::atoi(argv[++i]);
            if (kind < 1 || kind > 3) {
                std::cerr << "camera emulator: --kind takes 1, 2 or 3 enabled channels" << std::endl;
                return 2;
            }
        } else if (a == "--colour-cast" && i + 1 < argc) {
            if (!qvs_cli::parse_int(argv[++i], 1, 8, cast_sensor)) {
                std::cerr << "camera emulator: --colour-cast takes a sensor from 1 to 8, not \"" << argv[i] << "\""
                          << std::endl;
                return 2;
            }
        } else if (a == "--new-device") {
            // Options apply in order, so a --password after --new-device sets a password again,
            // while a --new-device after it clears it.
            password.clear();
        } else {
            std::cerr << "camera emulator: unknown or incomplete argument \"" << a << "\"\n" << usage;
            return 2;
        }
    }
    qvs::emulator::camera_emulator emulator;
    emulator.set_credentials(user, password);
    emulator.set_reboot_down_time(reboot_down_ms);
    emulator.set_discovery_port(static_cast<int>(discovery_port));
    // kind and cast_sensor stay 0 unless given, and 0 skips the call. The cast multiplies red by
    // 1.35 and blue by 0.95 on that sensor's panels.
    if (kind) emulator.preset_device_kind(kind);
    if (cast_sensor) emulator.sensors().set_colour_cast(int(cast_sensor), 1.35, 1.0, 0.95);
    // The default depends on --rig-scene, so it can only be chosen once the whole command line is
    // read: no rig gives standard, a rig folder gives debug.
    if (work_mode.empty()) work_mode = rig_folder.empty() ? "standard" : "debug";
    if (!emulator.set_work_mode(work_mode)) {
        std::cerr << "camera emulator: the work mode is standard or debug, not \"" << work_mode << "\"" << std::endl;
        return 2;
    }
    if (!rig_folder.empty()) {
        qvs::emulator::rig_profile profile;
        // With this false, serve_rig_folder writes no mode document, so the mode set above is
        // kept, even standard with a rig.
        profile.debug_work_mode = false;  // the mode chosen above stands
        std::string error;
        // Only calibration.cal decides. When it is present the folder is served as it is, and
        // serving fails if a camera_N.jpg is missing. When it is absent, load_rig_profile renders
        // all the files first and then serves them.
        const bool ready = std::ifstream(rig_folder + "/calibration.cal").good();
        if (!ready) std::cout << "rendering the rig's pictures into " << rig_folder << std::endl;
        if (!(ready ? qvs::emulator::serve_rig_folder(emulator, rig_folder, profile, error)
                    : qvs::emulator::load_rig_profile(emulator, rig_folder, profile, error))) {
            std::cerr << "camera emulator: " << error << std::endl;
            return 1;
        }
        std::cout << "serving the rig of " << rig_folder << std::endl;
    }
    // All configuration is done before start, so the first client already finds the credentials,
    // mode and rig in place.
    if (!emulator.start(int(port))) {
        std::cerr << "camera emulator: cannot listen on 127.0.0.1:" << port
                  << " (is another program, or another emulator, using that port?)" << std::endl;
        return 1;
    }
    // The handlers are installed only once the emulator is listening; until then an interrupt ends
    // the process with the default action.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "camera emulator listening on 127.0.0.1:" << emulator.port() << ", user \"" << user << "\", "
              << (password.empty() ? std::string("no password yet (a new device: activate it first)")
                                   : "password \"" + password + "\"")
              << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // stop runs here, after the loop sees g_stop, not inside the signal handler.
    emulator.stop();
    return 0;
}
