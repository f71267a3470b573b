// Cube-face lookup-table files: the calibration's projection of the cube faces, packed with the
// mask's blend weights into the stitching engine's table words.
#include "cube_lut_files.h"

#include "frame_loader.h"
#include "pipelines.h"
#include "os/paths.h"
#include "os/replacing_file.h"
#include "result_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>

#include <unistd.h>

namespace qvs {
namespace calib {

void pack_cube_faces(const std::vector<point_block>& pixels, const weight_map& weights, lut::face_words& words) {
    const cv::Mat& d = weights.distance;
    const double width = d.cols, height = d.rows, dmax = weights.dmax;
    const int faces = static_cast<int>(pixels.size() < lut::face_count ? pixels.size() : lut::face_count);
    // Face by face on as many threads as OpenCV gives: each face has its own run of words, its rows
    // after the rows of the faces before it.
    std::vector<std::size_t> first_word(static_cast<std::size_t>(faces) + 1, 0);
    for (int f = 0; f < faces; ++f)
        first_word[f + 1] = first_word[f] + pixels[static_cast<std::size_t>(f)].size() * lut::face_samples;
    cv::parallel_for_(cv::Range(0, faces), [&](const cv::Range& r) {
        for (int f = r.start; f < r.end; ++f) {
            uint64_t* out = words.data() + first_word[static_cast<std::size_t>(f)];
            for (const Eigen::MatrixXd& row : pixels[static_cast<std::size_t>(f)]) {
                const double* xs = row.col(0).data();
                const double* ys = row.col(1).data();
                const int n = row.rows() < lut::face_samples ? static_cast<int>(row.rows()) : lut::face_samples;
                for (int c = n; c < lut::face_samples; ++c) out[c] = lut::pack_lut_entry(NAN, NAN, 0);
                for (int c = 0; c < n; ++c) {
                    const double x = xs[c], y = ys[c];
                    // The bounds are tested in doubles, so a position that is not a number or lies far
                    // off never reaches an integer conversion; truncation toward zero picks the pixel,
                    // which gives a position in (-1, 0) the weight of row or column 0.
                    uint32_t w = 0;
                    if (x > -1.0 && x < width && y > -1.0 && y < height)
                        w = blend_weight(d.at<float>(static_cast<int>(y), static_cast<int>(x)), dmax);
                    out[c] = lut::pack_lut_entry(x, y, w);
                }
                out += lut::face_samples;
            }
        }
    });
}

namespace {

// Pictures of the same size and type with the same pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const std::size_t row = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
    return true;
}

// The table in storage order as little-endian bytes.
bool write_table(os::replacing_file& file, const std::vector<uint64_t>& table) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return file.write(table.data(), table.size() * sizeof(uint64_t));
#else
    std::vector<unsigned char> bytes(table.size() * 8);
    for (std::size_t k = 0; k < table.size(); ++k)
        for (int b = 0; b < 8; ++b) bytes[8 * k + b] = static_cast<unsigned char>(table[k] >> (8 * b));
    return file.write(bytes.data(), bytes.size());
#endif
}

}  // namespace

std::size_t masks_in_flight(std::size_t count, int processors, std::size_t largest_mask_pixels,
                            std::size_t memory_budget) {
    // As many masks at a time as there are processors, two at least (one decodes while the other is
    // weighed), four at most: more in flight than processors only makes them all finish late together,
    // and leaves this thread's tables for the end.
    std::size_t ahead = static_cast<std::size_t>(std::min(4, std::max(2, processors)));
    // And no more than the memory allows: the masks in flight, and the one before the oldest that the
    // next compares its pixels with, each at its decode's peak. One at least, however large.
    const std::size_t fit = memory_budget / (std::max<std::size_t>(1, largest_mask_pixels) * mask_bytes_per_pixel);
    ahead = std::min(ahead, fit >= 2 ? fit - 1 : 1);
    return std::min(count, ahead);
}

std::size_t mask_memory_budget() {
    // A quarter of the machine's memory, a quarter of a gigabyte at least.
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const std::size_t physical =
        pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
    return std::max<std::size_t>(std::size_t{256} << 20, physical / 4);
}

result_code lut_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix,
                                 float scale, int face_size, bool tarvel_format) {
    std::vector<std::string> mask_names;
    {
        std::unique_ptr<cal> calibration;
        if (const result_code rc = from_model_code(create_cal(calibration, calibration_path, tarvel_format, scale));
            failed(rc))
            return rc;
        for (std::size_t i = 0; i < calibration->size(); ++i)
            mask_names.push_back(std::string(mask_prefix) + "_" + std::to_string(i) + ".png");
    }
    return write_cube_luts(calibration_path, mask_names, output_prefix, scale, face_size, tarvel_format);
}

result_code write_cube_luts(const char* calibration_path, const std::vector<std::string>& mask_names,
                            const char* output_prefix, float scale, int face_size, bool tarvel_format) {
    if (face_size != 129 && face_size != 253) {
        std::cout << "Cube face size must be 129 or 253, got: " << face_size << std::endl;
        return result_code::out_of_range;
    }
    std::unique_ptr<cal> calibration;
    if (const result_code rc = from_model_code(create_cal(calibration, calibration_path, tarvel_format, scale));
        failed(rc))
        return rc;
    const std::size_t count = calibration->size();
    if (mask_names.size() != count) {
        std::cout << "Number of cameras in cal file (" << count << ") doesn't match the number of masks ("
                  << mask_names.size() << ")" << std::endl;
        return result_code::out_of_range;
    }

    // The faces are the same for every camera: built once, projected per camera.
    const lut::cube_mesh faces =
        lut::make_cube_mesh(lut::sample_grid(face_size == 129 ? QVS_LUT_ACCURACY_LOW : QVS_LUT_ACCURACY_HIGH));
    lut::face_words words(static_cast<std::size_t>(lut::face_count) * lut::face_samples * lut::face_samples);
    std::vector<uint64_t> table(QVS_LUT_WORDS);
    std::vector<point_block> pixels;
    cv::Mat mask;
    // The masks are decoded and weighed ahead, several cameras at a time, while this camera's table
    // is made: the decode and the distance map are most of a camera's time and need nothing of the
    // table. Lines and codes still come in camera order, at the camera's turn; a run that stops waits
    // for the work under way. A file that cannot be opened is left to its turn, so the image reader's
    // own warning about it comes in order as well. A mask whose header claims another size than its
    // camera's is not decoded at all: its turn reports it. A mask of the very same pixels as the
    // camera's before (a rig whose sensors share one mask picture) shares that camera's distance map.
    struct weighed_mask {
        decoded_picture decoded;
        std::shared_ptr<const weight_map> weights;  // none for a picture of another size
    };
    using mask_future = std::shared_future<std::shared_ptr<const weighed_mask>>;
    std::vector<int> widths(count), heights(count);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        widths[i] = calibration->cam_width(i), heights[i] = calibration->cam_height(i);
        if (widths[i] > 0 && heights[i] > 0)
            largest = std::max(largest, static_cast<std::size_t>(widths[i]) * static_cast<std::size_t>(heights[i]));
    }
    const std::size_t ahead = masks_in_flight(count, cv::getNumberOfCPUs(), largest, mask_memory_budget());
    std::vector<mask_future> pending(ahead);
    std::vector<char> readable(count, 0);
    const auto start = [&](std::size_t i) {
        const char* name = mask_names[i].c_str();
        readable[i] = std::unique_ptr<std::FILE, int (*)(std::FILE*)>(
                          std::fopen(os::to_native_path(name).c_str(), "rb"), &std::fclose) != nullptr;
        // The camera before, when its work runs on its own: work left to its turn is not run from here.
        mask_future before = i > 0 && readable[i - 1] ? pending[(i - 1) % ahead] : mask_future();
        pending[i % ahead] =
            std::async(readable[i] ? std::launch::async : std::launch::deferred, [before, name, w = widths[i],
                                                                                  h = heights[i]]() mutable {
                auto work = std::make_shared<weighed_mask>();
                work->decoded = decode_gray_picture(name, w, h);
                const cv::Mat& pixels = work->decoded.pixels;
                if (pixels.cols == w && pixels.rows == h && pixels.type() == CV_8UC1) {
                    if (before.valid()) {
                        const std::shared_ptr<const weighed_mask> last = before.get();
                        if (last->weights && same_pixels(last->decoded.pixels, pixels)) work->weights = last->weights;
                    }
                    if (!work->weights) {
                        auto weights = std::make_shared<weight_map>();
                        make_weight_map(pixels, *weights);
                        work->weights = std::move(weights);
                    }
                }
                before = mask_future();  // so this camera's work does not keep the one before
                return std::shared_ptr<const weighed_mask>(std::move(work));
            }).share();
    };
    for (std::size_t i = 0; i < ahead; ++i) start(i);
    weight_map own_weights;
    for (std::size_t i = 0; i < count; ++i) {
        pixels.clear();
        if (const result_code rc = from_model_code(calibration->world_to_image(faces, i, pixels)); failed(rc))
            return rc;
        std::shared_ptr<const weighed_mask> work = pending[i % ahead].get();
        if (const result_code rc =
                accept_gray_picture(mask, mask_names[i].c_str(), widths[i], heights[i], work->decoded);
            failed(rc))
            return rc;
        const weight_map* weights = work->weights.get();
        if (weights == nullptr) {
            make_weight_map(mask, own_weights);
            weights = &own_weights;
        }
        const std::string name = std::string(output_prefix) + "_" + std::to_string(i) + ".bin";
        os::replacing_file file(os::to_native_path(name));
        if (!file.open()) {
            std::cout << "Error opening output file: " << name << std::endl;
            return result_code::output_not_opened;
        }
        pack_cube_faces(pixels, *weights, words);
        // This camera's picture and map are let go before the next mask's work takes their place.
        work.reset();
        mask.release();
        if (i + ahead < count) start(i + ahead);
        lut::write_tiled_table(words, table.data());
        if (!write_table(file, table) || !file.commit()) {
            std::cout << "Error writing output file: " << name << std::endl;
            return result_code::output_not_opened;
        }
    }
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
