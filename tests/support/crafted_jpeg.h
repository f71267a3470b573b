// JPEG pictures whose markers promise the decoder far more work than their bytes: made by hand,
// marker by marker, so no encoder is needed to make them.
#pragma once

#include <cstdint>
#include <vector>

namespace crafted_jpeg {

inline void put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Start of picture, a quantisation table of ones, the usual DC Huffman table and a frame header
// (progressive when asked) of `components` components.
inline std::vector<std::uint8_t> frame(int width, int height, int components, bool progressive) {
    std::vector<std::uint8_t> out{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    out.insert(out.end(), 64, 1);
    const std::uint8_t dc_table[] = {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                                     0,    0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    out.insert(out.end(), dc_table, dc_table + sizeof dc_table);
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(progressive ? 0xC2 : 0xC0));
    put16(out, 8 + 3 * components);
    out.push_back(8);
    put16(out, height);
    put16(out, width);
    out.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c) {
        out.push_back(static_cast<std::uint8_t>(c + 1));
        out.push_back(0x11);
        out.push_back(0);
    }
    return out;
}

// A progressive frame of `scans` empty first DC scans of all three components, then the end:
// the decoder passes over the whole picture for each.
inline std::vector<std::uint8_t> scan_bomb(int scans, int width = 8000, int height = 8000) {
    std::vector<std::uint8_t> out = frame(width, height, 3, true);
    for (int s = 0; s < scans; ++s) {
        const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0};
        out.insert(out.end(), sos, sos + sizeof sos);
        out.push_back(0x00);  // a byte of picture data
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A four-component (CMYK) picture with one empty scan: a few hundred bytes that decode into
// width x height x 4 bytes.
inline std::vector<std::uint8_t> four_components(int width = 8000, int height = 8000) {
    std::vector<std::uint8_t> out = frame(width, height, 4, false);
    const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0E, 4, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0, 63, 0};
    out.insert(out.end(), sos, sos + sizeof sos);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace crafted_jpeg
