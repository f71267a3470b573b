// What the main window reads from the camera for its pages: the calibration limits (the debug
// page's value ranges) and the best stitching distance (the fine tuning's). The window writes
// them (qvsp_settings.cpp, qvsp_login.cpp) on the interface thread; the pages only read them.
#pragma once

#include <atomic>

// The calibration limits: "distance", "FOVX", "FOVY", "yaw", "pitch", "roll", "centerX", "centerY".
extern int g_nCalibCapMin[8];
extern int g_nCalibCapMax[8];
extern int g_nCalibCapDef[8];
// The best stitching distance in whole metres, set on the interface thread and read by the
// fine-tuning worker.
extern std::atomic<int> g_nStitchDistance;
