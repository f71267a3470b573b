// The debug page's fine-tuning switch, the corrections document the tuning sends, and the tuning
// settings file "aft.ini".
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device_access.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "json_path.h"
#include "os/debug_output.h"
#include "os/paths.h"
#include "request_login.h"
#include "resource_ids.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "stitch_numbers.h"
#include "ui_string_table.h"
#include "work_debug.h"

using namespace qvs::ui;

namespace {

const char* const kAftIniName = "aft.ini";
const std::vector<std::string> kEnabledPath = {"PanoramaCorrections", "enabled"};

std::string aft_ini_path() { return qvs::os::to_native_path(GetExeDirectory() + kAftIniName); }

// One line of at most 255 characters without its line end; false at the end of the file.
bool read_line(std::FILE* f, std::string& line) {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, f)) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

}  // namespace

bool CWorkDebug::WriteAftCorrections(const znQVS_ROTATION* adjust) {
    if (!adjust) {
        LogLine("dorvex_get_panorama_corrections_json NULL config\n");
        return false;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), &cJSON_Delete);
    cJSON* corrections = cJSON_AddObjectToObject(root.get(), "PanoramaCorrections");
    cJSON_AddStringToObject(corrections, "enabled", "true");
    cJSON* list = cJSON_AddArrayToObject(corrections, "Corrections");
    // Always the four sensors of the panorama, whatever the tuning's sensor count.
    for (int i = 0; i < 4; ++i) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "id", i + 1);
        cJSON_AddNumberToObject(item, "Yaw", adjust[i].s32Yaw);
        cJSON_AddNumberToObject(item, "Pitch", adjust[i].s32Pitch);
        cJSON_AddNumberToObject(item, "Roll", adjust[i].s32Roll);
        cJSON_AddNumberToObject(item, "OffsetX", 0);
        cJSON_AddNumberToObject(item, "OffsetY", 0);
        cJSON_AddItemToArray(list, item);
    }
    char* printed = cJSON_Print(root.get());
    if (!printed) return false;
    const std::string document = printed;
    cJSON_free(printed);
    LogLine("%s", document.c_str());

    std::string reply;
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCorrectionsFormat, "PUT", g_nDorvexChannel),
                           document, reply))
        return false;
    RefreshPage();
    return true;
}

std::string CWorkDebug::GetCorrectionsEnabled(std::string& reply) {
    reply.clear();
    if (!DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCorrectionsFormat, "GET", g_nDorvexChannel), "",
                           reply))
        return std::string();
    LogLine("%s", reply.c_str());
    std::string value;
    if (!GetJsonValue(reply, kEnabledPath, JSON_KIND_STRING, value)) return std::string();
    return TrimBlanks(value);
}

bool CWorkDebug::SetCorrectionsEnabled(const std::string& value) {
    std::string reply;
    if (GetCorrectionsEnabled(reply) == value) return true;
    if (reply.empty()) return false;
    if (!SetJsonValue(reply, kEnabledPath, JSON_KIND_STRING, value)) return false;
    LogLine("%s", reply.c_str());
    const std::string document = reply;
    reply.clear();
    return DevicePassThrough(RequestLoginId(), BuildDorvexRequest(kDorvexCorrectionsFormat, "PUT", g_nDorvexChannel),
                             document, reply);
}

void CWorkDebug::OnAftSwitch() {
    const int previous = m_nAftSwitch;
    update_data(true);
    if (m_nAftSwitch == previous) return;
    const std::string name = combo_item_text(res::idc_aft_switch, combo_cur_sel(res::idc_aft_switch));
    ShowStatus("");

    const char* value = m_nAftSwitch == 0 ? "true" : m_nAftSwitch == 1 ? "false" : nullptr;
    if (!value) {
        message_box(GetUiText(250));
        m_nAftSwitch = previous;
        combo_set_cur_sel(res::idc_aft_switch, previous);
        return;
    }
    char text[512];
    std::string reply;
    if (SetCorrectionsEnabled(value) && GetCorrectionsEnabled(reply) == value) {
        std::snprintf(text, sizeof text, GetUiText(251), name.c_str());
        message_box(text);
    } else {
        std::snprintf(text, sizeof text, GetUiText(252), name.c_str());
        message_box(text);
        m_nAftSwitch = previous;
        combo_set_cur_sel(res::idc_aft_switch, previous);
    }
    ShowStatus(text);
}

void CWorkDebug::LoadAftIni() {
    const std::string path = aft_ini_path();
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        if (std::FILE* created = std::fopen(path.c_str(), "w")) std::fclose(created);
        m_u32MaxOffset = 20;
        m_dScaleRatio = 0.25;
        m_bAftJoint = true;
        SaveAftIni();
        return;
    }
    // A line the file lacks keeps its default.
    std::string line;
    // Offsets are per axis in full-size panorama pixels: none can pass the panorama's width, and 0
    // would accept no match at all.
    int offset = 20;
    if (read_line(f, line)) ReadNumberLine("aft.ini", line, "largest offset", 1, kTuningPanoramaWidth, 20, offset);
    m_u32MaxOffset = static_cast<unsigned>(offset);
    m_dScaleRatio = read_line(f, line) ? std::atof(line.c_str()) : 0.25;
    // Only "offsets" picks the neighbour-offset method; a missing or unknown line keeps joint.
    m_bAftJoint = !(read_line(f, line) && TrimBlanks(line) == "offsets");
    std::fclose(f);
    if (m_dScaleRatio > 1.0) m_dScaleRatio = 1.0;
    if (m_dScaleRatio < 0.2) m_dScaleRatio = 0.2;
    // A ratio that is not a number passes neither comparison.
    if (m_dScaleRatio != m_dScaleRatio) m_dScaleRatio = 0.25;

    char text[64];
    std::snprintf(text, sizeof text, "m_u32MaxOffset:%d", static_cast<int>(m_u32MaxOffset));
    qvs::os::debug_output(text);
    std::snprintf(text, sizeof text, "m_dScaleRatio:%f", m_dScaleRatio);
    qvs::os::debug_output(text);
    qvs::os::debug_output(m_bAftJoint ? "aft method:joint" : "aft method:offsets");
}

void CWorkDebug::SaveAftIni() {
    std::FILE* f = std::fopen(aft_ini_path().c_str(), "w");
    if (!f) return;
    // Settings files keep the CR LF line ends of the platform they are shared with.
    std::fprintf(f, "%d\r\n", static_cast<int>(m_u32MaxOffset));
    std::fprintf(f, "%f\r\n", m_dScaleRatio);
    std::fprintf(f, "%s\r\n", m_bAftJoint ? "joint" : "offsets");
    std::fclose(f);
}
