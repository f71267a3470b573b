// Texts of the program: printf-style formatting into a string of any length, and the text of a
// fixed-width record field.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

inline std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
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
