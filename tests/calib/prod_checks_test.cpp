// The production checks as a factory meets them: good units under a factory's pictures (noise, JPEG, a
// defocused lens under uneven light) are not refused, and the errors the checks state are the scatter their
// estimates really have; a fixture radius given 1.5 or 2 % off is measured as a radius, not taken for an offset;
// and the calibration written is the refinement's, checks or none.
#include "prod_fixture.h"
#include "prod_job_sets.h"

#include "job_file.h"
#include "pipelines.h"
#include "prod_calibration.h"
#include "result_codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

using namespace qvs::calib;

namespace {

using prod_fixture::sets_for;

result_code run(const prod_fixture::folder& fx, float radius_given, prod_qa_measures& qa) {
    testing::internal::CaptureStdout();
    const result_code rc = cal_prod(fx.output_path.c_str(), fx.design_path.c_str(), sets_for(fx.paths()), radius_given,
                                    5.0, 20.0, 0.1, qa);
    testing::internal::GetCapturedStdout();
    return rc;
}

// Small pictures: the estimates scatter by some millimetres, enough to show an error stated too small.
constexpr int width = 640, height = 360;

}  // namespace

// Twelve centred units, four looks on three patterns each (turned about the fixture's pole, noised anew): none
// is refused, and the estimates scatter about the truth as their stated errors say. Over the runs, the squared
// offset in units of its error averages near 3 (three axes) and the radius's near 1 when the errors are true; an
// error that assumes every corner errs on its own is several times too small under JPEG, defocus and uneven
// light, and fails the bounds.
TEST(ProdCalibrationChecks, GoodUnitsAreNotRefusedAndTheirErrorsAreTrue) {
    struct look_row {
        const char* name;
        double noise, blur, gradient;
        int jpeg;
    } looks[] = {
        {"noise 3, JPEG 85", 3.0, 0.6, 0.0, 85},
        {"noise 5, JPEG 75", 5.0, 0.6, 0.0, 75},
        {"defocus 2, gradient", 1.5, 2.0, 0.4, 0},
        {"noise 4, JPEG 80", 4.0, 0.6, 0.0, 80},
    };
    double offset_chi2 = 0.0, radius_chi2 = 0.0;
    int runs = 0;
    for (unsigned seed = 0; seed < 3; ++seed)
        for (const look_row& l : looks) {
            prod_fixture::picture_look look;
            look.noise_sigma = l.noise;
            look.blur_sigma = l.blur;
            look.gradient = l.gradient;
            look.jpeg_quality = l.jpeg;
            look.pattern_turn_deg = 1.7 * seed;
            look.seed = seed;
            prod_fixture::folder fx(width, height, 0.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.0,
                                    look);
            prod_qa_measures qa;
            const result_code rc = run(fx, 1.5f, qa);
            const double distance = unit_offset_distance(qa), error = qa.unit_offset_standard_error;
            const double radius_off = qa.estimated_radius - 1500.0;
            std::cout << l.name << ", seed " << seed << ": offset " << distance << " mm (error " << error
                      << "), radius " << radius_off << " mm (error " << qa.radius_standard_error << "), result "
                      << static_cast<int>(rc) << "\n";
            EXPECT_EQ(rc, result_code::ok) << l.name << ", seed " << seed;
            // At this size the offset is placed too loosely to be judged; were it judged, it would not be refused.
            EXPECT_LE(unit_offset_judged_distance(qa) - error, 3.0) << l.name << ", seed " << seed;
            ASSERT_TRUE(std::isfinite(distance) && error > 0.0) << l.name;
            ASSERT_TRUE(qa.radius_standard_error > 0.0) << l.name;
            offset_chi2 += distance * distance / (error * error);
            radius_chi2 += radius_off * radius_off / (qa.radius_standard_error * qa.radius_standard_error);
            ++runs;
        }
    offset_chi2 /= runs;
    radius_chi2 /= runs;
    std::cout << "mean squared offset over its error " << offset_chi2 << ", radius " << radius_chi2 << "\n";
    EXPECT_LT(offset_chi2, 6.0);
    EXPECT_LT(radius_chi2, 2.5);
}

// Full-size pictures, where the offset is judged: a centred unit whose pattern falls where the corners beyond the
// lenses' rated field err alike (turned 11.9 degrees about the pole) was refused as 5.3 mm off centre while its
// error counted only the residuals' scatter, which does not show such an error (1.5 mm along the offset). It is not
// refused, and the offset lies within three of its stated errors of the truth along each axis.
TEST(ProdCalibrationChecks, FullSizeUnitWhoseFarCornersErrAlikeIsNotRefused) {
    prod_fixture::picture_look look;
    look.noise_sigma = 3.0;
    look.jpeg_quality = 85;
    look.seed = 7;
    look.pattern_turn_deg = 11.9;
    prod_fixture::folder fx(1920, 1080, 0.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.0, look);
    prod_qa_measures qa;
    const result_code rc = run(fx, 1.5f, qa);
    const auto& o = qa.estimated_unit_offset;
    std::cout << "offset " << o[0] << " " << o[1] << " " << o[2] << " mm (error " << qa.unit_offset_standard_error
              << " along it), result " << static_cast<int>(rc) << "\n";
    EXPECT_EQ(rc, result_code::ok);
    EXPECT_TRUE(unit_offset_judged(qa, fit_bounds{}));
    for (std::size_t a = 0; a < 3; ++a)
        EXPECT_LE(std::abs(o[a]), 3.0 * std::sqrt(qa.unit_offset_covariance[4 * a])) << "axis " << a;
}

// The fixture's radius given 1.5 and 2 % too large: the unit sits centred, and the pictures say the radius is
// off, not the unit. (2 % is the tolerance: the measured -1.96 % lies inside it, so that unit passes or is refused
// for its radius; it is never sent to be moved.)
TEST(ProdCalibrationChecks, RadiusOffWithinTheToleranceIsNotTakenForAnOffset) {
    prod_fixture::picture_look look;
    look.noise_sigma = 3.0;
    look.jpeg_quality = 85;
    prod_fixture::folder fx(width, height, 0.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.0, look);
    for (const float given : {1.5225f, 1.53f}) {
        prod_qa_measures qa;
        const result_code rc = run(fx, given, qa);
        std::cout << given << " m given: radius measured " << qa.estimated_radius << " mm, unit offset "
                  << unit_offset_distance(qa) << " mm (error " << qa.unit_offset_standard_error << "), result "
                  << static_cast<int>(rc) << "\n";
        EXPECT_TRUE(rc == result_code::ok || rc == result_code::fixture_radius_mismatch) << given;
        EXPECT_NEAR(qa.estimated_radius, 1500.0, 3.0 * qa.radius_standard_error) << given;
        EXPECT_LT(qa.radius_standard_error, 10.0) << given;  // the 23 to 30 mm of the error are told apart
    }
}

// The checks judge, they do not move the calibration: the text a good unit's job writes is, byte for byte, the one
// the same job writes without them.
TEST(ProdCalibrationChecks, TheCalibrationWrittenIsTheRefinements) {
    prod_fixture::folder fx(width, height);
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> written;
    for (prod_checks checks : {prod_checks::run, prod_checks::skip}) {
        prod_qa_measures qa;
        testing::internal::CaptureStdout();
        const result_code rc = cal_prod(fx.output_path.c_str(), fx.design_path.c_str(), sets_for(fx.paths()), 1.5f, 5.0,
                                        20.0, 0.1, qa, {}, checks);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, result_code::ok);
        written.push_back(bytes(fx.output_path));
        std::filesystem::remove(fx.output_path);
    }
    EXPECT_FALSE(written[0].empty());
    EXPECT_EQ(written[0], written[1]);
}
