/*
 * Reads and writes the correction window's settings files as lists of text lines, all going
 * through ReadTextLines and WriteTextLines. ReadCorrectionSettings fills only the fields whose
 * lines exist and checks number lines against their ranges. WriteCorrectionSettings reads the file
 * first, so lines it does not own keep their text. ParseColourThreshold decides both which
 * threshold text the window accepts and which threshold is written. The four check areas are kept
 * as five lines each, a label and then four numbers, in the same order for reading and for
 * writing.
 */
#include "correction_settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "login_settings.h"
#include "os/files.h"
#include "login_settings.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

namespace {

// Positions (0-based) of the lines each window owns in "Config.ini".
constexpr std::size_t kThresholdLine = 7, kClientTypeLine = 8, kSharedLines = 9;
// The main window's lines 5 to 7 when the file holds none yet: its own defaults.
const char* const kMainWindowDefaults[3] = {"1", "4", "1"};

}  // namespace

std::string ThresholdRangeText() {
    return FormatUiText<ui_text::enter_integer_between>(kLowestThreshold, kHighestThreshold);
}

bool ParseColourThreshold(const std::string& text, int& threshold) {
    // Spaces and tabs are trimmed at both ends; everything between them must be a digit.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const std::size_t last = text.find_last_not_of(" \t");
    int value = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        // Checking the bound after each digit keeps value from overflowing on long input; " 010 "
        // gives 10, while "0", "-5", "1 0" and "256" fail, and threshold changes only on success.
        if (value > kHighestThreshold) return false;
    }
    if (value < kLowestThreshold) return false;
    threshold = value;
    return true;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!ReadSettingsText(path, text)) return false;
    lines = SettingsLines(text);
    for (auto& line : lines)
        if (line.size() > 255) line.resize(255);
    return true;
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
    if (!qvs::os::create_parent_folders(path)) return false;
    std::string text;
    // Every line, the last included, ends with CR LF; an empty list writes an empty file.
    for (const auto& l : lines) text += l + "\r\n";
    return qvs::os::write_file(path, text);  // through a temporary file: a failed write keeps the old one
}

bool ReadCorrectionSettings(const std::string& path, CorrectionSettings& s, bool* password_was_plain) {
    // Cleared first so that a failed read never reports a plain password.
    if (password_was_plain) *password_was_plain = false;
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines)) return false;
    const std::size_t n = lines.size();
    if (n > 0) s.address = lines[0];
    if (n > 1)
        ReadNumberLine(work_files::kLoginSettings, lines[1], "port", kLowestPort, kHighestPort,
                       CorrectionSettings{}.port, s.port);
    if (n > 2) s.user = lines[2];
    if (n > 3) s.password = PasswordFromLine(lines[3], password_was_plain);
    if (n > kThresholdLine) {
        int threshold = 0;
        ReadNumberLine(work_files::kLoginSettings, lines[kThresholdLine], "threshold", kLowestThreshold,
                       kHighestThreshold, std::atoi(CorrectionSettings{}.threshold.c_str()), threshold);
        // The line is read as a number and stored back as text, so " 010" becomes "10", and a line
        // out of range gives the default.
        s.threshold = std::to_string(threshold);
    }
    if (n > kClientTypeLine) {
        // Blanks are no part of an edition name.
        std::string t;
        // Only spaces are removed; tabs stay part of the name.
        for (char c : lines[kClientTypeLine])
            if (c != ' ') t += c;
        s.client_type = t;
    }
    return true;
}

bool WriteCorrectionSettings(const std::string& path, const CorrectionSettings& s) {
    const std::string protected_line = ProtectedPasswordLine(s.password);
    std::vector<std::string> lines;
    // The result is ignored: a missing or unreadable file starts from no lines, which the padding
    // below fills.
    ReadTextLines(path, lines);
    for (std::size_t i = lines.size(); i < kSharedLines; ++i)
        lines.push_back(i >= 4 && i < 7 ? kMainWindowDefaults[i - 4] : "");
    lines[0] = s.address;
    // A port or threshold the window refuses never goes into the file: its line stays as it was.
    if (s.port >= kLowestPort && s.port <= kHighestPort)
        lines[1] = std::to_string(s.port);
    else if (lines[1].empty())
        lines[1] = std::to_string(CorrectionSettings{}.port);
    lines[2] = s.user;
    lines[3] = protected_line;
    int threshold = 0;
    if (ParseColourThreshold(s.threshold, threshold))
        lines[kThresholdLine] = std::to_string(threshold);
    else if (lines[kThresholdLine].empty())
        lines[kThresholdLine] = CorrectionSettings{}.threshold;
    lines[kClientTypeLine] = s.client_type;
    // Lines after this window's own stay as read while the file stays one that can be read again.
    std::size_t size = 0, kept = 0;
    // The first nine lines are always kept and counted, each as its length plus 2 for CR LF; later
    // lines follow while the total stays within kLargestSettingsFile, and the first that would
    // pass it ends the loop, dropping it and every line after it.
    for (; kept < lines.size() && (kept < kSharedLines || size + lines[kept].size() + 2 <= kLargestSettingsFile);
         ++kept)
        size += lines[kept].size() + 2;
    lines.resize(kept);
    return WriteTextLines(path, lines);
}

void DefaultAreaRects(AreaRect a[4]) {
    // All four areas span rows 800 to 1000; the two tables give each area's columns.
    const int lefts[4] = {436, 1516, 2588, 3564}, rights[4] = {636, 1716, 2788, 3744};
    for (int k = 0; k < 4; ++k) a[k] = AreaRect{lefts[k], 800, rights[k], 1000};
}

bool ReadRectConfig(const std::string& path, AreaRect a[4]) {
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines)) return false;
    for (int k = 0; k < 4; ++k) {
        // A number no int holds keeps the area's value.
        auto value = [&](int i, int& field) {
            const std::size_t at = static_cast<std::size_t>(5 * k + i);
            if (at < lines.size())
                ReadNumberLine(work_files::kColourAreas, lines[at], "area value", INT_MIN, INT_MAX, field, field);
        };
        value(1, a[k].top);
        value(2, a[k].left);
        value(3, a[k].bottom);
        value(4, a[k].right);
    }
    return true;
}

bool WriteRectConfig(const std::string& path, const AreaRect a[4]) {
    std::vector<std::string> lines;
    for (int k = 0; k < 4; ++k) {
        // The same five-line layout that ReadRectConfig reads, 20 lines in all.
        lines.push_back("Rect" + std::to_string(k + 1));
        for (int v : {a[k].top, a[k].left, a[k].bottom, a[k].right}) lines.push_back(std::to_string(v));
    }
    return WriteTextLines(path, lines);
}

bool WriteWorkMode(const std::string& path, int mode) { return WriteTextLines(path, {std::to_string(mode)}); }

std::string CorrectionFolder() {
    std::string path = ConfigIniPath();
    // Cuts the settings file's name off the end of ConfigIniPath, which gives the folder only when
    // that path ends with the name.
    return path.substr(0, path.size() - std::strlen(work_files::kLoginSettings));
}
