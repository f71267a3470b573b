/*
 * Turns a folder written by the scene generator into a camera that serves the rig. The four
 * pictures are packed into a tar archive served as download 33, and the calibration text, with CR
 * LF line ends, is served as download 31. The same pictures become the sensor pictures, and each
 * of channels 1 to 4 gets its calibration, capability, distance, mode and corrections documents.
 * load_rig_profile renders the folder first and then takes the same path. residual_errors reads
 * the corrections document back and subtracts the enabled corrections from the profile's mounting
 * errors.
 */
#include "rig_profile.h"

#include "scene_rig.h"
#include "tar_writer.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace qvs::emulator {

namespace {

// Copies the file through its stream buffer and is false when the file cannot be opened. An empty
// file gives true with empty content, which the callers treat as unreadable.
bool read_whole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
    return static_cast<bool>(in) || in.eof();
}

// The camera keeps its calibration texts with CR LF line ends.
std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only an LF without a CR before it gets one, so text already in CR LF passes unchanged:
        // "a\nb\r\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Formats one int into at most 511 characters; each template used below takes exactly one %d.
std::string format(const char* fmt, int a) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, a);
    return buffer;
}

}  // namespace

bool serve_rig_folder(camera_emulator& camera, const std::string& folder, const rig_profile& profile,
                      std::string& error) {
    std::vector<tar_member> members;
    // camera_0.jpg .. camera_3.jpg become qvs_chan_0.jpg .. qvs_chan_3.jpg in the archive, in that
    // order; an empty file counts as unreadable.
    for (int i = 0; i < 4; ++i) {
        tar_member m;
        m.name = "qvs_chan_" + std::to_string(i) + ".jpg";
        const std::string path = folder + "/camera_" + std::to_string(i) + ".jpg";
        if (!read_whole(path, m.content) || m.content.empty()) {
            error = "cannot read " + path;
            return false;
        }
        members.push_back(std::move(m));
    }
    std::string text;
    if (!read_whole(folder + "/calibration.cal", text) || text.empty()) {
        error = "cannot read " + folder + "/calibration.cal";
        return false;
    }
    // The previews and live streams show the rig's own pictures, so a try-out sees what it tunes.
    std::vector<std::string> pictures;
    for (const tar_member& m : members) pictures.push_back(m.content);
    // This runs before any download or document is set, so pictures that fail to decode leave the
    // camera's archive and documents as they were.
    if (!camera.set_sensor_pictures(pictures)) {
        error = "the pictures of " + folder + " are no JPEG pictures";
        return false;
    }
    camera.set_download_content(33, build_tar(members));
    camera.set_download_content(31, with_crlf(text));

    // The panorama the workstation tunes: 8160 x 3616 over 360 x 160 degrees, centred.
    const qvs_scene::panorama_setup pano;
    // The same set of documents is written for each of channels 1 to 4, with the channel number in
    // the path.
    for (int ch = 1; ch <= 4; ++ch) {
        const std::string base = "/DORVEX/Panorama/channels/" + std::to_string(ch);
        camera.set_document(
            base + "/calibration",
            "{\"PanoramaCalibration\":{\"version\":\"1.0\",\"Rotation\":{\"FOVX\":" + std::to_string(pano.fov_x) +
                ",\"FOVY\":" + std::to_string(pano.fov_y) +
                ",\"yaw\":0,\"pitch\":0,\"roll\":0,\"accurary\":\"hight\",\"centerX\":" +
                std::to_string(pano.width / 2) + ",\"centerY\":" + std::to_string(pano.height / 2) + "}}}");
        camera.set_document(
            base + "/calibration/capabilities",
            format("{\"PanoramaCalibrationCap\":{\"distance\":{\"@min\":1,\"@max\":100,\"@def\":%d},"
                   "\"FOVX\":{\"@min\":18000,\"@max\":36000,\"@def\":36000},"
                   "\"FOVY\":{\"@min\":9000,\"@max\":18000,\"@def\":16000},"
                   "\"yaw\":{\"@min\":-500,\"@max\":500,\"@def\":0},\"pitch\":{\"@min\":-500,\"@max\":500,\"@def\":0},"
                   "\"roll\":{\"@min\":-500,\"@max\":500,\"@def\":0},"
                   "\"accurary\":{\"@def\":\"hight\",\"@opt\":\"low,hight\"},"
                   "\"centerX\":{\"@min\":3580,\"@max\":4580,\"@def\":4080},"
                   "\"centerY\":{\"@min\":1308,\"@max\":2308,\"@def\":1808}}}",
                   profile.stitch_distance_m));
        camera.set_document(
            base + "/calibration/distance",
            format("{\"CalibrationDistance\":{\"distance\":%d.000000,\"unit\":\"m\"}}", profile.stitch_distance_m));
        // Ready for a tuning: in the debug work mode, with the user's calibration active.
        if (profile.debug_work_mode) camera.set_document(base + "/mode", R"({"PanoramaMode":{"mode":"debug"}})");
        camera.set_document(base + "/calibration/mode", R"({"PanoramaCalibrationMode":{"mode":"client"}})");
        // The corrections start disabled and all zero, so residual_errors returns the profile's
        // full errors until a client writes enabled corrections.
        camera.set_document(base + "/corrections", R"({"PanoramaCorrections":{"enabled":"false","Corrections":[)"
                                                   R"({"id":1,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                                   R"({"id":2,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                                   R"({"id":3,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                                   R"({"id":4,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0}]}})");
    }
    return true;
}

bool load_rig_profile(camera_emulator& camera, const std::string& folder, const rig_profile& profile,
                      std::string& error) {
    // Creating the folder or rendering can throw; the exception's text becomes the error and
    // nothing is served. Only the stitching distance of the panorama comes from the profile.
    try {
        std::filesystem::create_directories(folder);
        qvs_scene::panorama_setup pano;
        pano.stitch_distance = static_cast<float>(profile.stitch_distance_m);
        qvs_scene::write_rig_pictures(folder, pano, profile.errors);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return serve_rig_folder(camera, folder, profile, error);
}

std::vector<std::array<double, 2>> residual_errors(const camera_emulator& camera, const rig_profile& profile,
                                                   int channel) {
    // resize leaves exactly four entries: missing ones become zero errors and entries past the
    // fourth are dropped.
    std::vector<std::array<double, 2>> left = profile.errors;
    left.resize(4, {0, 0});
    const std::string text = camera.document("/DORVEX/Panorama/channels/" + std::to_string(channel) + "/corrections");
    // The parse tree is freed on every return. Unparsable text gives a null document, the lookups
    // below then find nothing, and the uncorrected errors come back.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(text.c_str()), &cJSON_Delete);
    const cJSON* pc = cJSON_GetObjectItemCaseSensitive(doc.get(), "PanoramaCorrections");
    const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(pc, "enabled");
    // Only the string "true" counts as enabled; a JSON boolean true does not.
    if (!cJSON_IsString(enabled) || std::string(enabled->valuestring) != "true") return left;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(pc, "Corrections")) {
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(item, "id");
        const cJSON* yaw = cJSON_GetObjectItemCaseSensitive(item, "Yaw");
        const cJSON* pitch = cJSON_GetObjectItemCaseSensitive(item, "Pitch");
        // Entries without a numeric id from 1 to 4 are skipped, and a repeated id subtracts again.
        // For example, sensor 2's error of {50, 50} less Yaw 50 and Pitch 40 leaves {0, 10}.
        if (!cJSON_IsNumber(id) || id->valueint < 1 || id->valueint > 4) continue;
        auto& e = left[static_cast<std::size_t>(id->valueint - 1)];
        if (cJSON_IsNumber(yaw)) e[0] -= yaw->valuedouble;
        if (cJSON_IsNumber(pitch)) e[1] -= pitch->valuedouble;
    }
    return left;
}

}  // namespace qvs::emulator
