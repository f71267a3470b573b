#include "announcement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvs::lokar {

namespace {
constexpr const char* kHello = "LOKAR/1 hello";
constexpr const char* kBye = "LOKAR/1 bye";
}  // namespace

std::string announcement::field(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::string format_announcement(const announcement& a) {
    std::string out = a.hello ? kHello : kBye;
    out += '\n';
    for (const auto& [k, v] : a.fields) {
        // A line break inside a value would start a field of its own.
        std::string value;
        for (char c : v)
            if (c != '\n' && c != '\r') value += c;
        out += k + "=" + value + "\n";
    }
    return out;
}

std::optional<announcement> parse_announcement(const std::string& datagram) {
    announcement a;
    std::size_t pos = 0;
    bool first = true;
    while (pos < datagram.size()) {
        std::size_t end = datagram.find('\n', pos);
        if (end == std::string::npos) end = datagram.size();
        std::string line = datagram.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        if (first) {
            if (line == kHello)
                a.hello = true;
            else if (line == kBye)
                a.hello = false;
            else
                return std::nullopt;
            first = false;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The receivers keep these texts as C strings: a zero byte would cut a serial short of
        // what the announcement was told apart by (another device's serial, seen as new each
        // time), and other control characters have no place in a name, an address or a number.
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        a.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (first || a.field("serial").empty()) return std::nullopt;
    return a;
}

bool send_announcement(int port, const announcement& a) {
    if (port <= 0 || port > 65535) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string text = format_announcement(a);
    const bool sent = ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(text.size());
    ::close(s);
    return sent;
}

}  // namespace qvs::lokar
