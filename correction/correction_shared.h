// What the parts of the correction window share (one window at a time): the device kind after
// login, the selected sensor's place in its channel, the play ports and the zoom.
#pragma once

#include <atomic>

extern bool g_bBigDevice, g_bSmallDevice;
extern int g_bBig41, g_bBig81;
extern std::atomic<int> g_nSensorSlot;   // the selected sensor's quarter of its channel's picture, 1..4
extern std::atomic<int> g_nPlayPort;     // play port of the live view, -1 when none
extern std::atomic<int> g_nOfflinePort;  // play port of the offline video, -1 when none (apart from live view)
extern std::atomic<bool> g_bZoom;        // a big device's picture shows the zoom region
