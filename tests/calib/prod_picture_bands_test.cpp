// The corner detector works through a picture in bands of rows and the feature check computes gradients
// in small patches; both must give exactly what maps of the whole picture give, on a rendered fixture
// picture and on a checker whose corners reach the picture's borders. And the features lie on the fixture's
// true corners, a defocused lens's too, without a pull toward the picture's centre inside the lens's rated field.
#include "camera_model.h"
#include "checker_features.h"
#include "checker_patch.h"
#include "corner_candidates.h"
#include "fixture_scene.h"
#include "prod_calibration.h"
#include "whole_picture_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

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

// Features against the corners rendered through the unit's own model, by their angle off the lens axis: inside the
// lens's rated 95 degree they are unbiased along the ray from the picture's centre, sharp or defocused 2 px (the
// unit's offset is placed from the parallax of a few hundredths of a pixel, so a pull of that size would move it by
// millimetres). Beyond the rated field, in the picture's corners, defocus pulls them inward by some hundredths.
TEST(PictureStagesInBands, FeaturesLieOnTheTrueCornersInsideTheRatedField) {
    for (const double blur : {0.6, 2.0}) {
        fixture_scene::fixture_options o;
        o.width = 640;
        o.height = 360;
        o.square_deg = 15.0;
        o.blur_sigma = blur;
        o.noise_sigma = 0.0;
        const auto unit = fixture_scene::make_unit(fixture_scene::design_rig(o.width, o.height), 4.5, 4.0, 11);
        const Eigen::Matrix3Xd corners = fixture_scene::fixture_corner_points(o);
        double along = 0.0, squares = 0.0;
        int count = 0;
        for (qvs::camera_model model : unit.models) {
            const cv::Mat picture = fixture_scene::render_fixture(model, o);
            corner_detector_state state;
            share_local_mean_kernel(state);
            const Eigen::Matrix2Xd found =
                feature_positions(detect_features(picture, detect_corner_candidates(picture, state)));
            const Eigen::Matrix2Xd truth = fixture_scene::project(model, corners);
            const Eigen::Vector3d lens = qvs::unit_from_angles(model[qvs::O_th], model[qvs::O_ph]),
                                  centre = qvs::model_centre(model);
            const Eigen::Vector2d middle = fixture_scene::project(model, centre + 1000.0 * lens);
            for (Eigen::Index f = 0; f < found.cols(); ++f)
                for (Eigen::Index t = 0; t < truth.cols(); ++t) {
                    if ((truth.col(t) - found.col(f)).norm() > 1.5) continue;
                    if ((corners.col(t) - centre).normalized().dot(lens) < std::cos(95.0 * qvs::pi / 180.0)) break;
                    const Eigen::Vector2d e = found.col(f) - truth.col(t);
                    along += e.dot((truth.col(t) - middle).normalized());
                    squares += e.squaredNorm();
                    ++count;
                    break;
                }
        }
        std::cout << "defocus " << blur << ": " << count << " features inside the rated field, " << along / count
                  << " px outward on average, " << std::sqrt(squares / count) << " px root mean square\n";
        ASSERT_GT(count, 200) << blur;
        EXPECT_LT(std::abs(along / count), 0.01) << blur;
        EXPECT_LT(std::sqrt(squares / count), 0.15) << blur;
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
