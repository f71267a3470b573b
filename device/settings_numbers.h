// Numbers of the settings files beside the program ("Config.ini", "RectConfig.ini"), which a user
// or another program may have edited: one reader for every window, so a value out of its range
// never reaches a login or goes back into the file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A settings file holds a few lines; one larger than this, or anything but a regular file (a FIFO
// would hold a window's start for ever), is refused as a file that cannot be read.
constexpr std::size_t kLargestSettingsFile = 1 << 20;
// The file's text; false (text empty) when it is missing, refused or unreadable.
bool ReadSettingsText(const std::string& path, std::string& text);
// The first `most` lines of a settings text without their ends (LF or CR LF); a last line without
// an end counts.
std::vector<std::string> SettingsLines(const std::string& text, std::size_t most = static_cast<std::size_t>(-1));

// The decimal integer at the start of a line (blanks, a sign, digits: what atoi reads), 0 when there
// is none; false when it is beyond the int range, which atoi would leave undefined.
bool LeadingInt(const std::string& line, int& value);

// A number line of `file` kept only inside low..high; anything else (a number no int holds too)
// gives `fallback` and the log line "<file>: <what> <line> is out of range, using <fallback>."
void ReadNumberLine(const char* file, const std::string& line, const char* what, int low, int high, int fallback,
                    int& member);

// A decimal number line (C notation whatever the locale, blanks around it allowed) held to
// low..high; anything that is not such a finite number gives `fallback`. Every line but a number
// inside the range is logged as "<file>: <what> <line> is out of range, using <value>."
void ReadDecimalLine(const char* file, const std::string& line, const char* what, double low, double high,
                     double fallback, double& member);

// A number a device sent, taken only inside low..high: false otherwise, `member` untouched and the
// log line "<source>: <what> <text> is out of range <low>..<high>."
bool ReadDeviceNumber(const char* source, const std::string& text, const char* what, int low, int high, int& member);

// Ports are 16-bit and never 0.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
// A port typed into a window or read from a file: only these reach a login (another number would
// wrap to some other port on the way to the 16-bit field).
inline bool IsValidPort(long long port) { return port >= kLowestPort && port <= kHighestPort; }
