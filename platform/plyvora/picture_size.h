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

// The largest picture a camera sends (its reply limit); a longer file is no camera picture, and is
// refused before it is read.
constexpr std::uint64_t kLargestPictureBytes = 64ull << 20;

// A camera frame is coded in one scan, a progressive picture in about ten; each scan costs the
// decoder a pass over the whole picture, so more is a lie too.
constexpr int kMostScans = 32;

// Why a picture is not handed to the decoder.
enum class jpeg_refusal {
    none,        // decodable within the bounds
    not_jpeg,    // the bytes do not start as a JPEG
    no_size,     // no frame header with a size before the picture data
    too_large,   // the size claimed is more than kLargestPicturePixels
    components,  // neither grey (1) nor colour (3) components
    scans,       // more than kMostScans scans
    too_long,    // more than kLargestPictureBytes bytes
};

// What the markers of a JPEG say, read before anything is decoded. The walk stops at the first
// bound passed, so a picture with thousands of scans costs no more than one with 33.
struct jpeg_shape {
    picture_size size;
    int components = 0;       // of the frame header
    int scans = 0;            // start-of-scan markers seen (up to the first beyond kMostScans)
    std::uint64_t bytes = 0;  // the length of the picture
    jpeg_refusal refusal = jpeg_refusal::no_size;
};

jpeg_shape check_jpeg(const std::uint8_t* data, std::size_t size);
// The same for a JPEG file, read once from start to end in blocks (nothing is decoded).
jpeg_shape check_jpeg_file(const std::string& path);

// The reason of a refusal as the end of a sentence ("its header claims 9000 x 9000 pixels, ...").
std::string refusal_text(const jpeg_shape& shape);

// True when the bytes are a JPEG the decoder may take: its claimed size is known and at most
// kLargestPicturePixels, it has 1 or 3 components, at most kMostScans scans and at most
// kLargestPictureBytes bytes. Otherwise false,
// and for a JPEG, one trace line "<what> refused: <reason>".
bool jpeg_fits(const std::uint8_t* data, std::size_t size, const char* what);
// The same for a JPEG file; a file that cannot be read is refused too.
bool jpeg_file_fits(const std::string& path, const char* what);

}  // namespace qvs::plyvora
