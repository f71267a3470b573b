#include "run_log.h"

#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

std::string g_strLogPath;
std::string g_strResultPath;

namespace {

// One lock for every appended line, so lines of concurrent callers stay whole.
std::mutex g_append_mutex;

// Texts from the camera, archives and files reach the log: a line break or another control
// character inside one would forge a line of its own, so each is written as an escape. A line end
// that closes the whole text ends no line early and stays as it is.
std::string one_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out.append(text, end, std::string::npos);
    return out;
}

}  // namespace

void LogLine(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    const std::string text = one_line(buffer);
    qvs::os::debug_output(text);
    AppendLogFile(g_strLogPath, text);
}

void AppendLogFile(std::string path, std::string text) {
    if (path.empty()) return;
    // The stamp is read under the lock too, so the file never steps back in time.
    std::lock_guard<std::mutex> lock(g_append_mutex);
    const std::tm tm = qvs::os::local_now();
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &tm);
    std::string line = stamp;
    line += one_line(text);
    line += "\r\n";

    qvs::os::create_parent_folders(path);
    std::FILE* f = std::fopen(qvs::os::to_native_path(path).c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void ShowStatusLine(std::string text, const std::function<void(const std::string&)>& set_control) {
    if (set_control) set_control(text);
    qvs::os::debug_output(text);
    AppendLogFile(g_strResultPath, text);
}

std::string BuildDeviceFilePath(const char* format, const std::string& date, const std::string& serial) {
    const std::string folder = qvs::os::clean_path_component(serial);
    const std::string day = qvs::os::clean_path_component(date);
    const int n = std::snprintf(nullptr, 0, format, day.c_str(), folder.c_str(), folder.c_str());
    if (n < 0) return std::string();
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, day.c_str(), folder.c_str(), folder.c_str());
    out.resize(static_cast<std::size_t>(n));
    return out;
}
