// The size a JPEG picture claims, read from its frame header before anything is decoded or
// allocated for it. A picture comes from a camera (a preview or stream frame, a capture, a picture
// of the camera's archive) and is not trusted: a few hundred bytes can claim a picture whose
// decoding costs gigabytes and tens of seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvs::plyvora {

// Well above the largest picture a camera of these kinds makes; a larger claim is a lie.
constexpr std::uint64_t kLargestPicturePixels = 64ull * 1000 * 1000;

struct picture_size {
    bool jpeg = false;  // the bytes start as a JPEG
    bool read = false;  // its frame header was found: width and height hold the claim
    int width = 0;
    int height = 0;
};

// Reads the claim of a JPEG in memory.
picture_size jpeg_picture_size(const std::uint8_t* data, std::size_t size);
// The same for a JPEG file, read segment by segment (its picture data is never read).
picture_size jpeg_file_picture_size(const std::string& path);

// True when the bytes are a JPEG whose claimed size is known and at most kLargestPicturePixels;
// otherwise false, and for a JPEG that claims more, one trace line naming `what`.
bool jpeg_fits(const std::uint8_t* data, std::size_t size, const char* what);

}  // namespace qvs::plyvora
