// The correction window's settings files beside the program: its lines of the shared
// "Config.ini", "RectConfig.ini" (colour-check areas) and "file\work_mode.txt".
#pragma once

#include <string>
#include <vector>

// The folder of the settings files, "file/" and "color/": the program's folder (tests set their own).
std::string CorrectionFolder();

// "Config.ini" is shared with the main window: lines 1 to 4 (address, port, user, password) are
// common, lines 5 to 7 the main window's, 8 (threshold) and 9 (client type) this window's. Each
// writer keeps the lines it does not own as it read them.
struct CorrectionSettings {
    std::string address;
    int port = 8000;
    std::string user = "admin";
    std::string password;
    std::string threshold = "10";
    std::string client_type = "0-基线版本";
};

// The colour-cast threshold: a whole number from 1 to 255, blanks around it allowed. The means it
// compares are 0 to 255, so 0 or less would find a cast in every area and more than 255 in none;
// empty text, a sign or anything but digits is no threshold either.
constexpr int kLowestThreshold = 1, kHighestThreshold = 255;
bool ParseColourThreshold(const std::string& text, int& threshold);
// The box that refuses a threshold, in the window's language ("Please enter an integer between 1
// and 255." in English).
std::string ThresholdRangeText();

// False when the file cannot be opened (settings untouched); missing lines keep their values, and
// a port or threshold line the window would refuse gives the default.
bool ReadCorrectionSettings(const std::string& path, CorrectionSettings& settings, bool* password_was_plain = nullptr);
// Writes through a temporary file; the main window's lines stay as read (its defaults when absent),
// and so do the port and the threshold when the settings hold one the window refuses.
bool WriteCorrectionSettings(const std::string& path, const CorrectionSettings& settings);

struct AreaRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The default colour-check areas in the 4096 x 1800 frame.
void DefaultAreaRects(AreaRect areas[4]);
// "RectConfig.ini": per area "RectN" then top, left, bottom, right. False when it cannot be opened.
bool ReadRectConfig(const std::string& path, AreaRect areas[4]);
bool WriteRectConfig(const std::string& path, const AreaRect areas[4]);

// "%sfile\work_mode.txt": one line with the work mode; the folder is created first.
bool WriteWorkMode(const std::string& path, int mode);

// Lines of a text file without their line ends (LF or CR LF), at most 255 characters each; false
// for a file that cannot be opened, is not a regular file or is larger than kLargestSettingsFile.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);
// Writes the lines with CR LF ends through a temporary file beside the target.
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines);
