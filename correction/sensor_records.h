// Records the correction window exchanges with the camera about its sensors; little-endian,
// layouts pinned because the camera reads them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Sensor adjustment (command 3758).
struct SensorAdjustRecord {
    std::uint32_t dwSize;     // 140
    std::uint8_t byType;      // 0 tilt, 1 pan, 2 rotation, 3 field of view, 4 colour
    std::uint8_t bySensorNo;  // 1-based
    std::uint8_t byRes1[2];
    std::int32_t nValue;  // the change to apply
    std::uint8_t byRed, byGreen, byBlue;
    std::uint8_t byFixed;  // 1
    std::uint8_t byRes2[124];
};

// Sensor reset (command 3764).
struct SensorResetRecord {
    std::uint32_t dwSize;  // 132
    std::uint8_t bySensorNo;
    std::uint8_t byRes[127];
};

// Sensor read-back result (command 3763; the condition is the sensor number as a u32).
struct SensorAdjustInfo {
    std::uint32_t dwSize;  // 148
    std::int32_t nPan;
    std::int32_t nTilt;
    std::int32_t nRotation;
    std::int32_t nFov;
    std::uint8_t byRes[128];
};

// Factory restore (remote control 3420).
struct FactoryRestoreRecord {
    std::uint32_t dwSize;     // 72
    std::uint32_t dwCommand;  // 1
    std::uint8_t byRes[64];
};
#pragma pack(pop)

// One sensor's offline adjustment of a recorded video, handed to the play library (SR type 1176).
struct OfflineSensorAdjustment {
    std::uint32_t dwSensorIndex;  // 0-based
    std::uint8_t byRes1[4];
    double dTilt, dPan, dRotation, dFov;  // sums of the adjustments, each divided by 100
    std::uint8_t byRes2[32];
};
static_assert(sizeof(OfflineSensorAdjustment) == 72 && offsetof(OfflineSensorAdjustment, dTilt) == 8 &&
                  offsetof(OfflineSensorAdjustment, dFov) == 32 && offsetof(OfflineSensorAdjustment, byRes2) == 40,
              "offline sensor record layout");

static_assert(sizeof(SensorAdjustRecord) == 140 && offsetof(SensorAdjustRecord, nValue) == 8 &&
                  offsetof(SensorAdjustRecord, byRed) == 12 && offsetof(SensorAdjustRecord, byFixed) == 15,
              "sensor adjustment record layout");
static_assert(sizeof(SensorResetRecord) == 132 && offsetof(SensorResetRecord, bySensorNo) == 4,
              "sensor reset record layout");
static_assert(sizeof(SensorAdjustInfo) == 148 && offsetof(SensorAdjustInfo, nPan) == 4 &&
                  offsetof(SensorAdjustInfo, nTilt) == 8 && offsetof(SensorAdjustInfo, nRotation) == 12 &&
                  offsetof(SensorAdjustInfo, nFov) == 16,
              "sensor read-back layout");
static_assert(sizeof(FactoryRestoreRecord) == 72, "factory restore record layout");
