// Offline adjustment of a recorded video: the file plays in the video area on a port of its own,
// loops at its end, and the sensor records change the picture instead of a device.
#include <cstdio>
#include <cstring>
#include <string>

#include "correction_template.h"
#include "file_transfer.h"
#include "correction_settings.h"
#include "playback.h"
#include "plv_file.h"
#include "plv_ports.h"
#include "qvs_ui/backend.h"
#include "sensor_panel.h"
#include "sensor_records.h"
#include "ui_string_table.h"

using namespace qvs::ui;

namespace {

std::string with_number(const char* text, unsigned n) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%u", text, n);
    return buf;
}

}  // namespace

void Playback::OfflineFileEndCallback(std::int32_t port, void* user) {
    const auto* play = static_cast<const Playback*>(user);
    if (play) play->Trace("SmallMiradelOfflineAdjust");
    if (port == -1) return;
    if (play) play->Trace("SmallMiradelOfflineAdjust play again");
    // The window may have set the port to -1 meanwhile (the user stopped): then nothing plays.
    const int current = play ? play->offline_port.load() : -1;
    if (current != -1) PLV_SetPlayPos(current, 0.0f);
}

void Playback::StopOfflinePlayback() {
    const int port = offline_port.exchange(-1);
    if (port == -1) return;
    PLV_Stop(port);
    PLV_StopSound();
    PLV_CloseFile(port);
    PLV_FreePort(port);
}

void Playback::OnOfflineAdjust() {
    // Login is off while a video plays; Export and Import work on its records.
    auto offline_controls = [this](bool on) {
        window_.enable_item(cor::idc_login, !on);
        window_.enable_item(cor::idc_export, on);
        window_.enable_item(cor::idc_import, on);
    };
    if (offline) {
        offline_controls(false);
        StopOfflinePlayback();
        window_.clear_bitmap(cor::idc_video);
        // The button takes back the name it had before the video played (its own, not a third).
        window_.set_item_text(cor::idc_offline,
                              offline_caption_.empty() ? GetUiText(ui_text::offline_adjust) : offline_caption_);
        offline = 0;
        return;
    }

    file_dialog_request req;
    req.open = true;
    req.title = GetUiText(ui_text::select_video_title);
    req.filter = GetUiText(ui_text::video_filter);
    req.initial_folder = GetExeDirectory();
    req.must_exist = true;
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(&window_, req); });
    if (!chosen) return;

    offline_controls(true);
    std::int32_t port = -1;
    // A video that does not play is said in a box as well as on the output: the technician
    // watches the window, not the console.
    if (!PLV_GetPort(&port)) {
        std::printf("Open file failed %u!\n", PLV_GetLastError(port));
        std::fflush(stdout);
        offline_controls(false);
        window_.message_box(GetUiText(ui_text::open_file_failed));
        return;
    }
    PLV_SetFileEndCallback(port, OfflineFileEndCallback, this);
    if (!PLV_OpenFile(port, chosen->c_str())) {
        std::printf("Open file failed %u!\n", PLV_GetLastError(port));
        std::fflush(stdout);
        // Nothing plays: the port goes back and the window is as before the press.
        PLV_FreePort(port);
        offline_controls(false);
        window_.message_box(GetUiText(ui_text::open_file_failed));
        return;
    }
    offline_port = port;
    host_.DialogTrace(PLV_SetDecodeEngineEx(port, 1)
                          ? std::string("PLV_SetDecodeEngineEx ok")
                          : with_number("PLV_SetDecodeEngineEx error :", PLV_GetLastError(port)));
    PLV_SR_START_CONFIG cfg{};
    cfg.byEnable = 1;
    cfg.dwView = 1;
    cfg.dwDisplay = 1;
    host_.DialogTrace(PLV_SR_SetConfig(port, PLV_SR_START, &cfg)
                          ? std::string("PLV_SR_SetConfig ok")
                          : with_number("PLV_SR_SetConfig error :", PLV_GetLastError(port)));
    PLV_Play(port, VideoWindow());
    // The records' four values, each in a column inside the list (after a big device's login the
    // list had only tilt and pan).
    ShowSensorColumns(window_, true);
    for (int row = 0; row < 8; ++row)
        for (int col = 1; col <= 4; ++col) window_.list_set_item_text(cor::idc_sensor_list, row, col, "0");
    offline_caption_ = window_.item_text(cor::idc_offline);
    window_.set_item_text(cor::idc_offline, GetUiText(ui_text::stop_offline_adjust));
    offline = 1;
    host_.SetAdjustmentStep(100);
    window_.update_data(false);
}
