/*
 * Reads a whole tar file into memory and walks its 512-byte headers in order, checking each
 * header's checksum and size before moving past its padded content. Long-name ('L') and extended
 * ('x') records are not members: they give their name to the next header. 'g' and 'K' records are
 * skipped. The first member that is not a regular, contiguous or folder entry, or whose name is
 * empty, absolute or has a ".." part, ends the walk with readable set and that name recorded. A
 * file that cannot be read or has a bad header returns the default result.
 */
#include "archive_check.h"

#include "os/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Octal or base-256 number field of a tar header; false when unreadable.
bool read_number(const char* field, std::size_t width, std::uint64_t& value)
{
    value = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(field);
    // A set high bit marks base-256: the remaining width-1 bytes form a big-endian number.
    if (u[0] & 0x80) {
        for (std::size_t i = 1; i < width; ++i) {
            // Refuses any value of 2^55 or more before shifting, so results stay below 2^63.
            if (value >> 55) return false;
            value = (value << 8) | u[i];
        }
        return true;
    }
    std::size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    // A field starting with NUL reads as zero; for example "0000644 " gives 6*64+4*8+4 = 420.
    return any || field[0] == '\0';
}

std::string field_text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

bool name_is_safe(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    // Using <= lets a trailing slash yield one last empty part instead of ending early.
    while (start <= name.size()) {
        const auto end = name.find('/', start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// "length key=value\n" records of an extended header; picks path and linkpath.
void read_pax(const std::string& data, std::string& path)
{
    std::size_t pos = 0;
    while (pos < data.size()) {
        const auto blank = data.find(' ', pos);
        if (blank == std::string::npos) return;
        // The length counts the whole record: its digits, the blank and the newline.
        const unsigned long len = std::strtoul(data.c_str() + pos, nullptr, 10);
        if (len == 0 || pos + len > data.size()) return;
        // For "12 path=a/b\n": pos 0, blank 2, substr(3, 8) gives "path=a/b", dropping the
        // newline; a later path record replaces an earlier one.
        const std::string record = data.substr(blank + 1, pos + len - blank - 2);
        if (record.rfind("path=", 0) == 0) path = record.substr(5);
        pos += len;
    }
}

}  // namespace

ArchiveCheck CheckArchiveMembers(const std::string& path)
{
    ArchiveCheck check;
    std::string data;
    if (!qvs::os::read_file(path, data)) return check;
    std::size_t pos = 0;
    std::string long_name;
    std::string pax_path;
    bool ended = false;
    while (pos + 512 <= data.size()) {
        const char* h = data.data() + pos;
        // An all-zero block marks the end of the archive.
        if (std::all_of(h, h + 512, [](char c) { return c == '\0'; })) {
            ended = true;
            break;
        }
        unsigned sum = 0;
        // The checksum is the byte sum with its own eight bytes counted as spaces.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        std::uint64_t stored_sum = 0, size = 0;
        if (!read_number(h + 148, 8, stored_sum) || stored_sum != sum || !read_number(h + 124, 12, size)) return check;
        // Content is padded to whole blocks; a size of 1000 takes 1024 bytes.
        const std::uint64_t padded = (size + 511) / 512 * 512;
        if (padded > data.size() - pos - 512) return check;
        const char type = h[156];
        const std::string content = data.substr(pos + 512, static_cast<std::size_t>(size));
        pos += 512 + static_cast<std::size_t>(padded);
        if (type == 'L') {
            long_name = field_text(content.data(), content.size());
            continue;
        }
        if (type == 'x') {
            read_pax(content, pax_path);
            continue;
        }
        if (type == 'g' || type == 'K') continue;
        std::string name = field_text(h, 100);
        if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345] != '\0') name = field_text(h + 345, 155) + "/" + name;
        // Precedence: an extended path beats a long name, which beats the ustar prefix and name.
        if (!long_name.empty()) name = long_name;
        if (!pax_path.empty()) name = pax_path;
        long_name.clear();
        pax_path.clear();
        // '0' and '\0' are regular files, '7' contiguous files, '5' folders.
        const bool plain = type == '0' || type == '\0' || type == '7' || type == '5';
        if (!plain || !name_is_safe(name)) {
            check.readable = true;
            check.refused_member = name;
            return check;
        }
    }
    // An archive without an end block is still taken when it stops exactly at a header boundary.
    check.readable = ended || pos == data.size();
    check.safe = check.readable;
    return check;
}
