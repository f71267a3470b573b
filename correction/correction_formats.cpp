// The small formats of the correction window: Base64, the device's resolution list reply, the
// client editions and the build date text.
#include "correction_formats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui_format.h"

namespace {

// Each 6-bit value indexes its character here; alphabet_value below is the inverse and returns -1
// for any other character, "=" and line ends included, which the decoder handles before calling
// it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabet_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The text between <tag> and </tag> from `from` on, cut to `room` characters; npos when absent.
std::size_t element_text(const std::string& xml, const std::string& tag, std::size_t from, std::size_t limit,
                         std::size_t room, std::string& out) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const std::size_t a = xml.find(open, from);
    // The opening tag must start before limit and the closing tag must start at or before it; when
    // either is missing, out keeps whatever it held.
    if (a == std::string::npos || a >= limit) return std::string::npos;
    const std::size_t b = xml.find(close, a);
    if (b == std::string::npos || b > limit) return std::string::npos;
    // With room at npos the whole text is taken; the returned position, just past the closing tag,
    // lets a caller resume scanning after this element.
    out = xml.substr(a + open.size(), std::min(room, b - a - open.size()));
    return b + close.size();
}

// Editions are numbered 0 to 22, and edition_name builds each name from its number.
constexpr int kEditionCount = 23;

std::string edition_name(int i) {
    if (i == 0) return "0-基线版本";
    return FormatText("%d-定制版本%d", i, i);
}

}  // namespace

// Writes no terminating zero; each 3 input bytes give 4 characters, and a last group of 1 or 2
// bytes ends in "==" or "=", so 4 bytes give 8 characters.
int Base64Encode(const unsigned char* data, int length, char* out, int out_size) {
    if (!data || !out || length <= 0 || out_size <= 0) return -1;
    int written = 0, line = 0;
    auto put = [&](char c) {
        if (written >= out_size) return false;
        out[written++] = c;
        return true;
    };
    for (int i = 0; i < length; i += 3) {
        const int n = std::min(3, length - i);
        const unsigned v = (data[i] << 16) | (n > 1 ? data[i + 1] << 8 : 0) | (n > 2 ? data[i + 2] : 0);
        if (!put(kAlphabet[(v >> 18) & 63]) || !put(kAlphabet[(v >> 12) & 63]) ||
            !put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=') || !put(n > 2 ? kAlphabet[v & 63] : '='))
            return -1;
        // line counts characters since the last break and passes 76 only after the 20th group, so
        // CR LF follows every 80 characters, even after a final group that is the 20th of its
        // line.
        line += 4;
        if (line > 76) {
            if (!put('\r') || !put('\n')) return -1;
            line = 0;
        }
    }
    return written;
}

int Base64Decode(const char* text, unsigned char* out, int out_size, int length) {
    if (!text || !out || length <= 0 || out_size <= 0) return -1;
    int written = 0;
    int group[4];
    int have = 0, fills = 0;
    bool ended = false;  // a group with "=" was complete: nothing may follow
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        // Once a group holding "=" is complete, only CR and LF may follow; any other character
        // fails.
        if (ended) return -1;
        if (c == '=') {
            // Fill only in the last two places of a group.
            if (have < 2) return -1;
            ++fills;
            group[have++] = 0;
        } else {
            const int v = alphabet_value(c);
            // An alphabet character after "=" in the same group, as in "QQ=Q", fails.
            if (v < 0 || fills > 0) return -1;
            group[have++] = v;
        }
        if (have < 4) continue;
        const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        // Example: "QQ==" gives the group 16, 16, 0, 0, so v = 4259840, n = 1, and the one byte
        // written is v >> 16 = 65.
        const int n = 3 - fills;
        const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        if (written + n + 1 > out_size) return -1;  // the bytes and the terminating zero must fit
        for (int k = 0; k < n; ++k) out[written++] = bytes[k];
        ended = fills > 0;
        have = 0;
    }
    // Bytes of groups already decoded stay in out, with no terminating zero, when a later check
    // fails; input of only CR and LF returns 0 with out[0] set to zero.
    if (have != 0) return -1;  // not a whole number of groups
    out[written] = 0;
    return written;
}

std::vector<std::pair<int, std::string>> ParseResolutionList(const std::string& reply) {
    std::vector<std::pair<int, std::string>> out;
    const std::string end_tag = "</VideoResolutionList>";
    const std::size_t end = reply.find(end_tag);
    // Entries are searched only up to the end of the list's closing tag, or through the whole
    // reply when it has none.
    const std::size_t limit = end == std::string::npos ? reply.size() : end + end_tag.size();
    std::size_t at = 0;
    for (;;) {
        std::string entry;
        const std::size_t next = element_text(reply, "VideoResolutionEntry", at, limit, std::string::npos, entry);
        if (next == std::string::npos) break;
        std::string index, name;
        // A missing Index gives atoi of empty text, which is 0, and a missing Name gives an empty
        // name; an Index of "123" is cut to "12".
        element_text(entry, "Index", 0, entry.size(), 2, index);
        element_text(entry, "Name", 0, entry.size(), 9, name);
        out.emplace_back(std::atoi(index.c_str()), name);
        // Scanning resumes after each entry's closing tag, so entries come out in reply order,
        // duplicates kept.
        at = next;
    }
    return out;
}

std::string BuildDateText(const char* build_date) {
    char month[16] = {0};
    int day = 0, year = 0;
    // sscanf skips any run of blanks between the fields, so "Mar  3 2019" gives day 3, printed as
    // "03".
    std::sscanf(build_date, "%15s %d %d", month, &day, &year);
    const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* at = month[0] ? std::strstr(months, month) : nullptr;
    // The month's offset in the packed names, divided by 3, gives its place: "Mar" sits at 6, so m
    // = 3 and "Mar 13 2019" gives "20190313"; an empty or unknown month gives 0.
    const int m = at ? static_cast<int>(at - months) / 3 + 1 : 0;
    return FormatText("%d%02d%02d", year, m, day);
}

int ClientEditionIndex(const std::string& name) {
    // The match is exact, with no trimming of blanks.
    for (int i = 0; i < kEditionCount; ++i)
        if (edition_name(i) == name) return i;
    return -1;
}

// Made at run time so the table of codes stays out of the program's data.
void ClientEditionCode(int i, std::uint8_t out[128]) {
    // The state starts from the edition's number, and each byte is the low byte of the state after
    // one round of three shift-and-xor steps, so one edition always gives the same 128 bytes.
    std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(i * 2654435761u);
    for (int k = 0; k < 128; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[k] = static_cast<std::uint8_t>(x);
    }
}
