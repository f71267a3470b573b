// Picture headers read by hand, each as its decoder reads it, so that the size checked is the size
// the decoder would allocate for.
#include "picture_header.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qvs {
namespace calib {

namespace {

struct header_file {
    std::FILE* f;
    ~header_file() {
        if (f != nullptr) std::fclose(f);
    }
};

uint32_t be16(const unsigned char* b) { return (uint32_t{b[0]} << 8) | b[1]; }
uint32_t be32(const unsigned char* b) { return (be16(b) << 16) | be16(b + 2); }
uint32_t le16(const unsigned char* b) { return uint32_t{b[0]} | (uint32_t{b[1]} << 8); }
uint32_t le32(const unsigned char* b) { return le16(b) | (le16(b + 2) << 16); }

bool read_at(std::FILE* f, long offset, unsigned char* out, std::size_t n) {
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// A size the decoders take: both sides above zero and within an int.
picture_header sized(picture_format format, uint32_t width, uint32_t height, int depth, int channels) {
    picture_header h;
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return h;
    h.format = format;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.depth = depth;
    h.channels = channels;
    return h;
}

// PNG: the header chunk comes first, at a fixed place.
picture_header png_header(std::FILE* f) {
    unsigned char h[26];
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!read_at(f, 0, h, sizeof h) || std::memcmp(h, signature, 8) != 0 || be32(h + 8) != 13 ||
        std::memcmp(h + 12, "IHDR", 4) != 0)
        return {};
    // Colour types: grey, -, RGB, palette (RGB by index), grey and alpha, RGBA.
    static const int channels[7] = {1, 0, 3, 3, 2, 0, 4};
    const unsigned type = h[25];
    if (type > 6 || channels[type] == 0) return {};
    return sized(picture_format::png, be32(h + 16), be32(h + 20), h[24], channels[type]);
}

// JPEG: the segments before the first frame header are skipped by their lengths, as the decoder
// reads them; the frame header gives precision, height, width and components. A frame whose height
// comes later (a height of zero) is not read.
picture_header jpeg_header(std::FILE* f) {
    unsigned char b[8];
    if (!read_at(f, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return {};
    // Bounds on the segments and fill bytes walked, so a file of empty segments or of fill ends the walk.
    int fill = 0;
    for (int segment = 0; segment < 4096; ++segment) {
        if (std::fgetc(f) != 0xFF) return {};
        int marker = 0xFF;
        while (marker == 0xFF && ++fill < 65536) marker = std::fgetc(f);
        if (marker == EOF || marker == 0xFF) return {};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // segments without a length
        if (marker == 0xD9 || marker == 0xDA) return {};                     // end, or a scan before any frame
        if (std::fread(b, 1, 2, f) != 2) return {};
        const uint32_t length = be16(b);
        if (length < 2) return {};
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || std::fread(b, 1, 6, f) != 6) return {};
            return sized(picture_format::jpeg, be16(b + 3), be16(b + 1), b[0], b[5]);
        }
        if (std::fseek(f, static_cast<long>(length) - 2, SEEK_CUR) != 0) return {};
    }
    return {};
}

// BMP: the file header, then the information header; its size tells the old form (16-bit sides)
// from the newer ones (32-bit sides, a negative height for rows top down).
picture_header bmp_header(std::FILE* f) {
    unsigned char h[30];
    if (!read_at(f, 0, h, 18) || h[0] != 'B' || h[1] != 'M') return {};
    const uint32_t info = le32(h + 14);
    if (info == 12) {
        if (std::fread(h + 18, 1, 8, f) != 8) return {};
        const int bits = static_cast<int>(le16(h + 24));
        return sized(picture_format::bmp, le16(h + 18), le16(h + 20), bits <= 8 ? bits : 8, bits <= 8 ? 3 : bits / 8);
    }
    if (info < 36 || std::fread(h + 18, 1, 12, f) != 12) return {};
    const int32_t height = static_cast<int32_t>(le32(h + 22));
    if (height == INT32_MIN) return {};
    const int bits = static_cast<int>(le16(h + 28));
    return sized(picture_format::bmp, le32(h + 18), static_cast<uint32_t>(height < 0 ? -height : height),
                 bits <= 8 ? bits : 8, bits <= 8 ? 3 : (bits == 16 ? 3 : bits / 8));
}

// PNM (P1 to P6): numbers in text after the magic, with blanks and comments between them.
picture_header pnm_header(std::FILE* f) {
    unsigned char magic[2];
    if (!read_at(f, 0, magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return {};
    const int kind = magic[1] - '0';
    const bool bits = kind == 1 || kind == 4;
    uint32_t numbers[3] = {0, 0, 0};
    long budget = 4096;  // the header's bytes read at most
    for (int n = 0; n < (bits ? 2 : 3); ++n) {
        int c = std::fgetc(f);
        for (;; c = std::fgetc(f)) {
            if (--budget < 0 || c == EOF) return {};
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF && --budget >= 0) c = std::fgetc(f);
                if (c == EOF || budget < 0) return {};
            } else if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
                break;
            }
        }
        if (c < '0' || c > '9') return {};
        uint64_t v = 0;
        for (; c >= '0' && c <= '9'; c = std::fgetc(f)) {
            if (--budget < 0) return {};
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > INT_MAX) return {};
        }
        numbers[n] = static_cast<uint32_t>(v);
    }
    const int depth = bits ? 1 : (numbers[2] > 255 ? 16 : 8);
    return sized(picture_format::pnm, numbers[0], numbers[1], depth, kind == 3 || kind == 6 ? 3 : 1);
}

// TIFF: the first directory (the picture the decoder reads), walked entry by entry for the width,
// the length, the bits per sample and the samples per pixel.
picture_header tiff_header(std::FILE* f) {
    unsigned char h[12];
    if (!read_at(f, 0, h, 8)) return {};
    const bool little = std::memcmp(h, "II*\0", 4) == 0;
    if (!little && std::memcmp(h, "MM\0*", 4) != 0) return {};
    const auto u16 = [little](const unsigned char* b) { return little ? le16(b) : be16(b); };
    const auto u32 = [little](const unsigned char* b) { return little ? le32(b) : be32(b); };
    const uint32_t directory = u32(h + 4);
    if (directory < 8 || directory > LONG_MAX - 2 || !read_at(f, static_cast<long>(directory), h, 2)) return {};
    const uint32_t entries = u16(h);
    if (entries > 1024) return {};
    uint32_t width = 0, length = 0;
    int depth = 1, channels = 1;
    for (uint32_t e = 0; e < entries; ++e) {
        if (std::fread(h, 1, 12, f) != 12) return {};
        const uint32_t tag = u16(h), type = u16(h + 2), count = u32(h + 4);
        // A short or a long held in the entry itself; the rest is not needed here.
        uint32_t value = 0;
        if (count == 1 && type == 3)
            value = u16(h + 8);
        else if (count == 1 && type == 4)
            value = u32(h + 8);
        else if (type == 3 && count == 2)
            value = u16(h + 8);  // the first of two samples' bits
        else if (tag == 256 || tag == 257)
            return {};
        if (tag == 256) width = value;
        if (tag == 257) length = value;
        if (tag == 258) depth = value == 0 ? 8 : static_cast<int>(value > 64 ? 64 : value);
        if (tag == 277 && value != 0) channels = static_cast<int>(value > 64 ? 64 : value);
    }
    return sized(picture_format::tiff, width, length, depth, channels);
}

// WebP: the first chunk is the lossy or lossless bitstream, or the extended header with the canvas.
picture_header webp_header(std::FILE* f) {
    unsigned char h[30];
    if (!read_at(f, 0, h, 30) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) return {};
    const unsigned char* chunk = h + 12;
    const unsigned char* payload = h + 20;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        if (payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) return {};
        return sized(picture_format::webp, le16(payload + 6) & 0x3FFF, le16(payload + 8) & 0x3FFF, 8, 3);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (payload[0] != 0x2F) return {};
        const uint32_t bits = le32(payload + 1);
        return sized(picture_format::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, 8,
                     (bits >> 28) & 1 ? 4 : 3);
    }
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        const uint32_t width = (payload[4] | (payload[5] << 8) | (payload[6] << 16)) + 1u;
        const uint32_t height = (payload[7] | (payload[8] << 8) | (payload[9] << 16)) + 1u;
        return sized(picture_format::webp, width, height, 8, payload[0] & 0x10 ? 4 : 3);
    }
    return {};
}

}  // namespace

picture_header read_picture_header(const char* native_path) {
    if (native_path == nullptr) return {};
    header_file file{std::fopen(native_path, "rb")};
    if (file.f == nullptr) return {};
    unsigned char first[4] = {0, 0, 0, 0};
    if (std::fread(first, 1, sizeof first, file.f) < 2) return {};
    // The first bytes name the format, as they do for the image reader.
    switch (first[0]) {
        case 0x89: return png_header(file.f);
        case 0xFF: return jpeg_header(file.f);
        case 'B': return bmp_header(file.f);
        case 'P': return pnm_header(file.f);
        case 'I':
        case 'M': return tiff_header(file.f);
        case 'R': return webp_header(file.f);
        default: return {};
    }
}

}  // namespace calib
}  // namespace qvs
