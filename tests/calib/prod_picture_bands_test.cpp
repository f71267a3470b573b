// The corner detector works through a picture in bands of rows and the feature check computes gradients
// in small patches; both must give exactly what maps of the whole picture give, on a rendered fixture
// picture and on a checker whose corners reach the picture's borders.
#include "checker_features.h"
#include "checker_patch.h"
#include "corner_candidates.h"
#include "fixture_scene.h"
#include "whole_picture_detection.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

namespace {

struct named_picture {
    const char* name;
    cv::Mat picture;
};

const std::vector<named_picture>& pictures() {
    static const std::vector<named_picture> made = [] {
        fixture_scene::fixture_options o;
        o.width = 640;
        o.height = 360;
        o.square_deg = 15.0;  // squares of about 55 pixels, as at full size
        const auto rig = fixture_scene::design_rig(o.width, o.height);
        // 206 x 151 pixels: the last two pixels of the picture take their angle by the library's short-block
        // path, which a patch must reproduce.
        return std::vector<named_picture>{
            {"fixture", fixture_scene::render_fixture(rig[1], o)},
            {"checker", checker_patch::render(206, 151, 23.0, 0.37, Eigen::Vector2d(201.6, 146.3)).picture}};
    }();
    return made;
}

void expect_same_points(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].x, b[k].x) << what << " candidate " << k;
        EXPECT_EQ(a[k].y, b[k].y) << what << " candidate " << k;
    }
}

}  // namespace

TEST(PictureStagesInBands, CandidatesEqualThoseOfTheWholePicture) {
    for (const auto& p : pictures()) {
        const auto expected = whole_picture::corner_candidates(p.picture);
        ASSERT_GT(expected.size(), 20u) << p.name;
        // The default bands, bands smaller than every reach of the filters (on the smaller picture), and
        // uneven ones.
        corner_detector_state state;
        share_local_mean_kernel(state);
        const bool small = p.picture.total() < 100000;
        for (int band : small ? std::vector<int>{0, 1, 4, 16, 57} : std::vector<int>{0, 4, 57}) {
            state.band_rows = band;
            expect_same_points(detect_corner_candidates(p.picture, state), expected,
                               std::string(p.name) + " in bands of " + std::to_string(band));
        }
        // The single-radius response over a whole picture.
        cv::Mat blurred, f;
        cv::GaussianBlur(p.picture, blurred, cv::Size(5, 5), 1.0, 1.0);
        blurred.convertTo(f, CV_32F);
        for (int r : corner_ring_radii)
            EXPECT_EQ(cv::countNonZero(corner_response(f, r, state.scales[0]) != whole_picture::ring_response(f, r)), 0)
                << p.name << " radius " << r;
    }
}

TEST(PictureStagesInBands, FeaturesEqualThoseOfWholePictureGradients) {
    for (const auto& p : pictures()) {
        corner_detector_state state;
        share_local_mean_kernel(state);
        auto candidates = detect_corner_candidates(p.picture, state);
        // Candidates whose windows are cut by the borders, in every corner of the picture.
        const double w = p.picture.cols, h = p.picture.rows;
        for (const cv::Point2d c :
             {cv::Point2d(0.2, 0.4), cv::Point2d(3.5, h - 2.5), cv::Point2d(w - 0.5, 6.7), cv::Point2d(w - 1, h - 1),
              cv::Point2d(w - 4.5, h - 3.2), cv::Point2d(w - 0.5, h - 2.2), cv::Point2d(-20, 40)})
            candidates.push_back(c);
        const auto expected = whole_picture::features(p.picture, candidates);
        const auto found = detect_features(p.picture, candidates);
        ASSERT_GT(expected.size(), 20u) << p.name;
        ASSERT_EQ(found.size(), expected.size()) << p.name;
        for (std::size_t k = 0; k < found.size(); ++k) {
            const auto &a = found[k], &b = expected[k];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.dir0_x == b.dir0_x && a.dir0_y == b.dir0_y &&
                        a.dir1_x == b.dir1_x && a.dir1_y == b.dir1_y)
                << p.name << " feature " << k << " at " << a.x << ", " << a.y;
        }
    }
}

// The fixture renderer's shortcut (one shade for a pixel well inside a square or the cap) must leave every
// picture as shading every sample gives it: each sensor of a turned unit, off centre, with the fixture's
// pattern turned and uneven light.
TEST(FixtureScene, ShortcutGivesThePicturesOfShadingEverySample) {
    fixture_scene::fixture_options o;
    o.width = 640;
    o.height = 360;
    o.square_deg = 15.0;
    o.gradient = 0.3;
    o.vignetting = 0.2;
    o.centre_mm = Eigen::Vector3d(4.0, -2.0, 1.5);
    o.pattern_frame = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
    fixture_scene::fixture_options every = o;
    every.shade_every_sample = true;
    const auto unit = fixture_scene::make_unit(fixture_scene::design_rig(o.width, o.height), 4.5, 4.0, 11, 0.4);
    for (std::size_t k = 0; k < unit.models.size(); ++k) {
        const cv::Mat quick = fixture_scene::render_fixture(unit.models[k], o);
        const cv::Mat full = fixture_scene::render_fixture(unit.models[k], every);
        EXPECT_EQ(cv::countNonZero(quick != full), 0) << "sensor " << k;
    }
}
