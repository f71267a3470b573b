#pragma once
// Files and folders. Every function takes paths in the program's spelling
// (backslashes allowed) and reports failure by its result, never by throwing.
#include <cstdint>
#include <string>
#include <vector>

namespace qvs::os {

struct folder_entry {
    std::string name;
    bool is_folder = false;  // a real folder, not a link to one
    bool is_symlink = false;
};

bool file_exists(const std::string& path);        // anything at the path, links not followed
bool is_regular_file(const std::string& path);    // a regular file, links not followed
bool is_folder(const std::string& path);          // a folder, links not followed
std::int64_t file_size(const std::string& path);  // -1 when it cannot be read

// Creates the folder and every missing folder above it.
bool create_folders(const std::string& folder);
// Creates every missing folder named before the path's last separator.
bool create_parent_folders(const std::string& file_path);

bool delete_file(const std::string& path);  // false when nothing was removed
// Copies a regular file, replacing an existing target; the target is written
// under a temporary name first so a failed copy leaves the old one intact.
bool copy_file_overwrite(const std::string& from, const std::string& to);
// Gives the owner read and write permission (the "normal attributes" reset).
bool make_writable(const std::string& path);

// Entries of a folder, "." and ".." skipped, sorted by name; empty on failure.
std::vector<folder_entry> list_folder(const std::string& folder);

// Deletes every file below the folder, descending into real sub-folders only
// (a symbolic link is removed as an entry, never followed); folders remain.
void clear_folder_files(const std::string& folder);

// Reads or writes a whole file in binary. write_file replaces atomically.
bool read_file(const std::string& path, std::string& content);
bool write_file(const std::string& path, const std::string& content);
// Reads a small file whole, such as a settings file anyone may have put there: false (content
// empty) unless the path names a regular file (a link to one counts) of at most `largest` bytes. A
// FIFO or a device is opened without waiting for a writer and refused, never read.
bool read_small_file(const std::string& path, std::size_t largest, std::string& content);

}  // namespace qvs::os
