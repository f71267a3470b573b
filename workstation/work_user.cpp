#include "work_files.h"
#include "work_user.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "device_access.h"
#include "device_session.h"
#include "dialog_templates.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/paths.h"
#include "qvs_ui/backend.h"
#include "qvsfile_owner.h"
#include "resource_ids.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

namespace {

constexpr int idc_pto_file = 1127;
constexpr int idc_upload = 1129;
constexpr int idc_download = 1130;
constexpr int idc_calibration_mode = 1131;
constexpr int idc_user_capture = 1144;
constexpr int idc_pto_group = 1147;
constexpr int idc_mode_label = 1148;

// The user project the mode change downloads to check that the camera holds one.
constexpr const char* kProbeProject = "tmp20181025.pto";

const char* const kCalibrationModes[2] = {"factory", "client"};

// Relative paths of the program (qvsfile, result) resolve against its folder.
void return_to_program_folder() {
    const std::string folder = GetExeDirectory();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) LogLine("Cannot enter the program folder %s.", folder.c_str());
}

}  // namespace

CWorkUser::CWorkUser(Host* host) : dialog(res::user_page_template()), host_(host) {
    on_command(idc_calibration_mode, notify::sel_change, [this] { OnCalibrationModeChange(); });
    on_command(idc_upload, notify::clicked, [this] { OnUploadPto(); });
    on_command(idc_download, notify::clicked, [this] { OnDownloadPto(); });
    on_command(idc_user_capture, notify::clicked, [this] { OnCapture(); });
}

void CWorkUser::do_data_exchange(data_exchange& dx) {
    dx.control(idc_calibration_mode);
    dx.selection_index(idc_calibration_mode, m_nCalibrationMode);
    dx.text(idc_pto_file, m_strPtoFile);
}

bool CWorkUser::on_init_dialog() {
    dialog::on_init_dialog();
    set_item_text(idc_user_capture, GetUiText(ui_text::capture));
    set_item_text(idc_upload, GetUiText(ui_text::upload));
    set_item_text(idc_download, GetUiText(ui_text::download));
    set_item_text(idc_pto_group, GetUiText(ui_text::user_calibration_pto));
    set_item_text(idc_mode_label, GetUiText(ui_text::stitching_mode));
    combo_reset(idc_calibration_mode);
    combo_add(idc_calibration_mode, GetUiText(ui_text::factory_calibration_mode));
    combo_add(idc_calibration_mode, GetUiText(ui_text::user_calibration));
    combo_set_cur_sel(idc_calibration_mode, -1);
    return true;
}

bool CWorkUser::pre_translate_key(key k) { return k == key::enter || k == key::escape; }

std::vector<int> CWorkUser::CameraControls() const {
    return {idc_calibration_mode, idc_upload, idc_download, idc_user_capture};
}

void CWorkUser::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) {
        if (has_control(res::idc_status)) set_item_text(res::idc_status, t);
    });
}

void CWorkUser::RefreshPage() {
    if (g_DeviceSession.lLoginID < 0) return;
    std::string reply;
    const std::string mode = GetCalibrationMode(reply);
    int index = -1;
    for (int i = 0; i < 2; ++i)
        if (mode == kCalibrationModes[i]) index = i;
    combo_set_cur_sel(idc_calibration_mode, index);
    m_nCalibrationMode = index;
    ShowStatus("");
    update_data(false);
}

void CWorkUser::OnCalibrationModeChange() {
    const int kept = m_nCalibrationMode;
    update_data(true);
    if (m_nCalibrationMode == kept) return;
    const std::string item = combo_item_text(idc_calibration_mode, combo_cur_sel(idc_calibration_mode));
    auto restore = [&] {
        m_nCalibrationMode = kept;
        update_data(false);
    };
    if (m_nCalibrationMode != 0 && m_nCalibrationMode != 1) {
        message_box(GetUiText(ui_text::unknown_calibration_mode));
        restore();
        return;
    }
    const std::string mode = kCalibrationModes[m_nCalibrationMode];
    // The failure box is one: the change's own text with the line naming what failed under it, never
    // the requests' raw failures. The box shows once the mode box says what the camera holds.
    const std::string failed_text = FormatUiText<ui_text::setting_mode_failed>(item.c_str());
    if (mode == "client") {
        std::string message;
        if (!DownloadFileFromDevice(g_DeviceSession.lLoginID, DEVICE_FILE_USER_PROJECT, kProbeProject, message)) {
            const std::string failure = TransferFailureText();
            restore();
            // A camera that did not answer says nothing about its user project: no advice to upload one.
            if (CameraUnreachableError(TransferFailureError()))
                message_box(failed_text + "\n" + failure);
            else
                message_box(FormatUiText<ui_text::pto_download_failed_execute>(failure.empty() ? message.c_str()
                                                                                               : failure.c_str()));
            return;
        }
        qvs::os::delete_file(kProbeProject);
    }
    QuietDeviceFailures quiet;
    std::string reply;
    bool change_sent = false;
    const bool set = SetCalibrationMode(mode, change_sent);
    if (set && GetCalibrationMode(reply) == mode) {
        message_box(FormatUiText<ui_text::mode_set>(item.c_str()));
        return;
    }
    const std::string failure = DeviceFailureText(quiet);
    if (set ? quiet.failed() : change_sent && quiet.camera_unreachable()) {
        // The change was taken but not read back, or its answer was lost: which mode the camera
        // holds is unknown, so the box shows none (and either choice made next is sent).
        m_nCalibrationMode = -1;
        update_data(false);
    } else {
        restore();
    }
    message_box(failure.empty() ? failed_text : failed_text + "\n" + failure);
}

void CWorkUser::OnUploadPto() {
    file_dialog_request request;
    request.open = true;
    request.title = GetUiText(ui_text::upload_pto_title);
    request.filter = GetUiText(ui_text::pto_filter_open);
    request.default_extension = "*.pto";
    request.must_exist = true;
    request.initial_folder = GetExeDirectory();
    const auto chosen = current_backend().file_dialog(this, request);
    if (!chosen) return;
    return_to_program_folder();
    const std::string path = *chosen;
    if (path.size() > 126) {
        message_box(GetUiText(ui_text::file_name_too_long));
        return;
    }
    if (!IsPtoScriptFile(path)) {
        message_box(GetUiText(ui_text::pto_content_wrong));
        return;
    }
    m_strPtoFile = path;
    update_data(false);
    enable_item(idc_upload, false);
    std::string message;
    if (UploadFileToDevice(g_DeviceSession.lLoginID, DEVICE_FILE_UPLOAD_USER_PROJECT, path, message)) {
        message_box(GetUiText(ui_text::pto_uploaded));
    } else {
        // A camera that did not answer, or refused, is named in the system's words, not the SDK's.
        const std::string failure = TransferFailureText();
        m_strPtoFile = FormatUiText<ui_text::pto_upload_failed>(failure.empty() ? message.c_str() : failure.c_str());
        message_box(m_strPtoFile);
    }
    enable_item(idc_upload, true);
    update_data(false);
}

void CWorkUser::OnDownloadPto() {
    // The device's serial becomes part of a file name: "/" and every other separator turn into "_".
    const std::string serial = qvs::os::clean_path_component(RecordText(g_DeviceSession.szSerial));
    char stamp[32] = {};
    const std::tm local = qvs::os::local_now();
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);

    file_dialog_request request;
    request.open = false;
    request.title = GetUiText(ui_text::download_pto_title);
    request.filter = GetUiText(ui_text::pto_filter_save);
    request.initial_name = FormatText("%s_%s.pto", serial.c_str(), stamp);
    request.initial_folder = GetExeDirectory();
    const auto chosen = current_backend().file_dialog(this, request);
    if (!chosen) return;
    return_to_program_folder();
    std::string path = *chosen;
    if (path.find(".pto") == std::string::npos) path += ".pto";
    if (qvs::os::file_exists(path) &&
        message_box(FormatUiText<ui_text::file_exists_replace>(path.c_str()), GetUiText(ui_text::check_file_overwrite),
                    mb_yes_no | mb_icon_question) != id_yes)
        return;
    enable_item(idc_download, false);
    std::string message;
    if (DownloadFileFromDevice(g_DeviceSession.lLoginID, DEVICE_FILE_USER_PROJECT, path, message)) {
        m_strPtoFile = path;
        message_box(GetUiText(ui_text::pto_downloaded));
    } else {
        const std::string failure = TransferFailureText();
        m_strPtoFile = FormatUiText<ui_text::pto_download_failed>(failure.empty() ? message.c_str() : failure.c_str());
        message_box(m_strPtoFile);
    }
    enable_item(idc_download, true);
    update_data(false);
}

void CWorkUser::OnCapture() {
    enable_item(idc_user_capture, false);
    ShowStatus("");
    // The worker keeps the login it started on: after a logout its requests fail instead of
    // reaching whatever device is logged in later.
    const std::int32_t login = g_DeviceSession.lLoginID;
    if (!start_worker([this, login] {
            UserCaptureThread(this, login);
            if (host_) host_->PostJobEnded();
        })) {
        message_box(GetUiText(ui_text::test_thread_failed));
        enable_item(idc_user_capture, true);
    } else if (host_) {
        host_->JobStarted();
    }
}

unsigned UserCaptureThread(CWorkUser* page, std::int32_t login_id) {
    page->UserCaptureWorker(login_id);
    return 0;
}

void CWorkUser::UserCaptureWorker(std::int32_t login_id) {
    current_backend().send([this] { update_data(true); });
    auto report = [this](ui_text id, const std::string& line = {}) {
        const std::string text = line.empty() ? GetUiText(id) : GetUiText(id) + ("\n" + line);
        ShowStatus(text);
        current_backend().send([this, &text] { message_box(text); });
    };
    // The fine tuning rewrites the same folder: only one of them may work in it at a time.
    if (!ClaimQvsfileFolder(GetUiText(ui_text::qvsfile_owner_user_capture))) {
        const std::string busy = FormatUiText<ui_text::qvsfile_in_use_capture>(QvsfileFolderOwner().c_str());
        ShowStatus(busy);
        current_backend().send([this, &busy] { message_box(busy); });
        enable_item(idc_user_capture, true);
        return;
    }
    // The pictures of the last capture stay until a whole new set replaces them.
    for (const char* f : work_files::kLeftByEarlierRun) qvs::os::delete_file(f);
    std::string message;
    if (!DownloadFileFromDevice(login_id, DEVICE_FILE_PICTURE_ARCHIVE, work_files::kPictureArchive, message)) {
        // A camera that did not answer is named under the step's text.
        report(ui_text::get_picture_archive_failed,
               CameraUnreachableError(TransferFailureError()) ? TransferFailureText() : std::string());
    } else {
        qvs::os::sleep_ms(500);
        if (ExtractCapturedPictures())
            report(ui_text::capture_saved_in_qvsfile);
        else
            report(ui_text::rename_picture_failed, ExtractionFailureText());
    }
    ReleaseQvsfileFolder();
    enable_item(idc_user_capture, true);
}
