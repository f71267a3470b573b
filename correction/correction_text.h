// Texts and folders every part of the correction window uses.
#pragma once

#include <string>

// printf-style text of the window's messages, status lines and traces.
std::string DialogText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The folder of the settings files, "file/" and "color/": the program's folder (tests set their own).
std::string CorrectionFolder();
