// Frame and mask loader: picture files through the image reader, raw sensor dumps sample by sample.
#include "frame_loader.h"

#include "os/paths.h"
#include "result_codes.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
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

unsigned read_be16(const unsigned char* b) { return (static_cast<unsigned>(b[0]) << 8) | b[1]; }

// PNG: the header chunk comes first, at a fixed place; bit depth 8 and colour type 0 are 8-bit grey.
bool png_is_grey(std::FILE* f) {
    unsigned char h[26];
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return std::fread(h, 1, sizeof h, f) == sizeof h && std::memcmp(h, signature, 8) == 0 &&
           std::memcmp(h + 12, "IHDR", 4) == 0 && h[24] == 8 && h[25] == 0;
}

// JPEG: the segments before the first frame header are skipped by their lengths; an 8-bit frame of one
// component is grey. Anything unexpected, or a scan before any frame header, says no.
bool jpeg_is_grey(std::FILE* f) {
    unsigned char b[8];
    if (std::fread(b, 1, 2, f) != 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
    // A bound on the segments walked, so a file of empty segments ends the walk as well.
    for (int segment = 0; segment < 4096; ++segment) {
        if (std::fgetc(f) != 0xFF) return false;
        int marker = 0xFF;
        while (marker == 0xFF) marker = std::fgetc(f);  // fill bytes
        if (marker == EOF) return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // segments without a length
        if (marker == 0xD9 || marker == 0xDA) return false;                  // end, or a scan before any frame
        if (std::fread(b, 1, 2, f) != 2) return false;
        const unsigned length = read_be16(b);
        if (length < 2) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return length >= 8 && std::fread(b, 1, 6, f) == 6 && b[0] == 8 && b[5] == 1;
        if (std::fseek(f, static_cast<long>(length) - 2, SEEK_CUR) != 0) return false;
    }
    return false;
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

bool picture_file_is_grey(const char* native_path) {
    file_closer file{std::fopen(native_path, "rb")};
    if (file.f == nullptr) return false;
    if (png_is_grey(file.f)) return true;
    std::rewind(file.f);
    return jpeg_is_grey(file.f);
}

result_code load_gray_frame(cv::Mat& out, const char* path, int file_type, int width, int height) {
    if (const result_code rc = check_request(path, width, height); failed(rc)) return rc;
    if (file_type == 0) return accept_gray_picture(out, path, width, height, decode_gray_picture(path));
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

cv::Mat decode_gray_picture(const char* path) {
    if (path == nullptr) return {};
    const std::string native = os::to_native_path(path);
    // A grey file decodes straight to grey: the same pixels without a colour picture three times the
    // size and its conversion.
    if (picture_file_is_grey(native.c_str())) return cv::imread(native, cv::IMREAD_GRAYSCALE);
    const cv::Mat colour = cv::imread(native, cv::IMREAD_COLOR);
    if (colour.empty()) return {};
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

result_code accept_gray_picture(cv::Mat& out, const char* path, int width, int height, cv::Mat decoded) {
    if (const result_code rc = check_request(path, width, height); failed(rc)) return rc;
    out = std::move(decoded);
    if (out.data == nullptr || out.empty() || out.rows == 0 || out.cols == 0) {
        std::cout << "Error opening image file " << path << std::endl;
        return result_code::picture_not_opened;
    }
    return check_frame(out, path, width, height);
}

}  // namespace calib
}  // namespace qvs
