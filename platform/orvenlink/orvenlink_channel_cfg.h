#pragma once
// Channel configuration records the main window switches one flag of: the picture (on-screen
// display) configuration, the sensor parameters and the corridor mode. Each is read whole with
// ORV_GetDVRConfig, one flag changed, and written back whole with ORV_SetDVRConfig.
#include <cstddef>
#include <cstdint>

#include "orvenlink.h"

enum : std::uint32_t {
    ORV_GET_PICCFG = 1002,
    ORV_SET_PICCFG = 1003,
    ORV_GET_CORRIDOR_MODE = 3354,
    ORV_SET_CORRIDOR_MODE = 3355,
    ORV_GET_CCDPARAMCFG_EX = 3368,
    ORV_SET_CCDPARAMCFG_EX = 3369,
};

#pragma pack(push, 1)
// Picture configuration of a channel (1002 / 1003), 64 bytes.
struct ORV_PICCFG {
    std::uint32_t dwSize;    // 64
    std::uint8_t byShowOsd;  // the on-screen display (channel name, date and time) is drawn into the picture
    std::uint8_t byRes[59];
};

// Sensor parameters of a channel (3368 / 3369), 492 bytes.
struct ORV_CCDPARAMCFG_EX {
    std::uint32_t dwSize;   // 492
    std::uint8_t byMirror;  // 0 none, 1 left-right, 2 up-down, 3 both
    std::uint8_t byRes[487];
};

// Corridor mode of a channel (3354 / 3355), 132 bytes: the picture turned upright for tall scenes.
struct ORV_CORRIDOR_MODE {
    std::uint32_t dwSize;               // 132
    std::uint8_t byEnableCorridorMode;  // 0 off, 1 on
    std::uint8_t byRes[127];
};
#pragma pack(pop)

static_assert(sizeof(ORV_PICCFG) == 64 && offsetof(ORV_PICCFG, byShowOsd) == 4, "picture configuration layout");
static_assert(sizeof(ORV_CCDPARAMCFG_EX) == 492 && offsetof(ORV_CCDPARAMCFG_EX, byMirror) == 4,
              "sensor parameter layout");
static_assert(sizeof(ORV_CORRIDOR_MODE) == 132 && offsetof(ORV_CORRIDOR_MODE, byEnableCorridorMode) == 4,
              "corridor mode layout");

// The size of the record a channel configuration command reads or writes; 0 for other commands.
constexpr std::uint32_t orv_channel_record_size(std::uint32_t command) {
    return command == ORV_GET_PICCFG || command == ORV_SET_PICCFG                   ? 64
           : command == ORV_GET_CCDPARAMCFG_EX || command == ORV_SET_CCDPARAMCFG_EX ? 492
           : command == ORV_GET_CORRIDOR_MODE || command == ORV_SET_CORRIDOR_MODE   ? 132
                                                                                    : 0;
}
