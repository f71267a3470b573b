// The small formats of the correction window: Base64, the device's resolution list reply, the
// client editions and the build date text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Base64 (standard alphabet, "=" fill); the encoder breaks lines after 80 characters with CR LF.
// Both return the characters or bytes written, -1 on a missing or empty argument, an output too
// small, or (decoding) a character outside the alphabet or an incomplete group. The decoder
// writes a terminating zero after the bytes, which must fit too.
int Base64Encode(const unsigned char* data, int length, char* out, int out_size);
int Base64Decode(const char* text, unsigned char* out, int out_size, int length);
// The (index, name) entries of a device's resolution list reply, names up to 9 characters and
// indexes up to 2.
std::vector<std::pair<int, std::string>> ParseResolutionList(const std::string& reply);

// "%d%02d%02d" of a compiler date such as "Mar 13 2019".
std::string BuildDateText(const char* build_date);
// The place of a client edition's name among the 23 ("0-基线版本", "1-定制版本1", ...); -1 when the
// name is not one of them.
int ClientEditionIndex(const std::string& name);
// The edition's 128-byte code, sent with the client type.
void ClientEditionCode(int edition, std::uint8_t code[128]);
