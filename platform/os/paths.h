#pragma once
// Path spelling: the program's format strings keep their backslashes; the
// conversion to the OS form happens only where a file is actually opened.
#include <string>

namespace qvs::os {

// "\" becomes "/", so ".\tmp\x.bin" opens "./tmp/x.bin".
std::string to_native_path(const std::string& path);

// Device text (serial numbers and the like) that becomes one path component:
// "/", "\", ":" and ".." each become "_", so it can never leave its folder.
std::string clean_path_component(const std::string& text);

// The folder part of a path up to and including its last separator ("/" or
// "\"); empty when the path has none.
std::string parent_folder(const std::string& path);

// The folder of the running program, from /proc/self/exe, ending with "/".
std::string program_folder();

}  // namespace qvs::os
