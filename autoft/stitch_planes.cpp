// Picture planes of the stitch model: allocation, raw and picture input, BGR output and the
// rectangle of the canvas that a camera covers.
#include "stitch_model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <new>

namespace qvs {

// Luma holds h·w samples. Chroma, alpha and mask hold floor(h·floor(w/2)/2), e.g. h 4 and w 6 give
// 24 and 6. The product is formed in 64 bits, so an oversized or negative size throws instead of
// wrapping.
void alloc_plane_set(int height, int width, plane_set& planes) {
    const int64_t luma = int64_t(height) * int64_t(width);
    if (height < 0 || width < 0 || luma > INT32_MAX) throw std::bad_alloc();
    const int64_t chroma = int64_t(height) * (width / 2) / 2;
    planes.Y.assign(size_t(luma), 0);
    planes.U.assign(size_t(chroma), 0);
    planes.V.assign(size_t(chroma), 0);
    planes.alpha.assign(size_t(chroma), 0);
    planes.mask.assign(size_t(chroma), 0);
    planes.width = width;
    planes.height = height;
}

// The destination is reallocated to the source's size and the mask is copied as is. Every 16-bit
// plane, alpha included, is shifted left by shift, and bits above 16 are lost.
void copy_plane_set(const plane_set& src, int shift, plane_set& dst) {
    alloc_plane_set(src.height, src.width, dst);
    dst.mask = src.mask;
    auto shifted = [shift](const std::vector<uint16_t>& from, std::vector<uint16_t>& to) {
        for (size_t i = 0; i < from.size(); ++i) to[i] = uint16_t(from[i] << shift);
    };
    shifted(src.Y, dst.Y);
    shifted(src.U, dst.U);
    shifted(src.V, dst.V);
    shifted(src.alpha, dst.alpha);
}

// Swapping with empty vectors releases the memory, which clear() would keep; width and height stay
// as they were.
void free_plane_set(plane_set& planes) {
    std::vector<uint16_t>().swap(planes.Y);
    std::vector<uint16_t>().swap(planes.U);
    std::vector<uint16_t>().swap(planes.V);
    std::vector<uint16_t>().swap(planes.alpha);
    std::vector<uint8_t>().swap(planes.mask);
}

// Computed as floor(floor(h/2)·w/2), e.g. w 6 and h 5 give 2·6/2 = 6.
size_t frame_chroma_samples(const frame_planes& frame) { return size_t(int64_t(frame.height / 2) * frame.width / 2); }

// Sizes come from the frame's current width and height; earlier contents are discarded.
void alloc_frame_planes(frame_planes& frame) {
    frame.Y.assign(size_t(int64_t(frame.width) * frame.height), 0);
    frame.U.assign(frame_chroma_samples(frame), 0);
    frame.V.assign(frame_chroma_samples(frame), 0);
}

void free_frame_planes(frame_planes& frame) {
    std::vector<uint16_t>().swap(frame.Y);
    std::vector<uint16_t>().swap(frame.U);
    std::vector<uint16_t>().swap(frame.V);
}

namespace {
// Reads count 16-bit little-endian samples, 4096 per pass through the 8 KiB buffer, whatever the
// host's byte order. It returns false for a plane that is too small or a file that ends early;
// samples read before the shortfall stay stored.
bool read_samples(std::FILE* file, std::vector<uint16_t>& plane, size_t count) {
    if (plane.size() < count) return false;
    unsigned char buffer[8192];
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, sizeof(buffer) / 2);
        const size_t got = std::fread(buffer, 2, want, file);
        for (size_t i = 0; i < got; ++i) plane[done + i] = uint16_t(buffer[2 * i] | (buffer[2 * i + 1] << 8));
        done += got;
        if (got < want) return false;
    }
    return true;
}
}  // namespace

// Planes come in the order Y, U, V, each chroma plane being frame_chroma_samples long; reading
// stops at the first short plane.
tuning_code read_yuv_frame(std::FILE* file, frame_planes& frame) {
    if (!file) return tuning_code::picture_not_read;
    const size_t luma = size_t(int64_t(frame.width) * frame.height);
    const size_t chroma = frame_chroma_samples(frame);
    if (!read_samples(file, frame.Y, luma)) return tuning_code::picture_not_read;
    if (!read_samples(file, frame.U, chroma)) return tuning_code::picture_not_read;
    if (!read_samples(file, frame.V, chroma)) return tuning_code::picture_not_read;
    return tuning_code::ok;
}

// Luma stays at full size; chroma is first kept at full size in 8 bits and then halved by pyrDown.
// Every sample is scaled from 8 to 10 bits by 4, e.g. 255 becomes 1020.
tuning_code picture_to_yuv_planes(const cv::Mat& bgr, frame_planes& frame) {
    const int w = frame.width, h = frame.height;
    if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols < w || bgr.rows < h) return tuning_code::picture_not_read;
    // A larger picture contributes its top-left frame-sized part. The colour conversion goes a
    // band of rows at a time (it is per pixel, so no value changes): the band stays in cache and
    // the whole YUV picture and its split planes, twice the picture's size, are never made.
    constexpr int band_rows = 256;
    cv::Mat u(h, w, CV_8UC1), v(h, w, CV_8UC1), yuv;
    for (int top = 0; top < h; top += band_rows) {
        const int rows = std::min(band_rows, h - top);
        cv::cvtColor(bgr(cv::Rect(0, top, w, rows)), yuv, cv::COLOR_BGR2YUV, 3);
        for (int i = 0; i < rows; ++i) {
            const uint8_t* in = yuv.ptr<uint8_t>(i);
            uint16_t* out_y = frame.Y.data() + size_t(top + i) * w;
            uint8_t* out_u = u.ptr<uint8_t>(top + i);
            uint8_t* out_v = v.ptr<uint8_t>(top + i);
            for (int j = 0; j < w; ++j) {
                out_y[j] = uint16_t(in[3 * j] * 4);
                out_u[j] = in[3 * j + 1];
                out_v[j] = in[3 * j + 2];
            }
        }
    }
    // Freed before the chroma reduction, so the last band does not stay alive alongside the
    // pyramid buffers.
    yuv.release();
    const int cw = w / 2, ch = h / 2;
    for (int c = 1; c <= 2; ++c) {
        cv::Mat reduced;
        // pyrDown blurs and halves, rounding the size up; only the top-left floor(h/2)×floor(w/2)
        // of its output is copied into the frame.
        cv::pyrDown(c == 1 ? u : v, reduced, cv::Size(), cv::BORDER_DEFAULT);
        std::vector<uint16_t>& plane = c == 1 ? frame.U : frame.V;
        for (int i = 0; i < ch; ++i) {
            const uint8_t* row = reduced.ptr<uint8_t>(i);
            uint16_t* out = plane.data() + size_t(i) * cw;
            for (int j = 0; j < cw; ++j) out[j] = uint16_t(row[j] * 4);
        }
    }
    return tuning_code::ok;
}

// Samples are brought from 10 to 8 bits by dropping two bits. Chroma is doubled back with pyrUp,
// which needs even canvas sides so that the three planes match in size for the merge.
void planes_to_bgr(const plane_set& planes, cv::Mat& picture, cam_strip& rect) {
    const int width = planes.width, height = planes.height;
    const int cw = width / 2, ch = height / 2;
    cv::Mat y8(height, width, CV_8UC1);
    for (int i = 0; i < height; ++i) {
        const uint16_t* in = planes.Y.data() + size_t(i) * width;
        uint8_t* out = y8.ptr<uint8_t>(i);
        for (int j = 0; j < width; ++j) out[j] = uint8_t(in[j] >> 2);
    }
    auto chroma = [&](const std::vector<uint16_t>& plane) {
        cv::Mat small(ch, cw, CV_8UC1);
        for (int i = 0; i < ch; ++i) {
            const uint16_t* in = plane.data() + size_t(i) * cw;
            uint8_t* out = small.ptr<uint8_t>(i);
            for (int j = 0; j < cw; ++j) out[j] = uint8_t(in[j] >> 2);
        }
        cv::Mat big;
        cv::pyrUp(small, big, cv::Size(), cv::BORDER_DEFAULT);
        return big;
    };
    cv::Mat merged;
    cv::merge(std::vector<cv::Mat>{y8, chroma(planes.U), chroma(planes.V)}, merged);
    cv::cvtColor(merged, picture, cv::COLOR_YUV2BGR);

    // Covered rectangle on the alpha plane, leaving out the 96-sample chroma margin. The
    // far-side scan reaches one sample further than the near-side one.
    const int margin = stitch_border / 2;
    // Start values are inverted, so the first covered sample replaces them. With no covered sample
    // they stay, and the width and height come out negative.
    int top = ch - 1, left = cw - 1, bottom = 0, right = 0;
    for (int j = margin; j <= ch - margin; ++j) {
        const uint16_t* row = planes.alpha.data() + size_t(j) * cw;
        for (int k = margin; k <= cw - margin; ++k) {
            if (!row[k]) continue;
            if (j <= ch - margin - 1 && k <= cw - margin - 1) {
                top = std::min(top, j);
                left = std::min(left, k);
            }
            bottom = std::max(bottom, j);
            right = std::max(right, k);
        }
    }
    // Chroma indices become luma pixels of the unpadded canvas, e.g. left 100 and right 150 give x
    // 8 and w 101.
    rect.x = 2 * left - stitch_border;
    rect.y = 2 * top - stitch_border;
    rect.w = 2 * right - 2 * left + 1;
    rect.h = 2 * bottom - 2 * top + 1;
}

}  // namespace qvs
