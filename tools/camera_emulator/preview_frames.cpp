/*
 * Draws a preview frame with OpenCV: a field in the channel's colour with "CH n" and "#frame" in
 * white, JPEG-encoded at quality 85.
 */
#include "preview_frames.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace qvs::emulator {

rgb preview_channel_colour(int channel) {
    // Far apart in hue, so scaling and JPEG loss never make two channels alike.
    static const rgb colours[8] = {{200, 40, 40},  {40, 170, 60},  {40, 70, 210},  {210, 190, 40},
                                   {170, 50, 190}, {40, 180, 190}, {230, 120, 30}, {120, 120, 120}};
    // The unsigned cast turns any int into an index: channel 9 gets colour 1, and -1 becomes
    // 4294967295, which gets colour 7.
    return colours[static_cast<unsigned>(channel) % 8];
}

std::string preview_frame_jpeg(int channel, unsigned long frame, int width, int height) {
    const rgb c = preview_channel_colour(channel);
    // OpenCV stores pixels as blue, green, red, so the rgb fields go in reversed.
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(c.b, c.g, c.r));
    // Text size follows the height: at 240 rows the scale is 2 and the stroke is 2 pixels.
    const double scale = height / 120.0;
    const int thickness = std::max(1, height / 90);
    cv::putText(img, "CH " + std::to_string(channel), {width / 12, height / 3}, cv::FONT_HERSHEY_SIMPLEX, scale,
                {255, 255, 255}, thickness);
    cv::putText(img, "#" + std::to_string(frame), {width / 12, height * 3 / 4}, cv::FONT_HERSHEY_SIMPLEX, scale,
                {255, 255, 255}, thickness);
    std::vector<uchar> buf;
    cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 85});
    return std::string(buf.begin(), buf.end());
}

}  // namespace qvs::emulator
