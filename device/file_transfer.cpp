#include "file_transfer.h"

#include "archive_check.h"
#include "device_access.h"
#include "orvenlink.h"
#include "run_log.h"
#include "ui_format.h"
#include "work_files.h"

#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "plyvora/picture_size.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

std::mutex g_archiver_mutex;
std::string g_archiver = "tar";  // the system's GNU tar, found in PATH
std::atomic<int> g_archiver_deadline_ms{kDefaultArchiverDeadlineMs};

// One direction of a transfer: how its state is asked and the transfer closed, and what each state
// is logged as (the run log's lines, as they always were) and shown as (the texts the caller's window
// shows on failure, in the window's language).
struct transfer_kind {
    std::int32_t (*state)(std::int32_t handle, std::uint32_t* progress);
    ORV_BOOL (*close)(std::int32_t handle);
    const char* done_line;
    ui_text done;
    const char* progress_line;
    std::string (*progress)(int percent);
    const char* failed_line;
    ui_text failed;
    const char* done_at_disconnect_line;  // a disconnect after 100 per cent
    ui_text done_at_disconnect;
    // An upload's device may answer "wait" while it gets ready: asked again after a short pause,
    // not in a busy loop. A download ends on it, as on any state it does not know.
    bool waits;
};

const transfer_kind kUpload = {ORV_GetUploadState,
                               ORV_UploadClose,
                               "Upload successfully",
                               ui_text::upload_succeeded,
                               "In uploading,progress:%d",
                               [](int percent) { return FormatDeviceUiText<ui_text::uploading_progress>(percent); },
                               "Upload failed",
                               ui_text::upload_failed,
                               "Upload successfully",
                               ui_text::upload_succeeded,
                               true};
const transfer_kind kDownload = {ORV_GetDownloadState,
                                 ORV_StopDownload,
                                 "Download successfully",
                                 ui_text::download_succeeded,
                                 "In Downloading,progress:%d",
                                 [](int percent) { return FormatDeviceUiText<ui_text::downloading_progress>(percent); },
                                 "Download failed",
                                 ui_text::download_failed,
                                 "[4] Download successfully",
                                 ui_text::download_succeeded_at_disconnect,
                                 false};

// The failure line of this thread's last transfer that the SDK failed, for the box of its action.
thread_local std::string t_transfer_failure;
thread_local std::uint32_t t_transfer_error = 0;
// Why this thread's last ExtractCapturedPictures failed, when the box of its action names it.
thread_local std::string t_extraction_failure;

void note_sdk_failure() {
    t_transfer_error = ORV_GetLastError();
    t_transfer_failure = DeviceFailureText(t_transfer_error, SdkErrorMessage());
}

// Polls a started transfer to its end and closes it; true when the file arrived whole.
bool poll_transfer(std::int32_t handle, const transfer_kind& kind, std::string& message) {
    for (;;) {
        std::uint32_t progress = 0;
        const std::int32_t state = kind.state(handle, &progress);
        if (state == ORV_TRANSFER_PROGRESS || (kind.waits && state == ORV_TRANSFER_WAIT)) {
            if (state == ORV_TRANSFER_PROGRESS) {
                LogLine("%s", FormatText(kind.progress_line, static_cast<int>(progress)).c_str());
                message = kind.progress(static_cast<int>(progress));
            }
            qvs::os::sleep_ms(10);
            continue;
        }
        bool ok = false;
        if (state == ORV_TRANSFER_DONE) {
            LogLine("%s", kind.done_line);
            message = DeviceUiText(kind.done);
            ok = true;
        } else if (state == ORV_TRANSFER_FAILED) {
            LogLine("%s", kind.failed_line);
            message = DeviceUiText(kind.failed);
        } else if (state == ORV_TRANSFER_DISCONNECTED) {
            ok = progress == 100;
            if (ok) {
                LogLine("%s", kind.done_at_disconnect_line);
                message = DeviceUiText(kind.done_at_disconnect);
            } else {
                LogLine("Network disconnect, status unknown");
                message = DeviceUiText(ui_text::network_disconnected);
            }
        } else {
            // No state at all: the camera did not answer the poll, or refused it. A state this
            // program does not know ends the transfer as a failure that says so.
            if (state < 0) {
                note_sdk_failure();
            } else {
                t_transfer_failure = FormatDeviceUiText<ui_text::transfer_state_unknown>(static_cast<int>(state));
            }
            message = DeviceUiText(kind.failed);
            kind.close(handle);
            return false;
        }
        kind.close(handle);
        return ok;
    }
}

}  // namespace

bool UploadFileToDevice(std::int32_t login_id, std::uint32_t file_type, const std::string& local_path,
                        std::string& message) {
    t_transfer_failure.clear();
    t_transfer_error = 0;
    std::FILE* f = std::fopen(qvs::os::to_native_path(local_path).c_str(), "rb");
    // A folder opens for reading here but is no file to upload.
    struct stat st;
    if (f && (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        ShowDeviceMessageBox(DeviceUiText(ui_text::open_uploaded_file_failed));
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::fclose(f);
    if (length <= 0) {
        ShowDeviceMessageBox(DeviceUiText(ui_text::uploaded_file_empty));
        return false;
    }

    std::int32_t handle = ORV_UploadFile(login_id, file_type, nullptr, 0, local_path.c_str());
    if (handle < 0) {
        const int error = static_cast<int>(ORV_GetLastError());
        qvs::os::debug_output(
            FormatText("ORV_UploadFile Failed! ErrorCode :%d,Error Msg:%s", error, SdkLogMessage().c_str()));
        note_sdk_failure();
        message = DeviceUiText(kUpload.failed);
        return false;
    }
    qvs::os::debug_output("ORV_UploadFile Success!");

    return poll_transfer(handle, kUpload, message);
}

bool DownloadFileFromDevice(std::int32_t login_id, std::uint32_t file_type, const std::string& local_path,
                            std::string& message) {
    t_transfer_failure.clear();
    t_transfer_error = 0;
    std::int32_t handle = ORV_StartDownload(login_id, file_type, nullptr, 0, local_path.c_str());
    if (handle < 0) {
        const int error = static_cast<int>(ORV_GetLastError());
        LogLine("DownloadFile [%d] FAIL.%d,%s", static_cast<int>(file_type), error, SdkLogMessage().c_str());
        note_sdk_failure();
        message = DeviceUiText(kDownload.failed);
        return false;
    }
    LogLine("DownloadFile [%s] [%d] Begin.", local_path.c_str(), static_cast<int>(file_type));

    return poll_transfer(handle, kDownload, message);
}

std::string TransferFailureText() { return t_transfer_failure; }
std::uint32_t TransferFailureError() { return t_transfer_error; }

namespace {

// RunProcess, the program reading `input` (an open descriptor) as its standard input, or nothing for -1,
// and stopped past `deadline_ms` (qvs::os::wait_forever: no deadline).
int run_process(const std::string& program, const std::string& arguments, int input,
                int deadline_ms = qvs::os::wait_forever) {
    qvs::os::debug_output(program + " " + arguments);
    // The program path stays whole; only the argument text is split. No shell runs.
    std::vector<std::string> argv{program};
    for (std::string& a : qvs::os::split_command_line(arguments)) argv.push_back(std::move(a));
    const qvs::os::started_program started =
        input >= 0 ? qvs::os::start_program_reading(argv, input) : qvs::os::start_program(argv);
    qvs::os::sleep_ms(500);
    const qvs::os::process_outcome outcome = qvs::os::wait_program(started, deadline_ms);
    if (!outcome.started) {
        LogLine("CreateProcess() failed: %ld", static_cast<long>(outcome.error_number));
        return -1;
    }
    if (outcome.timed_out) {
        LogLine("%s did not finish within %d ms and was stopped.", program.c_str(), deadline_ms);
        return -1;
    }
    if (outcome.exit_code < 0) {
        LogLine("GetExitCodeProcess() failed: %ld", static_cast<long>(outcome.error_number));
        return -1;
    }
    LogLine("Exit code = %d", outcome.exit_code);
    return outcome.exit_code;
}

}  // namespace

int RunProcess(const std::string& program, const std::string& arguments) { return run_process(program, arguments, -1); }

void SetArchiverProgram(const std::string& program) {
    std::lock_guard<std::mutex> lock(g_archiver_mutex);
    g_archiver = program.empty() ? std::string("tar") : program;
}

std::string GetArchiverProgram() {
    std::lock_guard<std::mutex> lock(g_archiver_mutex);
    return g_archiver;
}

void SetArchiverDeadline(int milliseconds) {
    g_archiver_deadline_ms = milliseconds > 0 ? milliseconds : kDefaultArchiverDeadlineMs;
}

int GetArchiverDeadline() { return g_archiver_deadline_ms; }

namespace {

// The archive, open for reading, closed on every way out.
struct open_archive {
    int fd = -1;
    ~open_archive() {
        if (fd >= 0) ::close(fd);
    }
};

// The scratch folder an archive is unpacked into goes on every way out, an exception's included.
struct scratch_folder {
    std::string path;
    ~scratch_folder() {
        if (!RemoveFolderTree(path)) LogLine("Folder %s could not be removed.", path.c_str());
    }
};

void log_too_large(const std::string& member, std::uint64_t size) {
    LogLine("Archive member [%s] refused: its %llu bytes are more than a picture may be.", member.c_str(),
            static_cast<unsigned long long>(size));
}

// Picture i of the archive, of the folder the archive's pictures are kept in, and of the capture.
std::string archive_picture_name(int i) { return FormatText("qvs_chan_%d.jpg", i); }
std::string kept_picture(int i) { return FormatText("%s/qvs_chan_%d.jpg", work_files::kScratchFolder, i); }
std::string capture_picture(int i) { return qvs::os::to_native_path(FormatText(work_files::kSensorPictureFormat, i)); }

// Whether the unpacked picture may be decoded later: its claimed size is checked from its header.
bool picture_believable(const std::string& unpacked, const std::string& member) {
    const qvs::plyvora::jpeg_shape shape = qvs::plyvora::check_jpeg_file(unpacked);
    const qvs::plyvora::picture_size& claim = shape.size;
    if (shape.refusal == qvs::plyvora::jpeg_refusal::too_large) {
        LogLine("Archive member [%s] refused: its picture claims %d x %d pixels.", member.c_str(), claim.width,
                claim.height);
        return false;
    }
    if (shape.refusal == qvs::plyvora::jpeg_refusal::components || shape.refusal == qvs::plyvora::jpeg_refusal::scans ||
        shape.refusal == qvs::plyvora::jpeg_refusal::too_long) {
        LogLine("Archive member [%s] refused: %s", member.c_str(), qvs::plyvora::refusal_text(shape).c_str());
        return false;
    }
    if ((claim.jpeg && !claim.read) || (!claim.jpeg && cv::haveImageReader(unpacked))) {
        // A picture whose size cannot be read here is not decoded either.
        LogLine("Archive member [%s] refused: its picture size cannot be read.", member.c_str());
        return false;
    }
    return true;
}

bool extract_captured_pictures() {
    t_extraction_failure.clear();
    qvs::os::create_folders(work_files::kFolder);
    qvs::os::create_folders(work_files::kScratchFolder);

    // The archive is opened once: the check reads this open file and the archiver unpacks it from
    // the same descriptor, so an archive another writer renames over the path meanwhile is never
    // what is unpacked. Opened without waiting, so a fifo at the path cannot hold the capture.
    open_archive archive;
    archive.fd =
        ::open(qvs::os::to_native_path(work_files::kPictureArchive).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    const int flags = archive.fd < 0 ? -1 : ::fcntl(archive.fd, F_GETFL);
    if (flags < 0 || ::fstat(archive.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(archive.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        LogLine("Archive %s cannot be opened as a file.", work_files::kPictureArchive);
        return false;
    }
    // The archive comes from the camera: nothing in it may reach outside its
    // folder. Headers the archiver could read otherwise are refused first.
    const ArchiveCheck check = CheckArchiveDescriptor(archive.fd);
    if (check.archive_too_large) {
        LogLine("Archive %s refused: its %llu bytes are more than a capture's archive may be.",
                work_files::kPictureArchive, static_cast<unsigned long long>(check.archive_size));
        return false;
    }
    if (check.name_too_long) {
        LogLine("Archive member [%.100s...] refused: its name of %zu bytes is longer than a path may be.",
                check.refused_member.c_str(), check.refused_member.size());
        return false;
    }
    if (check.too_many_members) {
        LogLine("Archive %s refused: it holds more than %zu files and folders.", work_files::kPictureArchive,
                kMostArchiveMembers);
        return false;
    }
    if (check.too_large) {
        log_too_large(check.refused_member, check.refused_size);
        return false;
    }
    if (check.readable && !check.safe) {
        LogLine("Archive member [%s] refused: not a plain file inside the folder.", check.refused_member.c_str());
        return false;
    }
    if (!check.readable) {
        LogLine("Archive %s is not a readable tar archive.", work_files::kPictureArchive);
        return false;
    }
    // The guard is what the archiver actually did: it unpacks into a new, empty
    // folder of this archive's own (never one an earlier archive wrote into),
    // taking no owners or permissions from the archive and never replacing a
    // folder's metadata, and the folder is inspected before anything leaves it.
    std::string scratch = std::string(work_files::kScratchFolder) + "/unpack_XXXXXX";
    if (!::mkdtemp(scratch.data())) {
        LogLine("Archive %s: no folder to unpack into (%d).", work_files::kPictureArchive, errno);
        return false;
    }
    const scratch_folder removed_at_the_end{scratch};
    const int code = run_process(GetArchiverProgram(),
                                 "xvf - -C " + scratch + " --no-same-owner --no-same-permissions --no-overwrite-dir",
                                 archive.fd, GetArchiverDeadline());
    if (code != 0) return false;
    const UnpackedFolder landed = InspectUnpackedFolder(scratch);
    if (landed.too_large) {
        log_too_large(landed.refused_member, landed.refused_size);
        return false;
    }
    if (!landed.safe) {
        LogLine("Archive member [%s] refused: not a plain file inside the folder.", landed.refused_member.c_str());
        return false;
    }
    // Only regular files that hold something are pictures; each is checked before any is taken.
    int pictures = 0;
    for (int i = 0; i < kCapturedSensors; ++i) {
        const std::string unpacked = scratch + "/" + archive_picture_name(i);
        if (!qvs::os::is_regular_file(unpacked) || qvs::os::file_size(unpacked) <= 0) continue;
        if (!picture_believable(unpacked, archive_picture_name(i))) return false;
        ++pictures;
    }
    // A capture is every sensor's picture: one short of them is no capture, and the pictures of
    // the last one stay.
    if (pictures < kCapturedSensors) {
        LogLine("Archive %s holds %d of the %d sensor pictures.", work_files::kPictureArchive, pictures,
                kCapturedSensors);
        t_extraction_failure = FormatUiText<ui_text::capture_pictures_missing>(pictures, kCapturedSensors);
        return false;
    }
    // The new pictures replace the last capture's all together or not at all: each is first
    // copied within the scratch folder (the step that needs room on the disk and can fail), and
    // only then are they moved into place, which renames do without copying.
    for (int i = 0; i < kCapturedSensors; ++i) {
        const std::string unpacked = scratch + "/" + archive_picture_name(i);
        const std::string staged = scratch + FormatText("/camera_%d.jpg", i);
        // A rename cannot replace a folder: one standing at a target fails the capture before
        // anything moves.
        if (qvs::os::is_folder(capture_picture(i)) || qvs::os::is_folder(kept_picture(i)) ||
            !qvs::os::copy_file_overwrite(unpacked, staged)) {
            LogLine("Archive member [%s] could not be copied to %s.", archive_picture_name(i).c_str(),
                    capture_picture(i).c_str());
            return false;
        }
    }
    for (int i = 0; i < kCapturedSensors; ++i) {
        const std::string unpacked = scratch + "/" + archive_picture_name(i);
        const std::string staged = scratch + FormatText("/camera_%d.jpg", i);
        if (std::rename(unpacked.c_str(), kept_picture(i).c_str()) != 0 ||
            std::rename(staged.c_str(), capture_picture(i).c_str()) != 0) {
            LogLine("Archive member [%s] could not be copied to %s.", archive_picture_name(i).c_str(),
                    capture_picture(i).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool ExtractCapturedPictures() {
    // Whatever goes wrong with one archive fails this capture only: the caller reports it and goes on.
    try {
        return extract_captured_pictures();
    } catch (const std::exception& e) {
        LogLine("Archive %s could not be unpacked: %s.", work_files::kPictureArchive, e.what());
        return false;
    }
}

std::string ExtractionFailureText() { return t_extraction_failure; }

bool ClearFolderFiles(const std::string& folder) {
    qvs::os::clear_folder_files(folder);
    return true;
}

namespace {
std::mutex g_exe_directory_mutex;
std::string g_exe_directory;
}  // namespace

std::string GetExeDirectory() {
    std::lock_guard<std::mutex> lock(g_exe_directory_mutex);
    return g_exe_directory.empty() ? qvs::os::program_folder() : g_exe_directory;
}

void SetExeDirectory(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_exe_directory_mutex);
    g_exe_directory = folder;
    if (!g_exe_directory.empty() && g_exe_directory.back() != '/') g_exe_directory += '/';
}

bool SetSdkReceiveTimeout(int milliseconds) {
    ORV_SDK_LOCAL_CFG cfg;
    std::memset(&cfg, 0, sizeof cfg);
    if (!ORV_GetSDKLocalCfg(ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT, &cfg)) {
        LogLine("ORV_GetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT FAIL:%d,%s.",
                static_cast<int>(ORV_GetLastError()), SdkLogMessage().c_str());
        return false;
    }
    LogLine("ORV_GetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT SUCC");
    cfg.dwWord[3] = static_cast<std::uint32_t>(milliseconds);
    if (!ORV_SetSDKLocalCfg(ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT, &cfg)) {
        LogLine("ORV_SetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT FAIL:%d,%s.",
                static_cast<int>(ORV_GetLastError()), SdkLogMessage().c_str());
        return false;
    }
    LogLine("ORV_SetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT SUCC");
    return true;
}

bool IsPtoScriptFile(const std::string& path) {
    std::FILE* f = std::fopen(qvs::os::to_native_path(path).c_str(), "r");
    if (!f) {
        LogLine(" %s is not exist!", path.c_str());
        return false;
    }
    char line[256] = {};
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
    if (std::strstr(line, "# script file for ptStitcher created by ptGui")) return true;
    LogLine(" %s is not contain '# script file for ptStitcher created by ptGui' !", path.c_str());
    return false;
}

bool RotatePictureFileQuarterTurn(const std::string& path) {
    const std::string native = qvs::os::to_native_path(path);
    // A JPEG is decoded only within the bounds of a camera's pictures.
    const qvs::plyvora::jpeg_shape shape = qvs::plyvora::check_jpeg_file(path);
    if (shape.size.jpeg && shape.refusal != qvs::plyvora::jpeg_refusal::none) {
        LogLine("Picture %s refused: %s", path.c_str(), qvs::plyvora::refusal_text(shape).c_str());
        return false;
    }
    cv::Mat picture = cv::imread(native, cv::IMREAD_UNCHANGED);
    if (picture.empty()) return false;
    cv::Mat turned;
    cv::transpose(picture, turned);
    cv::flip(turned, turned, 0);
    return cv::imwrite(native, turned);
}
