// Texts of the program: printf-style formatting into a string of any length, and the text of a
// fixed-width record field.
#pragma once

#include <cstdarg>
#include <cstring>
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

// A fixed-width text field of a record (a device's, a discovery block's, a tar header's): up to its
// terminator, or its whole width when the zero is missing.
inline std::string RecordText(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}
template <std::size_t N>
std::string RecordText(const char (&field)[N]) {
    return RecordText(field, N);
}
