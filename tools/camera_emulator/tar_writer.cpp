/*
 * Serializes a list of members into one in-memory ustar archive. Each member gets a 512-byte
 * header with octal fields, a type flag and a checksum. A regular file's content follows its
 * header, zero-padded to a 512-byte boundary. Links and folders carry no content and a size of 0.
 * Two zero blocks end the archive.
 */
#include "tar_writer.h"

#include <cstdio>
#include <cstring>

namespace qvs::emulator {
namespace {

void put_octal(char* field, std::size_t width, unsigned long long value) {
    // width - 1 digits and a terminating NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

}  // namespace

std::string build_tar(const std::vector<tar_member>& members) {
    std::string out;
    for (const tar_member& m : members) {
        char header[512];
        std::memset(header, 0, sizeof header);
        std::strncpy(header, m.name.c_str(), 100);
        const bool is_file = m.kind == tar_member::regular;
        put_octal(header + 100, 8, m.kind == tar_member::folder ? 0755 : 0644);
        put_octal(header + 108, 8, 0);
        put_octal(header + 116, 8, 0);
        put_octal(header + 124, 12, is_file ? m.content.size() : 0);
        put_octal(header + 136, 12, 1552475171);  // a fixed time keeps archives reproducible
        header[156] = m.kind == tar_member::symlink ? '2' : m.kind == tar_member::folder ? '5' : '0';
        if (m.kind == tar_member::symlink) std::strncpy(header + 157, m.link_target.c_str(), 100);
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The checksum is summed with its own eight bytes counted as spaces. It is then written as
        // six octal digits, a NUL and a space.
        std::memcpy(header + 148, "        ", 8);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        header[155] = ' ';
        out.append(header, sizeof header);
        if (is_file) {
            out += m.content;
            out.append((512 - m.content.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    return out;
}

}  // namespace qvs::emulator
