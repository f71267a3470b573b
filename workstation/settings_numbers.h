// Numbers of the settings files beside the program ("Config.ini", "RectConfig.ini"), which a user
// or another program may have edited: one reader for every window, so a value out of its range
// never reaches a login or goes back into the file.
#pragma once

#include <string>

// The decimal integer at the start of a line (blanks, a sign, digits: what atoi reads), 0 when there
// is none; false when it is beyond the int range, which atoi would leave undefined.
bool LeadingInt(const std::string& line, int& value);

// A number line of `file` kept only inside low..high; anything else (a number no int holds too)
// gives `fallback` and the log line "<file>: <what> <line> is out of range, using <fallback>."
void ReadNumberLine(const char* file, const std::string& line, const char* what, int low, int high, int fallback,
                    int& member);

// Ports are 16-bit and never 0.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
