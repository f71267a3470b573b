// The main window's device settings: video output mode, best stitching distance, work mode,
// calibration limits and reboot.
#include <cmath>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "json_path.h"
#include "orvenlink.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

int g_nCalibCapMin[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int g_nCalibCapMax[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int g_nCalibCapDef[8] = {0, 0, 0, 0, 0, 0, 0, 0};
std::atomic<int> g_nStitchDistance{30};

namespace {

const char* const kCapabilityKeys[8] = {"distance", "FOVX", "FOVY", "yaw", "pitch", "roll", "centerX", "centerY"};

// GET of one document; the reply is logged as plain text.
bool get_document(const char* format, int channel, std::string& reply) {
    reply.clear();
    if (!DevicePassThrough(g_DeviceSession.lLoginID, BuildDorvexRequest(format, "GET", channel), "", reply))
        return false;
    LogLine("%s", reply.c_str());
    return true;
}

// An action's own failure text, with the line saying which request failed and how when one did.
std::string with_failure_line(const std::string& text, const QuietDeviceFailures& quiet) {
    const std::string failure = DeviceFailureText(quiet);
    return failure.empty() ? text : text + "\n" + failure;
}

// A part of an action that failed: its own text and the line naming what failed (may be empty).
struct failed_part {
    std::string text;
    std::string line;
};

// The one box of an action's failed parts: each text, and under it its line, which parts failing
// for the same reason share after the last of them.
std::string failure_box_text(const std::vector<failed_part>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "\n";
        out += parts[i].text;
        const bool shared_with_next = i + 1 < parts.size() && parts[i + 1].line == parts[i].line;
        if (!parts[i].line.empty() && !shared_with_next) out += "\n" + parts[i].line;
    }
    return out;
}

// One value of a document as trimmed text; empty when missing.
std::string value_text(const std::string& document, const std::vector<std::string>& keys, int kind) {
    std::string value;
    if (!GetJsonValue(document, keys, kind, value)) return std::string();
    return TrimBlanks(value);
}

}  // namespace

int StitchDistanceMetres(float metres) {
    if (std::isnan(metres)) return 0;
    if (metres >= 2147483647.0f) return INT_MAX;
    if (metres <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(metres);
}

int CQVSPDlg::GetVideoOutputMode() {
    std::string reply;
    if (!get_document(kDorvexVideoOutputModeFormat, m_nCurChannel, reply)) return -1;
    const std::string v = value_text(reply, {"mode"}, JSON_KIND_INT);
    if (v.empty()) return -1;
    return static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
}

bool CQVSPDlg::SetVideoOutputMode(int mode) {
    std::vector<DorvexChange> changes{{{"mode"}, JSON_KIND_INT, std::to_string(mode)}};
    if (mode == 5) changes.push_back({{"codingTrackNum"}, JSON_KIND_INT, "1"});
    return DorvexReadModifyWrite(kDorvexVideoOutputModeFormat, m_nCurChannel, changes);
}

float CQVSPDlg::GetStitchingDistance() {
    std::string reply;
    if (!get_document(kDorvexDistanceFormat, m_nCurChannel, reply)) return 0.0f;
    const std::string v = value_text(reply, {"CalibrationDistance", "distance"}, JSON_KIND_DOUBLE);
    if (v.empty()) return 0.0f;
    return std::strtof(v.c_str(), nullptr);
}

bool CQVSPDlg::SetStitchingDistance(float distance) {
    return DorvexReadModifyWrite(kDorvexDistanceFormat, m_nCurChannel,
                                 {{{"CalibrationDistance", "distance"}, JSON_KIND_DOUBLE, FormatText("%f", distance)}});
}

bool CQVSPDlg::ReadCalibrationCapabilities() {
    std::string reply;
    if (!get_document(kDorvexCapabilitiesFormat, g_nDorvexChannel, reply)) return false;
    int values[3][8];
    const char* const attributes[3] = {"@min", "@max", "@def"};
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 8; ++k) {
            const std::string v =
                value_text(reply, {"PanoramaCalibrationCap", kCapabilityKeys[k], attributes[a]}, JSON_KIND_INT);
            if (v.empty()) return false;
            values[a][k] = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
        }
    for (int k = 0; k < 8; ++k) {
        g_nCalibCapMin[k] = values[0][k];
        g_nCalibCapMax[k] = values[1][k];
        g_nCalibCapDef[k] = values[2][k];
    }
    return true;
}

bool CQVSPDlg::RebootDevice() {
    if (g_DeviceSession.lLoginID == -1) return false;
    return ORV_RebootDVR(g_DeviceSession.lLoginID) != 0;
}

// Yes to the reboot question: the session ends with the reboot. A reboot the camera did not take leaves
// the session as it was and says so, rather than announcing a reboot that is not happening.
void CQVSPDlg::RebootAndLogOut() {
    if (!RebootDevice()) {
        // The reboot is a call of its own, not a configuration request: its error is the SDK's last.
        const std::uint32_t error = g_DeviceSession.lLoginID == -1 ? 0 : ORV_GetLastError();
        const std::string line = error == 0 ? std::string() : DeviceFailureText(error, SdkErrorMessage());
        const std::string text = GetUiText(ui_text::reboot_failed);
        message_box(line.empty() ? text : text + "\n" + line);
        return;
    }
    OnLogin();
    message_box(GetUiText(ui_text::rebooting_started), GetUiText(ui_text::note), mb_icon_information);
}

void CQVSPDlg::OnSave() {
    if (JobRunning()) return;  // disabled while a job runs: a reboot would pull the session from it
    // The camera takes whole metres: "2.5" is refused as typed rather than read as 2 or 25.
    const std::string typed = item_text(res::idc_distance);
    if (typed.find_first_not_of(" 0123456789") != std::string::npos) {
        message_box(GetUiText(ui_text::distance_whole_metres), {}, mb_ok | mb_icon_warning);
        set_focus(res::idc_distance);
        return;
    }
    const float old_distance = m_fCameraDistance;
    update_data(true);
    const float new_distance = m_fPjDis;
    LogLine("m_fPjDis = %f", new_distance);
    LogLine("fDis = %f", old_distance);
    // The parts of this Save that failed, each with the line naming its failure: one box for them all.
    std::vector<failed_part> failed;
    auto report_failures = [&] {
        if (failed.empty()) return;
        message_box(failure_box_text(failed));
        failed.clear();
    };
    bool camera_gone = false;
    bool distance_failed = false;
    const double min_distance = g_nCalibCapMin[0];
    const double max_distance = g_nCalibCapMax[0];
    if (new_distance < min_distance || new_distance > max_distance) {
        message_box(FormatUiText<ui_text::distance_out_of_range>(min_distance, max_distance));
        m_fPjDis = old_distance;
    } else if (std::fabs(new_distance - old_distance) > 0.001f) {
        LogLine("m_fPjDis = %f", new_distance);
        // The requests' own failures are not shown one by one: Save reports in one box, naming
        // what failed under its text.
        QuietDeviceFailures quiet;
        const bool sent = SetStitchingDistance(new_distance);
        // A camera that did not answer is not asked again (that would only wait as long again),
        // and a distance that could not be read back is not shown as 0.
        float confirmed = old_distance;
        if (sent || !quiet.camera_unreachable()) {
            QuietDeviceFailures read;
            const float read_back = GetStitchingDistance();
            if (!read.failed()) confirmed = read_back;
        }
        if (confirmed == new_distance) {
            message_box(GetUiText(ui_text::distance_saved));
        } else {
            failed.push_back({GetUiText(ui_text::distance_save_failed), DeviceFailureText(quiet)});
            camera_gone = quiet.camera_unreachable();
            distance_failed = true;
        }
        m_fPjDis = confirmed;
        m_fCameraDistance = confirmed;
    } else {
        m_fPjDis = old_distance;
    }
    g_nStitchDistance = StitchDistanceMetres(m_fPjDis);

    // Without a selection (the mode was unreadable at login) there is no mode to send.
    const int item = combo_cur_sel(res::idc_video_mode);
    if (item >= 0) {
        const int new_mode = item + (m_bModeSet ? 5 : 1);
        auto show_camera_mode = [this] {
            const int shown = m_nVideoOutputMode - (m_bModeSet ? 5 : 1);
            combo_set_cur_sel(res::idc_video_mode, shown >= 0 && shown < combo_count(res::idc_video_mode) ? shown : -1);
        };
        if (new_mode != m_nVideoOutputMode && camera_gone) {
            // The camera did not answer the distance: the mode is not sent to wait as long again,
            // and the one box names it beside the distance.
            LogLine("%s", GetUiText(ui_text::video_mode_set_failed));
            failed.push_back({GetUiText(ui_text::video_mode_set_failed), failed.back().line});
            show_camera_mode();
        } else if (new_mode != m_nVideoOutputMode) {
            QuietDeviceFailures quiet;
            if (SetVideoOutputMode(new_mode)) {
                LogLine("%s", GetUiText(ui_text::video_mode_set));
                m_nVideoOutputMode = GetVideoOutputMode();
                report_failures();
                if (message_box(GetUiText(ui_text::video_mode_needs_reboot), GetUiText(ui_text::inquiry),
                                mb_yes_no | mb_icon_information) == id_yes) {
                    RebootAndLogOut();
                }
            } else {
                LogLine("%s", GetUiText(ui_text::video_mode_set_failed));
                failed.push_back({GetUiText(ui_text::video_mode_set_failed), DeviceFailureText(quiet)});
                show_camera_mode();
            }
        }
    }
    update_data(false);
    // What was typed and did not reach the camera stays in the field, to be saved again.
    if (distance_failed && m_bLoggedIn) set_item_text(res::idc_distance, typed);
    report_failures();
}

void CQVSPDlg::OnWorkModeChange() {
    const int old_index = m_nWorkMode;
    if (JobRunning()) {
        update_data(false);  // the list goes back to the mode it showed
        return;
    }
    update_data(true);
    if (m_nWorkMode == old_index) return;
    const std::string shown = combo_item_text(res::idc_work_mode, combo_cur_sel(res::idc_work_mode));
    auto restore = [&] {
        m_nWorkMode = old_index;
        update_data(false);
    };
    if (m_nWorkMode != 0 && m_nWorkMode != 1) {
        message_box(GetUiText(ui_text::unknown_calibration_mode));
        restore();
        return;
    }
    const std::string mode = m_nWorkMode == 0 ? "standard" : "debug";
    {
        // One box for the change, naming the request that failed under its text.
        QuietDeviceFailures quiet;
        std::string reply;
        if (!SetWorkMode(mode) || GetWorkMode(reply) != mode) {
            message_box(with_failure_line(FormatUiText<ui_text::mode_set_failed>(shown.c_str()), quiet));
            restore();
            return;
        }
    }
    if (message_box(FormatUiText<ui_text::work_mode_set_reboot>(shown.c_str()), GetUiText(ui_text::inquiry),
                    mb_yes_no | mb_icon_information) == id_yes) {
        RebootAndLogOut();
    }
}
