#pragma once
// Tar headers written field by field, so a test can make the malformed and
// hostile archives a camera could send: junk in number fields, extended
// headers, GNU layouts, prefixes. Made at test time; nothing binary is stored.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

namespace raw_tar {

struct header {
    std::string name;
    char type = '0';
    unsigned mode = 0644;
    std::size_t size = 0;
    std::string size_field;      // raw 12-byte field text when not empty
    std::string checksum_field;  // raw 8-byte field text when not empty
    std::string link;
    std::string prefix;
    bool gnu_magic = false;  // "ustar  " (GNU) instead of "ustar" "00"
};

inline std::string block(const header& h) {
    char b[512];
    std::memset(b, 0, sizeof b);
    std::memcpy(b, h.name.data(), std::min<std::size_t>(h.name.size(), 100));
    std::snprintf(b + 100, 8, "%07o", h.mode);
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
inline std::string padded(const std::string& content) {
    return content + std::string((512 - content.size() % 512) % 512, '\0');
}

// A member with its content.
inline std::string file(const std::string& name, const std::string& content) {
    header h;
    h.name = name;
    h.size = content.size();
    return block(h) + padded(content);
}

inline std::string symlink(const std::string& name, const std::string& target) {
    header h;
    h.name = name;
    h.type = '2';
    h.link = target;
    return block(h);
}

// "length key=value\n" with the length counting itself.
inline std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// A record spelled as some writers do, with `lead` before the length and `separator` (blanks and tabs)
// after it; the length counts the whole record.
inline std::string pax_record_spelled(const std::string& lead, const std::string& separator, const std::string& key,
                                      const std::string& value) {
    const std::string body = separator + key + "=" + value + "\n";
    std::size_t length = lead.size() + body.size() + 1;
    while (lead.size() + std::to_string(length).size() + body.size() != length) ++length;
    return lead + std::to_string(length) + body;
}

// An extended header ('x' local, 'g' global) holding the records.
inline std::string pax(const std::string& records, char type = 'x') {
    header h;
    h.name = "PaxHeaders/x";
    h.type = type;
    h.size = records.size();
    return block(h) + padded(records);
}

inline std::string end() { return std::string(1024, '\0'); }

// Recomputes a header block's checksum after some of its bytes were changed.
inline std::string checksummed(std::string b) {
    std::memset(&b[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    std::snprintf(&b[148], 8, "%06o", sum);
    b[155] = ' ';
    return b;
}

// A 12-byte number field in base-256, for values past the octal field's range.
inline void put_base256(std::string& b, std::size_t at, std::uint64_t value) {
    b[at] = '\x80';
    for (std::size_t i = 11; i >= 1; --i, value >>= 8) b[at + i] = static_cast<char>(value & 0xff);
}

// An old-GNU sparse member: `data` at the start of a file of `real_size` bytes, the rest a hole.
inline std::string old_gnu_sparse(const std::string& name, const std::string& data, std::uint64_t real_size) {
    header h;
    h.name = name;
    h.type = 'S';
    h.size = data.size();
    h.gnu_magic = true;
    std::string b = block(h);
    // The map: the data at offset 0, then an empty piece at the end that gives the file its size.
    std::snprintf(&b[386], 12, "%011o", 0u);
    std::snprintf(&b[398], 12, "%011zo", data.size());
    put_base256(b, 410, real_size);
    std::snprintf(&b[422], 12, "%011o", 0u);
    put_base256(b, 483, real_size);
    return checksummed(b) + padded(data);
}

// Archives that a check reading headers naively takes otherwise than GNU tar does, and names that
// are trouble once unpacked; shared by the tests and the archive fuzz target's seeds.
namespace hostile {

// Two extended headers in a row: tar keeps only the second one's records, so the first one's
// size=0 does not apply and the member's content (a harmless-looking header) hides a link.
inline std::string stacked_extended_headers(const std::string& link_target) {
    header member;
    member.name = "qvs_chan_0.jpg";
    member.size = 512;
    header cover;
    cover.name = "pad.jpg";
    cover.size = 512;
    return pax(pax_record("size", "0")) + pax(pax_record("comment", "second")) + block(member) + block(cover) +
           symlink("evil", link_target) + end();
}

// An extended path with a zero byte in it: tar cuts the name there.
inline std::string extended_path_with_a_zero() {
    return pax(pax_record("path", std::string("..\0x.jpg", 7))) + file("x.jpg", "x") + end();
}

// A plain header whose first bytes are the old lzma signature: tar would unpack it as compressed.
inline std::string lzma_signature() {
    header h;
    h.name = "\xffLZMA";
    return block(h) + end();
}

// A refused member whose name carries a line break and a forged log line.
inline std::string link_named_with_a_line_break() {
    return symlink("evil\r\n[2019-03-13 12:00:00] forged line", "/etc") + end();
}

// A legitimate member whose name (4090 bytes, in components tar can make) passes the path limit
// once below the unpack folder.
inline std::string name_past_the_path_limit() {
    std::string name;
    while (name.size() + 251 < 4090) name += std::string(250, 'n') + "/";
    name += std::string(4090 - name.size() - 4, 'f') + ".jpg";
    return pax(pax_record("path", name)) + file("long.jpg", "x") + end();
}

// A global extended header behind an extended size=0. The archiver reads the global header with
// its own size and keeps the size=0 for the next member; a check that applies the size to the
// global header reads its content (a block that is one comment record for the archiver and a
// harmless member header for the check) as a member instead. Then the check skips `hidden` as the
// content of "cover.jpg", while the archiver gives "cover.jpg" no content and unpacks `hidden`.
inline std::string behind_a_global_header(const std::string& hidden) {
    header global;
    global.name = "PaxHeaders/g";
    global.type = 'g';
    global.size = 512;
    header record;
    record.name = "512 comment=";
    std::string two_ways = block(record);
    two_ways[511] = '\n';
    header cover;
    cover.name = "cover.jpg";
    cover.size = hidden.size();
    return pax(pax_record("size", "0")) + block(global) + checksummed(two_ways) + block(cover) + hidden + end();
}

// An extended size=0 spelled with `separator` after its length: tar gives "cover.jpg" no content and
// unpacks `hidden` (whole blocks) next, where a check that misreads the record skips it as the
// content of "cover.jpg".
inline std::string behind_a_spelled_size(const std::string& separator, const std::string& hidden) {
    header cover;
    cover.name = "cover.jpg";
    cover.size = hidden.size();
    return pax(pax_record_spelled("", separator, "size", "0")) + block(cover) + hidden + end();
}

}  // namespace hostile

}  // namespace raw_tar
