#include "archive_check.h"

#include "os/files.h"
#include "os/paths.h"
#include "ui_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t block = 512;

// Where a tar header keeps the fields read here: offset and width.
constexpr std::size_t name_at = 0, name_width = 100;
constexpr std::size_t size_at = 124, size_width = 12;
constexpr std::size_t checksum_at = 148, checksum_width = 8;
constexpr std::size_t type_at = 156;
constexpr std::size_t magic_at = 257;  // "ustar" and a zero byte in a ustar header
constexpr std::size_t prefix_at = 345, prefix_width = 155;

bool is_pad(char c) { return c == ' ' || c == '\0'; }

// An octal or base-256 number field of a tar header, read strictly: blanks,
// octal digits, then only blanks or zero bytes to the end of the field. A
// field the archiver could read as something else is unreadable here.
bool read_number(const char* field, std::size_t width, std::uint64_t& value) {
    value = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(field);
    if (u[0] == 0x80) {
        for (std::size_t i = 1; i < width; ++i) {
            if (value >> 55) return false;
            value = (value << 8) | u[i];
        }
        return true;
    }
    if (u[0] & 0x80) return false;  // negative or unknown binary forms
    std::size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    const std::size_t digits = i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 60) return false;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    if (i == digits) return false;
    for (; i < width; ++i)
        if (!is_pad(field[i])) return false;
    return true;
}

bool name_is_safe(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = name.find('/', start);
        const std::size_t length = (end == std::string::npos ? name.size() : end) - start;
        if (length == 2 && name.compare(start, 2, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Extended-header records, "length key=value\n", read strictly. A path or
// size is handed back for the member. False on anything malformed and on
// records that make the archiver write links, sparse or multi-volume data or
// devices: nothing a picture archive needs. Other records (times, owners,
// attributes the archiver leaves alone by default, keywords it does not know)
// change nothing it writes.
struct pax_values {
    bool has_path = false;
    std::string path;
    bool has_size = false;
    std::uint64_t size = 0;
};

bool record_refused(const std::string& key) {
    return key == "linkpath" || key.rfind("GNU.", 0) == 0 || key == "SCHILY.devmajor" || key == "SCHILY.devminor";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each record is read as the archiver reads it: blanks and tabs, the decimal length (which counts
// the whole record, those blanks included), blanks and tabs again, the key up to the first '=',
// the value up to the line end the record must close with. The archiver stops at the first record
// it cannot read and keeps those before it; here such a header is refused whole.
bool read_pax(const char* data, std::size_t size, pax_values& out) {
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t i = pos;
        while (i < size && is_blank(data[i])) ++i;
        // The length: decimal digits, no sign, a bounded count of them.
        const std::size_t digits = i;
        std::uint64_t length = 0;
        while (i < size && i - digits < 19 && is_digit(data[i]))
            length = length * 10 + static_cast<std::uint64_t>(data[i++] - '0');
        if (i == digits) {
            // Zero padding after the last record is how some writers fill the block.
            return std::all_of(data + pos, data + size, [](char c) { return c == '\0'; }) && pos > 0;
        }
        const std::size_t after_length = i;
        while (i < size && is_blank(data[i])) ++i;
        if (i == after_length || length > size - pos) return false;
        const std::size_t end = pos + static_cast<std::size_t>(length);
        if (i >= end || data[end - 1] != '\n') return false;
        const char* key = data + i;
        const char* eq =
            static_cast<const char*>(std::memchr(key, '=', static_cast<std::size_t>(data + end - 1 - key)));
        // The archiver looks for the '=' in a text that a zero byte ends.
        if (!eq || eq == key || std::memchr(key, '\0', static_cast<std::size_t>(eq - key))) return false;
        const std::string name(key, eq);
        const std::string value(eq + 1, data + end - 1);
        if (name == "path") {
            // The archiver cuts a name at a zero byte; a name that reads two ways is refused.
            if (value.find('\0') != std::string::npos) return false;
            out.has_path = true;
            out.path = value;
        } else if (name == "size") {
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), is_digit)) return false;
            out.has_size = true;
            out.size = std::stoull(value);
        } else if (record_refused(name)) {
            return false;
        }
        pos = end;
    }
    return true;
}

bool starts_like_compressed(const std::string& data) {
    static const std::string signatures[] = {std::string("\x1f\x8b", 2),
                                             std::string("\x1f\x9d", 2),
                                             std::string("\x1f\xa0", 2),
                                             "BZh",
                                             std::string("\xfd"
                                                         "7zXZ",
                                                         5),
                                             std::string("\x28\xb5\x2f\xfd", 4),
                                             "LZIP",
                                             std::string("\x5d\0\0", 3),
                                             std::string("\x89LZO", 4),
                                             std::string("\xff"
                                                         "LZMA",
                                                         5)};
    for (const std::string& s : signatures)
        if (data.compare(0, s.size(), s) == 0) return true;
    return false;
}

// A folder entry: its name and its kind as the listing gives it (DT_UNKNOWN where the file
// system does not say).
struct walk_entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of an open folder, read through a second descriptor of the same open folder, so no
// name is looked up again.
bool folder_names(int folder, std::vector<walk_entry>& names) {
    names.clear();
    const int listing = ::dup(folder);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back({e->d_name, e->d_type});
    }
    ::closedir(dir);
    return true;
}

// Opens the folder `name` below `at` without following a link, and opens it up for the owner when
// the archive left it without the owner's permissions; -1 when it is no folder or cannot be opened.
// A folder with the owner's permissions costs one open and one status.
int open_folder_for_owner(int at, const char* name, struct stat& st) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, name, flags);
    if (fd < 0 && errno == EACCES) {
        ::fchmodat(at, name, 0700, 0);
        fd = ::openat(at, name, flags);
    }
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    return fd;
}

// A depth-first walk of a folder tree with one folder open at a time: it goes down by name
// and back up by "..", checked to be the folder it came from. So the walk never builds a path,
// and neither path length nor depth limits it; the entries still to visit are kept per level.
class tree_walk {
public:
    struct level {
        std::vector<walk_entry> names;
        std::size_t next = 0;
        std::string name;  // of this folder in its parent
        dev_t device = 0;
        ino_t inode = 0;
    };

    ~tree_walk() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Opens the root (opened up for the owner when needed); false when it is no folder.
    bool open(const std::string& root) {
        struct stat st;
        fd_ = open_folder_for_owner(AT_FDCWD, root.c_str(), st);
        levels_.assign(1, level{});
        if (fd_ < 0) return false;
        levels_.back().device = st.st_dev;
        levels_.back().inode = st.st_ino;
        return folder_names(fd_, levels_.back().names);
    }

    int folder() const { return fd_; }
    bool at_root() const { return levels_.size() == 1; }
    // The next entry of the current folder; false when it has none left.
    bool next(walk_entry& entry) {
        level& l = levels_.back();
        if (l.next == l.names.size()) return false;
        entry = std::move(l.names[l.next++]);
        return true;
    }
    // Goes into the sub-folder `name` of the current folder (opened up for the owner when needed).
    bool down(const std::string& name) {
        struct stat st;
        const int child = open_folder_for_owner(fd_, name.c_str(), st);
        if (child < 0) return false;
        level l;
        l.name = name;
        l.device = st.st_dev;
        l.inode = st.st_ino;
        if (!folder_names(child, l.names)) {
            ::close(child);
            return false;
        }
        ::close(fd_);
        fd_ = child;
        levels_.push_back(std::move(l));
        return true;
    }
    // Back to the parent; the name of the folder left.
    bool up(std::string& left) {
        const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return false;
        struct stat st;
        const level& above = levels_[levels_.size() - 2];
        if (::fstat(parent, &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode) {
            ::close(parent);
            return false;
        }
        ::close(fd_);
        fd_ = parent;
        left = std::move(levels_.back().name);
        levels_.pop_back();
        return true;
    }
    // The current folder's entry `name`, relative to the root (for messages).
    std::string relative(const std::string& name) const {
        std::string out;
        for (std::size_t i = 1; i < levels_.size(); ++i) out += levels_[i].name + "/";
        return out + name;
    }

private:
    int fd_ = -1;
    std::vector<level> levels_;
};

ArchiveCheck refuse(std::string what) {
    ArchiveCheck check;
    check.readable = true;
    check.refused_member = std::move(what);
    return check;
}

bool is_ustar(const char* h) { return std::memcmp(h + magic_at, "ustar", 6) == 0; }

// Adds what a member's name lands: the folders its name implies and the member itself. False once
// more than kMostArchiveMembers distinct entries would land.
bool count_landing(const std::string& name, std::set<std::string>& landing) {
    if (static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) > kMostArchiveMembers) return false;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (slash > 0) landing.insert(name.substr(0, slash));
    if (name.back() != '/') landing.insert(name);
    return landing.size() <= kMostArchiveMembers;
}

}  // namespace

ArchiveCheck CheckArchiveMembers(const std::string& path) {
    const int fd = ::open(qvs::os::to_native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ArchiveCheck{};
    const ArchiveCheck check = CheckArchiveDescriptor(fd);
    ::close(fd);
    return check;
}

namespace {

ArchiveCheck refuse_archive_size(std::uint64_t size) {
    ArchiveCheck check;
    check.archive_too_large = true;
    check.archive_size = size;
    return check;
}

}  // namespace

ArchiveCheck CheckArchiveDescriptor(int fd) {
    // Judged by its size first: nothing of a file larger than any capture's archive is read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ArchiveCheck{};
    if (static_cast<std::uint64_t>(st.st_size) > kLargestArchive)
        return refuse_archive_size(static_cast<std::uint64_t>(st.st_size));
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        // A file that grows while it is read is read no further than one byte past the bound.
        const std::size_t want = std::min(sizeof buffer, static_cast<std::size_t>(kLargestArchive + 1 - data.size()));
        const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ArchiveCheck{};
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > kLargestArchive) return refuse_archive_size(data.size());
    }
    return CheckArchiveBytes(data);
}

ArchiveCheck CheckArchiveBytes(const std::string& data) {
    ArchiveCheck check;
    // The archiver would unpack a compressed stream it finds; the camera sends plain tar.
    if (starts_like_compressed(data)) return check;
    std::size_t pos = 0;
    bool has_long_name = false;
    std::string long_name;
    pax_values pax;
    bool pending = false;  // an extended header or long name waits for its member
    bool ended = false;
    std::size_t headers = 0;
    std::set<std::string> landing;
    std::vector<ArchiveMember> members;
    while (pos + block <= data.size()) {
        const char* h = data.data() + pos;
        if (std::all_of(h, h + block, [](char c) { return c == '\0'; })) {
            // The archiver stops at the first zero block too, and reads nothing after it.
            ended = !pending;
            break;
        }
        unsigned sum = 0;
        int signed_sum = 0;
        for (std::size_t i = 0; i < block; ++i) {
            const char c = (i >= checksum_at && i < checksum_at + checksum_width) ? ' ' : h[i];
            sum += static_cast<unsigned char>(c);
            signed_sum += static_cast<signed char>(c);
        }
        std::uint64_t stored_sum = 0, size = 0;
        if (!read_number(h + checksum_at, checksum_width, stored_sum) ||
            (stored_sum != sum && static_cast<std::int64_t>(stored_sum) != signed_sum))
            return check;
        if (!read_number(h + size_at, size_width, size)) return check;
        if (++headers > 3 * kMostArchiveMembers) {
            // At most a file or folder with an extended header and a long name each.
            ArchiveCheck refused = refuse("(more headers than members)");
            refused.too_many_members = true;
            return refused;
        }
        const char type = h[type_at];
        // Only the kinds the camera's archive can hold are read; every other kind (links, devices,
        // global extended headers, sparse, multi-volume and the archiver's other extensions) is
        // refused, so no reading of them can differ from the archiver's.
        if (type == 'g') return refuse("(global extended header)");
        const bool extension = type == 'x' || type == 'L';
        const bool file = type == '0' || type == '\0';
        const bool folder = type == '5';
        std::string name;
        if (!extension) {
            // The name the archiver takes: an extended path, else a long name, else the header's own,
            // below the prefix in a ustar header.
            if (pax.has_path) {
                name = pax.path;
            } else if (has_long_name) {
                name = long_name;
            } else {
                name = RecordText(h + name_at, name_width);
                if (is_ustar(h) && h[prefix_at] != '\0') name = RecordText(h + prefix_at, prefix_width) + "/" + name;
            }
            if (name.size() > kLongestMemberName) {
                ArchiveCheck refused = refuse(name);
                refused.name_too_long = true;
                return refused;
            }
            // A file named with a final slash is unpacked as a folder, whose content the archiver
            // then reads as headers: refused.
            if ((!file && !folder) || !name_is_safe(name) || (file && name.back() == '/')) return refuse(name);
            // Outside a ustar header the archiver ignores the prefix field; the old layout keeps
            // times and sparse maps there, which nothing the camera writes needs.
            if (!is_ustar(h) &&
                std::any_of(h + prefix_at, h + prefix_at + prefix_width, [](char c) { return c != '\0'; }))
                return refuse(name);
            if (file && pax.has_size) size = pax.size;
            // The archiver reads no content after a folder, whatever size its headers give.
            if (folder && (size != 0 || (pax.has_size && pax.size != 0))) return refuse(name);
            if (file && size > kLargestArchiveFile) {
                ArchiveCheck refused = refuse(name);
                refused.too_large = true;
                refused.refused_size = size;
                return refused;
            }
        }
        const std::uint64_t padded = (size + block - 1) / block * block;
        if (size > data.size() || padded > data.size() - pos - block) return check;
        const char* content = h + block;
        pos += block + static_cast<std::size_t>(padded);

        if (type == 'L') {
            if (size == 0 || size > 4096) return refuse("(long name record)");
            // The archiver takes the name from the whole blocks, up to the first zero byte.
            long_name = RecordText(content, static_cast<std::size_t>(padded));
            has_long_name = true;
            pending = true;
            continue;
        }
        if (type == 'x') {
            // Of extended headers in a row the archiver keeps only the last one's records.
            pax = pax_values{};
            if (!read_pax(content, static_cast<std::size_t>(size), pax)) return refuse("(extended header)");
            pending = true;
            continue;
        }
        if (!count_landing(name, landing)) {
            ArchiveCheck refused = refuse(name);
            refused.too_many_members = true;
            return refused;
        }
        members.push_back({folder ? 'd' : '-', name, folder ? 0 : size});
        has_long_name = false;
        long_name.clear();
        pax = pax_values{};
        pending = false;
    }
    check.readable = ended || (pos == data.size() && !pending);
    check.safe = check.readable;
    if (check.safe) check.members = std::move(members);
    return check;
}

UnpackedFolder InspectUnpackedFolder(const std::string& folder) {
    UnpackedFolder result;
    tree_walk walk;
    if (!walk.open(qvs::os::to_native_path(folder))) return result;
    for (;;) {
        walk_entry entry;
        if (!walk.next(entry)) {
            if (walk.at_root()) break;
            std::string left;
            if (!walk.up(left)) {
                result.refused_member = walk.relative(left);
                return result;
            }
            continue;
        }
        const std::string& name = entry.name;
        struct stat st;
        if (entry.type != DT_DIR && ::fstatat(walk.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result.refused_member = walk.relative(name);
            return result;
        }
        if (entry.type == DT_DIR || S_ISDIR(st.st_mode)) {
            // Opened without following a link: a link in a folder's place does not open.
            if (!walk.down(name)) {
                result.refused_member = walk.relative(name);
                return result;
            }
        } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
            // Links (symbolic or hard), devices, fifos and sockets are what an attack needs.
            result.refused_member = walk.relative(name);
            return result;
        } else if (static_cast<std::uint64_t>(st.st_size) > kLargestArchiveFile) {
            // Judged by its real size, not by what the headers said (a sparse file has two).
            result.refused_member = walk.relative(name);
            result.too_large = true;
            result.refused_size = static_cast<std::uint64_t>(st.st_size);
            return result;
        }
    }
    result.safe = true;
    return result;
}

bool RemoveFolderTree(const std::string& folder) {
    const std::string root = qvs::os::to_native_path(folder);
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return ::unlink(root.c_str()) == 0;
    bool ok = true;
    {
        tree_walk walk;
        if (!walk.open(root)) return false;
        for (;;) {
            walk_entry entry;
            if (!walk.next(entry)) {
                if (walk.at_root()) break;
                // Everything below is gone (or could not go): the folder itself goes from its parent.
                std::string left;
                if (!walk.up(left)) return false;
                if (::unlinkat(walk.folder(), left.c_str(), AT_REMOVEDIR) != 0) ok = false;
                continue;
            }
            // Each entry is removed by name first: a file, a link or an empty folder goes in one call,
            // and only a folder with something in it is opened.
            const int fd = walk.folder();
            const char* name = entry.name.c_str();
            int removed = entry.type == DT_DIR ? ::unlinkat(fd, name, AT_REMOVEDIR) : ::unlinkat(fd, name, 0);
            if (removed != 0 && entry.type != DT_DIR && (errno == EISDIR || errno == EPERM))
                removed = ::unlinkat(fd, name, AT_REMOVEDIR);
            if (removed == 0) continue;
            if (errno == ENOTEMPTY || errno == EEXIST) {
                if (!walk.down(entry.name)) ok = false;
            } else {
                ok = false;
            }
        }
    }
    if (::rmdir(root.c_str()) != 0) ok = false;
    return ok;
}
