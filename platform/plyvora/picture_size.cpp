#include "picture_size.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "os/debug_output.h"
#include "os/paths.h"

namespace qvs::plyvora {

namespace {

// Start-of-frame markers of every coding process; their header holds the picture's size.
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the marker segments through `read(offset, count, out)` up to the frame header.
picture_size walk(const std::function<bool(std::uint64_t, std::size_t, std::uint8_t*)>& read) {
    picture_size result;
    std::uint8_t b[8];
    if (!read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return result;
    result.jpeg = true;
    std::uint64_t at = 2;
    for (;;) {
        if (!read(at, 2, b) || b[0] != 0xFF) return result;
        std::uint8_t marker = b[1];
        ++at;
        // Fill bytes: any number of 0xFF before the marker.
        while (marker == 0xFF) {
            if (!read(++at, 1, b)) return result;
            marker = b[0];
        }
        ++at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;     // no length
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return result;  // no frame header before the data
        if (!read(at, 2, b)) return result;
        const std::uint32_t length = (std::uint32_t(b[0]) << 8) | b[1];
        if (length < 2) return result;
        if (is_frame_marker(marker)) {
            // Precision, height, width: a height of 0 (given later in the data) is no claim to trust.
            if (length < 8 || !read(at + 2, 5, b)) return result;
            result.height = (b[1] << 8) | b[2];
            result.width = (b[3] << 8) | b[4];
            result.read = result.width > 0 && result.height > 0;
            return result;
        }
        at += length;
    }
}

}  // namespace

picture_size jpeg_picture_size(const std::uint8_t* data, std::size_t size) {
    if (!data) return picture_size{};
    return walk([&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, data + offset, count);
        return true;
    });
}

picture_size jpeg_file_picture_size(const std::string& path) {
    std::ifstream in(qvs::os::to_native_path(path), std::ios::binary);
    if (!in) return picture_size{};
    return walk([&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount()) == count;
    });
}

bool jpeg_fits(const std::uint8_t* data, std::size_t size, const char* what) {
    const picture_size claim = jpeg_picture_size(data, size);
    if (!claim.read) return false;
    if (std::uint64_t(claim.width) * std::uint64_t(claim.height) <= kLargestPicturePixels) return true;
    char line[160];
    std::snprintf(line, sizeof line, "%s refused: its header claims %d x %d pixels, more than any camera makes.", what,
                  claim.width, claim.height);
    qvs::os::debug_output(line);
    return false;
}

}  // namespace qvs::plyvora
