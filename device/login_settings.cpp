#include "login_settings.h"

#include <cstdlib>
#include <vector>

#include "file_transfer.h"
#include "os/replacing_file.h"
#include "protect/protect.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "work_files.h"

namespace {

std::string& default_address() {
    static std::string a = "192.168.1.100";
    return a;
}

std::string& config_folder() {
    static std::string f;
    return f;
}

// The channel table holds 64 channels; the window offers 1..4 channels and capture groups 1..100.
constexpr int max_start_channel = 64;

void read_number_line(const std::string& line, const char* what, int low, int high, int fallback, int& member) {
    ReadNumberLine(work_files::kLoginSettings, line, what, low, high, fallback, member);
}

}  // namespace

const std::string& DefaultDeviceAddress() { return default_address(); }
void SetDefaultDeviceAddress(const std::string& address) { default_address() = address; }

LoginSettings DefaultLoginSettings() {
    LoginSettings s;
    s.address = DefaultDeviceAddress();
    return s;
}

void SetConfigIniFolder(const std::string& folder) { config_folder() = folder; }

std::string ConfigIniPath() {
    std::string folder = config_folder().empty() ? GetExeDirectory() : config_folder();
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + work_files::kLoginSettings;
}

bool ReadLoginSettings(const std::string& path, LoginSettings& settings, bool* password_was_plain) {
    if (password_was_plain) *password_was_plain = false;
    std::string text;
    if (!ReadSettingsText(path, text)) return false;
    const std::vector<std::string> lines = SettingsLines(text, 7);
    const std::size_t n = lines.size();
    if (n > 0) settings.address = lines[0];
    const LoginSettings defaults;
    if (n > 1) read_number_line(lines[1], "port", kLowestPort, kHighestPort, defaults.port, settings.port);
    if (n > 2) settings.user = lines[2];
    if (n > 3) settings.password = PasswordFromLine(lines[3], password_was_plain);
    // A start channel or count outside the channels the capture set can hold, or a group the
    // window's own 1..100 check refuses (it would fail every later transfer at a field the user
    // cannot see), falls back to its default.
    if (n > 4)
        read_number_line(lines[4], "start channel", 1, max_start_channel, defaults.start_channel,
                         settings.start_channel);
    if (n > 5) read_number_line(lines[5], "channel count", 1, 4, defaults.channel_count, settings.channel_count);
    if (n > 6) read_number_line(lines[6], "capture group", 1, 100, defaults.capture_group, settings.capture_group);
    return true;
}

std::string ProtectedPasswordLine(const std::string& password) {
    std::string line;
    if (!password.empty() && !qvs::protect::protect_password(password, line)) {
        // Without a key the line stays empty.
        LogLine("%s: the password cannot be protected and is not stored.", work_files::kLoginSettings);
        line.clear();
    }
    return line;
}

std::string PasswordFromLine(const std::string& line, bool* was_plain) {
    bool plain = false;
    std::string password = qvs::protect::unprotect_password(line, &plain);
    if (was_plain) *was_plain = plain && !line.empty();
    return password;
}

bool WriteLoginSettings(const std::string& path, const LoginSettings& settings) {
    const std::string protected_line = ProtectedPasswordLine(settings.password);
    std::string text;
    text += settings.address + "\r\n";
    text += std::to_string(settings.port) + "\r\n";
    text += settings.user + "\r\n";
    text += protected_line + "\r\n";
    text += std::to_string(settings.start_channel) + "\r\n";
    text += std::to_string(settings.channel_count) + "\r\n";
    text += std::to_string(settings.capture_group) + "\r\n";
    // Lines 8 and on belong to the sensor correction window: kept as they were read, from a file
    // that could be read, and while the new file stays one that can be read again.
    std::string old;
    if (ReadSettingsText(path, old)) {
        const std::vector<std::string> lines = SettingsLines(old);
        for (std::size_t n = 7; n < lines.size() && text.size() + lines[n].size() + 2 <= kLargestSettingsFile; ++n)
            text += lines[n] + "\r\n";
    }
    return qvs::os::replace_file(path, text);
}
