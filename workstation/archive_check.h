#pragma once
// A look at a tar archive's member list before anything is unpacked: only
// plain files and folders whose names stay inside the target folder pass.
#include <string>

struct ArchiveCheck {
    bool readable = false;  // the file could be read and parsed as tar
    bool safe = false;      // every member is a file or folder with a relative name free of ".."
    std::string refused_member;  // the first member that is not safe
};

ArchiveCheck CheckArchiveMembers(const std::string& path);
