// Directory listing behind the job file's patterns; the one place that asks the file system.
#include "job_file.h"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "os/paths.h"

namespace qvs {
namespace calib {

result_code list_directory(const std::string& directory, std::vector<std::string>& names) {
    // Folders are written with "\" in job files; the file system wants "/".
    std::string os_path = os::to_native_path(directory);
    if (os_path.empty()) os_path = ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(os_path, ec);
    if (ec) {
        std::cout << "Error(" << ec.value() << ") opening " << directory << "*" << std::endl;
        return result_code::bad_contents;
    }
    names.push_back(".");
    names.push_back("..");
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        std::cout << "Error(" << ec.value() << ") opening " << directory << "*" << std::endl;
        return result_code::bad_contents;
    }
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
