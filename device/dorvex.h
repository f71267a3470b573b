#pragma once
// The camera's configuration documents: request lines, keys, and the
// operations that read and change the work mode, the calibration mode and the
// stitching values.
#include <cstdint>
#include <string>
#include <vector>

// The channel number of every configuration request of the pages and workers.
extern int g_nDorvexChannel;

// Request-line formats: the method, then the channel number.
extern const char* const kDorvexVideoOutputModeFormat;
extern const char* const kDorvexDistanceFormat;
extern const char* const kDorvexCapabilitiesFormat;
extern const char* const kDorvexWorkModeFormat;
extern const char* const kDorvexCalibrationModeFormat;
extern const char* const kDorvexCalibrationFormat;
extern const char* const kDorvexCorrectionsFormat;

std::string BuildDorvexRequest(const char* format, const char* method, int channel);

// FOVX, FOVY, yaw, pitch, roll, accurary, centerX, centerY, as texts.
using StitchParameters = std::vector<std::string>;
extern const char* const kStitchParameterKeys[8];

// One value change of a read-modify-write.
struct DorvexChange {
    std::vector<std::string> keys;
    int kind;
    std::string value;
};

// GET the document, apply the changes in order (the first failure ends with
// false and sends nothing), log it, PUT it back. Unknown members go back unchanged.
bool DorvexReadModifyWrite(const char* format, int channel, const std::vector<DorvexChange>& changes);

std::string GetWorkMode(std::string& reply);
bool SetWorkMode(const std::string& mode);
std::string GetCalibrationMode(std::string& reply);
bool SetCalibrationMode(const std::string& mode);
// The same; `change_sent` tells whether the changed document went out to the camera (false when
// the camera held the mode already or the request that reads it failed).
bool SetCalibrationMode(const std::string& mode, bool& change_sent);

bool ReadStitchParameters(StitchParameters& params, std::string& reply);
bool WriteStitchParameters(const StitchParameters& params);
bool ReadDefaultStitchParameters(StitchParameters& params, std::string& reply);
