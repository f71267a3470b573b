#pragma once
// The picture archive comes from the camera and is not trusted.
//
// The guard is what the archiver actually did: the archive is unpacked into a
// new, empty scratch folder of its own, and that folder is inspected without
// following links before anything is taken from it. The header check below is
// a first filter: it reads the headers as the archiver reads them, takes only
// the kinds the camera writes (plain files, folders, and the extended headers
// and long names other writers add) and refuses every other kind, so what it
// passes is what the archiver unpacks. It is linear in the archive's size and
// parses strictly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest member name taken. Unpacked below "qvsfile/tmp/unpack_XXXXXX/", a longer one
// would pass the system's path limit (4096 bytes with the terminating zero).
constexpr std::size_t kLongestMemberName = 4095 - (sizeof("qvsfile/tmp/unpack_XXXXXX/") - 1);
// The camera's archive holds four pictures. Counted are the files and folders that would land,
// the folders their names imply included, so the scratch tree stays this small.
constexpr std::size_t kMostArchiveMembers = 64;
// The largest file an archive may land: a picture of the largest camera picture at the best
// quality stays below it (the same bound as a downloaded picture).
constexpr std::uint64_t kLargestArchiveFile = 64ull << 20;

// A member as the archiver reads it: what `tar -tv` lists.
struct ArchiveMember {
    char kind = '-';  // '-' a file, 'd' a folder
    std::string name;
    std::uint64_t size = 0;
};

struct ArchiveCheck {
    bool readable = false;               // the file could be read and parsed as tar
    bool safe = false;                   // every member is a file or folder with a relative name free of ".."
    std::string refused_member;          // the first member that is not safe (or what made it so)
    bool name_too_long = false;          // it was refused for a name longer than kLongestMemberName
    bool too_many_members = false;       // it would land more than kMostArchiveMembers files and folders
    bool too_large = false;              // refused_member is larger than kLargestArchiveFile
    std::uint64_t refused_size = 0;      // that member's size
    std::vector<ArchiveMember> members;  // when safe: the members in archive order
};

ArchiveCheck CheckArchiveMembers(const std::string& path);
// The same check on archive bytes in memory.
ArchiveCheck CheckArchiveBytes(const std::string& data);
// The same check on an open archive, read whole from its start without moving the descriptor's
// position: what is unpacked from that descriptor afterwards is what was checked, whatever is
// renamed over the archive's path meanwhile.
ArchiveCheck CheckArchiveDescriptor(int fd);

// What landed in a scratch folder after unpacking.
struct UnpackedFolder {
    bool safe = false;           // only real folders and regular files with a single name
    std::string refused_member;  // the first entry that is not, relative to the folder
    bool too_large = false;      // refused_member is a file larger than kLargestArchiveFile
    std::uint64_t refused_size = 0;
};

// Walks the folder without following links; folders the archive left without
// permissions are opened up for the owner so they can be read and removed. The
// walk works relative to one open folder at a time, so neither the length of the
// paths below nor their depth limits it. Every file is judged by its real size.
UnpackedFolder InspectUnpackedFolder(const std::string& folder);

// Removes the folder and everything below it; links are removed, never followed.
// Relative to one open folder at a time, like the walk.
bool RemoveFolderTree(const std::string& folder);
