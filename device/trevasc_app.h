// The application object: start-up, the modal main window, and shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "discovery_session.h"

// A drawing pen: solid, of a width in pixels and a colour.
struct GuidePen {
    int width;
    std::uint8_t red, green, blue;
};

// What the command line chooses: "--correction" opens the sensor correction window instead of the
// main window; "--chinese" opens the Chinese interface (language index 0) with its features, device
// discovery among them, in either window. Without it the main window is English whatever the
// system's language, and the correction window follows the system's language without discovery.
struct TrevascOptions {
    bool correction = false;
    bool chinese = false;
};
// False, with `error` ("unknown option ..."), for an argument that is none of these.
bool ReadTrevascCommandLine(int argc, const char* const* argv, TrevascOptions& options, std::string& error);
extern const char* const kTrevascUsage;

class CMiradelApp {
public:
    // Runs the whole program: the camera SDK, the language, the main window run modally.
    // Returns false, as there is no message pump of its own to run afterwards. Defined with the
    // main window (workstation/init_instance.cpp), which only the main window's users link: the
    // correction window shares the object but never runs it.
    bool InitInstance();
    // Releases the camera SDK.
    int ExitInstance();

    // The device discovery both windows start and stop.
    DiscoverySession m_discovery;
    // "--chinese" was given: the windows open in the Chinese interface and offer discovery.
    bool m_bChineseInterface = false;
};

extern CMiradelApp theApp;
