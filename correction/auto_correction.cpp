// Automatic correction of the stitching on a big device: capture the channels' pictures, run the
// stitching-test program on them, let the user confirm the panorama, upload the result archive
// of each channel, and restore the device to its factory settings once its channels are done.
// The run is a worker thread; a one-second timer drives the progress bar.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "correction_template.h"
#include "device_access.h"
#include "login_settings.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/process.h"
#include "qvs_ui/backend.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

namespace {

// Set by the algorithm set-up worker, read by the correction worker.
std::atomic<bool> g_bAlgorithmReady{false};

constexpr int kProgressEnd = 500;
std::atomic<bool> g_bRunActive{false};  // an automatic correction worker runs

// The program's folder, where "file/" and the stitching-test program are (tests set their own).
std::string program_folder() { return CorrectionFolder(); }

std::string file_path(const std::string& name) { return program_folder() + "file/" + name; }

void copy_over(const std::string& from, const std::string& to) {
    qvs::os::create_parent_folders(to);
    qvs::os::copy_file_overwrite(from, to);
}

bool two_channel_mode(int mode) { return mode == 0 || mode == 1 || mode == 8 || mode == 9; }

}  // namespace

// The verdict in the first line of a file: its decimal number, -1 when the file does not open,
// and -2 when the line does not begin with a number (an unreadable verdict must not pass).
int ReadVerdictFromFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char line[256] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return -2;
    char* end = nullptr;
    const long v = std::strtol(line, &end, 10);
    if (end == line || v < -1000000 || v > 1000000) return -2;
    return static_cast<int>(v);
}

void CMiradelDlg::OnAutoCorrect() {
    if (m_session.current_channel == -1) {
        message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    if (!ApplyStitchingMode()) {
        message_box(GetUiText(ui_text::stitching_mode_abnormal));
        return;
    }
    EnableCorrectionControls(false);
    if (!g_bAlgorithmReady && !start_worker([] { TessvaneInitThread(); })) {
        message_box(GetUiText(ui_text::algorithm_thread_failed));
        EnableCorrectionControls(true);
        g_bAlgorithmReady = false;
        return;
    }
    m_strUploadFile = FormatText("file/test_%d.tar.gz", m_session.current_channel - 1);
    g_bRunActive = true;
    if (!start_worker([this] {
            AutoCorrectionThread(this);
            g_bRunActive = false;
            // A close waiting for the run goes ahead, on the interface thread, if the window is
            // still the one open.
            CMiradelDlg* self = this;
            if (has_backend())
                current_backend().post([self] {
                    if (g_hCorrectionWnd == self && self->m_bCloseAfterRun) self->OnClose();
                });
        })) {
        g_bRunActive = false;
        message_box(GetUiText(ui_text::test_thread_failed));
        EnableCorrectionControls(true);
    }
}

unsigned CMiradelDlg::TessvaneInitThread() {
    g_bAlgorithmReady = true;
    return 1;
}

bool CMiradelDlg::AutoCorrectionRunning() { return g_bRunActive; }

void CMiradelDlg::WaitForAutoCorrection() {
    // The run writes to this window to its end: the window waits for it, running the user-interface
    // work the run asks for (its message boxes) meanwhile.
    while (g_bRunActive) {
        if (has_backend() && current_backend().on_ui_thread() && current_backend().pump()) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

unsigned CMiradelDlg::AutoCorrectionThread(CMiradelDlg* dlg) {
    CMiradelDlg& d = *dlg;
    auto stop = [&](ui_text text) {
        d.EnableCorrectionControls(true);
        d.message_box(GetUiText(text));
        return 0u;
    };
    auto status = [&](const std::string& text) { d.set_item_text(cor::idc_progress_label, text); };

    d.set_timer(cor::idt_progress, 1000);
    d.set_pos(cor::idc_progress, 0);
    d.StopLiveView();
    d.set_item_text(cor::idc_progress_count, "0/500");
    status(GetUiText(ui_text::obtaining_calibration_picture));

    const int c = d.m_session.current_channel;
    const bool two = two_channel_mode(d.m_nWorkMode);
    if (two) {
        const std::pair<const char*, int> shots[] = {{"file/original1.jpg", 2}, {"file/original2.jpg", 3}};
        for (const auto& s : shots) {
            if (!d.CaptureChannelPicture(1, program_folder() + s.first, s.second)) {
                d.StartLiveView(c);
                return stop(ui_text::calibration_picture_failed);
            }
            d.DialogTrace("【1】 CapturePicture succ");
            status(GetUiText(ui_text::calibration_picture_obtained));
        }
        d.StartLiveView(c);
    } else {
        const bool ok = d.CaptureChannelPicture(1, file_path(FormatText("original%d.jpg", c - 1)), c);
        d.StartLiveView(c);
        if (!ok) return stop(ui_text::calibration_picture_failed);
        d.DialogTrace("【1】 CapturePicture succ");
        status(GetUiText(ui_text::calibration_picture_obtained));
    }

    if (!g_bAlgorithmReady) {
        d.message_box(GetUiText(ui_text::algorithm_not_initialized));
        d.EnableCorrectionControls(true);
        return 0;
    }

    status(GetUiText(ui_text::generating_joint_parameters));
    if (!d.CallTessvaneExe()) return stop(ui_text::joint_parameters_generation_failed);
    d.DialogTrace("【2】 CallTessvane succ");
    status(GetUiText(ui_text::joint_parameters_generated));

    status(GetUiText(ui_text::uploading_joint_parameters));
    auto upload_twice = [&](const std::string& path, int channel) {
        if (d.UploadPANOFile(path, channel)) {
            d.DialogTrace("【3】 UploadPANOFile succ");
            status(GetUiText(ui_text::joint_parameters_uploaded));
            return true;
        }
        d.DialogTrace("【3】 UploadPANOFile fail, retry again!");
        if (!d.UploadPANOFile(path, channel)) return false;
        d.DialogTrace("【3】 retry UploadPANOFile succ");
        status(GetUiText(ui_text::joint_parameters_uploaded));
        return true;
    };
    if (two) {
        const std::pair<const char*, int> archives[] = {{"file/test_1.tar.gz", 2}, {"file/test_2.tar.gz", 3}};
        for (const auto& a : archives) {
            qvs::os::debug_output(a.first);
            if (!upload_twice(program_folder() + a.first, a.second))
                return stop(ui_text::joint_parameters_upload_failed);
        }
        if (d.m_session.kind.big81) d.m_session.channel2_corrected = d.m_session.channel3_corrected = 1;
    } else if (!upload_twice(program_folder() + d.m_strUploadFile, c)) {
        return stop(ui_text::joint_parameters_upload_failed);
    }
    if (c == 2) d.m_session.channel2_corrected = 1;
    if (c == 3) d.m_session.channel3_corrected = 1;

    // Copies kept per device, in a folder named after the serial number.
    std::string serial = d.m_session.serial;
    for (char& ch : serial)
        if (ch == '/' || ch == '\\') ch = '_';
    if (serial == "." || serial == "..") serial = "_";
    const std::string keep = file_path("savePic/" + serial + "/");
    const int mode = d.m_nWorkMode;
    if (c == 2 && d.m_session.kind.big41) {
        copy_over(file_path("original1.jpg"), keep + "original1.jpg");
        copy_over(file_path("pano.jpg"), keep + "pano.jpg");
    } else if (c == 2 && (mode == 2 || mode == 10)) {
        copy_over(file_path("original1.jpg"), keep + "channel-2/original1.jpg");
        copy_over(file_path("pano.jpg"), keep + "channel-2/pano.jpg");
    }
    if (c == 3 && (mode == 3 || mode == 11)) {
        copy_over(file_path("original2.jpg"), keep + "channel-3/original2.jpg");
        copy_over(file_path("pano.jpg"), keep + "channel-3/pano.jpg");
    }
    if (two) {
        for (const char* name : {"original1.jpg", "original2.jpg", "pano.jpg"})
            copy_over(file_path(name), keep + "channel-all/" + name);
    }

    if (d.m_session.kind.big41 && d.m_session.channel2_corrected) {
        if (d.CompleteRestore()) d.m_session.channel2_corrected = 0;
    } else if (d.m_session.kind.big81) {
        const bool c2 = d.m_session.channel2_corrected != 0, c3 = d.m_session.channel3_corrected != 0;
        if (c2 != c3) {
            d.kill_timer(cor::idt_progress);
            if (d.message_box(GetUiText(c3 ? ui_text::channel_3_corrected_2_not_restore
                                           : ui_text::channel_2_corrected_3_not_restore),
                              {}, mb_ok_cancel | mb_icon_information) != id_ok) {
                d.EnableCorrectionControls(true);
                return 0;
            }
            d.set_timer(cor::idt_progress, 1000);
        } else if (!c2) {
            d.EnableCorrectionControls(true);
            return 0;
        }
        if (d.CompleteRestore()) d.m_session.channel2_corrected = d.m_session.channel3_corrected = 0;
    }
    d.EnableCorrectionControls(true);
    d.message_box(GetUiText(ui_text::auto_correction_finished));
    return 1;
}

bool CMiradelDlg::CallTessvaneExe() {
    for (int k = 1; k <= 8; ++k) qvs::os::delete_file(file_path(FormatText("X%d.jpg", k)));
    for (const char* name : {"test_1.tar.gz", "test_2.tar.gz", "pano_result.txt", "pano.jpg"})
        qvs::os::delete_file(file_path(name));
    // A one-channel run uploads its own archive: one left by an earlier run must not pass for it.
    qvs::os::delete_file(program_folder() + m_strUploadFile);
    set_item_text(cor::idc_progress_label, GetUiText(ui_text::tessvane_call_begin));
    DialogTrace("[CallTessvaneExe]:Call tessvane_full.exe begin");
    const int r = RunHiddenProcess(program_folder() + "tessvane_full", "");
    LogLine(" run tessvane_full.exe return = %d ", r);
    DialogTrace("[CallTessvaneExe]:Call tessvane_full.exe end");

    const std::string pano = file_path("pano.jpg");
    if (!qvs::os::is_regular_file(pano)) {
        set_item_text(cor::idc_progress_label, GetUiText(ui_text::tessvane_exe_failed));
        return false;
    }
    set_item_text(cor::idc_progress_label, GetUiText(ui_text::tessvane_exe_succeeded));
    const int v = ReadVerdictFromFile(file_path("pano_result.txt"));
    if (v == -1) {
        message_box(GetUiText(ui_text::open_dark_corner_file_failed));
        return false;
    }
    if (v != 0) return false;
    const std::string confirm =
        std::string(GetUiText(ui_text::no_dark_corner)) + GetUiText(ui_text::check_panorama_live_view);
    current_backend().send([&] { current_backend().open_document(pano); });
    kill_timer(cor::idt_progress);
    if (message_box(confirm, GetUiText(ui_text::information), mb_ok_cancel | mb_icon_information) != id_ok)
        return false;
    set_timer(cor::idt_progress, 1000);
    return true;
}

bool CMiradelDlg::UploadPANOFile(const std::string& path, int channel) {
    ORV_UPLOAD_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.dwSize = sizeof param;
    param.dwChannel = static_cast<std::uint32_t>(channel);
    std::int32_t upload = ORV_UploadFile_V40(m_session.device.lLoginID, ORV_UPLOAD_STITCHING_ARCHIVE, &param,
                                             sizeof param, path.c_str(), nullptr, 0);
    if (upload == -1) {
        // The log names the call; the status line says what failed and why, in the window's words.
        const std::uint32_t error = ORV_GetLastError();
        const std::string why = DeviceFailureText(error, SdkErrorMessage());
        DialogTrace(FormatText("ORV_UploadFile_V40 Failed! ErrorCode :%u,Error Msg:%s", error, ORV_GetErrorMsg()));
        // Chinese sentences follow one another without a space (its lines break between any two characters).
        set_item_text(cor::idc_progress_label, std::string(GetUiText(ui_text::joint_parameters_upload_failed)) +
                                                   (g_nLanguage == 0 ? "" : " ") + why);
        return false;
    }
    DialogTrace("ORV_UploadFile_V40 Success!");
    // The worker's own endings enable the controls: a failed upload leaves them as they are, so
    // no second run or logout can start while this run goes on to its retry or its end.
    bool ok = false;
    for (bool polling = true; polling;) {
        std::uint32_t progress = 0;
        switch (ORV_GetUploadState(upload, &progress)) {
            case ORV_TRANSFER_DONE:
                set_item_text(cor::idc_progress_label, GetUiText(ui_text::upload_succeeded));
                ok = true;
                polling = false;
                break;
            case ORV_TRANSFER_PROGRESS:
                set_item_text(cor::idc_progress_label,
                              FormatUiText<ui_text::uploading_progress>(static_cast<int>(progress)));
                break;
            case ORV_TRANSFER_FAILED:
                set_item_text(cor::idc_progress_label, GetUiText(ui_text::upload_failed));
                polling = false;
                break;
            case ORV_TRANSFER_DISCONNECTED:
                ok = progress == 100;
                set_item_text(cor::idc_progress_label,
                              GetUiText(ok ? ui_text::upload_succeeded : ui_text::network_disconnected));
                polling = false;
                break;
            case ORV_TRANSFER_WAIT: break;
            default:
                ORV_UploadClose(upload);
                upload = -1;
                polling = false;
                break;
        }
    }
    if (upload != -1) {
        ORV_UploadClose(upload);
        upload = -1;
    }
    return ok;
}

bool CMiradelDlg::CompleteRestore() {
    if (!RestoreFactoryDefaults()) {
        // One box in the main window's form, what failed and why; the log keeps the routine's name.
        const std::string text = std::string(GetUiText(ui_text::factory_default_restore_failed)) + "\n" +
                                 DeviceFailureText(ORV_GetLastError(), SdkErrorMessage());
        DialogTrace("CompleteRestore Failed!");
        message_box(text);
        set_item_text(cor::idc_progress_label, text);
        return false;
    }
    ++m_bProgramLogout;
    OnLogin();  // logged in: stops live view and logs out
    --m_bProgramLogout;
    set_pos(cor::idc_progress, 496);
    qvs::os::sleep_ms(5000);
    set_item_text(cor::idc_progress_label, GetUiText(ui_text::complete_restore_succeeded));
    if (m_session.kind.big41)
        DialogTrace("【4】 4+1 CompleteRestore succ");
    else if (m_session.kind.big81)
        DialogTrace("【4】 8+1 CompleteRestore succ");
    return true;
}

int CMiradelDlg::RunHiddenProcess(const std::string& program, const std::string& arguments) {
    const std::string command = program + " " + arguments;
    qvs::os::debug_output(command);
    std::vector<std::string> argv{program};
    for (const std::string& a : qvs::os::split_command_line(arguments)) argv.push_back(a);
    const qvs::os::started_program started = qvs::os::start_program(argv, program_folder());
    qvs::os::sleep_ms(500);
    // A program that did not start reports failure, never success.
    if (started.pid <= 0) return -1;
    return qvs::os::wait_program(started).exit_code;
}

void CMiradelDlg::EnableCorrectionControls(bool enable) {
    for (int id : {cor::idc_login, cor::idc_sensor, cor::idc_step}) enable_item(id, enable);
    // A run that restored the factory settings has logged out: what needs a device stays as the
    // logout left it.
    if (!enable || m_session.logged_in) {
        for (int id : {cor::idc_auto_correct, cor::idc_live_view, cor::idc_tilt_up, cor::idc_tilt_down,
                       cor::idc_pan_left, cor::idc_pan_right, cor::idc_reset, cor::idc_reset_all, cor::idc_channel,
                       cor::idc_export, cor::idc_import, cor::idc_color_switch})
            enable_item(id, enable);
    }
    if (m_play.offline || m_session.kind.small)
        for (int id : {cor::idc_rotate_left, cor::idc_rotate_right, cor::idc_fov_narrow, cor::idc_fov_widen})
            enable_item(id, enable);
    if (enable) kill_timer(cor::idt_progress);
    for (int id : {cor::idc_joint_chan_label, cor::idc_joint_chan, cor::idc_joint_mode_label, cor::idc_joint_mode})
        enable_item(id, enable);
    // The colour check captures pictures and corrects the sensors: not beside a run. Its controls
    // come back only if they were there, and the device still is.
    if (!enable) {
        m_bColourHeldByRun = m_colour.ColorCastControlsEnabled();
        if (m_bColourHeldByRun) m_colour.EnableColorCastControls(false);
    } else if (m_bColourHeldByRun.exchange(false) && m_session.logged_in) {
        m_colour.EnableColorCastControls(true);
    }
}

void CMiradelDlg::OnTimer(int id) {
    if (id == Playback::kLiveWatchTimer) m_play.WatchLiveView();
    if (id != cor::idt_progress) return;
    const int p = pos(cor::idc_progress);
    if (p < kProgressEnd) {
        set_pos(cor::idc_progress, p + 1);
        set_item_text(cor::idc_progress_count, FormatText("%d/500", p + 1));
    }
}
