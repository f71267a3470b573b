// Quality reports: histogram bins and scales, dist ratios worked by hand, the distance table, both quality
// texts to the character, and what a write failure leaves behind.
#include "pipelines.h"
#include "quality_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte, so the expected texts are compared without newline translation; a
// file that cannot be opened gives an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder of its own for each test, made current while the test runs (the production text goes to .\tmp).
class ReportFolder : public testing::Test {
protected:
    // Saves the working folder and makes a fresh one, named after the process id and the test,
    // then enters it. The report writers are given relative paths such as "out.cal" and "tmp", so
    // every file they write lands here. remove_all first clears anything left by an earlier run
    // that had the same name.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("qvs_reports_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    // The old folder is restored before the test folder is removed, so the removal never deletes
    // the folder the process is working in.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // old_ is the working folder to return to; dir_ is the per-test folder, also scanned by the
    // desk report test for leftover files.
    fs::path old_, dir_;
};

// Two sets: camera 2 alone (3 views) and the pair 0-1 (5 views).
qa_measures two_set_record() {
    // The totals agree with the two sets: 432 = 162 + 270 matched points, 0.75 is the larger of
    // the set maxima, 0.125 the mean of 0.1 and 0.15, and 300 and 1250.5 are the extremes over all
    // views.
    qa_measures qa;
    qa.max_error = 0.75;
    qa.mean_error = 0.125;
    qa.matched_count = 432;
    qa.min_view_distance = 300.0;
    qa.max_view_distance = 1250.5;
    qa.entry_matched_counts = {162, 270};
    qa.entry_max_errors = {0.5, 0.75};
    qa.entry_mean_errors = {0.1, 0.15};
    qa.entry_min_view_distances = {300.0, 410.0};
    qa.entry_max_view_distances = {450.0, 1250.5};
    // One distance and one flag per view, so set 0 has three rows in the distance table and set 1
    // has five; a camera list of one entry is printed as "Cam 2", two entries as "Pair 01".
    qa.entry_view_distances = {{300.0, 450.0, 399.5}, {410.0, 1250.5, 800.0, 801.0, 999.9}};
    qa.entry_view_flags = {{true, false, true}, {true, true, true, false, true}};
    qa.entry_cameras = {{2}, {0, 1}};
    return qa;
}

}  // namespace

// With range 3000 the fine bins are 200 wide, so there are 15 of them, and coarse width 500 gives
// 6. For example, 499.9 lands in fine 2 and coarse 0, and 500.0 in fine 2 and coarse 1. Distances
// at or past the range clamp to the last bins, and negative, NaN and -inf distances go to bin 0.
TEST(DistanceHistogram, ScalesByLensAndClampsEveryDistanceIntoTheTable) {
    EXPECT_EQ(histogram_scale_for_lens(2).coarse_width, 500);
    EXPECT_EQ(histogram_scale_for_lens(2).range_limit, 3000);
    for (int lens : {0, 1, 7}) {
        EXPECT_EQ(histogram_scale_for_lens(lens).coarse_width, 1000);
        EXPECT_EQ(histogram_scale_for_lens(lens).range_limit, 10000);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct {
        double d;
        int fine, coarse;
    } cases[] = {
        {0.0, 0, 0},    {199.9, 0, 0}, {200.0, 1, 0}, {499.9, 2, 0},  {500.0, 2, 1},  {2999.0, 14, 5}, {3000.0, 14, 5},
        {1e300, 14, 5}, {inf, 14, 5},  {-1.0, 0, 0},  {-250.0, 0, 0}, {-1e300, 0, 0}, {nan, 0, 0},     {-inf, 0, 0},
    };
    for (const auto& c : cases) {
        histogram_list fine, coarse;
        // A single set yields two lists, the set's own and the total after it, so the total must
        // equal the set.
        distance_histogram({{c.d}}, 500, 3000, fine, coarse);
        ASSERT_EQ(fine.size(), 2u);
        ASSERT_EQ(fine[0].size(), 15u);
        ASSERT_EQ(coarse[0].size(), 6u);
        EXPECT_EQ(fine[0][c.fine], 1) << c.d;
        EXPECT_EQ(coarse[0][c.coarse], 1) << c.d;
        EXPECT_EQ(fine[1], fine[0]);
        EXPECT_EQ(coarse[1], coarse[0]);
    }
}

// Set 0's views, 1000 and 1150, both fall in fine bin 5 of 50 and coarse bin 1 of 10. The total
// also holds the -1 in bin 0 of each, so it occupies two bins of each kind over the overall span
// of 150, giving 0.036. Set 1 has no usable view, so its ratio is 0, and that becomes the minimum.
TEST(DistRatios, WorkedByHand) {
    // One set spanning 150 units inside one fine and one coarse bin, D = 10000:
    // (1/50 + 1/10) x 150 x 10000 / 10000 / 1000 = 0.018. A second set without a usable view carries -1.
    qa_measures qa;
    qa.entry_view_distances = {{1000.0, 1150.0}, {-1.0}};
    qa.entry_min_view_distances = {1000.0, -1.0};
    qa.entry_max_view_distances = {1150.0, -1.0};
    qa.min_view_distance = 1000.0;
    qa.max_view_distance = 1150.0;
    histogram_list fine, coarse;
    distance_histogram(qa.entry_view_distances, 1000, 10000, fine, coarse);
    EXPECT_EQ(fine[2][0], 1);  // the -1 counts in bin 0 of the total
    const std::vector<double> r = dist_ratios(fine, coarse, 1000, 10000, qa);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0], 0.018, 1e-15);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_NEAR(r[2], (2.0 / 50 + 2.0 / 10) * 150 / 1000, 1e-15);
    EXPECT_EQ(qa.total_dist_ratio, r[2]);
    EXPECT_EQ(qa.min_dist_ratio, 0.0);

    // With no sets only the total's ratio is returned, and the minimum falls back to it.
    qa_measures empty;
    empty.max_view_distance = 5.0;
    histogram_list f2, c2;
    distance_histogram({}, 1000, 10000, f2, c2);
    const std::vector<double> r2 = dist_ratios(f2, c2, 1000, 10000, empty);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(empty.min_dist_ratio, empty.total_dist_ratio);
}

// Bin traces for range 3000: camera 2's 300, 399.5 and 450 fall in fine bins 1, 1 and 2. The
// pair's 410, 800, 801, 999.9 and 1250.5 fall in bins 2, 4, 4, 4 and 6, which gives the counts
// table below.
TEST(DeskReport, TableAndTextToTheCharacter) {
    qa_measures qa = two_set_record();
    histogram_list fine, coarse;
    distance_histogram(qa.entry_view_distances, 500, 3000, fine, coarse);
    const std::vector<double> ratios = dist_ratios(fine, coarse, 500, 3000, qa);

    // Each set takes four columns: view index, flag and distance with six decimals, then an empty
    // cell. The shorter set is padded with empty cells down to the longer one, and a row of empty
    // cells and a blank line come before the histogram, which gains a Total column.
    std::string expected = "----Cam 2----,,,,----Pair 01----,,,,\n"
                           "0,true,300.000000,,0,true,410.000000,,\n"
                           "1,false,450.000000,,1,true,1250.500000,,\n"
                           "2,true,399.500000,,2,true,800.000000,,\n"
                           ",,,,3,false,801.000000,,\n"
                           ",,,,4,true,999.900000,,\n"
                           ",,,,,,,,\n"
                           "\n"
                           "Distance Histogram\n"
                           "----Cam 2----,,,,----Pair 01----,,,,----Total----,,,,\n";
    const int counts[15][3] = {{0, 0, 0}, {2, 0, 2}, {1, 1, 2}, {0, 0, 0}, {0, 3, 3}, {0, 0, 0}, {0, 1, 1}, {0, 0, 0},
                               {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int j = 0; j < 15; ++j) {
        for (int k = 0; k < 3; ++k)
            expected += ",[" + std::to_string(j * 200) + " - " + std::to_string(j * 200 + 200) + ")," +
                        std::to_string(counts[j][k]) + ",,";
        expected += "\n";
    }
    EXPECT_EQ(distance_table_text(qa, fine), expected);

    // Camera 2: fine bins 1 and 2 of 15, coarse bin 0 of 6, span 150: (2/15 + 1/6) x 150 x 10000 / 3000 / 1000.
    EXPECT_NEAR(ratios[0], (2.0 / 15 + 1.0 / 6) * 150 * 10 / 3000, 1e-15);
    // The ratios are formatted by a default ostream, so the expected text follows whatever digits
    // the report prints. Camera 2's ratio, 0.3 x 150 x 10 / 3000 = 0.15, is the minimum. The pair
    // spans 840.5 over 3 of 15 fine and 3 of 6 coarse bins, which gives about 1.96.
    std::ostringstream r0, r1, total, minimum;
    r0 << ratios[0];
    r1 << ratios[1];
    total << qa.total_dist_ratio;
    minimum << qa.min_dist_ratio;
    EXPECT_EQ(minimum.str(), r0.str());
    // The camera count is the last argument, not a count from the record; the set count is the
    // number of entries.
    const std::string text = "Camera Number : 3\n"
                             "Calibration Sets Number : 2\n"
                             "\n"
                             " ---------Total QA Measures--------- \n"
                             "Average Reprojection Error : 0.125\n"
                             "Maximum Reprojection Error : 0.75\n"
                             "Matched Point Count        : 432\n"
                             "Total Dist Ratio           : " +
                             total.str() +
                             "\n"
                             "Minimum Dist Ratio         : " +
                             minimum.str() +
                             "\n"
                             "\n\n"
                             " ---------Each QA Measures--------- \n"
                             "----Camera 2\n"
                             "    Average Reprojection Error : 0.1\n"
                             "    Maximum Reprojection Error : 0.5\n"
                             "    Matched Point Count        : 162\n"
                             "    Dist Ratio                 : " +
                             r0.str() +
                             "\n"
                             "\n\n"
                             "----Pair 01\n"
                             "    Average Reprojection Error : 0.15\n"
                             "    Maximum Reprojection Error : 0.75\n"
                             "    Matched Point Count        : 270\n"
                             "    Dist Ratio                 : " +
                             r1.str() +
                             "\n"
                             "\n\n";
    EXPECT_EQ(desk_quality_text(qa, ratios, 3), text);
}

// Both outputs are named by appending "_distance.csv" and "_QA_Measures.txt" to the given path.
TEST_F(ReportFolder, DeskReportWritesBothFilesOrKeepsTheOldOnes) {
    qa_measures qa = two_set_record();
    EXPECT_EQ(write_qa_report("out.cal", qa, measure_desk_report(1, qa), 3), result_code::ok);
    EXPECT_GT(qa.total_dist_ratio, 0.0);
    EXPECT_NE(read_text("out.cal_distance.csv").find("----Pair 01----"), std::string::npos);
    EXPECT_NE(read_text("out.cal_QA_Measures.txt").find("Camera Number : 3\n"), std::string::npos);

    // A folder that does not exist: the line, no file, and the ratios still reach the record.
    qa_measures again = two_set_record();
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_qa_report("missing/out.cal", again, measure_desk_report(1, again), 3),
              result_code::output_not_opened);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not open distance file : missing/out.cal_distance.csv\n\n");
    // The ratios reach the record even when the distance file cannot be opened, and no folder is
    // created for the missing path.
    EXPECT_EQ(again.total_dist_ratio, qa.total_dist_ratio);
    EXPECT_FALSE(fs::exists("missing"));

    // A distance table that cannot be replaced (a folder stands in its place) leaves the old quality text.
    const std::string old_text = read_text("out.cal_QA_Measures.txt");
    fs::remove("out.cal_distance.csv");
    fs::create_directories("out.cal_distance.csv");
    // The changed mean error would alter the quality text, so an unchanged file proves it was not
    // rewritten once the distance table failed.
    qa.mean_error = 9.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_qa_report("out.cal", qa, measure_desk_report(1, qa), 3), result_code::output_not_opened);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text("out.cal_QA_Measures.txt"), old_text);
    // No file with ".tmp" in its name may remain after the failed write.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Point radii are printed divided by 1000 (1450 becomes 1.45), feature deltas unchanged, and an
// infinite mean prints as "inf". Pairs and cameras are labelled by their index in the lists.
TEST_F(ReportFolder, ProductionTextToTheCharacterAndOnlyWhereTmpExists) {
    prod_qa_measures qa;
    qa.min_point_radius = 1450.0;
    qa.max_point_radius = 1525.5;
    qa.max_reprojection_error = 1.5;
    qa.mean_reprojection_error = 0.25;
    qa.matched_point_count = 96;
    qa.mean_feature_delta = 0.0125;
    qa.max_feature_delta = 0.5;
    qa.pair_matched_count = {40, 56};
    qa.pair_min_point_radius = {1450.0, 1460.0};
    qa.pair_max_point_radius = {1500.0, 1525.5};
    qa.pair_max_reprojection_error = {1.5, 1.25};
    qa.pair_mean_reprojection_error = {0.2, std::numeric_limits<double>::infinity()};
    qa.camera_mean_feature_delta = {0.01, 0.02};
    qa.camera_max_feature_delta = {0.25, 0.5};
    const std::string text = "Camera Number : 4\n"
                             "Calibration Sets Number : 2\n"
                             "\n"
                             " ---------Total QA Measures--------- \n"
                             "Average Reprojection Error : 0.25\n"
                             "Maximum Reprojection Error : 1.5\n"
                             "Matched Point Count        : 96\n"
                             "Minimum Point Radius       : 1.45\n"
                             "Maximum Point Radius       : 1.5255\n"
                             "Average Feature Delta      : 0.0125\n"
                             "Maximum Feature Delta      : 0.5\n"
                             "\n\n"
                             " ---------Each QA Measures--------- \n"
                             "----Pair 0\n"
                             "    Average Reprojection Error : 0.2\n"
                             "    Maximum Reprojection Error : 1.5\n"
                             "    Matched Point Count        : 40\n"
                             "    Minimum Point Radius       : 1.45\n"
                             "    Maximum Point Radius       : 1.5\n"
                             "\n\n"
                             "----Pair 1\n"
                             "    Average Reprojection Error : inf\n"
                             "    Maximum Reprojection Error : 1.25\n"
                             "    Matched Point Count        : 56\n"
                             "    Minimum Point Radius       : 1.46\n"
                             "    Maximum Point Radius       : 1.5255\n"
                             "\n\n"
                             "----Cam 0\n"
                             "    Average Feature Delta      : 0.01\n"
                             "    Maximum Feature Delta      : 0.25\n"
                             "\n\n"
                             "----Cam 1\n"
                             "    Average Feature Delta      : 0.02\n"
                             "    Maximum Feature Delta      : 0.5\n"
                             "\n\n";
    EXPECT_EQ(production_quality_text(qa, 4), text);

    testing::internal::CaptureStdout();
    // Without a "tmp" folder under the working folder the write fails silently and does not create
    // it. Once the folder exists, the same text is written to tmp/Prod_QA_Measures.txt.
    EXPECT_EQ(write_prod_qa_report(qa, 4), result_code::output_not_opened);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists("tmp"));
    fs::create_directories("tmp");
    EXPECT_EQ(write_prod_qa_report(qa, 4), result_code::ok);
    EXPECT_EQ(read_text("tmp/Prod_QA_Measures.txt"), text);
}

// The fit is judged on each camera's average and largest error; the camera past its bounds by the largest
// share is named, cameras without errors are passed over.
TEST(FitVerdict, WorstCameraPastTheBoundsIsNamed) {
    // Case traces: 0.6 > 0.5 names camera 1, and 3.3 > 3 names camera 0. A negative average marks
    // a camera without errors, which is skipped. An infinite maximum counts as past the bound.
    const fit_bounds bounds;  // 0.5 px average, 3 px maximum
    struct verdict_case {
        std::vector<double> means, maxima;
        long camera;
    } cases[] = {
        {{0.1, 0.2}, {1.0, 2.9}, -1},  {{0.1, 0.6}, {1.0, 2.0}, 1},
        {{0.4, 0.45}, {3.3, 2.0}, 0},  {{1.0, 0.2}, {2.0, 9.0}, 1},  // 9 / 3 beats 1 / 0.5
        {{-1.0, 0.2}, {0.0, 1.0}, -1}, {{0.1, 0.2}, {1.0, std::numeric_limits<double>::infinity()}, 1},
    };
    for (const verdict_case& c : cases) EXPECT_EQ(judge_fit(c.means, c.maxima, bounds).camera, c.camera);
    // The verdict names the camera by the label passed in and prints its figures and the bounds
    // with default stream formatting.
    EXPECT_EQ(fit_verdict(bounds, judge_fit({0.1, 0.6}, {1.0, 2.0}, bounds), "camera 2"),
              "Verdict                    : poor fit, camera 2: 0.6 px average, 2 px maximum (bounds 0.5 px average, "
              "3 px maximum, per camera and in all)");
    EXPECT_EQ(fit_verdict(bounds, judge_fit({0.1}, {1.0}, bounds), "camera 1"),
              "Verdict                    : within bounds (bounds 0.5 px average, 3 px maximum, per camera and in "
              "all)");
}

// A desk camera with stray corners is judged on the smaller of its figures with and without them, where its
// fit is good (typical corner error at most a quarter of the average bound); a camera without strays, or whose
// typical corner is off by more, keeps its figures. The strays left out are listed before the verdict.
TEST(FitVerdict, StrayCornersAreLeftOutOfTheDeskJudgementAndListed) {
    // Camera 0's maximum of 4.5 is past the 3 px bound, so it fails unless its stray is left out
    // and its maximum without strays, 0.4, is used. A typical error of 0.125 is exactly a quarter
    // of 0.5 and still counts as a good fit.
    const fit_bounds bounds;  // 0.5 px average, 3 px maximum
    struct stray_case {
        std::vector<double> typical, maxima_without;
        std::vector<std::uint64_t> stray_cameras;
        long camera;
    } cases[] = {
        {{0.05, 0.05}, {0.4, 1.0}, {}, 0},       // no stray: as judged before
        {{0.05, 0.05}, {0.4, 1.0}, {0}, -1},     // the one far corner left out
        {{0.05, 0.05}, {3.5, 1.0}, {0}, 0},      // another corner past the bound too
        {{0.05, 0.05}, {0.4, 4.0}, {0, 1}, -1},  // never worse than with them
        {{0.05, 0.05}, {0.4, 1.0}, {1}, 0},      // a stray of another camera changes nothing
        {{0.2, 0.05}, {0.4, 1.0}, {0}, 0},       // a typical corner 0.2 px off: not a good fit
        {{0.125, 0.05}, {0.4, 1.0}, {0}, -1},    // a quarter of the bound still is
    };
    for (const stray_case& c : cases) {
        qa_measures qa;
        qa.camera_mean_errors = {0.1, 0.1};
        qa.camera_max_errors = {4.5, 1.0};
        qa.camera_typical_errors = c.typical;
        qa.camera_mean_errors_without_strays = {0.09, 0.1};
        qa.camera_max_errors_without_strays = c.maxima_without;
        for (std::uint64_t camera : c.stray_cameras)
            qa.stray_corners.push_back({camera, "set0", 1, 11, 1, 2, 4.5, 0.2});
        EXPECT_EQ(judge_desk_fit(qa, bounds).camera, c.camera) << c.typical[0] << " " << c.stray_cameras.size();
        keep_strays_left_out(qa, bounds);
        // Strays of a camera whose typical error is above a quarter of the average bound are
        // dropped from the list. Every case here has camera 1 at a typical error of 0.05, so its
        // strays always stay.
        EXPECT_EQ(qa.stray_corners.size(), c.typical[0] > 0.125 ? 0u : c.stray_cameras.size());
    }
    qa_measures qa = two_set_record();
    // The camera index 1 is printed as "camera 2", one-based.
    qa.stray_corners.push_back({1, "set3", 2, 40, 310.25, 200.5, 5.25, 0.125});
    qa.verdict = "Verdict                    : within bounds";
    const std::string text = desk_quality_text(qa, {0.5, 0.25, 0.75}, 2);
    // The stray lines follow the per-set sections and come before the verdict line.
    EXPECT_NE(text.find("\n\n\nStray corner               : camera 2, set set3, frame 2, corner 40 at (310.25, 200.5): "
                        "5.25 px off where its neighbours fit to 0.125 px; left out of the judgement\n"
                        "Verdict                    : within bounds\n"),
              std::string::npos)
        << text;
}
