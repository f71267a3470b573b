#include "device_access.h"

#include "orvenlink.h"
#include "passthrough.h"
#include "run_log.h"
#include "ui_format.h"

#include "os/debug_output.h"
#include "qvs_ui/backend.h"
#include "ui_string_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex g_hook_mutex;
device_message_box g_message_box;
ui_text_lookup g_text_lookup;

std::string without_line_ends(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

// The quiet scopes of this thread: how many are open, and their first failure.
thread_local int t_quiet_depth = 0;
thread_local std::uint32_t t_quiet_error = 0;
thread_local std::string t_quiet_message;

// A refused corrections request is expected from cameras without the feature: it is logged but
// never shown, nor taken as a quiet scope's failure.
bool logged_only(const std::string& line) { return line.find("corrections") != std::string::npos; }

// Shows the box of a failed request, unless a quiet scope of this thread takes the failure for the
// box of its own action.
void report_failure(const std::string& box) {
    if (t_quiet_depth > 0) {
        if (t_quiet_error == 0) {
            const std::uint32_t error = ORV_GetLastError();
            t_quiet_error = error == 0 ? ORV_NETWORK_ERRORDATA : error;
            t_quiet_message = SdkErrorMessage();
        }
        return;
    }
    ShowDeviceMessageBox(box);
}

// What a request was after, in the window's words: reading or sending the setting its path names.
std::string what_failed(const std::string& request) {
    const std::size_t space = request.find(' ');
    const std::string method = request.substr(0, space);
    std::string path = space == std::string::npos ? std::string() : request.substr(space + 1);
    path = path.substr(0, path.find_first_of("? \r\n"));
    static const std::pair<const char*, ui_text> endings[] = {
        {"/calibration/distance", ui_text::device_setting_distance},
        {"/calibration/capabilities", ui_text::device_setting_capabilities},
        {"/calibration/mode", ui_text::device_setting_calibration_mode},
        {"/calibration", ui_text::device_setting_stitching_values},
        {"/corrections", ui_text::device_setting_corrections},
        {"/mode", ui_text::device_setting_work_mode},
    };
    ui_text setting = ui_text::device_setting_other;
    for (const auto& e : endings) {
        const std::size_t n = std::strlen(e.first);
        if (path.size() >= n && path.compare(path.size() - n, n, e.first) == 0) {
            setting = e.second;
            break;
        }
    }
    // The video output mode is a mode document of the system's, not of the panorama.
    if (setting == ui_text::device_setting_work_mode && path.find("/streamingCoding/") != std::string::npos)
        setting = ui_text::device_setting_video_output_mode;
    const std::string name = DeviceUiText(setting);
    return method == "GET" ? FormatDeviceUiText<ui_text::device_reading_failed>(name.c_str())
                           : FormatDeviceUiText<ui_text::device_sending_failed>(name.c_str());
}

}  // namespace

bool DevicePassThrough(std::int32_t login_id, const std::string& request, const std::string& body, std::string& reply) {
    if (request.size() >= kDorvexBufferSize || body.size() >= kDorvexBufferSize) {
        const std::string line = "comThroughDORVEX [" + without_line_ends(request.substr(0, 256)) +
                                 "] fail. The request or its body is 3145728 bytes or longer.";
        LogLine("%s", line.c_str());
        if (!logged_only(line)) report_failure(what_failed(request) + "\n" + DeviceUiText(ui_text::request_too_large));
        return false;
    }
    // The reply takes the size of what arrives; the 3 MiB stay a limit (with room for the
    // terminating zero the SDK's buffer form needs), never an allocation.
    std::string answer;
    if (orvenlink::std_xml_config(login_id, request, body, kDorvexBufferSize - 1, answer)) {
        LogLine("comThroughDORVEX SUCCESS.");
        // Text up to the first zero, as the buffer form reads it.
        const std::size_t zero = answer.find('\0');
        if (zero != std::string::npos) answer.resize(zero);
        reply = std::move(answer);
        return true;
    }
    const std::uint32_t error = ORV_GetLastError();
    // The run log keeps the call's line with the library's own text; the box says what failed and
    // why, in the window's words.
    char line[512];
    std::snprintf(line, sizeof line, "comThroughDORVEX [%s] fail. ErrorCode =%d.%s",
                  without_line_ends(request.substr(0, 300)).c_str(), static_cast<int>(error), SdkLogMessage().c_str());
    LogLine("%s", line);
    if (!logged_only(line)) report_failure(what_failed(request) + "\n" + DeviceFailureText(error, SdkErrorMessage()));
    return false;
}

QuietDeviceFailures::QuietDeviceFailures() : outer_error_(t_quiet_error), outer_message_(t_quiet_message) {
    ++t_quiet_depth;
    t_quiet_error = 0;
    t_quiet_message.clear();
}

QuietDeviceFailures::~QuietDeviceFailures() {
    --t_quiet_depth;
    // An outer scope sees the failure of an inner one as its own when it had none before.
    if (outer_error_ != 0) {
        t_quiet_error = outer_error_;
        t_quiet_message = outer_message_;
    }
}

bool QuietDeviceFailures::failed() const { return t_quiet_error != 0; }
std::uint32_t QuietDeviceFailures::error() const { return t_quiet_error; }
std::string QuietDeviceFailures::error_message() const { return t_quiet_message; }

bool CameraUnreachableError(std::uint32_t error) {
    switch (error) {
        case ORV_NETWORK_FAIL_CONNECT:
        case ORV_NETWORK_SEND_ERROR:
        case ORV_NETWORK_RECV_ERROR:
        case ORV_NETWORK_RECV_TIMEOUT: return true;
        default: return false;
    }
}

bool QuietDeviceFailures::camera_unreachable() const { return CameraUnreachableError(t_quiet_error); }

std::string DeviceFailureText(std::uint32_t error, const std::string& message) {
    const std::string reason = message.empty() ? DeviceUiText(ui_text::no_reason_given) : message;
    const ui_text text =
        CameraUnreachableError(error) ? ui_text::camera_did_not_answer : ui_text::camera_refused_request;
    return FormatText(DeviceUiText(text).c_str(), reason.c_str(), error);
}

std::string DeviceFailureText(const QuietDeviceFailures& failures) {
    if (!failures.failed()) return std::string();
    return DeviceFailureText(failures.error(), failures.error_message());
}

device_message_box SetDeviceMessageBox(device_message_box box) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    device_message_box previous = std::move(g_message_box);
    g_message_box = std::move(box);
    return previous;
}

void ShowDeviceMessageBox(const std::string& text) {
    device_message_box box;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        box = g_message_box;
    }
    if (box) {
        box(text);
    } else if (qvs::ui::has_backend()) {
        // The application's own box (no owning page), shown on the interface thread;
        // the calling thread waits until it is closed.
        const qvs::ui::message_box_request request{text, qvs::ui::app_name(), qvs::ui::mb_ok};
        qvs::ui::current_backend().send([&] { qvs::ui::current_backend().message_box(nullptr, request); });
    } else {
        qvs::os::debug_output(text);
    }
}

ui_text_lookup SetDeviceUiTextLookup(ui_text_lookup lookup) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    ui_text_lookup previous = std::move(g_text_lookup);
    g_text_lookup = std::move(lookup);
    return previous;
}

std::string DeviceUiText(ui_text id) {
    ui_text_lookup lookup;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        lookup = g_text_lookup;
    }
    if (lookup) return lookup(static_cast<int>(id));
    return GetUiText(id);
}

std::string SdkLogMessage() {
    const char* message = ORV_GetErrorMsg(nullptr);
    return message ? message : "";
}

std::string SdkErrorMessage() {
    // A login the camera no longer knows is told in the window's language, with what to do.
    const std::uint32_t error = ORV_GetLastError();
    if (error == ORV_INVALID_LOGIN) return DeviceUiText(ui_text::login_no_longer_valid);
    const char* message = ORV_GetErrorMsg(nullptr);
    // A reason the system knows (the library's own text of its error number) in the window's
    // language; a camera's own words for its refusal as it gave them.
    static const std::pair<std::uint32_t, ui_text> known[] = {
        {ORV_PASSWORD_ERROR, ui_text::device_reason_password_error},
        {ORV_NOENOUGH_PRIVILEGE, ui_text::device_reason_noenough_privilege},
        {ORV_NOT_INITIALISED, ui_text::device_reason_not_initialised},
        {ORV_CHANNEL_ERROR, ui_text::device_reason_channel_error},
        {ORV_NETWORK_FAIL_CONNECT, ui_text::device_reason_network_fail_connect},
        {ORV_NETWORK_SEND_ERROR, ui_text::device_reason_network_send_error},
        {ORV_NETWORK_RECV_ERROR, ui_text::device_reason_network_recv_error},
        {ORV_NETWORK_RECV_TIMEOUT, ui_text::device_reason_network_recv_timeout},
        {ORV_NETWORK_ERRORDATA, ui_text::device_reason_network_errordata},
        {ORV_DEVICE_REFUSED, ui_text::device_reason_device_refused},
        {ORV_PARAMETER_ERROR, ui_text::device_reason_parameter_error},
        {ORV_INVALID_HANDLE, ui_text::device_reason_invalid_handle},
        {ORV_UNSUPPORTED, ui_text::device_reason_unsupported},
        {ORV_FILE_OPEN_FAIL, ui_text::device_reason_file_open_fail},
        {ORV_FILE_WRITE_FAIL, ui_text::device_reason_file_write_fail},
        {ORV_INSUFFICIENT_BUFFER, ui_text::device_reason_insufficient_buffer},
        {ORV_NOT_ACTIVATED, ui_text::device_reason_not_activated},
        {ORV_ALREADY_ACTIVATED, ui_text::device_reason_already_activated},
    };
    for (const auto& k : known)
        if (k.first == error && message && std::strcmp(message, UiStringTable[1][static_cast<int>(k.second)].text) == 0)
            return DeviceUiText(k.second);
    return message ? message : "";
}
