#pragma once
// The one way a picture file becomes an engine picture: 8-bit gray of exactly the caller's size.

#include "picture_header.h"
#include "result_codes.h"

#include <opencv2/core.hpp>

namespace qvs {
namespace calib {

// file_type 0: a PNG, JPEG, BMP, PNM, TIFF or WebP picture, made gray, decoded only when its header
// claims the size asked for (another format is not decoded: its size cannot be known first); 1..4: raw 8-bit samples;
// 5..8: raw 16-bit little-endian samples, kept as the low 8 bits of sample >> 2.
// Returns ok; wrong_picture_size (a picture of another size, or none); picture_not_opened (a file that
// cannot be opened or decoded); bad_contents (a raw file too short, a decoded picture not 8-bit gray);
// missing_path; or out_of_range (a size not above zero, an unknown file type). Every failure prints one
// line. Paths may use backslashes.
[[nodiscard]] result_code load_gray_frame(cv::Mat& out, const char* path, int file_type, int width, int height);

// True when the picture file holds 8-bit grey pixels by its header (a grey PNG, a one-component JPEG), so
// that reading it as grey gives the pixels that reading it in colour and converting would give.
bool picture_file_is_grey(const char* native_path);

// A picture file as the decode left it: its header, and its pixels when it was decoded.
struct decoded_picture {
    picture_header header;
    cv::Mat pixels;  // empty: not decoded (another size by its header, no header read) or not decodable
};

// The two halves of load_gray_frame for file type 0, so a caller can decode the next picture while it
// works on this one: the decode prints nothing, reads the header and decodes only a picture whose header
// claims width x height (or height x width, which the image reader's turn by orientation may give); the
// acceptance then prints the lines and returns the codes that load_gray_frame would.
decoded_picture decode_gray_picture(const char* path, int width, int height);
[[nodiscard]] result_code accept_gray_picture(cv::Mat& out, const char* path, int width, int height,
                                              decoded_picture decoded);

}  // namespace calib
}  // namespace qvs
