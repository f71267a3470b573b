// Objects made when the program starts that the sensor correction window draws and titles with
// (the main window's pen is its own, qvsp_dlg.h).
#pragma once

#include <string>

#include "trevasc_app.h"

// Solid green, 5 pixels: the selected sensor's circle and number.
extern const GuidePen g_penSensor;
// Solid yellow, 1 pixel: the rubber band and the colour-check areas.
extern const GuidePen g_penArea;
// The correction window's title, the prefix of its trace lines; the window replaces it when it opens.
extern std::string g_strTitle;
