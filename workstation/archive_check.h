#pragma once
// The picture archive comes from the camera and is not trusted.
//
// The guard is what the archiver actually did: the archive is unpacked into a
// new, empty scratch folder of its own, and that folder is inspected without
// following links before anything is taken from it. The header check below is
// only a first filter that refuses archives whose headers the archiver could
// read differently; it is linear in the archive's size and parses strictly.
#include <cstddef>
#include <string>

// The longest member name taken. Unpacked below "qvsfile/tmp/unpack_XXXXXX/", a longer one
// would pass the system's path limit (4096 bytes with the terminating zero).
constexpr std::size_t kLongestMemberName = 4095 - (sizeof("qvsfile/tmp/unpack_XXXXXX/") - 1);

struct ArchiveCheck {
    bool readable = false;       // the file could be read and parsed as tar
    bool safe = false;           // every member is a file or folder with a relative name free of ".."
    std::string refused_member;  // the first member that is not safe (or what made it so)
    bool name_too_long = false;  // it was refused for a name longer than kLongestMemberName
};

ArchiveCheck CheckArchiveMembers(const std::string& path);
// The same check on archive bytes in memory.
ArchiveCheck CheckArchiveBytes(const std::string& data);

// What landed in a scratch folder after unpacking.
struct UnpackedFolder {
    bool safe = false;           // only real folders and regular files with a single name
    std::string refused_member;  // the first entry that is not, relative to the folder
};

// Walks the folder without following links; folders the archive left without
// permissions are opened up for the owner so they can be read and removed. The
// walk works relative to one open folder at a time, so neither the length of the
// paths below nor their depth limits it.
UnpackedFolder InspectUnpackedFolder(const std::string& folder);

// Removes the folder and everything below it; links are removed, never followed.
// Relative to one open folder at a time, like the walk.
bool RemoveFolderTree(const std::string& folder);
