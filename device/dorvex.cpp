/*
 * Reads and changes the camera's JSON configuration documents through the device pass-through of
 * the current request login. A change fetches the whole document with GET, sets the wanted members
 * in its text and sends it back with PUT, so the members it does not touch return as they came.
 * Request lines come from formats that take the method and the channel, mostly g_nDorvexChannel.
 * Replies are logged, and the stitching values travel as eight texts in kStitchParameterKeys
 * order.
 */
#include "dorvex.h"

#include "device_access.h"
#include "device_session.h"
#include "json_path.h"
#include "request_login.h"
#include "run_log.h"

#include <algorithm>
#include <cstdio>

int g_nDorvexChannel = 1;

const char* const kDorvexVideoOutputModeFormat = "%s /DORVEX/System/streamingCoding/channels/%d/mode?format=json\r\n";
const char* const kDorvexDistanceFormat = "%s /DORVEX/Panorama/channels/%d/calibration/distance?format=json\r\n";
const char* const kDorvexCapabilitiesFormat =
    "%s /DORVEX/Panorama/channels/%d/calibration/capabilities?format=json\r\n";
const char* const kDorvexWorkModeFormat = "%s /DORVEX/Panorama/channels/%d/mode?format=json\r\n";
const char* const kDorvexCalibrationModeFormat = "%s /DORVEX/Panorama/channels/%d/calibration/mode?format=json\r\n";
const char* const kDorvexCalibrationFormat = "%s /DORVEX/Panorama/channels/%d/calibration?format=json\r\n";
const char* const kDorvexCorrectionsFormat = "%s /DORVEX/Panorama/channels/%d/corrections?format=json\r\n";

// The order fixes each value's place in a StitchParameters list. Index 5 is the only one handled
// as a JSON string (kind_of_stitch_key); the others are handled as integers.
const char* const kStitchParameterKeys[8] = {"FOVX", "FOVY", "yaw", "pitch", "roll", "accurary", "centerX", "centerY"};

namespace {

int kind_of_stitch_key(int i) { return i == 5 ? JSON_KIND_STRING : JSON_KIND_INT; }

// Reads one mode document and returns its trimmed mode text.
std::string get_mode(const char* format, const char* top_key, std::string& reply) {
    // An empty result means either the GET failed or the document has no mode text; in the second
    // case reply still holds the document.
    reply.clear();
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(format, "GET", g_nDorvexChannel), "", reply))
        return std::string();
    LogLine("%s", reply.c_str());
    std::string value;
    if (!GetJsonValue(reply, {top_key, "mode"}, JSON_KIND_STRING, value)) return std::string();
    return TrimBlanks(value);
}

bool set_mode(const char* format, const char* top_key, const std::string& mode, bool* change_sent = nullptr) {
    if (change_sent) *change_sent = false;
    std::string reply;
    // A camera already in the mode counts as success with nothing sent, and an empty reply ends
    // with false before any change is made.
    if (get_mode(format, top_key, reply) == mode) return true;
    if (reply.empty()) return false;
    if (!SetJsonValue(reply, {top_key, "mode"}, JSON_KIND_STRING, mode)) return false;
    LogLine("%s", reply.c_str());
    const std::string document = reply;
    reply.clear();
    // change_sent turns true before the PUT, so it reports that the document went out whatever the
    // PUT returns.
    if (change_sent) *change_sent = true;
    return DevicePassThrough(RequestLoginId(), BuildDorvexRequest(format, "PUT", g_nDorvexChannel), document, reply);
}

}  // namespace

std::string BuildDorvexRequest(const char* format, const char* method, int channel) {
    char buffer[512];
    // snprintf returns the full length, so a longer line is cut to 511 bytes.
    // kDorvexWorkModeFormat with "GET" and 1 gives "GET
    // /DORVEX/Panorama/channels/1/mode?format=json\r\n".
    const int n = std::snprintf(buffer, sizeof buffer, format, method, channel);
    return n < 0 ? std::string() : std::string(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
}

// Uses the channel passed in rather than g_nDorvexChannel, and an empty reply counts as a failed
// read.
bool DorvexReadModifyWrite(const char* format, int channel, const std::vector<DorvexChange>& changes) {
    std::string reply;
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(format, "GET", channel), "", reply) || reply.empty())
        return false;
    for (const DorvexChange& c : changes)
        if (!SetJsonValue(reply, c.keys, c.kind, c.value)) return false;
    LogLine("%s", reply.c_str());
    const std::string document = reply;
    reply.clear();
    return DevicePassThrough(RequestLoginId(), BuildDorvexRequest(format, "PUT", channel), document, reply);
}

std::string GetWorkMode(std::string& reply) { return get_mode(kDorvexWorkModeFormat, "PanoramaMode", reply); }

bool SetWorkMode(const std::string& mode) { return set_mode(kDorvexWorkModeFormat, "PanoramaMode", mode); }

std::string GetCalibrationMode(std::string& reply) {
    return get_mode(kDorvexCalibrationModeFormat, "PanoramaCalibrationMode", reply);
}

bool SetCalibrationMode(const std::string& mode) {
    return set_mode(kDorvexCalibrationModeFormat, "PanoramaCalibrationMode", mode);
}

bool SetCalibrationMode(const std::string& mode, bool& change_sent) {
    return set_mode(kDorvexCalibrationModeFormat, "PanoramaCalibrationMode", mode, &change_sent);
}

// Returns true once the GET succeeds, even when members are missing. Absent or blank values are
// skipped, so the list can be shorter than eight, with later values moved to earlier positions.
bool ReadStitchParameters(StitchParameters& params, std::string& reply) {
    reply.clear();
    params.clear();
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCalibrationFormat, "GET", g_nDorvexChannel), "",
                           reply))
        return false;
    LogLine("%s", reply.c_str());
    for (int i = 0; i < 8; ++i) {
        std::string value;
        if (GetJsonValue(reply, {"PanoramaCalibration", "Rotation", kStitchParameterKeys[i]}, kind_of_stitch_key(i),
                         value)) {
            value = TrimBlanks(value);
            if (!value.empty()) params.push_back(value);
        }
    }
    return true;
}

bool WriteStitchParameters(const StitchParameters& params) {
    // All eight values or nothing: a shorter list is refused before anything is sent.
    if (params.size() < 8) return false;
    std::string reply;
    StitchParameters current;
    // Its result is ignored; an empty reply marks a failed read, and the document it holds becomes
    // the base that the eight new values are written into.
    ReadStitchParameters(current, reply);
    if (reply.empty()) return false;
    LogLine("%s", reply.c_str());
    for (int i = 0; i < 8; ++i) {
        if (!SetJsonValue(reply, {"PanoramaCalibration", "Rotation", kStitchParameterKeys[i]}, kind_of_stitch_key(i),
                          params[static_cast<std::size_t>(i)]))
            return false;
    }
    LogLine("%s", reply.c_str());
    const std::string document = reply;
    reply.clear();
    return DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCalibrationFormat, "PUT", g_nDorvexChannel),
                             document, reply);
}

bool ReadDefaultStitchParameters(StitchParameters& params, std::string& reply) {
    reply.clear();
    params.clear();
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCapabilitiesFormat, "GET", g_nDorvexChannel), "",
                           reply))
        return true;  // an empty list: the write that follows refuses it
    LogLine("%s", reply.c_str());
    // Fallbacks of the values a camera may leave out; the others must be present.
    const char* const fallback[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, "low", "4080", "1808"};
    // Each default is the key's "@def" member in the capabilities document. A missing value among
    // the first five, or any blank one, ends with false, and the list then holds only what came
    // before it.
    for (int i = 0; i < 8; ++i) {
        std::string value;
        const bool found = GetJsonValue(reply, {"PanoramaCalibrationCap", kStitchParameterKeys[i], "@def"},
                                        kind_of_stitch_key(i), value);
        if (!found) {
            if (!fallback[i]) return false;
            // A missing accurary, centerX or centerY takes its fixed fallback in its place, so the
            // list still reaches eight entries.
            params.push_back(fallback[i]);
            continue;
        }
        value = TrimBlanks(value);
        if (value.empty()) return false;
        params.push_back(value);
    }
    return true;
}
