#pragma once
// Builds a POSIX ustar archive in memory: the camera's picture archive, and
// test archives with members of any name and type.
#include <string>
#include <vector>

namespace qvs::emulator {

struct tar_member {
    enum kind_t { regular, symlink, folder } kind = regular;
    std::string name;         // at most 100 bytes
    std::string content;      // regular files
    std::string link_target;  // symbolic links
};

std::string build_tar(const std::vector<tar_member>& members);

}  // namespace qvs::emulator
