#pragma once
// The picture archive comes from the camera and is not trusted.
//
// The guard is what the archiver actually did: the archive is unpacked into a
// new, empty scratch folder of its own, and that folder is inspected without
// following links before anything is taken from it. The header check below is
// only a first filter that refuses archives whose headers the archiver could
// read differently; it is linear in the archive's size and parses strictly.
#include <string>

struct ArchiveCheck {
    bool readable = false;  // the file could be read and parsed as tar
    bool safe = false;      // every member is a file or folder with a relative name free of ".."
    std::string refused_member;  // the first member that is not safe (or what made it so)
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
// permissions are opened up for the owner so they can be read and removed.
UnpackedFolder InspectUnpackedFolder(const std::string& folder);

// Removes the folder and everything below it; links are removed, never followed.
bool RemoveFolderTree(const std::string& folder);
