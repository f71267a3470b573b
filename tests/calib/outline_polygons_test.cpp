// Outline polygons: a rectangle mask seen through a pinhole camera decoded against directions
// worked out here, the hull's start, order and collinear rule, the halving of large outlines, the
// subdivision order, the quantiser's rounding, and the failures with their lines and codes.
#include "lut_test_rig.h"
#include "outline_polygons.h"
#include "output_fixture.h"
#include "pipelines.h"
#include "result_codes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace output_files;
using namespace qvs::calib;

constexpr int picture_width = 720, picture_height = 540;
constexpr double f = 300, cx = 359.5, cy = 269.5;

std::vector<Eigen::Vector3i> read_outline(const std::string& path) {
    const std::string bytes = read_all(path);
    std::vector<Eigen::Vector3i> v(bytes.size() / 12);
    for (std::size_t k = 0; k < v.size(); ++k)
        for (int c = 0; c < 3; ++c) {
            uint32_t u = 0;
            for (int b = 0; b < 4; ++b)
                u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[12 * k + 4 * c + b])) << (8 * b);
            v[k][c] = static_cast<int32_t>(u);
        }
    return v;
}

std::string one_camera_text() {
    lut_test::pinhole cam;
    cam.f = f, cam.cx = cx, cam.cy = cy;
    return lut_test::pinhole_text({cam}, picture_width, picture_height);
}

result_code run_poly(const temp_folder& dir, const std::string& out, std::string& printed) {
    testing::internal::CaptureStdout();
    const result_code rc =
        poly_from_calibration((dir / "cam.cal").c_str(), (dir / "mask").c_str(), (dir / out).c_str(), 2.0f, true);
    printed = testing::internal::GetCapturedStdout();
    return rc;
}

}  // namespace

TEST(OutlinePolygons, RectangleMaskDecodesToItsCornersAndMidpointsThroughTheModel) {
    temp_folder dir;
    write_all(dir / "cam.cal", one_camera_text());
    // Mask pixels in columns 100..299 and rows 50..149: the outer edge of the two-pixel boundary
    // is the rectangle from (99, 49) to (300, 150).
    cv::Mat mask(picture_height, picture_width, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(100, 50, 200, 100)).setTo(cv::Scalar(1));
    ASSERT_TRUE(cv::imwrite(dir / "mask_0.png", mask));
    std::string printed;
    ASSERT_EQ(run_poly(dir, "poly", printed), result_code::ok) << printed;
    EXPECT_EQ(printed, "");
    ASSERT_EQ(std::filesystem::file_size(dir / "poly_0.bin"), 1536u);
    const std::vector<Eigen::Vector3i> got = read_outline(dir / "poly_0.bin");

    // Each side ends up in 32 equal pieces: walk the rectangle from the hull's first point (smallest
    // x, then largest y) the way the file goes, and see it through the pinhole at the rig's origin:
    // pixel (x, y) looks along (1, (x - cx) / f, (y - cy) / f).
    const Eigen::Vector2d corners[4] = {{99, 150}, {99, 49}, {300, 49}, {300, 150}};
    std::vector<Eigen::Vector2d> walk;
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 32; ++k)
            walk.push_back(corners[side] + (corners[(side + 1) % 4] - corners[side]) * k / 32.0);
    const int n = 128;
    std::vector<Eigen::Vector3d> p(n);
    for (int k = 0; k < n; ++k) p[k] = Eigen::Vector3d(1, (walk[k].x() - cx) / f, (walk[k].y() - cy) / f).normalized();
    auto quantised = [](const Eigen::Vector3d& v) {
        Eigen::Vector3d q;
        for (int c = 0; c < 3; ++c)
            q[c] = v[c] > 0 ? std::floor(v[c] * 16777216 + 0.5) : std::ceil(v[c] * 16777216 - 0.5);
        return q;
    };
    // Centre of the rectangle's view: every vertex moves away from it when widened.
    const Eigen::Vector3d centre = Eigen::Vector3d(1, (199.5 - cx) / f, (99.5 - cy) / f).normalized();
    for (int k = 0; k < n; ++k) {
        const Eigen::Vector3d t = (p[(k + n - 1) % n] - p[(k + 1) % n]).normalized();
        const Eigen::Vector3d normal = p[k].cross(t).normalized();
        const Eigen::Vector3d widened = quantised((p[k] + 0.0625 * normal).normalized());
        EXPECT_LE((widened - got[k].cast<double>()).cwiseAbs().maxCoeff(), 4.0) << k;
        EXPECT_LT(got[k].cast<double>().normalized().dot(centre), p[k].dot(centre)) << k;
    }
}

TEST(OutlinePolygons, HullStartOrderAndCollinearPoints) {
    // A square with points on its sides and inside: only the corners remain, starting at the
    // smallest x with the largest y.
    std::vector<cv::Point> pts = {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}, {2, 2}, {1, 3}};
    const std::vector<cv::Point2d> hull = convex_hull(pts);
    ASSERT_EQ(hull.size(), 4u);
    EXPECT_EQ(hull[0], cv::Point2d(0, 4));
    EXPECT_EQ(hull[1], cv::Point2d(0, 0));
    EXPECT_EQ(hull[2], cv::Point2d(4, 0));
    EXPECT_EQ(hull[3], cv::Point2d(4, 4));
    // Points on a line leave their two ends.
    EXPECT_EQ(convex_hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).size(), 2u);
    EXPECT_EQ(convex_hull({{5, 5}}).size(), 1u);
}

TEST(OutlinePolygons, BoundaryIsTwoPixelsWideAndTouchesThePictureEdge) {
    cv::Mat binary = cv::Mat::zeros(5, 6, CV_8U);
    binary(cv::Rect(0, 1, 3, 3)).setTo(1);  // touches the left edge
    const cv::Mat boundary = mask_boundary(binary);
    const uint8_t expected[5][6] = {
        {1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}, {1, 0, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(boundary.at<uint8_t>(y, x), expected[y][x]) << x << "," << y;
    const std::vector<cv::Point> points = boundary_points(boundary);
    ASSERT_EQ(points.size(), 19u);
    EXPECT_EQ(points[0], cv::Point(0, 0));
    EXPECT_EQ(points[4], cv::Point(0, 1));
}

TEST(OutlinePolygons, LargeCircleIsHalvedUntilItsHullFits) {
    cv::Mat gray(1200, 1400, CV_8UC1, cv::Scalar(0));
    cv::circle(gray, cv::Point(700, 600), 550, cv::Scalar(255), cv::FILLED);
    cv::Mat binary = binarise_mask(gray);
    ASSERT_GT(convex_hull(boundary_points(mask_boundary(binary))).size(), 128u);
    const std::vector<cv::Point2d> hull = outline_hull(binary);
    ASSERT_LE(hull.size(), 128u);
    ASSERT_GE(hull.size(), 16u);
    int factor = 1;  // the mask was replaced by its reduced form: count the halvings
    for (int rows = 1200; rows != binary.rows; rows = (rows + 2) / 2) factor *= 2;
    EXPECT_GE(factor, 2);
    for (const cv::Point2d& p : hull) {
        EXPECT_EQ(std::fmod(p.x, factor), 0.0);
        EXPECT_EQ(std::fmod(p.y, factor), 0.0);
        // Every hull point lies on or just outside the circle (the reduced pixels cover their neighbours).
        const double r = std::hypot(p.x - 700, p.y - 600);
        EXPECT_GT(r, 545);
        EXPECT_LT(r, 550 + 3 * factor);
    }
}

TEST(OutlinePolygons, SubdivisionHalvesTheLongestEdgeClosingEdgeFirst) {
    const qvs::image_points square = resample_polygon_128({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    ASSERT_EQ(square.rows(), 128);
    // All edges equal: the closing edge first (its midpoint goes last), then the first edge.
    std::vector<cv::Point2d> three = drop_repeated_points({{0, 0}, {0, 0}, {4, 0}, {4, 4}, {0, 4}});
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(square(0, 0), 0);
    EXPECT_EQ(square(1, 0), 4.0 / 32);  // the first edge ends in 32 pieces like the others
    EXPECT_EQ(square(127, 0), 0);
    EXPECT_EQ(square(127, 1), 4.0 / 32);
    // A long thin rectangle: every vertex on its sides, and halving the longest edge each time
    // leaves no edge more than twice as long as another.
    const qvs::image_points r = resample_polygon_128({{0, 0}, {8, 0}, {8, 2}, {0, 2}});
    double shortest = 1e9, longest = 0;
    for (int k = 0; k < 128; ++k) {
        EXPECT_TRUE(r(k, 1) == 0 || r(k, 1) == 2 || r(k, 0) == 0 || r(k, 0) == 8) << k;
        const double d = (r.row(k) - r.row((k + 1) % 128)).norm();
        shortest = std::min(shortest, d), longest = std::max(longest, d);
    }
    EXPECT_LE(longest, 2 * shortest);
}

TEST(OutlinePolygons, QuantiserRoundsHalfAwayFromZero) {
    qvs::world_points m(2, 3);
    m << 1.0, -0.5, 0.0, 0.5 / 16777216, -0.5 / 16777216, 0.25 / 16777216;
    quantise_2p24(m);
    EXPECT_EQ(m(0, 0), 16777216);
    EXPECT_EQ(m(0, 1), -8388608);
    EXPECT_EQ(m(0, 2), 0);
    EXPECT_EQ(m(1, 0), 1);
    EXPECT_EQ(m(1, 1), -1);
    EXPECT_EQ(m(1, 2), 0);
}

TEST(OutlinePolygons, FailuresStopBeforeTheCamerasFile) {
    temp_folder dir;
    write_all(dir / "cam.cal", one_camera_text());
    std::string printed;
    ASSERT_TRUE(cv::imwrite(dir / "mask_0.png", cv::Mat(picture_height, picture_width, CV_8UC1, cv::Scalar(0))));
    EXPECT_EQ(run_poly(dir, "poly", printed), result_code::bad_contents);
    EXPECT_EQ(printed, "Mask has no pixel above 0: " + (dir / "mask") + "_0.png\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "poly_0.bin"));

    ASSERT_TRUE(cv::imwrite(dir / "mask_0.png", cv::Mat(picture_height - 1, picture_width, CV_8UC1, cv::Scalar(9))));
    EXPECT_EQ(run_poly(dir, "poly", printed), result_code::wrong_picture_size);
    EXPECT_EQ(printed.rfind("Bad or no Image Data for file ", 0), 0u) << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "poly_0.bin"));

    ASSERT_TRUE(cv::imwrite(dir / "mask_0.png", cv::Mat(picture_height, picture_width, CV_8UC1, cv::Scalar(9))));
    EXPECT_EQ(run_poly(dir, "no_folder/poly", printed), result_code::output_not_opened);
    EXPECT_EQ(printed, "Error opening output file: " + (dir / "no_folder/poly") + "_0.bin\n");

    // A full mask touches every picture edge: its outline is the picture's own border.
    EXPECT_EQ(run_poly(dir, "poly", printed), result_code::ok) << printed;
    EXPECT_EQ(std::filesystem::file_size(dir / "poly_0.bin"), 1536u);
}

TEST(OutlinePolygons, FailedWriteReportsAndKeepsTheOldFile) {
    temp_folder dir;
    write_all(dir / "cam.cal", one_camera_text());
    ASSERT_TRUE(cv::imwrite(dir / "mask_0.png", cv::Mat(picture_height, picture_width, CV_8UC1, cv::Scalar(255))));
    write_all(dir / "poly_0.bin", "good old outline");
    // The export's number for the failed write, as the child's exit status carries it.
    const auto exported = [](result_code rc) { return exported_code(rc, calib_export::poly_from_calibration); };
    EXPECT_EQ(output_limit::run(1000, {"poly", dir / "cam.cal", dir / "mask", dir / "poly", "2", "1"}),
              exported(result_code::output_not_opened));
    EXPECT_EQ(read_all(dir / "poly_0.bin"), "good old outline");
    EXPECT_TRUE(no_partial_files(dir.path()));
    EXPECT_EQ(output_limit::run(1 << 20, {"poly", dir / "cam.cal", dir / "mask", dir / "poly", "2", "1"}),
              exported(result_code::ok));
    EXPECT_EQ(std::filesystem::file_size(dir / "poly_0.bin"), 1536u);
}
