// Operations the correction window carries without any control, message or timer invoking them:
// an exception trace, a live-view restart, recording, the device's resolution list, the console
// stitching tool run in steps, a reboot, and base64.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "correction_template.h"
#include "correction_formats.h"
#include "login_settings.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "qvs_ui/backend.h"
#include "ui_format.h"
#include "ui_string_table.h"

using namespace qvs::ui;

void CMiradelDlg::DrawSensorNumberTransparent(PLV_DC* dc) {
    // The play library's text has no background of its own: it is always drawn transparent.
    m_play.DrawSensorNumber(dc);
}

// Codes not listed log an empty line. Only 32791 also restarts the live view through OnLiveView.
// The second argument is ignored.
void CMiradelDlg::OnSdkException(std::uint32_t code, std::int32_t) {
    const char* text = "";
    switch (code) {
        case 32769: text = "语音对讲时网络异常!!!"; break;
        case 32770: text = "报警上传时网络异常!!!"; break;
        case 32771: text = "网络预览时网络异常!!!"; break;
        case 32772: text = "透明通道传输时网络异常!!!"; break;
        case 32773: text = "预览时重连!!!"; break;
        case 32791: text = "用户交互恢复!!!"; break;
        default: break;
    }
    qvs::os::debug_output(text);
    if (code == 32791) OnLiveView();
}

// Stopping first keeps a playing view from being started a second time; a stopped view just starts
// on the given channel.
void CMiradelDlg::RestartLiveView(int channel) {
    if (m_play.playing) StopLiveView();
    StartLiveView(channel);
}

int CMiradelDlg::GetCurrentChannel() const { return m_session.current_channel; }

// The name is the local time followed by the device's channel number, written as %02d.
std::string CMiradelDlg::RecordingFileName() const {
    const std::tm t = qvs::os::local_now();
    // current_channel is one-based: 1 reads ChannelTable[0]. A value of 0 or above 64 falls
    // outside the table and gives channel -1, so the name ends in "_ch-1.mp4".
    const int entry = m_session.current_channel - 1;
    const int channel = entry >= 0 && entry < 64 ? m_session.device.ChannelTable[entry].nChannel : -1;
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d_ch%02d.mp4", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, channel);
    return name;
}

void CMiradelDlg::StartRecording() {
    // m_bRecording is set only when the SDK accepts the file. A failure leaves the flag unchanged
    // and shows a box.
    if (ORV_SaveRealData(m_play.play_handle, RecordingFileName().c_str()))
        m_bRecording = 1;
    else
        message_box(GetUiText(ui_text::start_record_failed));
}

void CMiradelDlg::StopRecording() {
    if (ORV_StopSaveRealData(m_play.play_handle))
        m_bRecording = 0;
    else
        message_box(GetUiText(ui_text::stop_record_failed));
}

// A block is copied into byConfig only when the call succeeds, so a failed read leaves the entry's
// stored config untouched. Disabled entries are skipped entirely.
void CMiradelDlg::ReadChannelConfigBlocks() {
    for (ChannelEntry& e : m_session.device.ChannelTable) {
        if (!e.bEnabled) continue;
        unsigned char block[sizeof e.byConfig] = {0};
        std::uint32_t returned = 0;
        if (ORV_GetDVRConfig(m_session.device.lLoginID, 1042, e.nChannel, block, sizeof block, &returned))
            std::memcpy(e.byConfig, block, sizeof block);
    }
}

// A failed query returns before anything is added, so the combo and m_resolutionData are
// unchanged.
void CMiradelDlg::FillResolutionList() {
    std::vector<char> buffer(131072, 0);
    if (!ORV_GetDeviceAbility(m_session.device.lLoginID, 3, nullptr, 0, buffer.data(),
                              static_cast<std::uint32_t>(buffer.size()))) {
        message_box(GetUiText(ui_text::getting_resolution_failed));
        return;
    }
    // ParseResolutionList yields (index, label) pairs. Each label goes to the combo and its index
    // to m_resolutionData in the same order, so an item's position in the combo is its position in
    // the vector.
    const std::string reply = RecordText(buffer.data(), buffer.size());
    for (const auto& entry : ParseResolutionList(reply)) {
        combo_add(cor::idc_resolution, entry.second);
        m_resolutionData.push_back(entry.first);  // the item's data: the device's index
    }
    // update_data(false) pushes the members' values back into the controls.
    update_data(false);
}

// Success means the hidden process exited with code zero.
bool CMiradelDlg::RunTessvaneConsole(const std::string& verb) {
    return RunHiddenProcess(CorrectionFolder() + "TessvaneCon", verb) == 0;
}

// Correct, Registration, Generation and Zip run in that order, and the first failing step returns
// false. The technician's Cancel at the panorama check also returns false.
bool CMiradelDlg::RunTessvaneSequence() {
    const std::string file = CorrectionFolder() + "file/";
    auto status = [&](const std::string& text) { set_item_text(cor::idc_progress_label, text); };
    // The step's status lines, in the window's language; its trace lines keep the step's name.
    struct step_texts {
        ui_text begin, ok, fail;
    };
    auto step = [&](const char* name, const std::string& verb, step_texts texts) {
        status(GetUiText(texts.begin));
        DialogTrace(std::string(name) + " begin");
        const bool ok = RunTessvaneConsole(verb);
        DialogTrace(std::string(name) + " end");
        status(GetUiText(ok ? texts.ok : texts.fail));
        return ok;
    };
    // X1.jpg to X4.jpg are deleted before Correct, so an earlier run's output cannot stand in for
    // this one's.
    for (int k = 1; k <= 4; ++k) qvs::os::delete_file(file + "X" + std::to_string(k) + ".jpg");
    if (!step("Correct", "Correct",
              {ui_text::tessvane_correct_begin, ui_text::tessvane_correct_ok, ui_text::tessvane_correct_fail}))
        return false;
    qvs::os::delete_file(file + "registration_result.txt");
    qvs::os::delete_file(file + "pano.jpg");
    if (!step("Registration", "Registration",
              {ui_text::tessvane_registration_begin, ui_text::tessvane_registration_ok,
               ui_text::tessvane_registration_fail}))
        return false;
    // Besides the console's exit code, the registration verdict file must read zero to go on.
    if (ReadVerdictFromFile(file + "registration_result.txt") != 0) return false;
    // The panorama opens through the backend's send, on the backend's side.
    current_backend().send([&] { current_backend().open_document(file + "pano.jpg"); });
    // The progress timer stops while the box waits. It restarts at 1000 ms only after OK, so
    // Cancel leaves it stopped.
    kill_timer(cor::idt_progress);
    if (message_box(GetUiText(ui_text::check_panorama_live_view), GetUiText(ui_text::information),
                    mb_ok_cancel | mb_icon_information) != id_ok)
        return false;
    set_timer(cor::idt_progress, 1000);
    if (!step("Generation", "Generation",
              {ui_text::tessvane_generation_begin, ui_text::tessvane_generation_ok, ui_text::tessvane_generation_fail}))
        return false;
    status(GetUiText(ui_text::tessvane_zip_begin));
    DialogTrace("Zip begin");
    qvs::os::delete_file(CorrectionFolder() + m_strUploadFile);
    // Zip's exit code is not checked: once Zip has run, the sequence reports true.
    RunTessvaneConsole("Zip " + CorrectionFolder() + m_strUploadFile);
    DialogTrace("Zip end");
    status(GetUiText(ui_text::tessvane_zip_ok));
    return true;
}

// A nonzero return from ORV_RebootDVR counts as success.
bool CMiradelDlg::RebootCamera() { return ORV_RebootDVR(m_session.device.lLoginID) != 0; }
