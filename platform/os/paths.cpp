/*
 * Pure string helpers for path spelling, plus program_folder, the only one that asks the OS.
 */
#include "os/paths.h"

#include <unistd.h>

#include <climits>

namespace qvs::os {

std::string to_native_path(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string clean_path_component(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Two dots become one "_" together, because i skips the second dot: "a..b" becomes "a_b"
        // and "..." becomes "_.".
        if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
            out += '_';
            ++i;
        } else if (c == '/' || c == '\\' || c == ':') {
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

std::string parent_folder(const std::string& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string program_folder() {
    char buffer[PATH_MAX + 1];
    // readlink does not terminate the text, so n bounds it. On failure the current folder "./" is
    // returned.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return "./";
    std::string exe(buffer, static_cast<std::size_t>(n));
    const auto pos = exe.rfind('/');
    return pos == std::string::npos ? std::string("./") : exe.substr(0, pos + 1);
}

}  // namespace qvs::os
