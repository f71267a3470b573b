// Picture files for the targets of the exports that decode a caller's picture (the mask transform,
// the polar unwrap): small ones of every format the header reader knows, and hostile ones whose
// headers claim more than their bytes hold or promise the decoder a pass per scan.
#pragma once

#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "frame_loader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <time.h>

namespace picture_file_seeds {

// A picture of `width` x `height` with a bright disc on black, encoded as `extension` (nothing when
// this build has no writer for it).
inline std::string encoded(const char* extension, int width, int height, int channels,
                           const std::vector<int>& parameters = {}) {
    cv::Mat picture(height, width, CV_8UC(channels), cv::Scalar::all(0));
    cv::circle(picture, cv::Point(width / 2, height / 2), std::min(width, height) / 3, cv::Scalar::all(220),
               cv::FILLED);
    std::vector<std::uint8_t> bytes;
    try {
        if (!cv::imencode(extension, picture, bytes, parameters)) return {};
    } catch (const cv::Exception&) {
        return {};
    }
    return std::string(bytes.begin(), bytes.end());
}

inline std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Seeds of `width` x `height` (square for the polar unwrap), and the hostile ones of every export.
inline std::vector<std::string> seeds(int width, int height) {
    std::vector<std::string> out = {
        encoded(".png", width, height, 1),
        encoded(".png", width, height, 3),
        encoded(".jpg", width, height, 1),
        encoded(".jpg", width, height, 3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
        encoded(".bmp", width, height, 3),
        encoded(".pgm", width, height, 1),
        encoded(".tiff", width, height, 1),
        encoded(".webp", width, height, 3),
        // A format whose size is not read before decoding (refused), and no picture at all.
        encoded(".ras", width, height, 3),
        "not a picture",
        // Headers claiming more than the largest sensor, and exactly as much (a few KiB each).
        crafted_png::picture(16385, 16385, crafted_png::grey, 8, false),
        crafted_png::picture(32768, 32768, crafted_png::rgb, 8, true),
        crafted_png::picture(16384, 16384, crafted_png::grey, 8, false),
        crafted_png::picture(static_cast<std::uint32_t>(width), 16385, crafted_png::palette, 8, false),
        // Scans: a thousand passes over the picture (refused), as many as a camera's bound (admitted).
        text(crafted_jpeg::scan_bomb(3000, width, height)),
        text(crafted_jpeg::scan_bomb(32, width, height)),
        text(crafted_jpeg::four_components(width, height)),
        text(crafted_jpeg::frame(40000, 40000, 3, false)),
    };
    std::vector<std::string> kept;
    for (std::string& s : out)
        if (!s.empty()) kept.push_back(std::move(s));
    return kept;
}

// What the target decodes at most: a picture the bounds admit costs its export in proportion to its
// size, up to the largest sensor's, which is the caller's to choose and no finding of the fuzzer's.
constexpr std::int64_t kLargestFuzzedPixels = std::int64_t(2048) * 2048;

inline bool admitted_and_large(const qvs::calib::picture_check& check) {
    return check.refusal == qvs::calib::picture_refusal::none &&
           std::int64_t(check.header.width) * check.header.height > kLargestFuzzedPixels;
}

// What a refusal may cost at most: it reads a header and a JPEG's markers, never decodes. Generous for
// the sanitizers and a busy machine; the process's processor time, which a busy machine does not stretch.
constexpr double kLongestRefusal = 2.0;  // seconds

inline double processor_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace picture_file_seeds
