#pragma once
// The one way a picture file becomes an engine picture: 8-bit gray of exactly the caller's size.

#include "picture_header.h"
#include "result_codes.h"
#include "text_fields.h"

#include <opencv2/core.hpp>

#include <string>

namespace qvs {
namespace calib {

// file_type 0: a PNG, JPEG, BMP, PNM, TIFF or WebP picture, made gray, decoded only when
// check_picture_file admits it for the size asked for (another format is not decoded: its size cannot be
// known first); 1..4: raw 8-bit samples;
// 5..8: raw 16-bit little-endian samples, kept as the low 8 bits of sample >> 2.
// Returns ok; wrong_picture_size (a picture of another size, or none); picture_not_opened (a file that
// cannot be opened or decoded); bad_contents (a raw file too short, a decoded picture not 8-bit gray);
// missing_path; or out_of_range (a size not above zero, an unknown file type). Every failure prints one
// line. Paths may use backslashes.
[[nodiscard]] result_code load_gray_frame(cv::Mat& out, const char* path, int file_type, int width, int height);

// True when the picture file holds 8-bit grey pixels by its header (a grey PNG, a one-component JPEG), so
// that reading it as grey gives the pixels that reading it in colour and converting would give.
bool picture_file_is_grey(const char* native_path);

// The largest side of a picture decoded from a caller's file: that of the largest sensor a calibration
// text or project may claim.
constexpr int largest_picture_side = largest_sensor_side;

// Why a picture file is not decoded. Every picture the engine decodes from a caller's file (the masks
// of the table and outline exports and of the mask transform, the polar unwrap's source) is judged
// so first, by its header alone, so a small file claiming a huge picture costs nothing.
enum class picture_refusal {
    none,        // decodable
    no_size,     // no file, a format whose size is not read before decoding, or a header cut short
    other_size,  // its header claims another size than the sensor's
    too_large,   // its header claims a side larger than largest_picture_side
    jpeg,        // a JPEG beyond the bounds of a camera's pictures (its scans, components, pixels, length)
};

struct picture_check {
    picture_header header;
    picture_refusal refusal = picture_refusal::no_size;
    std::string jpeg_reason;  // for a refused JPEG: why, as the end of a sentence
};

// Judges the picture file at `native_path` before it is decoded: its size from its header, which must be
// width x height (either way round: the image reader turns a picture as its orientation says) when
// a sensor's size is given, and at most largest_picture_side a side in any case (width and height 0:
// no sensor size is known); a JPEG must also pass the marker walk of the camera's pictures
// (plyvora/picture_size.h: at most kMostScans scans, 1 or 3 components, kLargestPicturePixels,
// kLargestPictureBytes). Reads the header, and of a JPEG its markers; decodes nothing.
picture_check check_picture_file(const char* native_path, int width = 0, int height = 0);

// The line that names a refusal of check_picture_file other than no_size and other_size:
// "Picture file <path> refused: <reason>" (its header claims W x H pixels, larger than 16384 x 16384 /
// the JPEG walk's reason).
std::string refusal_line(const char* path, const picture_check& check);

// A picture file as the decode left it: its header, and its pixels when it was decoded.
struct decoded_picture {
    picture_header header;
    picture_refusal refusal = picture_refusal::no_size;
    std::string refused_line;  // refusal_line, for a refusal that has one
    cv::Mat pixels;            // empty: not decoded (refused by its header) or not decodable
};

// The two halves of load_gray_frame for file type 0, so a caller can decode the next picture while it
// works on this one: the decode prints nothing and decodes only a picture that check_picture_file admits
// for width x height; the acceptance then prints the lines and returns the codes that load_gray_frame
// would (a JPEG beyond the camera pictures' bounds, or a picture larger than the largest sensor: its
// refusal_line, and picture_not_opened).
decoded_picture decode_gray_picture(const char* path, int width, int height);
[[nodiscard]] result_code accept_gray_picture(cv::Mat& out, const char* path, int width, int height,
                                              decoded_picture decoded);

}  // namespace calib
}  // namespace qvs
