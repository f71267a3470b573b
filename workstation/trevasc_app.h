// The application object: start-up, the modal main window, and shutdown.
#pragma once

#include <cstdint>

#include "discovery_session.h"

// A drawing pen: solid, of a width in pixels and a colour.
struct GuidePen {
    int width;
    std::uint8_t red, green, blue;
};

// Yellow, one pixel: the guide overlays' pen. Created at start-up, lives until the process ends.
extern GuidePen* g_penGuide;

class CMiradelApp {
public:
    // Runs the whole program: the camera SDK, the language, the main window run modally.
    // Returns false, as there is no message pump of its own to run afterwards.
    bool InitInstance();
    // Releases the camera SDK.
    int ExitInstance();

    // The device discovery both windows start and stop.
    DiscoverySession m_discovery;
};

extern CMiradelApp theApp;
