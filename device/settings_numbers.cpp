/*
 * Splits settings text into lines and turns one line into an integer or a decimal held to a range.
 * File lines out of range fall back to a default with a log line, while device numbers are refused
 * and leave the member untouched. LeadingInt is the integer parser behind both.
 */
#include "settings_numbers.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

#include "os/files.h"
#include "run_log.h"

bool ReadSettingsText(const std::string& path, std::string& text) {
    return qvs::os::read_small_file(path, kLargestSettingsFile, text);
}

std::vector<std::string> SettingsLines(const std::string& text, std::size_t most) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size() && lines.size() < most) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t cut = end;
        if (cut > start && text[cut - 1] == '\r') --cut;  // only the line end goes
        lines.emplace_back(text, start, cut - start);
        // Example: "5\r\n7" gives "5" then "7"; a text ending in "\n" adds no empty last line,
        // since start then equals the size.
        start = end + 1;
    }
    return lines;
}

bool LeadingInt(const std::string& line, int& value) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const bool negative = i < line.size() && line[i] == '-';
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) ++i;
    // A line with no digits gives 0 and true, as atoi would.
    long long magnitude = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (line[i] - '0');
        // Checked per digit, so the long long never overflows; INT_MAX+1 is still allowed, as it
        // negates to INT_MIN.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    // So "-2147483648" passes and "2147483648" is refused.
    if (v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

void ReadNumberLine(const char* file, const std::string& line, const char* what, int low, int high, int fallback,
                    int& member) {
    int value = 0;
    if (LeadingInt(line, value) && value >= low && value <= high) {
        member = value;
        return;
    }
    LogLine("%s: %s %s is out of range, using %d.", file, what, line.c_str(), fallback);
    member = fallback;
}

void ReadDecimalLine(const char* file, const std::string& line, const char* what, double low, double high,
                     double fallback, double& member) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    double value = 0;
    bool number = false;
    if (first != std::string::npos) {
        const char* end = line.data() + last + 1;
        // The whole trimmed span must be consumed, so "5 x" is no number.
        const auto [stop, error] = std::from_chars(line.data() + first, end, value);
        number = error == std::errc() && stop == end && std::isfinite(value);
    }
    // With 1..10: "12" becomes 10 and is logged; "abc", a blank line or "1e999" gives the
    // fallback.
    const double kept = !number ? fallback : value < low ? low : value > high ? high : value;
    if (!number || kept != value) LogLine("%s: %s %s is out of range, using %g.", file, what, line.c_str(), kept);
    member = kept;
}

bool ReadDeviceNumber(const char* source, const std::string& text, const char* what, int low, int high, int& member) {
    int value = 0;
    if (LeadingInt(text, value) && value >= low && value <= high) {
        member = value;
        return true;
    }
    LogLine("%s: %s %s is out of range %d..%d.", source, what, text.c_str(), low, high);
    return false;
}
