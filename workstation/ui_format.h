// printf-style formatting of the interface texts into a string of any length.
#pragma once

#include <cstdarg>
#include <string>

#include "ui_text_format.h"

inline std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormatText(format, args);
    va_end(args);
    return out;
}
