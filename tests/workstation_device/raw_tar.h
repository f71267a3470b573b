#pragma once
// Tar headers written field by field, so a test can make the malformed and
// hostile archives a camera could send: junk in number fields, extended
// headers, GNU layouts, prefixes. Made at test time; nothing binary is stored.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace raw_tar {

struct header {
    std::string name;
    char type = '0';
    std::size_t size = 0;
    std::string size_field;      // raw 12-byte field text when not empty
    std::string checksum_field;  // raw 8-byte field text when not empty
    std::string link;
    std::string prefix;
    bool gnu_magic = false;  // "ustar  " (GNU) instead of "ustar" "00"
};

inline std::string block(const header& h)
{
    char b[512];
    std::memset(b, 0, sizeof b);
    std::memcpy(b, h.name.data(), std::min<std::size_t>(h.name.size(), 100));
    std::snprintf(b + 100, 8, "%07o", 0644);
    std::snprintf(b + 108, 8, "%07o", 0);
    std::snprintf(b + 116, 8, "%07o", 0);
    if (h.size_field.empty())
        std::snprintf(b + 124, 12, "%011zo", h.size);
    else
        std::memcpy(b + 124, h.size_field.data(), std::min<std::size_t>(h.size_field.size(), 12));
    std::snprintf(b + 136, 12, "%011o", 1552475171u);
    b[156] = h.type;
    std::memcpy(b + 157, h.link.data(), std::min<std::size_t>(h.link.size(), 100));
    if (h.gnu_magic) {
        std::memcpy(b + 257, "ustar  ", 8);
    } else {
        std::memcpy(b + 257, "ustar", 6);
        std::memcpy(b + 263, "00", 2);
    }
    std::memcpy(b + 345, h.prefix.data(), std::min<std::size_t>(h.prefix.size(), 155));
    if (h.checksum_field.empty()) {
        std::memset(b + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : b) sum += c;
        std::snprintf(b + 148, 8, "%06o", sum);
        b[155] = ' ';
    } else {
        std::memcpy(b + 148, h.checksum_field.data(), std::min<std::size_t>(h.checksum_field.size(), 8));
    }
    return std::string(b, sizeof b);
}

// Content padded to whole blocks.
inline std::string padded(const std::string& content)
{
    return content + std::string((512 - content.size() % 512) % 512, '\0');
}

// A member with its content.
inline std::string file(const std::string& name, const std::string& content)
{
    header h;
    h.name = name;
    h.size = content.size();
    return block(h) + padded(content);
}

inline std::string symlink(const std::string& name, const std::string& target)
{
    header h;
    h.name = name;
    h.type = '2';
    h.link = target;
    return block(h);
}

// "length key=value\n" with the length counting itself.
inline std::string pax_record(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// An extended header ('x' local, 'g' global) holding the records.
inline std::string pax(const std::string& records, char type = 'x')
{
    header h;
    h.name = "PaxHeaders/x";
    h.type = type;
    h.size = records.size();
    return block(h) + padded(records);
}

inline std::string end() { return std::string(1024, '\0'); }

}  // namespace raw_tar
