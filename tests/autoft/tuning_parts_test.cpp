// Pieces of the tuning driver: the input check, overlap matching and offsets to angles.
#include "auto_fine_tuning.h"
#include "scene_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace qvs;

namespace {

// Builds a configuration that the check accepts: four cameras with orders 0 to 3 and rotation 3,
// scale 0.25 inside [0.1, 1.0], a camera count of 4 inside [1, 8], JPG pictures and the QVSP table
// type. Each case below changes only one or two fields of it.
znQVS_AUTO_FT_CONFIG good_config() {
    znQVS_AUTO_FT_CONFIG c{};
    for (uint32_t i = 0; i < 4; ++i) c.stCamStatus[i] = {i, 3};
    c.u32MaxMatchOffset = 20;
    c.dScaleRatio = 0.25;
    c.stQvsStitchConfig.u32Camera = 4;
    c.enImageFormat = QVS_IMAGE_FORMAT_JPG;
    c.stLutInput.enType = QVS_TYPE_QVSP;
    return c;
}

}  // namespace

TEST(AutoFtCheck, TableOfConfigurations) {
    struct {
        const char* name;
        void (*change)(znQVS_AUTO_FT_CONFIG&);
        const char* message;
    } cases[] = {
        {"accepted", [](znQVS_AUTO_FT_CONFIG&) {}, ""},
        {"type and format both bad: only the type is reported",
         [](znQVS_AUTO_FT_CONFIG& c) {
             // Both fields are wrong, but the expected text holds only the type line. The check
             // therefore looks at the type before the format and returns at the first fault.
             c.stLutInput.enType = QVS_TYPE_PTGUI;
             c.enImageFormat = znQVS_IMAGE_FORMAT(5);
         },
         "Auto fine tuning only support QVSP_TYPE_QVSP. stLutInput.enType should be QVS_TYPE_QVSP.\n"},
        {"negative format", [](znQVS_AUTO_FT_CONFIG& c) { c.enImageFormat = znQVS_IMAGE_FORMAT(-1); },
         "stAutoFTConfig.enImageFormat should be QVS_IMAGE_FORMAT_BMP, QVS_IMAGE_FORMAT_JPG, or "
         "QVS_IMAGE_FORMAT_PNG.\n"},
        {"scale 0.1", [](znQVS_AUTO_FT_CONFIG& c) { c.dScaleRatio = 0.1; }, ""},
        {"scale 1.0", [](znQVS_AUTO_FT_CONFIG& c) { c.dScaleRatio = 1.0; }, ""},
        {"scale 0.099", [](znQVS_AUTO_FT_CONFIG& c) { c.dScaleRatio = 0.099; },
         "dScaleRatio range is [0.1,1.0], which dScaleRatio is: 0.099\n"},
        {"scale 1.001", [](znQVS_AUTO_FT_CONFIG& c) { c.dScaleRatio = 1.001; },
         "dScaleRatio range is [0.1,1.0], which dScaleRatio is: 1.001\n"},
        {"scale NaN", [](znQVS_AUTO_FT_CONFIG& c) { c.dScaleRatio = std::numeric_limits<double>::quiet_NaN(); },
         "dScaleRatio range is [0.1,1.0], which dScaleRatio is: nan\n"},
        {"no camera", [](znQVS_AUTO_FT_CONFIG& c) { c.stQvsStitchConfig.u32Camera = 0; },
         "stAutoFTConfig.stQvsStitchConfig.u32Camera should be in [1,8], which got:0\n"},
        {"nine cameras", [](znQVS_AUTO_FT_CONFIG& c) { c.stQvsStitchConfig.u32Camera = 9; },
         "stAutoFTConfig.stQvsStitchConfig.u32Camera should be in [1,8], which got:9\n"},
        {"order 4 at position 2", [](znQVS_AUTO_FT_CONFIG& c) { c.stCamStatus[2].u32CamOrder = 4; },
         "stAutoFTConfig.stCamStatus[2].u32CamOrdershould be in [0,3]\n"},
        {"order reported before rotation",
         [](znQVS_AUTO_FT_CONFIG& c) {
             // Camera 1's rotation and camera 3's order are both out of range, yet only the order
             // is printed. Every camera's order is therefore checked before any rotation.
             c.stCamStatus[1].enRotate = 4;
             c.stCamStatus[3].u32CamOrder = 7;
         },
         "stAutoFTConfig.stCamStatus[3].u32CamOrdershould be in [0,3]\n"},
        {"rotation 4", [](znQVS_AUTO_FT_CONFIG& c) { c.stCamStatus[1].enRotate = 4; },
         "stAutoFTConfig.stCamStatus[1].enRotate should be in [0,3]\n"},
        {"negative rotation", [](znQVS_AUTO_FT_CONFIG& c) { c.stCamStatus[0].enRotate = -1; },
         "stAutoFTConfig.stCamStatus[0].enRotate should be in [0,3]\n"},
        {"duplicate orders",
         [](znQVS_AUTO_FT_CONFIG& c) {
             // Two cameras share order 1 and the expected text is empty. Only the range of each
             // order is checked, not whether orders repeat.
             c.stCamStatus[0].u32CamOrder = 1;
             c.stCamStatus[1].u32CamOrder = 1;
         },
         ""},
    };
    // Each case starts from a fresh good configuration, so one case's change never reaches the
    // next.
    for (const auto& k : cases) {
        znQVS_AUTO_FT_CONFIG c = good_config();
        k.change(c);
        // The check reports its reason on standard output, so that output is captured and compared
        // in full.
        testing::internal::CaptureStdout();
        const tuning_code r = check_auto_ft_config(c);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message) << k.name;
        // A non-empty message means the result must be rejected_config, and an empty one means ok.
        EXPECT_EQ(r, *k.message ? tuning_code::rejected_config : tuning_code::ok) << k.name;
    }
}

// The angles come out in hundredths of a degree, truncated toward zero. X = -2 * 36000 / 2040 =
// -35.29 and Y = -1 * 16000 / 904 = -17.69. Rotation 3 gives yaw = Y, truncated to -17, and pitch
// = -X, truncated to 35.
TEST(OffsetsToAngles, WorkedExampleAndRotations) {
    // W' 2040, H' 904, 360 x 160 degrees, pair offsets dx 2, dy -1: X = -0.3529, Y = -0.1769.
    int32_t yaw = 0, pitch = 0;
    offsets_to_angles(-2.0, -1.0, 36000, 16000, 2040, 904, 3, yaw, pitch);
    EXPECT_EQ(yaw, -17);
    EXPECT_EQ(pitch, 35);
    // Each quarter turn rotates the pair (X, Y): 0 gives (X, Y), 1 gives (-Y, X), 2 gives (-X, -Y)
    // and 3 gives (Y, -X), with X = -35 and Y = -17.
    const struct { int rotate, yaw, pitch; } cases[] = {{0, -35, -17}, {1, 17, -35}, {2, 35, 17}, {3, -17, 35}};
    for (const auto& k : cases) {
        offsets_to_angles(-2.0, -1.0, 36000, 16000, 2040, 904, k.rotate, yaw, pitch);
        EXPECT_EQ(yaw, k.yaw) << k.rotate;
        EXPECT_EQ(pitch, k.pitch) << k.rotate;
    }
}

// The rig's sensors sit 90 degrees apart, so their overlaps lie 45 degrees off each axis and
// show a tilt as cos 45 of it: the gain between neighbours is sqrt 2.
TEST(OverlapTilt, AxesFoundInTheTablesGiveTheGain) {
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(qvs_scene::panorama_setup{});
    const double pi = 3.141592653589793;
    // Both table accuracies must give the same directions and gains.
    for (int accuracy : {0, 1}) {
        std::vector<std::array<double, 3>> axes;
        for (const qvs_scene::fisheye_sensor& s : rig) {
            std::vector<uint64_t> table(1024 * 512);
            qvs_scene::make_cube_table(s, 5.0, accuracy, table.data());
            std::array<double, 3> d{};
            // The direction of the picture's centre is recovered from the generated table alone.
            // It is then compared with the sensor's known axis s.a.
            ASSERT_TRUE(
                picture_centre_direction(table.data(), accuracy, uint32_t(s.width), uint32_t(s.height), d.data()));
            const double c = d[0] * s.a[0] + d[1] * s.a[1] + d[2] * s.a[2];
            // std::min clamps a dot product that rounds just above 1, which would otherwise make
            // acos return NaN. The recovered axis must lie within 0.01 degree of the true one.
            EXPECT_LT(std::acos(std::min(c, 1.0)) * 180 / pi, 0.01) << "accuracy " << accuracy;
            axes.push_back(d);
        }
        // Neighbours in rig order sit 90 degrees apart, so each neighbouring pair must give sqrt
        // 2.
        for (size_t i = 0; i + 1 < axes.size(); ++i)
            EXPECT_NEAR(overlap_tilt_gain(axes[i].data(), axes[i + 1].data()), std::sqrt(2.0), 1e-3);
        // Two identical axes give a gain of exactly 1.
        EXPECT_DOUBLE_EQ(overlap_tilt_gain(axes[1].data(), axes[1].data()), 1.0);
        // Back to back: the overlap shows almost none of a tilt; the gain stops at 2.
        EXPECT_DOUBLE_EQ(overlap_tilt_gain(axes[0].data(), axes[2].data()), 2.0);
    }
    // A table holding nothing but zeros gives no direction, and the function reports that as
    // false.
    std::vector<uint64_t> blank(1024 * 512, 0);
    double d[3];
    EXPECT_FALSE(picture_centre_direction(blank.data(), 0, 3840, 2160, d));
}

namespace {

// Keypoints at given canvas-relative positions with one-hot descriptors, so that distances
// are chosen exactly by the test.
struct side {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    void add(float x, float y, const std::vector<float>& descriptor) {
        // Keypoint size is fixed at 4. Only the position and the descriptor matter to the matcher.
        keypoints.emplace_back(x, y, 4.0f);
        // Every descriptor is 64 floats wide. Unset entries are zero, so the L2 distance between
        // two rows is set exactly by the entries a test fills in.
        cv::Mat row(1, 64, CV_32F, cv::Scalar(0));
        for (size_t i = 0; i < descriptor.size(); ++i) row.at<float>(0, int(i)) = descriptor[i];
        descriptors.push_back(row);
    }
};

// A descriptor with value at index i and zeros elsewhere. Two of them with different indices and
// value 10 are sqrt 200, about 14.1, apart, while equal ones are 0 apart.
std::vector<float> one_hot(int i, float value = 1.0f) {
    std::vector<float> d(64, 0.0f);
    d[size_t(i)] = value;
    return d;
}

}  // namespace

TEST(MatchOverlap, KeepsDistinctiveNearbyMatchesAndAveragesThem) {
    // A at canvas x 100, B at x 90: a point at A-local (x, y) and B-local (x + 7, y) are 3 apart.
    side a, b;
    // Canvas x of A's point i is 100 + 10i, and of B's is 90 + 10i + 7, so every pair differs by
    // exactly 3 in x and 0 in y.
    for (int i = 0; i < 5; ++i) {
        a.add(10.0f * i, 20.0f + i, one_hot(i, 10));
        b.add(10.0f * i + 7, 20.0f + i, one_hot(i, 10));
    }
    std::vector<cv::DMatch> kept;
    // dx and dy start at 9, so the test proves match_overlap overwrites them.
    double dx = 9, dy = 9;
    ASSERT_EQ(match_overlap({100, 0, 50, 100}, a.descriptors, a.keypoints, {90, 0, 50, 100}, b.descriptors, b.keypoints,
                            kept, 5.0, &dx, &dy),
              0);
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_DOUBLE_EQ(dx, 3.0);
    EXPECT_DOUBLE_EQ(dy, 0.0);
}

// Every case places B's point i at offset to the left of A's. Both rectangles sit at the origin,
// so each pair's canvas dx equals offset.
TEST(MatchOverlap, ToleranceRatioAndCountLimits) {
    // Descriptor distances: a query one-hot of 10 at index i against a train point with value
    // v at index i has distance |10 - v| and every other train point distance sqrt(100 + v^2).
    struct {
        const char* name;
        float offset;  // B position minus A position, x
        double tolerance;
        int count;  // number of keypoints each side
        int result;
        const char* message;
    } cases[] = {
        {"offset at the tolerance is kept", 5.0f, 5.0, 4, 0, ""},
        {"a hair beyond is not", 5.0f, 4.999, 4, -1, "points matches less than 2\n"},
        {"three keypoints are too few", 0.0f, 5.0, 3, -1, "feature points less than 4\n"},
    };
    for (const auto& k : cases) {
        side a, b;
        for (int i = 0; i < k.count; ++i) {
            a.add(10.0f * i, 5, one_hot(i, 10));
            b.add(10.0f * i - k.offset, 5, one_hot(i, 10));
        }
        std::vector<cv::DMatch> kept;
        double dx = 9, dy = 9;
        testing::internal::CaptureStdout();
        const int r = match_overlap({0, 0, 50, 50}, a.descriptors, a.keypoints, {0, 0, 50, 50}, b.descriptors,
                                    b.keypoints, kept, k.tolerance, &dx, &dy);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message) << k.name;
        EXPECT_EQ(r, k.result) << k.name;
        if (r == 0) {
            EXPECT_DOUBLE_EQ(dx, k.offset) << k.name;
        } else {
            // On failure both offsets are reset to 0, not left at the starting 9.
            EXPECT_EQ(dx, 0.0) << k.name;
            EXPECT_EQ(dy, 0.0) << k.name;
        }
    }
}

// The ratio test is strict: a match is kept only when 0.6 * second distance > nearest distance.
// With 10 as the second distance, 6 is refused (6 > 6 is false) and 5.9 is kept.
TEST(MatchOverlap, RatioTestAtExactlyPointSix) {
    // Query 0 is (10, 0...). Train 0 at distance 6 and train 1 at distance 10 from it: ratio
    // exactly 0.6 is refused; at 5.9 it is kept. Three clean matches keep the result valid.
    for (const float nearest : {6.0f, 5.9f}) {
        side a, b;
        a.add(0, 0, one_hot(0, 10));
        b.add(0, 0, [&] {
            auto d = one_hot(0, 10);
            d[1] = nearest;  // distance = nearest
            return d;
        }());
        b.add(0, 0, [] {
            auto d = one_hot(0, 10);
            d[2] = 10;  // distance 10
            return d;
        }());
        // Three exact matches with value 50 are far from every other point. They keep the match
        // count valid whatever happens to query 0.
        for (int i = 3; i < 6; ++i) {
            a.add(float(i), 0, one_hot(i, 50));
            b.add(float(i), 0, one_hot(i, 50));
        }
        std::vector<cv::DMatch> kept;
        double dx, dy;
        ASSERT_EQ(match_overlap({0, 0, 9, 9}, a.descriptors, a.keypoints, {0, 0, 9, 9}, b.descriptors, b.keypoints,
                                kept, 5.0, &dx, &dy),
                  0);
        // The three clean matches are always kept, and query 0 adds a fourth only when its nearest
        // distance is 5.9.
        EXPECT_EQ(kept.size(), nearest == 6.0f ? 3u : 4u) << nearest;
    }
}

TEST(MatchOverlap, SameResultAsMatchingEveryDescriptor) {
    // Random scenes where part of B repeats A's descriptors near A's positions: the result
    // must equal the plain evaluation that matches every descriptor of A.
    cv::RNG rng(7);
    for (int round = 0; round < 5; ++round) {
        side a, b;
        // Each round places the two strips at random canvas x positions.
        const strip_rect ra{rng.uniform(0, 300), 0, 400, 300}, rb{rng.uniform(0, 300), 0, 400, 300};
        for (int i = 0; i < 300; ++i) {
            std::vector<float> d(64);
            for (float& v : d) v = float(rng.uniform(0.0, 1.0));
            const float x = float(rng.uniform(0.0, 400.0)), y = float(rng.uniform(0.0, 300.0));
            a.add(x, y, d);
            // Even points reappear in B at the same canvas place, with descriptor noise and up to
            // 8 pixels of jitter. Some of them fall outside the tolerance of 5, so the position
            // test is exercised. Odd points are unrelated noise.
            if (i % 2 == 0) {
                for (float& v : d) v += float(rng.gaussian(0.02));
                b.add(x + float(ra.x - rb.x) + float(rng.uniform(-8.0, 8.0)), y + float(rng.uniform(-8.0, 8.0)), d);
            } else {
                for (float& v : d) v = float(rng.uniform(0.0, 1.0));
                b.add(float(rng.uniform(0.0, 400.0)), float(rng.uniform(0.0, 300.0)), d);
            }
        }
        const double tolerance = 5.0;
        std::vector<cv::DMatch> kept;
        double dx = 0, dy = 0;
        const int r =
            match_overlap(ra, a.descriptors, a.keypoints, rb, b.descriptors, b.keypoints, kept, tolerance, &dx, &dy);

        std::vector<std::vector<cv::DMatch>> knn;
        // The reference matches every descriptor of A by brute force, with the two nearest
        // neighbours under L2.
        cv::BFMatcher(cv::NORM_L2, false).knnMatch(a.descriptors, b.descriptors, knn, 2);
        std::vector<cv::DMatch> want;
        double sx = 0, sy = 0;
        for (const auto& pair : knn) {
            const cv::KeyPoint& ka = a.keypoints[size_t(pair[0].queryIdx)];
            const cv::KeyPoint& kb = b.keypoints[size_t(pair[0].trainIdx)];
            const double ddx = double(float(ra.x) + ka.pt.x) - double(float(rb.x) + kb.pt.x);
            const double ddy = double(float(ra.y) + ka.pt.y) - double(float(rb.y) + kb.pt.y);
            // Same rules as match_overlap: a strict 0.6 ratio and an inclusive tolerance on both
            // axes.
            if (0.6 * double(pair[1].distance) > double(pair[0].distance) && std::fabs(ddx) <= tolerance &&
                std::fabs(ddy) <= tolerance) {
                sx += ddx;
                sy += ddy;
                want.push_back(pair[0]);
            }
        }
        // More than 20 matches make the comparison meaningful rather than a trivial agreement on
        // almost nothing.
        ASSERT_GT(want.size(), 20u);
        ASSERT_EQ(r, 0);
        // Kept matches must come in A's query order, with the same train index and distance.
        ASSERT_EQ(kept.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(kept[i].queryIdx, want[i].queryIdx);
            EXPECT_EQ(kept[i].trainIdx, want[i].trainIdx);
            EXPECT_EQ(kept[i].distance, want[i].distance);
        }
        // Exact equality of the mean offsets holds only when the offsets are summed the same way
        // and in the same order.
        EXPECT_EQ(dx, sx / double(want.size()));
        EXPECT_EQ(dy, sy / double(want.size()));
    }
}
