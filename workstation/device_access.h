#pragma once
// Configuration requests to the camera, carried by the SDK's pass-through call.
#include <cstdint>
#include <functional>
#include <string>

// Sends the request line and body on the login; on success the reply holds
// the camera's answer. On failure it logs the reason, shows it in the
// application's message box unless the request names "corrections", and
// leaves the reply as it was.
bool DevicePassThrough(std::int32_t login_id, const std::string& request, const std::string& body, std::string& reply);

// The SDK's text for its last error on this thread; empty when it has none.
std::string SdkErrorMessage();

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
std::string DeviceUiText(int id);
