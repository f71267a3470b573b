// The automatic fine tuning against the camera: the debug page's button, its worker thread and
// the whole tuning (pictures and factory calibration from the camera, the tuning library, the
// fine-tuned tables as files, the corrections back to the camera).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/paths.h"
#include "orvenlink.h"
#include "os/work_memory.h"
#include "qvs_autoft.h"
#include "qvs_ui/backend.h"
#include "qvsfile_owner.h"
#include "camera_limits.h"
#include "request_login.h"
#include "resource_ids.h"
#include "library_lines.h"
#include "run_log.h"
#include "stitch_numbers.h"
#include "tuning_verdict.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_debug.h"
#include "work_files.h"

using namespace qvs::ui;

namespace {

constexpr std::uint32_t kSensors = 4;
constexpr std::uint32_t kPictureWidth = 3840, kPictureHeight = 2160;
constexpr std::uint32_t kPanoramaWidth = kTuningPanoramaWidth, kPanoramaHeight = kTuningPanoramaHeight;
constexpr std::size_t kTableBytes = 4194304;
constexpr std::size_t kCalibrationTextBytes = 10240;
using work_files::kFactoryCalibration;
using work_files::kPictureArchive;

enum class text_read { ok, cannot_open, too_long };

// The calibration text as a text-mode read gives it (CR LF becomes LF) into a zeroed buffer of
// kCalibrationTextBytes. A text that leaves no room for the closing zero is refused: cut short
// it would still parse, into wrong tables and wrong corrections sent to the camera.
text_read read_calibration_text(const std::string& path, char* buffer) {
    std::string raw;
    if (!qvs::os::is_regular_file(path) || !qvs::os::read_file(path, raw)) return text_read::cannot_open;
    std::memset(buffer, 0, kCalibrationTextBytes);
    std::size_t n = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (n + 1 >= kCalibrationTextBytes) return text_read::too_long;
        buffer[n++] = raw[i];
    }
    return text_read::ok;
}

// The tuning's configuration from the camera's stitching values: the fixed geometry of the
// camera with the centre and field of view the device holds, all sensors in use, and the table
// request (its calibration text and mask are the caller's buffers).
znQVS_AUTO_FT_CONFIG tuning_config(const StitchParameters& params, float distance, unsigned max_offset,
                                   double scale_ratio) {
    znQVS_STITCH_CONFIG stitch;
    std::memset(&stitch, 0, sizeof stitch);
    stitch.u32Camera = kSensors;
    stitch.stSrcSize = {kPictureWidth, kPictureHeight};
    stitch.stDstSize = {kPanoramaWidth, kPanoramaHeight};
    stitch.enPrjMode = QVS_PROJECTION_EQUIRECTANGULAR;
    // The values were checked when they were fetched.
    StitchNumbers numbers;
    ReadStitchNumbers(params, numbers);
    stitch.stCenter.s32X = numbers.centre_x;
    stitch.stCenter.s32Y = numbers.centre_y;
    stitch.stFOV.u32FOVX = static_cast<std::uint32_t>(numbers.fov_x);
    stitch.stFOV.u32FOVY = static_cast<std::uint32_t>(numbers.fov_y);
    stitch.stORIRotation = {0, 0, 9000};
    stitch.stRotation = {6500, 0, 0};

    znQVS_LUT_INPUT lut;
    std::memset(&lut, 0, sizeof lut);
    lut.enType = QVS_TYPE_QVSP;
    lut.fStitchDistance = distance;
    lut.enLutAccuracy = params[5] == "hight" ? QVS_LUT_ACCURACY_HIGH : QVS_LUT_ACCURACY_LOW;

    znQVS_AUTO_FT_CONFIG config;
    std::memset(&config, 0, sizeof config);
    for (std::uint32_t i = 0; i < kSensors; ++i) config.stCamStatus[i] = {i, 3};
    config.u32MaxMatchOffset = max_offset;
    config.dScaleRatio = scale_ratio;
    config.stQvsStitchConfig = stitch;
    config.enImageFormat = QVS_IMAGE_FORMAT_JPG;
    config.pcImagePrefix = work_files::kSensorPicturePrefix;
    config.stLutInput = lut;
    return config;
}

// One mask, the same for every sensor: a rectangle over the picture's upper left quarter.
znQVS_LUT_MASK rect_masks() {
    znQVS_LUT_MASK mask;
    std::memset(&mask, 0, sizeof mask);
    mask.bSameMask = 1;
    mask.bInputYuvMask = 0;
    for (std::uint32_t i = 0; i < kSensors; ++i)
        mask.stMaskDefine[i] = {QVS_MASK_SHAPE_RECT, 0, 0, kPictureWidth / 2, kPictureHeight / 2};
    return mask;
}

}  // namespace

// What one tuning holds; whatever is still held is freed when the worker returns.
struct CWorkDebug::tuning_buffers {
    std::unique_ptr<std::uint8_t[]> mask;
    std::unique_ptr<std::uint8_t[]> tables[kSensors];
    std::unique_ptr<char[]> text;
};

void CWorkDebug::OnAutoFineTuning() {
    std::string reply;
    std::string mode;
    {
        // A mode that cannot be read starts the tuning all the same; a camera gone is named by the
        // step that needs it, in the tuning's one box.
        QuietDeviceFailures quiet;
        mode = GetWorkMode(reply);
    }
    if (mode == "standard") {
        if (message_box(GetUiText(ui_text::aft_needs_debug_mode), GetUiText(ui_text::inquiry),
                        mb_yes_no | mb_icon_information) == id_yes &&
            host_) {
            // The main window changes the mode, offers the reboot and logs out.
            host_->ChooseDebugMode();
        }
        return;
    }
    enable_item(res::idc_aft, false);
    enable_item(res::idc_aft_switch, false);
    ShowStatus("");
    m_nWorkerLogin = g_DeviceSession.lLoginID;
    m_bStopTuning = false;
    {
        std::lock_guard<std::mutex> lock(m_sendGate);
        m_bSending = false;
    }
    m_bTuningRunning = true;
    // The program waits for its workers before the windows go, so the tuning never outlives
    // the page it writes to; the main window stays open until the tuning has ended.
    if (!start_worker([this] {
            AftThread(this);
            if (host_) host_->PostJobEnded();
        })) {
        m_bTuningRunning = false;
        message_box(GetUiText(ui_text::aft_thread_failed));
        enable_item(res::idc_aft, true);
        enable_item(res::idc_aft_switch, true);
    } else if (host_) {
        host_->JobStarted();
    }
}

bool CWorkDebug::TuningStopped() {
    if (!m_bStopTuning) return false;
    // The run log keeps its English line; the status line speaks the window's language.
    LogLine("%s", UiStringTable[1][static_cast<int>(ui_text::aft_stopped_window_closing)].text);
    ShowStatus(GetUiText(ui_text::aft_stopped_window_closing));
    return true;
}

bool CWorkDebug::HoldSend() {
    std::lock_guard<std::mutex> lock(m_sendGate);
    if (m_bSending) return false;
    ++m_nSendHolds;
    return true;
}

void CWorkDebug::ReleaseSend() {
    {
        std::lock_guard<std::mutex> lock(m_sendGate);
        if (m_nSendHolds > 0) --m_nSendHolds;
    }
    m_sendGateOpen.notify_all();
}

bool CWorkDebug::PassSendGate() {
    {
        std::unique_lock<std::mutex> lock(m_sendGate);
        if (m_nSendHolds > 0) LogLine("Auto Fine Tuning waits for the answer to the close question before sending.");
        m_sendGateOpen.wait(lock, [this] { return m_nSendHolds == 0; });
        // The stop is asked before the hold is released: seen here under the same lock.
        if (!m_bStopTuning) {
            m_bSending = true;
            return true;
        }
    }
    return !TuningStopped();
}

unsigned CWorkDebug::AftThread(void* param) {
    auto* page = static_cast<CWorkDebug*>(param);
    // The user page's capture rewrites the same folder: only one of them works in it at a time.
    if (ClaimQvsfileFolder(GetUiText(ui_text::qvsfile_owner_fine_tuning))) {
        // Every request of the tuning goes to the login it was started on.
        ScopedRequestLogin login(page->m_nWorkerLogin);
        page->AutoFineTuningWorker();
        ReleaseQvsfileFolder();
    } else {
        const std::string busy = FormatUiText<ui_text::qvsfile_in_use_tuning>(QvsfileFolderOwner().c_str());
        page->ShowStatus(busy);
        page->message_box(busy, {}, mb_ok);
    }
    page->enable_item(res::idc_aft, true);
    page->enable_item(res::idc_aft_switch, true);
    page->m_bTuningRunning = false;
    // A main window waiting for the tuning closes now (on the interface thread, where it checks
    // that it is still there).
    if (page->host_) page->host_->PostTuningEnded();
    return 0;
}

std::string CWorkDebug::LostCameraLine() {
    // A transfer that failed leaves the SDK's error on this thread.
    const std::uint32_t error = ORV_GetLastError();
    if (!CameraUnreachableError(error)) return {};
    return "\n" + DeviceFailureText(error, SdkErrorMessage());
}

void CWorkDebug::TuningFailed(const std::string& text) {
    // The box tells the camera's state as the tuning leaves it: its mode is back first.
    const std::string shown = text + RestoreCalibrationMode();
    ShowStatus(shown);
    message_box(shown, {}, mb_ok);
}

bool CWorkDebug::TuningInFactoryMode() {
    std::string reply;
    m_bModeSwitched = false;
    if (TuningStopped()) return false;
    // A mode that cannot be read or set lets the tuning go on; what fails next says why.
    QuietDeviceFailures quiet;
    if (GetCalibrationMode(reply) == "client") {
        if (SetCalibrationMode("factory")) {
            if (GetCalibrationMode(reply) == "client") {
                TuningFailed(GetUiText(ui_text::calibration_mode_change_failed));
                return false;
            }
            m_bModeSwitched = true;
            if (host_) host_->RefreshUserPage();
            ShowStatus(GetUiText(ui_text::change_to_factory_calibration));
        }
    }
    return true;
}

std::string CWorkDebug::RestoreCalibrationMode() {
    if (!m_bModeSwitched) return {};
    m_bModeSwitched = false;
    // Its failure is a line of the box that ends the tuning, not a box of its own.
    QuietDeviceFailures quiet;
    std::string reply;
    if (SetCalibrationMode("client") && GetCalibrationMode(reply) == "client") {
        LogLine("Auto Fine Tuning sent no corrections: the calibration mode is client again, as the tuning found it.");
        if (host_) host_->RefreshUserPage();
        return {};
    }
    const char* const text = GetUiText(ui_text::calibration_mode_stays_factory);
    LogLine("%s", text);
    return std::string("\n") + text;
}

bool CWorkDebug::FetchTuningPictures(int login, std::vector<std::string>& params) {
    // The library writes its debug files there; it leaves them out when the folder is missing.
    qvs::os::create_folders(work_files::kDebugFolder);
    ClearFolderFiles(work_files::kDebugFolder);

    std::string message, reply;
    if (TuningStopped()) return false;
    if (!DownloadFileFromDevice(login, DEVICE_FILE_PICTURE_ARCHIVE, kPictureArchive, message)) {
        TuningFailed(GetUiText(ui_text::get_picture_archive_failed) + LostCameraLine());
        return false;
    }
    qvs::os::sleep_ms(500);
    if (!ExtractCapturedPictures()) {
        const std::string why = ExtractionFailureText();
        TuningFailed(GetUiText(ui_text::rename_picture_failed) + (why.empty() ? why : "\n" + why));
        return false;
    }
    {
        // A camera lost here is named as such, in the one box of the tuning's end.
        QuietDeviceFailures quiet;
        if (!ReadStitchParameters(params, reply)) {
            TuningFailed(GetUiText(ui_text::reading_stitching_values_failed) + ("\n" + DeviceFailureText(quiet)));
            return false;
        }
    }
    StitchNumbers numbers;
    if (params.size() < 8 || !ReadStitchNumbers(params, numbers)) {
        TuningFailed(GetUiText(ui_text::adjust_count_abnormal));
        return false;
    }
    return true;
}

bool CWorkDebug::FetchFactoryCalibration(int login) {
    std::string message;
    if (TuningStopped()) return false;
    if (!DownloadFileFromDevice(login, DEVICE_FILE_FACTORY_CALIBRATION, kFactoryCalibration, message)) {
        TuningFailed(GetUiText(ui_text::get_factory_calibration_failed) + LostCameraLine());
        return false;
    }
    return true;
}

bool CWorkDebug::RunTuningLibrary(znQVS_AUTO_FT_CONFIG& config, znQVS_AUTO_FT_OUTPUT& output) {
    if (TuningStopped()) return false;
    const bool joint = m_bAftJoint;
    const char* const name = joint ? "ZN_QVS_AutoFineTuningJoint" : "ZN_QVS_AutoFineTuning";
    LogLine("call %s begin", name);
    int result = 0;
    std::vector<std::string> lines;
    try {
        // Its lines belong in the run log too, and they tell what it could not measure.
        library_lines printed;
        result = joint ? ZN_QVS_AutoFineTuningJoint(&config, &output) : ZN_QVS_AutoFineTuning(&config, &output);
        lines = printed.lines();
    } catch (...) {
        qvs::os::return_free_memory();
        TuningFailed(GetUiText(ui_text::aft_exception));
        return false;
    }
    for (const std::string& text : lines)
        if (!text.empty()) LogLine("%s", text.c_str());
    // The tuning's work pictures stayed in the heap between pictures; the program gives them back.
    qvs::os::return_free_memory();
    LogLine("call %s end:%d", name, result);
    // A run that measured nothing, or left a sensor unmeasured, has no corrections to send.
    const TuningVerdict verdict = JudgeTuningResult(joint, result, static_cast<int>(kSensors), lines);
    if (verdict.refused) {
        const std::string text = TuningRefusedText(result, verdict);
        LogLine("%s", text.c_str());
        TuningFailed(text);
        return false;
    }
    if (result != 0) {
        TuningFailed(FormatUiText<ui_text::aft_failed_code>(result));
        return false;
    }
    // The library's run cannot be interrupted; a stop asked for meanwhile, or by a close question
    // still open now, takes effect here, before anything of the run is kept or sent.
    return PassSendGate();
}

void CWorkDebug::KeepTuningResult(const znQVS_AUTO_FT_OUTPUT& output, tuning_buffers& buffers) {
    std::string unwritten;
    for (std::uint32_t i = 0; i < kSensors; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, work_files::kTunedTableFormat, static_cast<int>(i));
        const std::string bytes(reinterpret_cast<const char*>(buffers.tables[i].get()), kTableBytes);
        if (!qvs::os::write_file(name, bytes)) {
            // The other tables and the corrections still go out; the status names the file.
            LogLine("Writing %s failed.", name);
            const std::string failed = FormatUiText<ui_text::table_file_write_failed>(name);
            ShowStatus(failed);
            // Chinese sentences follow one another without a space.
            unwritten += (g_nLanguage == 0 ? "" : " ") + failed;
        }
        LogLine("stLutInput_FT.stFineTuningCfg.stAdjust[%d].s32Yaw\t = %d", static_cast<int>(i),
                output.stAdjust[i].s32Yaw);
        LogLine("stLutInput_FT.stFineTuningCfg.stAdjust[%d].s32Pitch\t = %d", static_cast<int>(i),
                output.stAdjust[i].s32Pitch);
        LogLine("stLutInput_FT.stFineTuningCfg.stAdjust[%d].s32Roll\t = %d", static_cast<int>(i),
                output.stAdjust[i].s32Roll);
        buffers.tables[i].reset();
    }
    buffers.mask.reset();

    const bool sent = WriteAftCorrections(output.stAdjust);
    // Sent, the corrections belong to the factory calibration: the camera stays in that mode.
    if (sent) m_bModeSwitched = false;
    const std::string done = std::string(GetUiText(sent ? ui_text::aft_succeeded : ui_text::aft_write_failed)) +
                             unwritten + RestoreCalibrationMode();
    ShowStatus(done);
    message_box(done, {}, mb_ok);
}

void CWorkDebug::AutoFineTuningWorker() {
    const int login = RequestLoginId();
    // Every way out but corrections sent puts back the calibration mode the tuning found (a stop
    // for the closing window too, which shows no box).
    struct restore_mode {
        CWorkDebug& page;
        ~restore_mode() { page.RestoreCalibrationMode(); }
    } restore{*this};

    char version[128] = {};
    ZN_QVS_AutoFineTuningVersion(version);
    ShowStatus(FormatUiText<ui_text::aft_welcome>(version));

    if (!TuningInFactoryMode()) return;
    StitchParameters params;
    if (!FetchTuningPictures(login, params)) return;
    const float distance = static_cast<float>(g_nStitchDistance.load());
    if (!FetchFactoryCalibration(login)) return;
    LoadAftIni();

    // Buffers of this tuning; whatever is still held is freed when the worker returns.
    tuning_buffers buffers;
    znQVS_LUT_MASK mask = rect_masks();
    buffers.mask.reset(new (std::nothrow) std::uint8_t[std::size_t(kPictureWidth) * 2 * kPictureHeight]);
    if (!buffers.mask) {
        message_box(GetUiText(ui_text::malloc_error) + RestoreCalibrationMode(), {}, mb_ok);
        return;
    }
    mask.u64MaskVirAddr[0] = reinterpret_cast<std::uintptr_t>(buffers.mask.get());
    for (auto& t : buffers.tables) t.reset(new (std::nothrow) std::uint8_t[kTableBytes]);

    buffers.text.reset(new (std::nothrow) char[kCalibrationTextBytes]);
    const text_read read = buffers.text
                               ? read_calibration_text(qvs::os::to_native_path(kFactoryCalibration), buffers.text.get())
                               : text_read::cannot_open;
    if (read != text_read::ok) {
        if (read == text_read::too_long)
            LogLine("%s holds 10240 characters or more; the tuning takes only whole calibration texts.",
                    kFactoryCalibration);
        message_box(GetUiText(ui_text::read_cal_file_error) + RestoreCalibrationMode(), {}, mb_ok);
        return;
    }

    znQVS_AUTO_FT_CONFIG config = tuning_config(params, distance, m_u32MaxOffset, m_dScaleRatio);
    config.stLutInput.u64FileInputVirAddr = reinterpret_cast<std::uintptr_t>(buffers.text.get());
    config.stLutInput.pstMask = &mask;

    znQVS_AUTO_FT_OUTPUT output;
    std::memset(&output, 0, sizeof output);
    for (std::uint32_t i = 0; i < kSensors; ++i)
        output.u64LutOutputVirAddr[i] = reinterpret_cast<std::uintptr_t>(buffers.tables[i].get());

    if (!RunTuningLibrary(config, output)) return;
    KeepTuningResult(output, buffers);
}
