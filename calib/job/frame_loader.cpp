// Frame and mask loader: picture files through the image reader, raw sensor dumps sample by sample.
#include "frame_loader.h"

#include "os/paths.h"
#include "picture_header.h"
#include "plyvora/picture_size.h"
#include "result_codes.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace qvs {
namespace calib {

namespace {

struct file_closer {
    std::FILE* f;
    ~file_closer() {
        if (f != nullptr) std::fclose(f);
    }
};

// Reads the raw samples row by row; a short file names the first sample it could not read.
result_code read_raw(cv::Mat& out, std::FILE* f, int file_type, int width, int height) {
    const bool wide = file_type >= 5;
    const std::size_t sample_bytes = wide ? 2 : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * sample_bytes);
    for (int j = 0; j < height; ++j) {
        // A whole row in one read; on a short read the samples that did arrive are stored first.
        const std::size_t got = std::fread(row.data(), 1, row.size(), f);
        unsigned char* dst = out.ptr<unsigned char>(j);
        const std::size_t whole = got / sample_bytes;
        if (wide) {
            for (std::size_t i = 0; i < whole; ++i) {
                const unsigned v = static_cast<unsigned>(row[2 * i]) | (static_cast<unsigned>(row[2 * i + 1]) << 8);
                dst[i] = static_cast<unsigned char>((v >> 2) & 0xFF);
            }
        } else {
            for (std::size_t i = 0; i < whole; ++i) dst[i] = row[i];
        }
        if (whole < static_cast<std::size_t>(width)) {
            std::cout << "File read ended too early (j=" << j << ", i=" << whole << ", filetype=" << file_type << ")"
                      << std::endl;
            return result_code::bad_contents;
        }
    }
    return result_code::ok;
}

// The checks every loaded frame passes: the caller's size, 8-bit grey.
result_code check_frame(const cv::Mat& out, const char* path, int width, int height) {
    if (out.data == nullptr || out.rows == 0 || out.cols == 0 || out.cols != width || out.rows != height) {
        std::cout << "Bad or no Image Data for file " << path << " (data=" << static_cast<const void*>(out.data)
                  << ", rows=" << out.rows << ", cols=" << out.cols << ", width=" << width << ", height=" << height
                  << ")" << std::endl;
        return result_code::wrong_picture_size;
    }
    if (out.type() != CV_8UC1) {
        std::cout << "Unexpected data type " << (out.flags & 0xFFF) << " for file " << path << std::endl;
        return result_code::bad_contents;
    }
    return result_code::ok;
}

// What every load asks for: a file name and a positive size.
result_code check_request(const char* path, int width, int height) {
    if (path == nullptr) {
        std::cout << "No filename was given" << std::endl;
        return result_code::missing_path;
    }
    if (width <= 0 || height <= 0) {
        std::cout << "Width (" << width << ") and height (" << height
                  << ") must be greater than zero for file: " << path << std::endl;
        return result_code::out_of_range;
    }
    return result_code::ok;
}

}  // namespace

result_code load_gray_frame(cv::Mat& out, const char* path, int file_type, int width, int height) {
    if (const result_code rc = check_request(path, width, height); failed(rc)) return rc;
    if (file_type == 0) return accept_gray_picture(out, path, width, height, decode_gray_picture(path, width, height));
    const std::string native = os::to_native_path(path);
    {
        file_closer file{std::fopen(native.c_str(), "rb")};
        if (file.f == nullptr) {
            std::cout << "Error opening file " << path << std::endl;
            return result_code::picture_not_opened;
        }
        out.create(height, width, CV_8UC1);
        // The type is checked only once the file is open, at the first sample, as callers have always seen it.
        if (file_type < 1 || file_type > 8) {
            std::cout << "Filetype " << file_type << " not recognised" << std::endl;
            return result_code::out_of_range;
        }
        const result_code rc = read_raw(out, file.f, file_type, width, height);
        if (failed(rc)) return rc;
    }
    return check_frame(out, path, width, height);
}

namespace {

// 8-bit grey by its header (a grey PNG, a one-component JPEG): reading it as grey gives the pixels
// that reading it in colour and converting would give.
bool header_is_grey(const picture_header& h) {
    return (h.format == picture_format::png || h.format == picture_format::jpeg) && h.depth == 8 && h.channels == 1;
}

}  // namespace

picture_check check_picture_file(const char* native_path, int width, int height) {
    picture_check check;
    if (native_path == nullptr) return check;
    check.header = read_picture_header(native_path);
    const picture_header& h = check.header;
    if (!h.read()) return check;
    // A quarter turn too: the image reader turns a picture as its orientation tag says.
    if (width > 0 && height > 0 &&
        !((h.width == width && h.height == height) || (h.width == height && h.height == width))) {
        check.refusal = picture_refusal::other_size;
        return check;
    }
    if (h.width > largest_picture_side || h.height > largest_picture_side) {
        check.refusal = picture_refusal::too_large;
        return check;
    }
    if (h.format == picture_format::jpeg) {
        // The camera pictures' own walk: a JPEG of thousands of scans claims a size within the bound
        // and still costs the decoder a pass over the whole picture for each.
        const plyvora::jpeg_shape shape = plyvora::check_jpeg_file(native_path);
        if (shape.refusal != plyvora::jpeg_refusal::none) {
            check.refusal = picture_refusal::jpeg;
            check.jpeg_reason = plyvora::refusal_text(shape);
            return check;
        }
    }
    check.refusal = picture_refusal::none;
    return check;
}

std::string refusal_line(const char* path, const picture_check& check) {
    std::ostringstream line;
    line << "Picture file " << (path != nullptr ? path : "") << " refused: ";
    if (check.refusal == picture_refusal::too_large)
        line << "its header claims " << check.header.width << " x " << check.header.height << " pixels, larger than "
             << largest_picture_side << " x " << largest_picture_side << ".";
    else if (check.refusal == picture_refusal::jpeg)
        line << check.jpeg_reason;
    else
        line << "its picture size cannot be read.";
    return line.str();
}

bool picture_file_is_grey(const char* native_path) { return header_is_grey(read_picture_header(native_path)); }

decoded_picture decode_gray_picture(const char* path, int width, int height) {
    decoded_picture out;
    if (path == nullptr) return out;
    const std::string native = os::to_native_path(path);
    // Judged first: a picture of another size, one whose size cannot be read before its decoding, or
    // one beyond the bounds is never decoded, so a small file claiming a huge picture costs nothing.
    const picture_check check = check_picture_file(native.c_str(), width, height);
    out.header = check.header;
    out.refusal = check.refusal;
    if (check.refusal == picture_refusal::too_large || check.refusal == picture_refusal::jpeg)
        out.refused_line = refusal_line(path, check);
    if (check.refusal != picture_refusal::none) return out;
    // A grey file decodes straight to grey: the same pixels without a colour picture three times the
    // size and its conversion.
    if (header_is_grey(out.header)) {
        out.pixels = cv::imread(native, cv::IMREAD_GRAYSCALE);
        return out;
    }
    const cv::Mat colour = cv::imread(native, cv::IMREAD_COLOR);
    if (!colour.empty()) cv::cvtColor(colour, out.pixels, cv::COLOR_BGR2GRAY);
    return out;
}

result_code accept_gray_picture(cv::Mat& out, const char* path, int width, int height, decoded_picture decoded) {
    if (const result_code rc = check_request(path, width, height); failed(rc)) return rc;
    out = std::move(decoded.pixels);
    if (out.data == nullptr || out.empty() || out.rows == 0 || out.cols == 0) {
        if (decoded.refusal == picture_refusal::other_size) {
            // Refused by its header: the size it claims, which was never decoded.
            std::cout << "Bad or no Image Data for file " << path << " (data=0, rows=" << decoded.header.height
                      << ", cols=" << decoded.header.width << ", width=" << width << ", height=" << height << ")"
                      << std::endl;
            return result_code::wrong_picture_size;
        }
        // A picture beyond the bounds names why; any other that was not decoded is one that cannot be.
        std::cout << (decoded.refused_line.empty() ? "Error opening image file " + std::string(path)
                                                   : decoded.refused_line)
                  << std::endl;
        return result_code::picture_not_opened;
    }
    return check_frame(out, path, width, height);
}

}  // namespace calib
}  // namespace qvs
