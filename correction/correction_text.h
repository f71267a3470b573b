// Texts and folders every part of the correction window uses.
#pragma once

#include <string>

// The folder of the settings files, "file/" and "color/": the program's folder (tests set their own).
std::string CorrectionFolder();
