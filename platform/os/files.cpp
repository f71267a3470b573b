/*
 * Implements the file helpers on POSIX calls. Each path passes through to_native_path before it
 * reaches the OS, and failures come back as false, -1 or an empty result. Writes and copies go
 * through replacing_file, so a target is swapped only whole. list_folder feeds clear_folder_files,
 * and because it uses lstat, links are deleted rather than followed.
 */
#include "os/files.h"

#include "os/paths.h"
#include "os/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qvs::os {
namespace {

// lstat describes a symbolic link itself, so file_exists is true even for a dangling link.
bool lstat_path(const std::string& path, struct stat& st) { return ::lstat(to_native_path(path).c_str(), &st) == 0; }

}  // namespace

bool file_exists(const std::string& path) {
    struct stat st;
    return lstat_path(path, st);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return lstat_path(path, st) && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return lstat_path(path, st) && S_ISDIR(st.st_mode);
}

std::int64_t file_size(const std::string& path) {
    struct stat st;
    // Unlike the checks above, stat follows a link, so this is the size of the file it points to.
    if (::stat(to_native_path(path).c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool create_folders(const std::string& folder) {
    const std::string native = to_native_path(folder);
    if (native.empty()) return false;
    std::string prefix;
    std::size_t pos = 0;
    // Each prefix is created in turn: "a/b/c" tries "a", then "a/b", then "a/b/c". A leading "/"
    // gives an empty first prefix, which is skipped, as are "." and "..". EEXIST counts as
    // success, so folders that already exist, or that another process creates meanwhile, do no
    // harm.
    while (pos <= native.size()) {
        const std::size_t next = native.find('/', pos);
        const std::size_t end = next == std::string::npos ? native.size() : next;
        prefix = native.substr(0, end);
        if (!prefix.empty() && prefix != "." && prefix != "..") {
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    // mkdir reports EEXIST for a plain file too, so this final check catches a path that ends in a
    // file instead of a folder.
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create_parent_folders(const std::string& file_path) {
    const std::string parent = parent_folder(file_path);
    // A bare file name lives in the current folder, which needs no creating.
    if (parent.empty()) return true;
    return create_folders(parent);
}

bool delete_file(const std::string& path) { return ::unlink(to_native_path(path).c_str()) == 0; }

bool copy_file_overwrite(const std::string& from, const std::string& to) {
    // Streamed in blocks: a file of any size costs one block of memory.
    const int fd = ::open(to_native_path(from).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // O_NOFOLLOW refuses a link as the source. The fstat on the open descriptor refuses folders
    // and devices, with no gap between the check and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    replacing_file target(to_native_path(to), 0644);
    bool ok = target.open();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried. Any other error, or end of file, ends the loop, and only
        // end of file (n == 0) leaves ok true.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = target.write(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // If commit is not reached, the replacing_file destructor removes the temporary file and the
    // target stays as it was.
    return ok && target.commit();
}

bool make_writable(const std::string& path) {
    struct stat st;
    const std::string native = to_native_path(path);
    // A link is refused because chmod follows links. 07777 keeps the existing permission and
    // special bits and only adds owner read and write.
    if (::lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return ::chmod(native.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
}

std::vector<folder_entry> list_folder(const std::string& folder) {
    std::vector<folder_entry> entries;
    std::string native = to_native_path(folder);
    if (native.empty()) native = ".";
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        folder_entry entry;
        entry.name = name;
        struct stat st;
        const std::string full = native + (native.back() == '/' ? "" : "/") + name;
        if (::lstat(full.c_str(), &st) == 0) {
            entry.is_folder = S_ISDIR(st.st_mode);
            entry.is_symlink = S_ISLNK(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
    return entries;
}

void clear_folder_files(const std::string& folder) {
    std::string base = to_native_path(folder);
    if (!base.empty() && base.back() != '/') base += '/';
    for (const folder_entry& e : list_folder(folder)) {
        const std::string full = base + e.name;
        if (e.is_folder) {
            // Recursion happens only for real folders: a link to a folder was marked is_symlink,
            // not is_folder, so it is unlinked in the other branch.
            clear_folder_files(full);
        } else {
            make_writable(full);
            delete_file(full);
        }
    }
}

bool read_file(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(to_native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A failed read discards what was read so far, so content never holds part of a file.
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            content.clear();
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool read_small_file(const std::string& path, std::size_t largest, std::string& content) {
    content.clear();
    // Without O_NONBLOCK the open itself would wait for a writer of a FIFO.
    const int fd = ::open(to_native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > largest) {
        ::close(fd);
        return false;
    }
    // The file may grow while it is read: it is read only up to one byte past the bound.
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    bool failed = false;
    // Example: with largest 10 and a file that has grown to 12 bytes, reading stops once 11 bytes
    // are in, and the check below then refuses the file.
    while (content.size() <= largest) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, largest + 1 - content.size()));
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed || content.size() > largest) {
        content.clear();
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const std::string& content) {
    return replace_file(to_native_path(path), content, 0644);
}

}  // namespace qvs::os
