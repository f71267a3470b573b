// PNG pictures whose header claims far more than their bytes hold: made by hand, chunk by chunk
// (with their check sums, so a decoder takes them), so no encoder has to make a huge picture.
#pragma once

#include <cstdint>
#include <string>

namespace crafted_png {

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, crc32(typed));
}

// Colour types of the header.
enum colour { grey = 0, rgb = 2, palette = 3, grey_alpha = 4, rgba = 6 };

// A picture of width x height claimed by its header, whose data is the first `data_bytes` of its rows
// (all zero, stored without compression in one deflate block that is not the last): the decoder
// allocates for the whole picture and then runs out of data.
inline std::string picture(std::uint32_t width, std::uint32_t height, colour type, int depth, bool interlaced,
                           std::size_t data_bytes = 4096) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    put32(header, width);
    put32(header, height);
    header.push_back(static_cast<char>(depth));
    header.push_back(static_cast<char>(type));
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filters
    header.push_back(static_cast<char>(interlaced ? 1 : 0));
    chunk(out, "IHDR", header);
    if (type == palette) {
        std::string entries;
        for (int i = 0; i < 256; ++i) entries += std::string(3, static_cast<char>(i));
        chunk(out, "PLTE", entries);
    }
    const std::size_t n = data_bytes > 65535 ? 65535 : data_bytes;
    std::string data("\x78\x01", 2);
    data.push_back(0);  // a stored block, not the last
    data.push_back(static_cast<char>(n & 0xFF));
    data.push_back(static_cast<char>(n >> 8));
    data.push_back(static_cast<char>(~n & 0xFF));
    data.push_back(static_cast<char>((~n >> 8) & 0xFF));
    data += std::string(n, '\0');
    chunk(out, "IDAT", data);
    chunk(out, "IEND", "");
    return out;
}

}  // namespace crafted_png
