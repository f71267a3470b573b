// The debug page's fine-tuning switch, the corrections document the tuning sends, and the tuning
// settings file "aft.ini".
#include <cjson/cJSON.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device_access.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "json_path.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "request_login.h"
#include "resource_ids.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "stitch_numbers.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_debug.h"
#include "work_files.h"

using namespace qvs::ui;

namespace {

const char* const kAftIniName = work_files::kTuningSettings;
const std::vector<std::string> kEnabledPath = {"PanoramaCorrections", "enabled"};

std::string aft_ini_path() { return qvs::os::to_native_path(GetExeDirectory() + kAftIniName); }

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
        message_box(GetUiText(ui_text::unknown_mode));
        m_nAftSwitch = previous;
        combo_set_cur_sel(res::idc_aft_switch, previous);
        return;
    }
    std::string text;
    std::string reply;
    if (SetCorrectionsEnabled(value) && GetCorrectionsEnabled(reply) == value) {
        text = FormatUiText<ui_text::aft_switch_set>(name.c_str());
        message_box(text);
    } else {
        text = FormatUiText<ui_text::aft_switch_set_failed>(name.c_str());
        message_box(text);
        m_nAftSwitch = previous;
        combo_set_cur_sel(res::idc_aft_switch, previous);
    }
    ShowStatus(text);
}

void CWorkDebug::LoadAftIni() {
    // A line the file lacks keeps its default, and so does a missing file, which is made anew.
    m_u32MaxOffset = kAftOffsetDefault;
    m_dScaleRatio = kAftScaleDefault;
    m_bAftJoint = true;
    std::string ini;
    if (!ReadSettingsText(aft_ini_path(), ini)) {
        // Missing, or nothing a settings file can be (a FIFO, megabytes).
        SaveAftIni();
        return;
    }
    const std::vector<std::string> lines = SettingsLines(ini);
    // Offsets are per axis in full-size panorama pixels: none can pass the panorama's width, and 0
    // would accept no match at all.
    int offset = kAftOffsetDefault;
    if (lines.size() > 0)
        ReadNumberLine(kAftIniName, lines[0], "largest offset", 1, kTuningPanoramaWidth, kAftOffsetDefault, offset);
    m_u32MaxOffset = static_cast<unsigned>(offset);
    if (lines.size() > 1)
        ReadDecimalLine(kAftIniName, lines[1], "scale", kAftScaleLowest, kAftScaleHighest, kAftScaleDefault,
                        m_dScaleRatio);
    // "offsets" in any case picks the neighbour-offset method; a missing line keeps joint, and so
    // does an unknown one, logged.
    if (lines.size() > 2) {
        std::string method = TrimBlanks(lines[2]);
        for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (method == "offsets")
            m_bAftJoint = false;
        else if (method != "joint" && !method.empty())
            LogLine("aft.ini: method %s is unknown, using joint.", lines[2].c_str());
    }

    char text[64];
    std::snprintf(text, sizeof text, "m_u32MaxOffset:%d", static_cast<int>(m_u32MaxOffset));
    qvs::os::debug_output(text);
    std::snprintf(text, sizeof text, "m_dScaleRatio:%f", m_dScaleRatio);
    qvs::os::debug_output(text);
    qvs::os::debug_output(m_bAftJoint ? "aft method:joint" : "aft method:offsets");
}

void CWorkDebug::SaveAftIni() {
    // Settings files keep the CR LF line ends of the platform they are shared with; the scale has
    // six decimals with a point whatever the locale, as the reader takes it. Written through a new
    // file renamed into place, which never opens a FIFO found there.
    char scale[64];
    const auto written = std::to_chars(scale, scale + sizeof scale - 1, m_dScaleRatio, std::chars_format::fixed, 6);
    *written.ptr = '\0';
    const std::string text = std::to_string(static_cast<int>(m_u32MaxOffset)) + "\r\n" + scale + "\r\n" +
                             (m_bAftJoint ? "joint" : "offsets") + "\r\n";
    qvs::os::write_file(aft_ini_path(), text);
}
