#pragma once
// The libraries' debug folder: the tuning and the calibration engine write their inspection pictures,
// tables and reports below it, only when it exists in the working folder. Its files are spelled as
// the engine has always named them (".\tmp\name"); to_native_path turns that into the OS form.
#include <filesystem>
#include <string>
#include <system_error>

namespace qvs::os {

constexpr const char* debug_folder = "tmp";
constexpr const char* debug_folder_prefix = ".\\tmp\\";

// A file of the debug folder: ".\tmp\" and the name.
inline std::string debug_file(const std::string& name) { return debug_folder_prefix + name; }

inline bool debug_folder_exists() {
    std::error_code ec;
    return std::filesystem::is_directory(debug_folder, ec);
}

}  // namespace qvs::os
