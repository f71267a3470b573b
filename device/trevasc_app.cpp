/*
 * Holds the application object, the usage text and a command-line reader that resets the options,
 * accepts only "--correction" and "--chinese", and stops at the first other argument; shutdown
 * releases the camera SDK.
 */
#include "trevasc_app.h"

#include "orvenlink/orvenlink.h"

CMiradelApp theApp;

const char* const kTrevascUsage = "usage: trevasc [--correction] [--chinese]";

bool ReadTrevascCommandLine(int argc, const char* const* argv, TrevascOptions& options, std::string& error) {
    options = TrevascOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        if (a == "--correction") {
            options.correction = true;
        } else if (a == "--chinese") {
            options.chinese = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

int CMiradelApp::ExitInstance() {
    ORV_Cleanup();
    return 0;
}
