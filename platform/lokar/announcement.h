#pragma once
// What a device says about itself when it comes up or goes: one UDP datagram of text lines,
// "LOKAR/1 hello" or "LOKAR/1 bye" followed by "key=value" lines.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qvs::lokar {

struct announcement {
    bool hello = true;  // false: bye
    // Keys: "serial" (required), "name", "type", "address", "mask", "gateway", "sdk_port",
    // "http_port", "channels", "version", "mac", "lifetime_ms" (0: never times out).
    std::map<std::string, std::string> fields;

    std::string field(const std::string& key) const;
};

std::string format_announcement(const announcement& a);
// None for a datagram that is not an announcement, has no serial, or has a field holding a zero
// byte or another control character (a line's CR LF end aside).
std::optional<announcement> parse_announcement(const std::string& datagram);

// Sends one datagram to 127.0.0.1:port; false when it could not be sent.
bool send_announcement(int port, const announcement& a);

}  // namespace qvs::lokar
