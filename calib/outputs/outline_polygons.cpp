// Outline polygons: mask outline, hull, 128 vertices, directions through the camera model, file.
#include "outline_polygons.h"

#include "cal.h"
#include "frame_loader.h"
#include "pipelines.h"
#include "os/paths.h"
#include "os/replacing_file.h"
#include "result_codes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>

namespace qvs {
namespace calib {

cv::Mat binarise_mask(const cv::Mat& gray) {
    cv::Mat binary;
    cv::threshold(gray, binary, 0, 1, cv::THRESH_BINARY);
    return binary;
}

cv::Mat mask_boundary(const cv::Mat& binary) {
    // Neighbourhood counts are 0..9, so 8 bits hold them.
    cv::Mat counts;
    // Unnormalised 3 x 3 sums with a zero border count the mask pixels around each pixel, itself
    // included. An inside pixel whose eight neighbours are all inside gives 9, and a pixel with no
    // mask pixel near it gives 0. Only the counts 1 to 8 in between mark the boundary.
    cv::boxFilter(binary, counts, CV_8U, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::Mat boundary;
    cv::inRange(counts, 1, 8, boundary);
    // inRange writes 255 for a hit, and masking with 1 brings it to the 0/1 form that the other
    // matrices use.
    return boundary & 1;
}

std::vector<cv::Point> boundary_points(const cv::Mat& boundary) {
    std::vector<cv::Point> points;
    for (int y = 0; y < boundary.rows; ++y) {
        const uint8_t* row = boundary.ptr<uint8_t>(y);
        for (int x = 0; x < boundary.cols; ++x)
            if (row[x]) points.emplace_back(x, y);
    }
    return points;
}

// Points are sorted by x rising and, for equal x, by y falling. The first pass builds one chain
// from the first to the last sorted point, and the second walks back to close the other chain.
// Empty input gives an empty hull, and a single point gives a hull of that point.
std::vector<cv::Point2d> convex_hull(std::vector<cv::Point> points) {
    std::sort(points.begin(), points.end(),
              [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y > b.y; });
    // Turn of A -> B -> P in 64 bits; below 1 (not a strict left turn) drops B.
    auto turn = [](const cv::Point& a, const cv::Point& b, const cv::Point& p) {
        return int64_t{b.x - a.x} * (p.y - a.y) - int64_t{b.y - a.y} * (p.x - a.x);
    };
    std::vector<cv::Point> chain;
    // The second pass ends on the first sorted point again, so the chain can hold one point more
    // than the input before that point is popped.
    chain.reserve(points.size() + 1);
    for (const cv::Point& p : points) {
        while (chain.size() >= 2 && turn(chain[chain.size() - 2], chain.back(), p) < 1) chain.pop_back();
        chain.push_back(p);
    }
    // The upper chain starts on the lower chain's last point and never takes back a lower point.
    const std::size_t lower = chain.size();
    // k runs from size - 1 down to 1, so p goes from the last-but-one sorted point back to the
    // first; the last point already ends the lower chain.
    for (std::size_t k = points.size(); k-- > 1;) {
        const cv::Point& p = points[k - 1];
        while (chain.size() >= lower + 1 && turn(chain[chain.size() - 2], chain.back(), p) < 1) chain.pop_back();
        chain.push_back(p);
    }
    if (chain.size() > 1) chain.pop_back();  // the first point again
    std::vector<cv::Point2d> hull(chain.begin(), chain.end());
    return hull;
}

namespace {

std::vector<cv::Point2d> hull_of_mask(const cv::Mat& binary) {
    return convex_hull(boundary_points(mask_boundary(binary)));
}

// Pixel (i, j) of the result stands for pixel (2i, 2j) and is set when any of its neighbours is.
cv::Mat halve_mask(const cv::Mat& binary) {
    // a and b are at least half of rows + 1 and cols + 1, so the padded frame leaves a zero row
    // and column on every side of the mask. Output row i reads padded rows 2i to 2i + 2, which are
    // mask rows 2i - 1 to 2i + 1. For 5 rows, a is 3 and the last output row covers mask rows 3
    // and 4.
    const int a = (binary.rows + 2) / 2, b = (binary.cols + 2) / 2;
    cv::Mat padded = cv::Mat::zeros(2 * a + 1, 2 * b + 1, CV_8U);
    binary.copyTo(padded(cv::Rect(1, 1, binary.cols, binary.rows)));
    cv::Mat reduced(a, b, CV_8U);
    for (int i = 0; i < a; ++i) {
        const uint8_t* r0 = padded.ptr<uint8_t>(2 * i);
        const uint8_t* r1 = padded.ptr<uint8_t>(2 * i + 1);
        const uint8_t* r2 = padded.ptr<uint8_t>(2 * i + 2);
        uint8_t* out = reduced.ptr<uint8_t>(i);
        for (int j = 0; j < b; ++j) {
            const int c = 2 * j;
            bool any = false;
            for (int k = 0; k < 3; ++k) any = any || r0[c + k] != 0 || r1[c + k] != 0 || r2[c + k] != 0;
            out[j] = any ? 1 : 0;
        }
    }
    return reduced;
}

}  // namespace

// The caller's matrix is replaced by each halved form, so after the call it holds the mask at the
// scale of the last hull. Each halving maps reduced pixel (i, j) to (2i, 2j), so the factor
// doubles with it: after two halvings a hull point (10, 7) is returned as (40, 28).
std::vector<cv::Point2d> outline_hull(cv::Mat& binary) {
    std::vector<cv::Point2d> hull = hull_of_mask(binary);
    double factor = 1.0;
    while (hull.size() > static_cast<std::size_t>(outline_points)) {
        binary = halve_mask(binary);
        hull = hull_of_mask(binary);
        factor *= 2.0;
    }
    for (cv::Point2d& p : hull) p *= factor;
    return hull;
}

// Only neighbours in order are compared, so equal points that are apart from each other are both
// kept.
std::vector<cv::Point2d> drop_repeated_points(const std::vector<cv::Point2d>& polygon) {
    std::vector<cv::Point2d> kept;
    kept.reserve(polygon.size());
    for (const cv::Point2d& p : polygon)
        if (kept.empty() || p != kept.back()) kept.push_back(p);
    return kept;
}

// Each pass scans every edge for the longest squared length. The strict greater-than keeps the
// earliest among equal edges, and the closing edge is measured first. A triangle takes 125 passes,
// a single point gets 127 copies of itself, and an empty polygon yields a matrix of no rows.
image_points resample_polygon_128(std::vector<cv::Point2d> polygon) {
    polygon.reserve(outline_points);
    auto squared = [](const cv::Point2d& a, const cv::Point2d& b) { return (a - b).dot(a - b); };
    while (!polygon.empty() && polygon.size() < static_cast<std::size_t>(outline_points)) {
        // Index of the edge's end point; 0 stands for the closing edge from the last point.
        std::size_t best = 0;
        double longest = squared(polygon.back(), polygon.front());
        for (std::size_t i = 1; i < polygon.size(); ++i) {
            const double d = squared(polygon[i - 1], polygon[i]);
            if (d > longest) longest = d, best = i;
        }
        if (best == 0)
            polygon.push_back((polygon.back() + polygon.front()) * 0.5);
        else
            polygon.insert(polygon.begin() + static_cast<std::ptrdiff_t>(best),
                           (polygon[best - 1] + polygon[best]) * 0.5);
    }
    // One row per vertex: column 0 is x and column 1 is y, in picture pixels.
    image_points out(static_cast<Eigen::Index>(polygon.size()), 2);
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        out(static_cast<Eigen::Index>(k), 0) = polygon[k].x;
        out(static_cast<Eigen::Index>(k), 1) = polygon[k].y;
    }
    return out;
}

void normalise_rows(world_points& m) { m.rowwise().normalize(); }

void widen_outline(world_points& p) {
    const Eigen::Index n = p.rows();
    world_points t(n, 3);
    // The difference of the two neighbours, wrapping round at both ends, stands for the tangent at
    // vertex i; vertex 0 uses rows n - 1 and 1.
    for (Eigen::Index i = 0; i < n; ++i) t.row(i) = p.row((i + n - 1) % n) - p.row((i + 1) % n);
    normalise_rows(t);
    world_points normals = cross_columns(p, t);
    normalise_rows(normals);
    // The shift is taken on unit directions, so 0.0625 is relative to their length, and the sum is
    // brought back to unit length.
    p += 0.0625 * normals;
    normalise_rows(p);
}

void quantise_2p24(world_points& m) {
    for (Eigen::Index k = 0; k < m.size(); ++k) {
        // Components of unit directions lie in [-1, 1], so v stays within plus or minus 2^24 and
        // fits in int32. For example, 0.6 gives 10066329.6, and adding 0.5 then truncating gives
        // 10066330; -0.6 gives -10066330.
        const double v = m.data()[k] * 16777216.0;
        m.data()[k] = static_cast<double>(static_cast<int32_t>(m.data()[k] > 0 ? v + 0.5 : v - 0.5));
    }
}

namespace {

bool all_finite(const world_points& m) { return m.allFinite(); }

// 128 records of x, y, z as little-endian signed 32-bit integers.
std::vector<unsigned char> outline_bytes(const world_points& q) {
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(q.rows()) * 12);
    for (Eigen::Index i = 0; i < q.rows(); ++i)
        for (int k = 0; k < 3; ++k) {
            // The values are already whole numbers after quantisation. Shifting the unsigned form
            // byte by byte writes little-endian whatever the host's byte order.
            const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(q(i, k)));
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
        }
    return bytes;
}

// The 128 widened, quantised directions of one camera's outline, or a failure code with its line.
[[nodiscard]] result_code camera_outline(cal& calibration, std::size_t i, const std::string& mask_name,
                                         world_points& out) {
    cv::Mat gray;
    if (const result_code rc =
            load_gray_frame(gray, mask_name.c_str(), 0, calibration.cam_width(i), calibration.cam_height(i));
        failed(rc))
        return rc;
    // The empty check comes first, because a mask with no pixel set has no boundary and so no
    // hull.
    cv::Mat binary = binarise_mask(gray);
    if (cv::countNonZero(binary) == 0) {
        std::cout << "Mask has no pixel above 0: " << mask_name << std::endl;
        return result_code::bad_contents;
    }
    const std::vector<cv::Point2d> hull = drop_repeated_points(outline_hull(binary));
    // Fewer than three distinct corners is a point or a segment, not an outline.
    if (hull.size() < 3) {
        std::cout << "Mask outline has fewer than three corners: " << mask_name << std::endl;
        return result_code::bad_contents;
    }
    const image_points vertices = resample_polygon_128(hull);
    Eigen::MatrixXd world;
    if (const result_code rc = from_model_code(calibration.image_to_world(world, vertices, i)); failed(rc)) return rc;
    out = world;
    // The directions are made unit length before widening, because the widening step is sized for
    // unit vectors.
    normalise_rows(out);
    widen_outline(out);
    // A direction that is not a number would reach an integer conversion.
    if (out.rows() != outline_points || !all_finite(out)) {
        std::cout << "Outline directions of camera " << i << " are not finite" << std::endl;
        return result_code::bad_contents;
    }
    quantise_2p24(out);
    return result_code::ok;
}

}  // namespace

// Camera i reads mask_prefix_i.png and writes output_prefix_i.bin. Each file is committed before
// the next camera starts, so a failure stops at its camera with the earlier cameras' files already
// written.
result_code poly_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix,
                                  float scale, bool tarvel_format) {
    std::unique_ptr<cal> calibration;
    const result_code opened = from_model_code(create_cal(calibration, calibration_path, tarvel_format, scale));
    if (failed(opened)) return opened;
    for (std::size_t i = 0; i < calibration->size(); ++i) {
        world_points directions;
        const std::string mask_name = std::string(mask_prefix) + "_" + std::to_string(i) + ".png";
        if (const result_code rc = camera_outline(*calibration, i, mask_name, directions); failed(rc)) return rc;
        const std::string name = std::string(output_prefix) + "_" + std::to_string(i) + ".bin";
        os::replacing_file file(os::to_native_path(name));
        if (!file.open()) {
            std::cout << "Error opening output file: " << name << std::endl;
            return result_code::output_not_opened;
        }
        const std::vector<unsigned char> bytes = outline_bytes(directions);
        if (!file.write(bytes.data(), bytes.size()) || !file.commit()) {
            std::cout << "Error writing output file: " << name << std::endl;
            return result_code::output_not_opened;
        }
    }
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
