// Production calibration inputs that must fail with their own code and line and write no calibration text,
// and one small fixture that must not.
#include "prod_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fs = std::filesystem;

TEST(ProdCalibrationFailures, EachWithItsCodeAndLineAndNoText) {
    prod_fixture::folder fx(640, 360);
    auto prod = prod_fixture::library_cal_prod();
    ASSERT_NE(prod, nullptr);
    const std::string blank = (fx.root / "blank.png").string();
    cv::imwrite(blank, cv::Mat(360, 640, CV_8U, cv::Scalar(0)));
    const std::string narrow = (fx.root / "narrow.png").string();
    cv::imwrite(narrow, cv::Mat(360, 639, CV_8U, cv::Scalar(90)));
    fixture_scene::fixture_options cap = fx.options;
    cap.cap_latitude_deg = -1.0;  // every direction lies in the grey cap
    const std::string grey = (fx.root / "cap.png").string();
    cv::imwrite(grey, fixture_scene::render_fixture(fx.unit.models[2], cap));
    const std::string missing_design = (fx.root / "none.cal").string();

    struct failure {
        const char* name;
        unsigned count;
        int replace;  // picture index replaced, or -1
        std::string picture;
        std::string design;
        int code;
        std::string line;
    } cases[] = {
        {"blank picture", 4, 1, blank, fx.design_path, -1, "No checker corner found in the picture of camera 1\n"},
        {"grey cap only", 4, 2, grey, fx.design_path, -1, "No checker corner found in the picture of camera 2\n"},
        {"wrong size", 4, 3, narrow, fx.design_path, 2, "Bad or no Image Data for file " + narrow},
        {"fewer pictures", 3, -1, "", fx.design_path, 6,
         "Picture count 3 does not match the calibration's camera count 4\n"},
        {"no design", 4, -1, "", missing_design, 2, "Loading Calibration data failed"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> paths = fx.paths();
        if (c.replace >= 0) paths[c.replace] = c.picture.c_str();
        znQVS_CAL_PROD_RESULT result{};
        testing::internal::CaptureStdout();
        const int rc = prod(c.count, c.design.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.code) << c.name;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.name << ": " << out;
        EXPECT_FALSE(fs::exists(fx.output_path)) << c.name;
        EXPECT_EQ(result.matched_point_count, 0.0) << c.name;
    }
}

// The whole job on a small fixture, so the sanitizer run goes through every step once; the accuracy
// itself is held by the full-size end-to-end test.
TEST(ProdCalibrationSmallFixture, RunsThroughEveryStep) {
    prod_fixture::folder fx(640, 360);
    auto prod = prod_fixture::library_cal_prod();
    ASSERT_NE(prod, nullptr);
    const auto paths = fx.paths();
    znQVS_CAL_PROD_RESULT result{};
    ASSERT_EQ(prod(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result), 0);
    EXPECT_TRUE(fs::exists(fx.output_path));
    EXPECT_GT(result.matched_point_count, 20.0);
    EXPECT_LT(result.mean_reprojection_error, 1.0);
}

// The fixture's radius given 5 % off either way: the parallax between the sensors' overlaps places the real
// one (1.5 m), the calibration is written as before, and the result says the radius does not match.
TEST(ProdCalibrationSmallFixture, RadiusGivenWrongIsMeasuredAndRefused) {
    prod_fixture::folder fx(640, 360);
    auto prod = prod_fixture::library_cal_prod();
    ASSERT_NE(prod, nullptr);
    const auto paths = fx.paths();
    for (const float given : {1.425f, 1.575f}) {
        fs::remove(fx.output_path);
        znQVS_CAL_PROD_RESULT result{};
        testing::internal::CaptureStdout();
        const int rc = prod(4, fx.design_path.c_str(), fx.output_path.c_str(), given, paths.data(), &result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 21) << given << ": " << out;  // fixture radius mismatch
        const std::size_t at = out.find("Fixture radius mismatch: the pictures put the fixture's radius at ");
        ASSERT_NE(at, std::string::npos) << out;
        const double measured = std::stod(out.substr(at + 66));
        std::cout << given << " m given: measured " << measured << " m\n";
        EXPECT_NEAR(measured, 1.5, 0.015) << given;
        EXPECT_TRUE(fs::exists(fx.output_path)) << given;
        EXPECT_GT(result.matched_point_count, 20.0);
    }
}

// What the calibration measured of the fixture reaches the caller beside the usual result. Small pictures place the
// unit too loosely to judge its offset: it is reported with its standard error and left unjudged, and the calibration
// succeeds.
TEST(ProdCalibrationSmallFixture, FixtureMeasuresReachTheCaller) {
    prod_fixture::folder fx(640, 360);
    auto with_fixture = prod_fixture::library_cal_prod_with_fixture();
    ASSERT_NE(with_fixture, nullptr);
    const auto paths = fx.paths();
    znQVS_CAL_PROD_RESULT result{};
    znQVS_CAL_PROD_FIXTURE fixture{};
    ASSERT_EQ(with_fixture(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result, &fixture),
              0);
    EXPECT_GT(result.matched_point_count, 20.0);
    EXPECT_NEAR(fixture.radius, 1.5, 0.015);
    EXPECT_EQ(fixture.radius_given, 1.5);
    EXPECT_EQ(fixture.radius_tolerance_percent, 2.0);
    EXPECT_EQ(fixture.unit_offset_tolerance, 3.0);
    EXPECT_EQ(fixture.unit_offset_judged, 0.0);
    EXPECT_GT(fixture.unit_offset_standard_error, 1.5);
    EXPECT_TRUE(std::isfinite(fixture.unit_offset_distance));

    // A refusal that ran to its end fills the record too; one that did not leaves it as it was.
    znQVS_CAL_PROD_FIXTURE refused{};
    EXPECT_EQ(with_fixture(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.575f, paths.data(), &result, &refused),
              21);
    EXPECT_EQ(refused.radius_given, 1.575f);
    EXPECT_NEAR(refused.radius, 1.5, 0.015);
    znQVS_CAL_PROD_FIXTURE untouched{};
    untouched.radius = 7.0;
    const std::string missing = (fx.root / "none.cal").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(with_fixture(4, missing.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result, &untouched), 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(untouched.radius, 7.0);
}
