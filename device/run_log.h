#pragma once
// The run log and the result file: one time-stamped line per call, also
// mirrored to the debugger output. Paths are empty until the first login.
#include <functional>
#include <string>

extern std::string g_strLogPath;
extern std::string g_strResultPath;

// Formats at most 4095 characters, writes them to the debugger output and
// appends them to the run log. Texts from the camera, files or the user go in
// as arguments of "%s", never as the format.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates the path's folders, then appends "[YYYY-MM-DD HH:MM:SS] text" and a
// CR LF line end. An empty path or a file that cannot be opened loses the line
// silently. Lines of concurrent callers never interleave.
void AppendLogFile(std::string path, std::string text);

// The body of every window's ShowStatus: set_control puts the text into the
// window's status field (may be empty), then the debugger output and the
// result file get it.
void ShowStatusLine(std::string text, const std::function<void(const std::string&)>& set_control);

// Fills a log or result path format ("result\%s\%s\log_%s.txt") with the date
// and twice the serial; the serial is cleaned so it stays one folder name.
std::string BuildDeviceFilePath(const char* format, const std::string& date, const std::string& serial);
