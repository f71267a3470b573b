#pragma once
// Configuration requests to the camera, carried by the SDK's pass-through call.
#include <cstdint>
#include <functional>
#include <string>

#include "ui_string_table.h"
#include "ui_text_format.h"

// Sends the request line and body on the login; on success the reply holds
// the camera's answer. On failure it logs the reason, shows it in the
// application's message box unless the request names "corrections", and
// leaves the reply as it was.
bool DevicePassThrough(std::int32_t login_id, const std::string& request, const std::string& body, std::string& reply);

// Within its scope the failed requests of the constructing thread are logged but not shown: the
// action that made them reports its failure in one box of its own, naming what failed. Scopes nest.
class QuietDeviceFailures {
public:
    QuietDeviceFailures();
    ~QuietDeviceFailures();
    QuietDeviceFailures(const QuietDeviceFailures&) = delete;
    QuietDeviceFailures& operator=(const QuietDeviceFailures&) = delete;
    // A request of this scope failed.
    bool failed() const;
    // The SDK's error number and text of the first failure in this scope (0 and empty: none).
    std::uint32_t error() const;
    std::string error_message() const;
    // The first failure was the camera not answering (no connection, no or a broken reply), not
    // a refusal: asking it again now would only wait as long again.
    bool camera_unreachable() const;

private:
    std::uint32_t outer_error_;
    std::string outer_message_;
};

// What the first failure of the scope was, in a line for the box of its action: whether the camera
// did not answer or refused, with the SDK's text and number, in the window's language. Empty when
// nothing failed.
std::string DeviceFailureText(const QuietDeviceFailures& failures);
// The same line for an SDK error number and text (a transfer's, which passes no scope).
std::string DeviceFailureText(std::uint32_t error, const std::string& message);
// An SDK error that means the camera did not answer (no connection, no or a broken reply), not a
// refusal: asking it again at once would only wait as long again.
bool CameraUnreachableError(std::uint32_t error);

// The SDK's text for its last error on this thread, for a window: a reason the system knows in the
// window's language, else the camera's own words; empty when it has none.
std::string SdkErrorMessage();
// The library's own text of that error, as the run log keeps it whatever the window's language.
std::string SdkLogMessage();

// The largest request line, body or reply that one request carries.
constexpr std::size_t kDorvexBufferSize = 3145728;

// The application's message box with an OK button. Without an installed one
// the interface backend shows it; without a backend the text goes to the
// debugger output.
using device_message_box = std::function<void(const std::string& text)>;
device_message_box SetDeviceMessageBox(device_message_box box);
void ShowDeviceMessageBox(const std::string& text);

// The interface text of an id; without an installed lookup, the program's
// text table in the current language.
using ui_text_lookup = std::function<std::string(int id)>;
ui_text_lookup SetDeviceUiTextLookup(ui_text_lookup lookup);
std::string DeviceUiText(ui_text id);

// The text `Id` as DeviceUiText gives it, with `args` put in its conversions (checked as FormatUiText
// checks them).
template <ui_text Id, typename... Args>
std::string FormatDeviceUiText(Args... args) {
    static_assert(
        std::is_same_v<std::tuple<typename ui_text_detail::passed<Args>::type...>, typename ui_text_format<Id>::args>,
        "the arguments differ from the conversions of the text");
    return ui_text_detail::format(DeviceUiText(Id).c_str(), args...);
}
