// The login settings file "%sConfig.ini" beside the program: seven lines of login fields and
// capture set, the password line protected for the current user.
#pragma once

#include <string>

struct LoginSettings {
    std::string address;
    int port = 8000;
    std::string user = "admin";
    std::string password;
    int start_channel = 1;
    int channel_count = 4;
    int capture_group = 1;
};

// The camera's factory-default address, used when no settings file exists yet.
const std::string& DefaultDeviceAddress();
void SetDefaultDeviceAddress(const std::string& address);

// The defaults a missing file is created with.
LoginSettings DefaultLoginSettings();

// Folder the file lives in: the program's folder unless set (tests use their own folder).
void SetConfigIniFolder(const std::string& folder);
// "%sConfig.ini" filled with that folder.
std::string ConfigIniPath();

// Reads the file; false when it cannot be opened or is no settings file (not a regular file, or
// larger than kLargestSettingsFile), the settings untouched. Lines that are missing keep
// the value `settings` has; a start channel, channel count or capture group out of range falls back
// to its default.
// `password_was_plain` tells that line 4 held an unprotected password.
bool ReadLoginSettings(const std::string& path, LoginSettings& settings, bool* password_was_plain = nullptr);

// Writes the seven lines (CR LF) through a temporary file, so a failed write leaves the old file whole;
// the correction window's lines after them stay as they were (from a file that could be read, as
// long as the new file stays within the bound).
bool WriteLoginSettings(const std::string& path, const LoginSettings& settings);

// The password line both windows keep in "Config.ini": the password protected for the current
// user, or an empty line (logged) when it cannot be protected, never the password in the clear.
std::string ProtectedPasswordLine(const std::string& password);
// Its password back; a plain value found there is read as it stands, and `was_plain` says so.
std::string PasswordFromLine(const std::string& line, bool* was_plain);
