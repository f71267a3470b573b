#pragma once
// What a picture file says of itself in its header, read before anything is decoded: a few hundred
// bytes can claim a picture whose decoding takes gigabytes, so its size is checked first.

namespace qvs {
namespace calib {

enum class picture_format { unknown, png, jpeg, bmp, pnm, tiff, webp };

struct picture_header {
    picture_format format = picture_format::unknown;  // unknown: not a format read here, or cut short
    int width = 0;
    int height = 0;
    int depth = 0;     // bits per sample (a palette picture: bits per index)
    int channels = 0;  // samples per pixel (a palette picture: 1)
    bool read() const { return format != picture_format::unknown; }
};

// Reads the header of the file at `native_path` (PNG, JPEG, BMP, PNM, TIFF, WebP), at most a few
// KiB of it wherever the size stands. A file of another format, a header cut short, or one that
// claims no size or a size not above zero gives a header that is not read.
picture_header read_picture_header(const char* native_path);

}  // namespace calib
}  // namespace qvs
