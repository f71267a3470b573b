/*
 * Runs the factory calibration page. The calibrate button checks the work mode on the interface
 * thread, then starts a worker that claims the shared qvsfile folder, downloads the picture
 * archive and the model from the device, runs the outside calibration program and reads and judges
 * its three result values. Only an accepted result is archived and uploaded. The worker reaches
 * controls, message boxes and previews through current_backend().send, and every path after the
 * claim releases the folder and restarts the previews.
 */
#include "work_factory.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "device_access.h"
#include "device_session.h"
#include "dialog_templates.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "qvs_ui/backend.h"
#include "qvsfile_owner.h"
#include "capture_pictures.h"
#include "resource_ids.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

using namespace qvs::ui;

namespace {

// The result file's lines are Chinese whatever the window's language: they are a record, read as written.
const char* result_file_text(ui_text id) { return UiStringTable[0][static_cast<int>(id)].text; }

// Gives the local date as year-month-day joined by dashes; the 16-byte buffer holds those ten
// characters and the terminator.
std::string today() {
    char date[16] = {};
    const std::tm t = qvs::os::local_now();
    std::strftime(date, sizeof date, "%Y-%m-%d", &t);
    return date;
}

// The main window's serial as one folder name.
std::string serial_folder(const CWorkFactory::Host* host) {
    std::string serial;
    // DeviceSerial belongs to the interface thread, so it is read through send; with no host the
    // serial is left empty.
    if (host) current_backend().send([&serial, host] { serial = host->DeviceSerial(); });
    return qvs::os::clean_path_component(serial);
}

// A number filling its whole line (blanks around it allowed).
bool parse_value(const std::string& line, double& value) {
    const char* begin = line.c_str();
    char* end = nullptr;
    // strtod skips leading blanks itself; end equal to begin means the line holds no number at
    // all.
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    // Trailing blanks, tabs and a carriage return are allowed, so a result file with CRLF line
    // ends still parses; text like "1.5x" fails, and so do infinity and NaN.
    return *end == '\0' && std::isfinite(value);
}

}  // namespace

CWorkFactory::CWorkFactory(Host* host) : dialog(res::factory_page_template()), host_(host) {
    on_command(res::idc_calibrate_upload, notify::clicked, [this] { OnCaptureCalibrateUpload(); });
    on_command(res::idc_capture_panorama, notify::clicked, [this] { OnCapturePanorama(); });
}

bool CWorkFactory::on_init_dialog() {
    dialog::on_init_dialog();
    return true;
}

void CWorkFactory::do_data_exchange(data_exchange& dx) {
    dx.number(res::idc_fixture_radius, m_fFixtureRadius);
    dx.number(res::idc_max_reproj_error, m_dMaxReprojError);
    dx.number(res::idc_mean_reproj_error, m_dMeanReprojError);
    dx.number(res::idc_matched_pairs, m_dMatchedPairs);
}

// Returning true swallows Escape as well as Enter.
bool CWorkFactory::pre_translate_key(key k) { return k == key::enter || k == key::escape; }

std::vector<int> CWorkFactory::CameraControls() const { return {res::idc_calibrate_upload, res::idc_capture_panorama}; }

void CWorkFactory::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) {
        if (has_control(res::idc_status)) set_item_text(res::idc_status, t);
    });
}

void CWorkFactory::RefreshPage() {
    // A negative login id means nobody is logged in, so the page is left as it is.
    if (g_DeviceSession.lLoginID < 0) return;
    ShowStatus("");
    update_data(false);
}

void CWorkFactory::OnCaptureCalibrateUpload() {
    std::string reply;
    // In "standard" mode no calibration starts: the user is only offered the switch to debug mode
    // and must press the button again afterwards.
    if (GetWorkMode(reply) == "standard") {
        if (message_box(GetUiText(ui_text::switch_to_debug_mode_question), GetUiText(ui_text::inquiry),
                        mb_yes_no | mb_icon_information) == id_yes &&
            host_) {
            host_->SwitchToDebugMode();
        }
        return;
    }
    // The button stays disabled while the job runs; CalprodThread enables it again once the worker
    // ends, and this handler does so if the thread cannot start.
    enable_item(res::idc_calibrate_upload, false);
    ShowStatus("");
    const std::int32_t login = g_DeviceSession.lLoginID;
    if (!start_worker([this, login] {
            CalprodThread(this, login);
            if (host_) host_->PostJobEnded();
        })) {
        message_box(GetUiText(ui_text::calibration_thread_failed));
        enable_item(res::idc_calibrate_upload, true);
    } else if (host_) {
        host_->JobStarted();
    }
}

unsigned CalprodThread(CWorkFactory* page, std::int32_t login_id) {
    page->FactoryCalibrationWorker(login_id);
    page->enable_item(res::idc_calibrate_upload, true);
    return 0;
}

void CWorkFactory::FactoryCalibrationWorker(std::int32_t login_id) {
    // The previews belong to the user-interface thread: they are stopped and started there.
    auto on_ui = [](const std::function<void()>& work) { current_backend().send(work); };
    auto restart_previews = [&] {
        on_ui([this] {
            if (host_) host_->StartPreview();
        });
    };
    auto fail = [&](const std::string& text) {
        ShowStatus(text);
        on_ui([this, &text] { message_box(text); });
    };

    // This pulls the fixture radius and the other fields into the members before they are used in
    // the program's arguments.
    on_ui([this] { update_data(true); });
    // If another job holds the folder, the failure names its owner; this return comes before the
    // guard, so nothing is released.
    if (!ClaimQvsfileFolder(GetUiText(ui_text::qvsfile_owner_factory_calibration))) {
        fail(FormatUiText<ui_text::qvsfile_in_use_calibrate>(QvsfileFolderOwner().c_str()));
        restart_previews();
        return;
    }
    // From here on, every return releases the folder claim through this guard's destructor.
    struct release_folder {
        ~release_folder() { ReleaseQvsfileFolder(); }
    } release;

    // The pictures of the last capture stay until a whole new set replaces them.
    for (const char* f : work_files::kLeftByEarlierRun) qvs::os::delete_file(f);
    // The values are zeroed and the labels reset, so a failed run never shows the previous run's
    // numbers.
    m_dMaxReprojError = m_dMeanReprojError = m_dMatchedPairs = 0.0;
    set_item_text(res::idc_matching_result, GetUiText(ui_text::matching_result_label));
    set_item_text(res::idc_calibration_quality, GetUiText(ui_text::calibration_quality_label));

    std::string message;
    if (!DownloadFileFromDevice(login_id, DEVICE_FILE_PICTURE_ARCHIVE, work_files::kPictureArchive, message)) {
        fail(GetUiText(ui_text::picture_archive_failed));
        return restart_previews();
    }
    qvs::os::sleep_ms(500);
    if (!ExtractCapturedPictures()) {
        const std::string why = ExtractionFailureText();
        const std::string failed = GetUiText(ui_text::extracting_pictures_failed);
        fail(why.empty() ? failed : failed + "\n" + why);
        return restart_previews();
    }
    if (!DownloadFileFromDevice(login_id, DEVICE_FILE_CALIBRATION_MODEL, work_files::kCalibrationModel, message)) {
        fail(GetUiText(ui_text::model_calibration_failed));
        return restart_previews();
    }
    qvs::os::sleep_ms(1000);
    ShowStatus(GetUiText(ui_text::pictures_captured_in_qvsfile));
    on_ui([this] {
        if (host_) host_->StopPreview();
    });
    ShowStatus(GetUiText(ui_text::calibration_program_started));
    // With four sensors and a radius of 1.5, the arguments are "CalProd 4 1.500000".
    const int code = RunProcess(qvs::os::to_native_path(work_files::kCalibrationProgram),
                                FormatText("CalProd %d %f", m_nSensorCount, static_cast<double>(m_fFixtureRadius)));
    ShowStatus(GetUiText(ui_text::calibration_program_ended));
    // The program's own exit codes (tools/qvs_program/qvs_exit_codes.h), or -1 when it could not be run.
    if (code != 0) {
        fail(FormatUiText<ui_text::calibration_failed_code>(code));
        return restart_previews();
    }
    // The result file is waited for before it is read.
    WaitForPictureFiles({work_files::kCalibrationResult});
    const bool readable = ReadCalibrationResult();
    on_ui([this] { update_data(false); });

    // A result that cannot be read is no result: it is rejected, never judged best.
    bool accepted = readable;
    if (!readable) AppendLogFile(g_strResultPath, "标定结果文件缺失或无法读取.");
    AppendLogFile(g_strResultPath, FormatText("最大标定反投影误差(像素):%f.", m_dMaxReprojError));
    if (readable) {
        // Corner matching counts as normal when the maximum error lies between 0 and 20 pixels;
        // 25.3 marks it as an error and rejects the result.
        const bool matching_ok = m_dMaxReprojError <= 20.0 && m_dMaxReprojError >= 0.0;
        const ui_text matching = matching_ok ? ui_text::corner_matching_normal : ui_text::corner_matching_error;
        AppendLogFile(g_strResultPath, result_file_text(matching));
        set_item_text(res::idc_matching_result, GetUiText(matching));
        accepted = accepted && matching_ok;
    }
    AppendLogFile(g_strResultPath, FormatText("平均反投影错误(像素):%f.", m_dMeanReprojError));
    if (readable) {
        const double v = m_dMeanReprojError;
        // The mean error falls into bands: 0.8 is best, 1.5 satisfying and 2.5 fair, while 3.2 or
        // any negative value is poor.
        const ui_text quality = v >= 0.0 && v <= 1.0  ? ui_text::calibration_quality_best
                                : v > 1.0 && v <= 2.0 ? ui_text::calibration_quality_satisfying
                                : v > 2.0 && v <= 3.0 ? ui_text::calibration_quality_fair
                                                      : ui_text::calibration_quality_poor;
        AppendLogFile(g_strResultPath, result_file_text(quality));
        set_item_text(res::idc_calibration_quality, GetUiText(quality));
        // Only a mean error from 0 to 3 is accepted, so a "poor" result is always rejected.
        accepted = accepted && v >= 0.0 && v <= 3.0;
    }
    AppendLogFile(g_strResultPath, FormatText("指匹配成功的角点对:%f.", m_dMatchedPairs));

    // A rejected result is neither archived nor uploaded.
    if (!accepted) {
        ShowStatus(GetUiText(ui_text::calibration_rejected));
        on_ui([this] {
            message_box(GetUiText(ui_text::calibration_rejected), GetUiText(ui_text::warning_caption),
                        mb_ok | mb_icon_warning);
        });
        return restart_previews();
    }
    // Archiving comes before the upload, so the files are kept even when the upload fails.
    ArchiveCalibrationFiles();
    if (UploadFileToDevice(login_id, DEVICE_FILE_UPLOAD_FACTORY_CALIBRATION, work_files::kFactoryCalibration,
                           message)) {
        qvs::os::debug_output("UploadFile succ");
        ShowStatus(GetUiText(ui_text::stitch_parameters_uploaded));
    } else {
        ShowStatus(GetUiText(ui_text::stitch_parameters_upload_failed));
        ShowDeviceMessageBox(GetUiText(ui_text::stitch_parameters_upload_failed));
    }
    restart_previews();
}

bool CWorkFactory::ReadCalibrationResult() {
    std::ifstream in(qvs::os::to_native_path(GetExeDirectory() + work_files::kCalibrationResult));
    if (!in) return false;
    // The result file's first three lines are, in order, the maximum error, the mean error and the
    // matched pairs.
    double* const members[3] = {&m_dMaxReprojError, &m_dMeanReprojError, &m_dMatchedPairs};
    bool all = true;
    for (double* m : members) {
        std::string line;
        // With fewer than three lines the read stops at once; values already read stay in their
        // members.
        if (!std::getline(in, line)) return false;
        // A line is cut to 255 characters before it is parsed.
        if (line.size() > 255) line.resize(255);
        double v = 0.0;
        // A bad line leaves its member as it was (zero after the worker's reset), and the
        // remaining lines are still read.
        if (!parse_value(line, v)) {
            all = false;
            continue;
        }
        *m = v;
    }
    return all;
}

void CWorkFactory::ArchiveCalibrationFiles() {
    const std::string d = today();
    const std::string s = serial_folder(host_);
    // The folder is result\date\serial\, relative to the current folder.
    const std::string folder = FormatText("result\\%s\\%s\\", d.c_str(), s.c_str());
    qvs::os::create_folders(folder);
    for (const std::string kept :
         {work_files::kCalibrationModel, work_files::kCalibrationResult, work_files::kFactoryCalibration})
        qvs::os::copy_file_overwrite(kept, folder + kept.substr(qvs::os::parent_folder(kept).size()));
    // With four sensors, the pictures are copied as camera_0.jpg through camera_3.jpg.
    for (int i = 0; i < m_nSensorCount; ++i)
        qvs::os::copy_file_overwrite(FormatText(work_files::kSensorPictureFormat, i),
                                     FormatText("%scamera_%d.jpg", folder.c_str(), i));
}

void CWorkFactory::OnCapturePanorama() {
    // A panorama capture needs the live view of preview window 1; a missing host counts the same
    // as no view.
    if (!host_ || host_->PanoramaPlayHandle() == -1) {
        message_box(GetUiText(ui_text::capture_channel_live_view_first));
        return;
    }
    // The fields are read into the members before the capture and the button is disabled while it
    // runs.
    update_data(true);
    enable_item(res::idc_capture_panorama, false);
    CapturePanoramaPicture(
        *this, [this](std::string text) { ShowStatus(std::move(text)); }, host_->PanoramaPlayHandle(),
        host_->DeviceSerial());
}
