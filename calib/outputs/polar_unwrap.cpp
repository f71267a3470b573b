// Polar unwrap of a square picture into a strip: columns go round the centre, rows run from the
// edge inwards.
#include "frame_loader.h"
#include "pipelines.h"

#include "os/paths.h"
#include "os/replacing_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

namespace qvs {
namespace calib {

namespace {

// The source position of every strip pixel, in single precision as the stitching engine expects.
void make_polar_maps(int columns, int width, int height, cv::Mat& map_x, cv::Mat& map_y) {
    const int h = columns / 2;
    std::vector<float> cosines(width), sines(width);
    for (int i = 0; i < width; ++i) {
        const float theta = static_cast<float>(static_cast<double>(i + width / 4) / width * 2 * 3.141592653589793);
        cosines[i] = std::cos(theta);
        sines[i] = std::sin(theta);
    }
    map_x.create(height, width, CV_32F);
    map_y.create(height, width, CV_32F);
    const float centre = static_cast<float>(h);
    const double step = columns * 0.5 / height;
    for (int j = 0; j < height; ++j) {
        const float r = static_cast<float>(h - j * step);
        float* xs = map_x.ptr<float>(j);
        float* ys = map_y.ptr<float>(j);
        for (int i = 0; i < width; ++i) {
            xs[i] = cosines[i] * r + centre;
            ys[i] = sines[i] * r + centre;
        }
    }
}

std::string extension_of(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

}  // namespace

result_code create_osd(const char* source_path, const char* destination_path, int width, int height) {
    const std::string source = os::to_native_path(source_path);
    if (!std::ifstream(source, std::ios::binary).is_open()) {
        std::cout << "Couldn't open: " << source_path << std::endl;
        return result_code::input_not_opened;
    }
    // Every check that can fail comes before the destination is touched: it is replaced only by a
    // finished picture.
    const std::string destination = destination_path;
    const std::string extension = extension_of(destination);
    if (extension.empty() || !cv::haveImageWriter(os::to_native_path(destination))) {
        std::cout << "No picture writer for: " << destination << std::endl;
        return result_code::output_not_opened;
    }
    os::replacing_file file(os::to_native_path(destination));
    if (!file.open()) {
        std::cout << "Couldn't open: " << destination << std::endl;
        return result_code::output_not_opened;
    }
    // Judged by its header before it is decoded: a picture of any size up to the largest sensor's, of a
    // format whose size is read first, and square.
    const picture_check check = check_picture_file(source.c_str());
    if (check.refusal == picture_refusal::too_large || check.refusal == picture_refusal::jpeg) {
        std::cout << refusal_line(source_path, check) << std::endl;
        return result_code::input_not_opened;
    }
    if (check.refusal == picture_refusal::none && check.header.width != check.header.height) {
        std::cout << "Width (" << check.header.width << ") and height (" << check.header.height << ") must be the same"
                  << std::endl;
        return result_code::out_of_range;
    }
    cv::Mat picture;
    if (check.refusal == picture_refusal::none) picture = cv::imread(source, cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::cout << "Couldn't read a picture from: " << source_path << std::endl;
        return result_code::input_not_opened;
    }
    if (picture.cols != picture.rows) {
        std::cout << "Width (" << picture.cols << ") and height (" << picture.rows << ") must be the same" << std::endl;
        return result_code::out_of_range;
    }
    cv::Mat map_x, map_y, strip;
    make_polar_maps(picture.cols, width, height, map_x, map_y);
    cv::remap(picture, strip, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));

    std::vector<unsigned char> encoded;
    bool written = false;
    try {
        written = cv::imencode(extension, strip, encoded);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written || !file.write(encoded.data(), encoded.size()) || !file.commit()) {
        std::cout << "Couldn't write: " << destination << std::endl;
        return result_code::output_not_opened;
    }
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
