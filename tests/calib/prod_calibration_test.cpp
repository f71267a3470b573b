// Production calibration end to end on rendered fixture pictures: the unit's sensor rotations and
// picture centres found again, the quality text, the debug pictures, and the failures that must write
// nothing.
#include "fixture_distance.h"
#include "prod_fixture.h"
#include "prod_job_sets.h"
#include "synthetic_rig.h"

#include "job_file.h"
#include "pipelines.h"
#include "prod_calibration.h"
#include "rigid_alignment.h"
#include "qvs_calib.h"
#include "tarvel_cal_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

// Runs in a folder of its own, so ./tmp is the test's.
struct working_folder {
    fs::path previous = fs::current_path();
    explicit working_folder(const fs::path& p) { fs::current_path(p); }
    ~working_folder() { fs::current_path(previous); }
};

std::vector<qvs::camera_model> read_models(const std::string& path) {
    qvs::tarvel_cal_file f(1000.0f);
    EXPECT_EQ(f.load(path.c_str()), qvs::model_code::ok);
    return f.models;
}

// RMS pixel distance between the truth sensor and the model over fixture points the sensor sees, and the
// largest one. The points are turned by `frame` before the model sees them.
double reprojection_rms(const qvs::camera_model& truth, const qvs::camera_model& model,
                        const fixture_scene::fixture_options& o, const Eigen::Matrix3d& frame,
                        double* largest = nullptr) {
    const prod_fixture::reprojection_distance d = prod_fixture::fixture_reprojection(truth, model, o, frame);
    EXPECT_GT(d.points, 500);
    if (largest) *largest = std::max(*largest, d.largest);
    return d.rms;
}

using prod_fixture::sets_for;

}  // namespace

TEST(ProdCalibration, FindsTheUnitAgainWithAnyWorkerCount) {
    prod_fixture::folder fx(1920, 1080);
    fs::create_directories(fx.root / "tmp");
    working_folder wd(fx.root);
    auto prod = prod_fixture::library_cal_prod();
    ASSERT_NE(prod, nullptr);
    const auto paths = fx.paths();
    znQVS_CAL_PROD_RESULT result{};
    ASSERT_EQ(prod(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result), 0);
    EXPECT_GT(result.matched_point_count, 200);
    EXPECT_LT(result.mean_reprojection_error, 0.5);
    const auto found = read_models(fx.output_path);
    ASSERT_EQ(found.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k) {
        const double e = synthetic::relative_rotation_error_deg(fx.unit.models, found, 0, k);
        std::cout << "sensor " << k << " rotation against sensor 0 off by " << e << " degree\n";
        EXPECT_LT(e, 0.05) << "sensor " << k;
    }
    // Matched points tie the sensors to each other, never to the fixture's pattern: the rig as a whole may
    // turn freely (within the priors), so the written rig is compared once turned onto the truth.
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t k = 0; k < 4; ++k)
        sum += synthetic::camera_frame(found[k]) * synthetic::camera_frame(fx.unit.models[k]).transpose();
    const Eigen::Matrix3d frame = nearest_rotation(sum);
    EXPECT_LT(Eigen::AngleAxisd(frame).angle() * 180.0 / qvs::pi, 0.5);
    for (std::size_t k = 0; k < 4; ++k) {
        const double rms = reprojection_rms(fx.unit.models[k], found[k], fx.options, frame);
        std::cout << "sensor " << k << " reprojects fixture points " << rms << " px RMS from the truth\n";
        EXPECT_LT(rms, 0.5) << "sensor " << k;
    }
    // The design itself is off by the unit's rotations: the check above is not met by doing nothing.
    EXPECT_GT(reprojection_rms(fx.unit.models[1], fx.design[1], fx.options, Eigen::Matrix3d::Identity()), 5.0);
    EXPECT_TRUE(fs::exists("tmp/Prod_QA_Measures.txt"));
    {
        // The report ends in the measured radius and the verdict.
        std::ifstream in("tmp/Prod_QA_Measures.txt");
        const std::string qa((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = qa.find("Fixture Radius Estimate    : ");
        ASSERT_NE(at, std::string::npos) << qa;
        // Full-size pictures place the radius to a fifth of a per cent.
        EXPECT_NEAR(std::stod(qa.substr(at + 29)), 1.5, 0.003);
        EXPECT_NE(qa.find(" (given 1.5, tolerance 2 %)\nVerdict                    : within bounds (bounds 0.5 px "
                          "average, 3 px maximum, per camera and in all)\n"),
                  std::string::npos)
            << qa;
        // Before them the unit's place, judged on full-size pictures.
        const std::size_t offset = qa.find("Unit Offset Estimate       : ");
        ASSERT_NE(offset, std::string::npos) << qa;
        EXPECT_NE(qa.find(" mm, tolerance 3 mm)\nFixture Radius Estimate    : ", offset), std::string::npos) << qa;
    }
    for (const char* name : {"tmp/0.ori_point_0.jpg", "tmp/1.black_quads_3.jpg", "tmp/1.white_quads_2.jpg",
                             "tmp/2.naive_matches_01_1.jpg", "tmp/3.matches_23_3.jpg"})
        EXPECT_TRUE(fs::exists(name)) << name;

    // One worker through the engine itself: the same unit within tolerance; without ./tmp no picture appears.
    fs::remove_all("tmp");
    set_prod_processor_count(1);
    prod_qa_measures qa;
    const std::string single = (fx.root / "single.cal").string();
    testing::internal::CaptureStdout();
    const result_code rc = cal_prod(single.c_str(), fx.design_path.c_str(), sets_for(paths), 1.5f, 5.0, 20.0, 0.1, qa);
    testing::internal::GetCapturedStdout();
    set_prod_processor_count(0);
    ASSERT_EQ(rc, result_code::ok);
    EXPECT_FALSE(fs::exists("tmp"));
    const auto one = read_models(single);
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_LT(synthetic::relative_rotation_error_deg(found, one, 0, k), 0.02) << "sensor " << k;
    EXPECT_EQ(qa.pair_matched_count.size(), qa.pair_mean_reprojection_error.size());
    EXPECT_EQ(qa.camera_mean_feature_delta.size(), 4u);
}

// The same pictures give the same calibration, report and console lines, byte for byte, on every run and
// whatever the worker count: the job is run three times in one process, each time with other workers.
TEST(ProdCalibration, SamePicturesGiveTheSameBytes) {
    prod_fixture::folder fx(640, 360);
    fs::create_directories(fx.root / "tmp");
    working_folder wd(fx.root);
    const auto paths = fx.paths();
    const auto bytes = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> runs;
    for (unsigned processors : {1u, 3u, 9u}) {  // one, two and eight workers
        fs::remove(fx.output_path);
        fs::remove("tmp/Prod_QA_Measures.txt");
        set_prod_processor_count(processors);
        prod_qa_measures qa;
        testing::internal::CaptureStdout();
        const result_code rc =
            run_cal_prod_job(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), qa);
        const std::string printed = testing::internal::GetCapturedStdout();
        set_prod_processor_count(0);
        ASSERT_EQ(rc, result_code::ok) << printed;
        runs.push_back(printed + bytes(fx.output_path.c_str()) + bytes("tmp/Prod_QA_Measures.txt"));
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

using prod_fixture::rig_distance;

// The pose search only starts the refinement: eight searches that share no draw give one calibration, and it
// lies as close to the truth as the pictures allow. Priors that followed where each search ended put these
// 0.006 degree and 0.024 px apart, all of them 0.08 degree from the truth. When the search's workers drew from
// rand(), sixteen draws lay 0.077-0.084 degree and 0.136-0.159 px from the truth: the bounds lie below all of
// them, so no draw of that code would pass.
TEST(ProdCalibration, CalibrationDoesNotHangOnThePoseSearchsDraws) {
    prod_fixture::folder fx(960, 540);
    working_folder wd(fx.root);
    const auto paths = fx.paths();
    std::vector<std::vector<qvs::camera_model>> written;
    for (std::uint32_t k = 0; k < 8; ++k) {
        set_prod_pose_seed_offset(k * pose_trial_count);
        const std::string out = (fx.root / ("draws_" + std::to_string(k) + ".cal")).string();
        prod_qa_measures qa;
        testing::internal::CaptureStdout();
        const result_code rc = cal_prod(out.c_str(), fx.design_path.c_str(), sets_for(paths), 1.5f, 5.0, 20.0, 0.1, qa,
                                        {}, prod_checks::skip);
        const std::string printed = testing::internal::GetCapturedStdout();
        set_prod_pose_seed_offset(0);
        ASSERT_EQ(rc, result_code::ok) << printed;
        written.push_back(read_models(out));
        ASSERT_EQ(written.back().size(), 4u);
        const auto truth = rig_distance(fx.unit.models, written.back(), fx.options);
        std::cout << "draws " << k << ": " << truth.first << " degree, " << truth.second << " px from the truth\n";
        EXPECT_LT(truth.first, 0.05) << "draws " << k;
        EXPECT_LT(truth.second, 0.12) << "draws " << k;
    }
    double degrees = 0.0, pixels = 0.0;
    for (const auto& a : written)
        for (const auto& b : written) {
            const auto d = rig_distance(a, b, fx.options);
            degrees = std::max(degrees, d.first);
            pixels = std::max(pixels, d.second);
        }
    std::cout << "eight searches' calibrations " << degrees << " degree and " << pixels << " px apart at most\n";
    EXPECT_LT(degrees, 0.002);
    EXPECT_LT(pixels, 0.01);
}

// The unit's reference sensor has its lens axis tilted 0.4 degree from its pointing axis, and the unit
// is calibrated on its side: sensor 0 looks straight down, sensor 2 straight up, both on poles of their
// angles. The reference's lens axis starts on the pole, where its azimuth has no derivative, and the
// refinement walks that azimuth far out of its range; the calibration text as written, read back, must
// hold the solved directions.
TEST(ProdCalibration, TiltedReferenceLensIsWrittenAsSolved) {
    const Eigen::Matrix3d on_its_side = Eigen::AngleAxisd(qvs::pi / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    prod_fixture::folder fx(1920, 1080, 0.4, on_its_side);
    working_folder wd(fx.root);
    // One pose-search worker, as on a two-processor machine: the same run wherever the test runs.
    set_prod_processor_count(1);
    prod_qa_measures qa;
    testing::internal::CaptureStdout();
    const result_code rc =
        cal_prod(fx.output_path.c_str(), fx.design_path.c_str(), sets_for(fx.paths()), 1.5f, 5.0, 20.0, 0.1, qa);
    const std::string printed = testing::internal::GetCapturedStdout();
    set_prod_processor_count(0);
    ASSERT_EQ(rc, result_code::ok) << printed;
    const auto found = read_models(fx.output_path);
    ASSERT_EQ(found.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t next = (k + 1) % 4;
        const double e = synthetic::relative_rotation_error_deg(fx.unit.models, found, k, next);
        std::cout << "rotation between sensors " << k << " and " << next << " off by " << e << " degree\n";
        EXPECT_LT(e, 0.05) << "sensors " << k << ", " << next;
    }
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t k = 0; k < 4; ++k)
        sum += synthetic::camera_frame(found[k]) * synthetic::camera_frame(fx.unit.models[k]).transpose();
    const Eigen::Matrix3d frame = nearest_rotation(sum);
    for (std::size_t k = 0; k < 4; ++k) {
        double largest = 0.0;
        const double rms = reprojection_rms(fx.unit.models[k], found[k], fx.options, frame, &largest);
        std::cout << "sensor " << k << ": " << rms << " px RMS, " << largest << " px max from the truth\n";
        EXPECT_LT(rms, 0.3) << "sensor " << k;
    }
    for (qvs::camera_model m : found)
        for (auto [th, ph] : {std::pair{qvs::A_th, qvs::A_ph}, std::pair{qvs::O_th, qvs::O_ph}}) {
            EXPECT_TRUE(m[th] >= 0.0 && m[th] <= qvs::pi) << m[th];
            EXPECT_TRUE(m[ph] > -qvs::pi && m[ph] <= qvs::pi) << m[ph];
        }
    const std::size_t at = printed.find("Bundle adjustment: ");
    ASSERT_NE(at, std::string::npos) << printed;
    std::cout << printed.substr(at, printed.find('\n', at) - at + 1);
}

// Pictures handed to the wrong sensors. The checker repeats every quarter turn and the sensors look alike,
// so the exchanged pictures fit as well as the real ones (0.04 px average): only the sensors' places in the
// unit, seen through the overlaps' parallax, tell them apart. Exchanged pictures are named with the sensors
// (the calibration as given stays written, and the report says why it is not to be trusted); the pictures
// as taken are not refused.
TEST(ProdCalibration, ExchangedPicturesAreNamed) {
    prod_fixture::folder fx(960, 540);
    fs::create_directories(fx.root / "tmp");
    working_folder wd(fx.root);
    auto prod = prod_fixture::library_cal_prod();
    ASSERT_NE(prod, nullptr);
    const struct {
        int a, b;  // sensors whose pictures are exchanged, or -1
        int code;
        std::string line;
    } cases[] = {
        {-1, -1, 0, ""},
        {1, 3, 20, "Pictures exchanged: pictures of sensors 1 and 3 appear exchanged (the overlaps put the sensors "},
        {1, 2, 20, "Pictures exchanged: pictures of sensors 1 and 2 appear exchanged (the overlaps put the sensors "},
    };
    for (const auto& c : cases) {
        auto paths = fx.paths();
        if (c.a >= 0) std::swap(paths[c.a], paths[c.b]);
        fs::remove(fx.output_path);
        znQVS_CAL_PROD_RESULT result{};
        testing::internal::CaptureStdout();
        const int rc = prod(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.code) << c.a << "," << c.b << ": " << out;
        EXPECT_TRUE(fs::exists(fx.output_path));
        EXPECT_LT(result.mean_reprojection_error, 0.5) << "the fit alone does not give the exchange away";
        std::ifstream in("tmp/Prod_QA_Measures.txt");
        const std::string qa((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.code == 0) {
            EXPECT_EQ(out.find("Pictures exchanged"), std::string::npos) << out;
            EXPECT_NE(qa.find("Verdict                    : within bounds"), std::string::npos) << qa;
            continue;
        }
        const std::size_t at = out.find(c.line);
        ASSERT_NE(at, std::string::npos) << out;
        std::cout << out.substr(at, out.find('\n', at) - at + 1);
        EXPECT_NE(qa.find("Verdict                    : " + c.line.substr(20)), std::string::npos) << qa;
    }
}

// A unit mounted 5 mm off the fixture's centre, in each of the six directions, and 8 and 20 mm off: the parallax of the
// overlaps places it, the calibration is written as ever, and the result says the unit is off centre, with the estimate
// and the tolerance in the quality text and in the caller's record. The offset's standard error is the data's
// own scatter with what the corners beyond the lenses' rated field may err alike, 1.0 to 2.5 mm along an offset at
// this size (most toward sensors 1 and 3), and a unit is refused only beyond the tolerance by more than that (the
// distance judged less what the errors across it add): 5 mm is refused where the pattern places it well beyond 5 mm
// or the error is small, and otherwise only required to be placed the right way (toward sensor 1, 4.8 mm with an
// error of 2.4 mm; toward sensor 3, 4.2 mm; toward sensor 2, 4.9 mm; the high unit). At 3840 x 2160 the units toward
// sensors 1 and 3 are refused too (calib_prod_check_sweep). A centred unit whose sensors sit turned a few degrees from
// the design is not refused: the search turns each sensor about the fixture's centre, which carries its centre a
// millimetre or more off the design's place, and the offset is placed against the design's places.
TEST(ProdCalibration, UnitOffCentreIsMeasuredAndRefused) {
    enum class expect { refused, placed, accepted };
    struct {
        const char* name;
        Eigen::Vector3d fixture_centre;  // from the unit's origin: the unit sits the other way
        double max_turn_deg;             // 0: the fixture's usual unit
        expect verdict;
    } cases[] = {
        {"5 mm toward sensor 2", {5.0, 0.0, 0.0}, 0.0, expect::placed},
        {"5 mm toward sensor 0", {-5.0, 0.0, 0.0}, 0.0, expect::refused},
        {"5 mm toward sensor 3", {0.0, 5.0, 0.0}, 0.0, expect::placed},
        {"5 mm toward sensor 1", {0.0, -5.0, 0.0}, 0.0, expect::placed},
        {"5 mm low", {0.0, 0.0, 5.0}, 0.0, expect::refused},
        {"5 mm high", {0.0, 0.0, -5.0}, 0.0, expect::placed},
        {"8 mm across", {5.66, 5.66, 0.0}, 0.0, expect::refused},
        {"20 mm toward sensor 2", {20.0, 0.0, 0.0}, 0.0, expect::refused},
        {"centred, sensors turned up to 4 degrees", {0.0, 0.0, 0.0}, 4.0, expect::accepted},
    };
    auto prod = prod_fixture::library_cal_prod_with_fixture();
    ASSERT_NE(prod, nullptr);
    for (const auto& c : cases) {
        prod_fixture::folder fx(1920, 1080, 0.0, Eigen::Matrix3d::Identity(), c.fixture_centre, c.max_turn_deg);
        fs::create_directories(fx.root / "tmp");
        working_folder wd(fx.root);
        const auto paths = fx.paths();
        znQVS_CAL_PROD_RESULT result{};
        znQVS_CAL_PROD_FIXTURE fixture{};
        testing::internal::CaptureStdout();
        const int rc = prod(4, fx.design_path.c_str(), fx.output_path.c_str(), 1.5f, paths.data(), &result, &fixture);
        const std::string out = testing::internal::GetCapturedStdout();
        const Eigen::Vector3d found(fixture.unit_offset[0], fixture.unit_offset[1], fixture.unit_offset[2]);
        std::cout << c.name << ": placed at " << found.transpose() << " mm (standard error "
                  << fixture.unit_offset_standard_error << " mm), result " << rc << "\n";
        if (c.verdict == expect::refused) {
            EXPECT_EQ(rc, 22) << c.name << ": " << out;  // unit off centre
            EXPECT_NE(out.find("Unit off centre: the pictures put the unit "), std::string::npos)
                << c.name << ": " << out;
        } else if (c.verdict == expect::accepted) {
            EXPECT_EQ(rc, 0) << c.name << ": " << out;
        } else {
            EXPECT_TRUE(rc == 0 || rc == 22) << c.name << ": " << out;
        }
        EXPECT_TRUE(fs::exists(fx.output_path)) << c.name;
        EXPECT_GT(result.matched_point_count, 200) << c.name;

        const Eigen::Vector3d truth = -c.fixture_centre;
        if (c.verdict == expect::refused) {
            // Placed the right way and about as far.
            EXPECT_GT(found.dot(truth.normalized()), 0.8 * truth.norm()) << c.name;
            EXPECT_LT(found.dot(truth.normalized()), truth.norm() + 5.0) << c.name;
        } else if (c.verdict == expect::placed) {
            EXPECT_GT(found.dot(truth.normalized()), 0.0) << c.name;
            EXPECT_LT(found.dot(truth.normalized()), 10.0) << c.name;
        }
        EXPECT_NEAR(fixture.unit_offset_distance, found.norm(), 1e-9) << c.name;
        EXPECT_EQ(fixture.unit_offset_tolerance, 3.0) << c.name;
        EXPECT_EQ(fixture.unit_offset_judged, 1.0) << c.name;
        EXPECT_NEAR(fixture.radius, 1.5, 0.003) << c.name;  // the radius is still the one given

        std::ifstream in("tmp/Prod_QA_Measures.txt");
        const std::string qa((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ostringstream line;
        line << "Unit Offset Estimate       : " << found.x() << " " << found.y() << " " << found.z() << " mm, "
             << found.norm() << " mm from the centre (standard error " << fixture.unit_offset_standard_error
             << " mm, tolerance 3 mm)\nFixture Radius Estimate    : ";
        EXPECT_NE(qa.find(line.str()), std::string::npos) << c.name << ": " << qa;
    }
}
