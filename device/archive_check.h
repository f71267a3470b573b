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
#include "work_files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest member name taken. Unpacked below the scratch folder's "unpack_XXXXXX/", a longer
// one would pass the system's path limit (4096 bytes with the terminating zero).
constexpr std::size_t kLongestMemberName =
    4095 - (std::char_traits<char>::length(work_files::kScratchFolder) + sizeof("/unpack_XXXXXX/") - 1);
// The camera's archive holds four pictures. Counted are the files and folders that would land,
// the folders their names imply included, so the scratch tree stays this small.
constexpr std::size_t kMostArchiveMembers = 64;
// The largest file an archive may land: a picture of the largest camera picture at the best
// quality stays below it (the same bound as a downloaded picture).
constexpr std::uint64_t kLargestArchiveFile = 64ull << 20;
// The largest archive a capture can be: a picture of that bound per sensor (four) with the
// archive's headers, the same bound as the camera's download of it. A larger file at the archive's
// path (another writer's, or one that grows while it is read) is refused before it is read whole.
constexpr std::uint64_t kLargestArchive = 4 * kLargestArchiveFile + (1ull << 20);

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
    bool archive_too_large = false;      // the archive itself is larger than kLargestArchive
    std::uint64_t archive_size = 0;      // then: its size, or more than the bound when it grew while read
    std::vector<ArchiveMember> members;  // when safe: the members in archive order
};

// The check of the archive file at `path` (read as CheckArchiveDescriptor reads it).
ArchiveCheck CheckArchiveMembers(const std::string& path);
// The same check on archive bytes in memory.
ArchiveCheck CheckArchiveBytes(const std::string& data);
// The same check on an open archive, read whole from its start without moving the descriptor's
// position: what is unpacked from that descriptor afterwards is what was checked, whatever is
// renamed over the archive's path meanwhile. An archive larger than kLargestArchive is refused
// from its size before anything is read, and one that grows past it while read when it does.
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
