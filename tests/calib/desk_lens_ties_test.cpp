// The desk job's lens ties checked after every solve: rigs whose lenses differ as real units do are
// calibrated with the ties released where the views fix each camera, and named where they do not; a rig
// of alike lenses is written exactly as the tied solve leaves it; a camera mounted upside down.
#include "desk_calibration_fixture.h"
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "job_file.h"

#include <random>

using namespace desk_fixture;
namespace fs = std::filesystem;

namespace {

constexpr int lenses_differ = 25;

// Units of one design as the issue of real lenses has them: focal length +-0.4 %, principal point +-3 px,
// lens axis 0.3 degree, distortion 3 % (of a fisheye's 2 % departure from its law).
desk_scene::rig_options differing_units(unsigned seed) {
    desk_scene::rig_options o;
    o.seed = seed;
    o.frames_per_set = 4;
    o.picture_scale = 0.5;
    o.focal_length_spread = 0.004;
    o.principal_point_spread_px = 3.0;
    o.lens_tilt_spread_deg = 0.3;
    o.distortion_spread = 0.03;
    return o;
}

std::pair<double, double> off_truth(const desk_scene::scene& sc, const qvs::calib::model_rig& rig);

// What the job answered on one rig, judged against the truth: within the goal, or named.
void expect_calibrated_or_named(const desk_scene::scene& sc, const desk_scene::written_scene& w, int rc,
                                const std::string& printed, const std::string& name) {
    const std::string qa = read_text(w.output_path + "_QA_Measures.txt");
    ASSERT_TRUE(rc == 0 || rc == lenses_differ) << name << ": " << rc << "\n" << printed;
    EXPECT_NE(qa.find("Lens Ties                  : "), std::string::npos) << name << "\n" << qa;
    if (rc == 0) {
        std::cout << name << ": calibrated with the ties released\n";
        EXPECT_NE(printed.find("Lens ties released: the pictures show the lenses of cameras 1, 2, 3 and 4 differ"),
                  std::string::npos)
            << name;
        EXPECT_NE(qa.find("Lens Ties                  : released for cameras 1, 2, 3 and 4 ("), std::string::npos)
            << name;
        expect_recovered(sc, w.output_path, 0.03, 0.3);
    } else {
        qvs::tarvel_cal_file cal;
        ASSERT_EQ(cal.load(w.output_path.c_str()), qvs::model_code::ok);
        const auto [px, deg] = off_truth(sc, cal.models);
        std::cout << name << ": named; the calibration as tied lies " << px << " px and " << deg
                  << " degree from the truth\n";
        const std::string line = "the lenses of cameras 1, 2, 3 and 4 differ beyond the ties of their lens kind, and "
                                 "the views do not fix ";
        EXPECT_NE(printed.find("Lenses differ: " + line), std::string::npos) << name << "\n" << printed;
        EXPECT_NE(qa.find("Verdict                    : " + line), std::string::npos) << name << "\n" << qa;
        EXPECT_NE(qa.find("Lens Ties                  : do not hold ("), std::string::npos) << name;
        // The calibration as tied is written all the same, as for every result that cannot be trusted.
        EXPECT_TRUE(fs::exists(w.output_path)) << name;
    }
}

// Worst camera reprojection (px RMS over its covered field) and worst pair rotation (degree) of a solved
// rig against the truth.
std::pair<double, double> off_truth(const desk_scene::scene& sc, const qvs::calib::model_rig& rig) {
    const std::vector<qvs::camera_model> al = desk_truth::aligned(sc, rig);
    double px = 0.0, deg = 0.0;
    for (std::size_t c = 0; c < rig.size(); ++c)
        px = std::max(px, desk_truth::compare(sc, static_cast<int>(c), al[c]).reprojection_rms);
    for (const auto& set : sc.sets)
        if (set.cameras.size() == 2)
            deg = std::max(deg, desk_truth::relative_rotation_error_deg(sc, rig, set.cameras[0], set.cameras[1]));
    return {px, deg};
}

// A desk job's sets and detections made from the truth's corners with a detector's noise, without pictures:
// as many views as wanted, in a moment.
struct corner_job {
    std::vector<qvs::camera_info> cameras;
    std::vector<qvs::calib::cal_frame_set> sets;
    std::vector<qvs::calib::set_detections> detections;
};

corner_job corners_of(const desk_scene::scene& sc, double noise, unsigned seed) {
    corner_job j;
    for (const desk_scene::sensor& s : sc.sensors)
        j.cameras.push_back({s.width, s.height, static_cast<float>(s.hfov_degrees()), s.lens_kind()});
    std::mt19937 random(seed);
    std::normal_distribution<double> error(0.0, noise);
    for (const desk_scene::scene_set& set : sc.sets) {
        qvs::calib::cal_frame_set f;
        f.camera_info_list = j.cameras;
        for (int c : set.cameras) f.camera_indices.push_back(static_cast<std::uint64_t>(c));
        f.board_shape[0] = sc.chessboard.cols;
        f.board_shape[1] = sc.chessboard.rows;
        f.board_scale = sc.chessboard.square;
        f.set_prefix = set.name;
        qvs::calib::set_detections frames;
        for (const desk_scene::board_view& v : set.views) {
            std::vector<qvs::calib::board_detection> frame;
            for (int c : set.cameras) {
                qvs::calib::board_detection d;
                d.found = true;
                for (const Eigen::Vector2d& p : desk_scene::project_corners(sc.sensors[c], sc.chessboard, v))
                    d.corners.push_back(p + Eigen::Vector2d(error(random), error(random)));
                frame.push_back(d);
            }
            frames.push_back(frame);
        }
        j.sets.push_back(f);
        j.detections.push_back(frames);
    }
    return j;
}

// The job's tied solve, then the check, on corners made from the truth.
struct checked {
    qvs::calib::model_rig tied, rig;
    qvs::calib::qa_measures qa;
    qvs::calib::result_code rc = qvs::calib::result_code::internal;
};

checked solve_and_check(const corner_job& j) {
    checked out;
    qvs::calib::model_rig design;
    for (const qvs::camera_info& info : j.cameras) design.push_back(qvs::calib::initial_camera_model(info));
    qvs::calib::lm_summary fit;
    testing::internal::CaptureStdout();
    const qvs::calib::result_code tied_rc = qvs::calib::calibrate_detections(
        out.qa, out.tied, j.sets, j.detections, design, qvs::calib::desk_cost_terms(j.cameras), &fit);
    out.rig = out.tied;
    qvs::calib::lens_tie_release release;
    release.untied_terms = qvs::calib::desk_cost_terms(j.cameras, false);
    release.groups = qvs::calib::tied_lens_groups(j.cameras);
    if (tied_rc == qvs::calib::result_code::ok)
        out.rc = qvs::calib::check_lens_ties(out.qa, out.rig, j.sets, j.detections, fit, release);
    std::cout << testing::internal::GetCapturedStdout();
    return out;
}

}  // namespace

// The release itself, where the views fix each camera: full-size pictures' worth of views (40 per set) of
// units that differ, the corners with a detector's noise. The tied solve is far from the truth; the released
// one is within the goal. Few views of the same units are named; units alike keep the tied solve exactly.
TEST(LensTieCheck, ReleasedWhereTheViewsFixEachCameraNamedWhereNot) {
    struct tie_case {
        const char* name;
        int frames;
        bool differ;
        qvs::calib::result_code rc;
        const char* line;
        int turned = -1;  // a sensor mounted turned by quarter_turns x 90 degrees
        int quarter_turns = 2;
    } cases[] = {
        {"units differ, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 ("},
        {"units differ, 3 views a set", 3, true, qvs::calib::result_code::lenses_differ,
         "Lens Ties                  : do not hold ("},
        {"units alike, 20 views a set", 20, false, qvs::calib::result_code::ok, "Lens Ties                  : hold ("},
        {"units alike, camera 3 upside down, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 (", 2},
        {"units alike, camera 2 a quarter turned, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 (", 1, 1},
    };
    for (const tie_case& c : cases) {
        desk_scene::rig_options o = differing_units(3);
        o.picture_scale = 1.0;
        o.frames_per_set = c.frames;
        if (!c.differ || c.turned >= 0) o = desk_scene::rig_options{o.frames_per_set, o.seed};
        o.turned_sensor = c.turned;
        o.quarter_turns = c.quarter_turns;
        const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
        const checked r = solve_and_check(corners_of(sc, 0.07, 5));
        const auto [tied_px, tied_deg] = off_truth(sc, r.tied);
        const auto [px, deg] = off_truth(sc, r.rig);
        std::cout << c.name << ": tied " << tied_px << " px, " << tied_deg << " degree; written " << px << " px, "
                  << deg << " degree\n"
                  << r.qa.lens_ties << "\n";
        EXPECT_EQ(r.rc, c.rc) << c.name;
        EXPECT_EQ(r.qa.lens_ties.rfind(c.line, 0), 0u) << c.name << ": " << r.qa.lens_ties;
        if (c.rc == qvs::calib::result_code::ok) {
            EXPECT_LT(px, 0.3) << c.name;
            EXPECT_LT(deg, 0.03) << c.name;
        }
        if (c.differ) {
            EXPECT_TRUE(tied_px > 0.3 || tied_deg > 0.03) << c.name << ": the units differ too little";
        }
        if (!c.differ || c.rc != qvs::calib::result_code::ok) {
            EXPECT_EQ(r.rig, r.tied) << c.name;
        }
    }
}

// Eight rigs of units that differ: the tied solve lands 0.4-1.2 px and 0.1-0.5 degree from the truth with a
// fit of under a tenth of a pixel, which the job used to answer as success.
TEST_F(DeskCalibration, DifferingLensesAreCalibratedOrNamed) {
    ASSERT_NE(cal_export(), nullptr);
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const desk_scene::lens_law law = seed % 2 ? desk_scene::lens_law::equisolid : desk_scene::lens_law::equidistant;
        const desk_scene::scene sc = desk_scene::four_fisheye_rig(law, differing_units(seed));
        const fs::path folder = dir_ / ("rig" + std::to_string(seed));
        const desk_scene::written_scene w = desk_scene::write_scene(sc, folder.string(), {});
        znQVS_CAL_RESULT result{};
        const int rc = run(w.job_path, result);
        expect_calibrated_or_named(sc, w, rc, printed_, "rig " + std::to_string(seed));
        if (!HasFailure()) fs::remove_all(folder);
    }
}

// A camera mounted upside down: its pictures are the others' turned half a turn, its principal point with
// them, so its lens differs from the others' by twice the centre's offset from the picture's middle. The
// ties would hold it to the others' centre and bend the whole rig 3 px away from the truth.
TEST_F(DeskCalibration, UpsideDownCameraIsCalibratedOrNamed) {
    ASSERT_NE(cal_export(), nullptr);
    desk_scene::rig_options o;
    o.frames_per_set = 6;
    o.picture_scale = 0.5;
    o.turned_sensor = 2;
    o.quarter_turns = 2;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    znQVS_CAL_RESULT result{};
    const int rc = run(w.job_path, result);
    expect_calibrated_or_named(sc, w, rc, printed_, "upside down");
}

// Lenses alike: the check finds the ties hold, and the calibration text is written byte for byte as the
// tied solve alone writes it; the quality text gains the check's line and nothing else.
TEST_F(DeskCalibration, AlikeLensesAreWrittenAsTied) {
    ASSERT_NE(cal_export(), nullptr);
    for (const auto& [name, rig] :
         {std::pair{"two pinholes", desk_scene::two_pinhole_rig([] {
                        desk_scene::rig_options o;
                        o.frames_per_set = 6;
                        return o;
                    }())},
          std::pair{"four fisheyes", desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, [] {
                        desk_scene::rig_options o;
                        o.frames_per_set = 6;
                        o.picture_scale = 0.5;
                        o.lens_tilt_spread_deg = 0.3;  // the lens axes are each camera's own, untied
                        return o;
                    }())}}) {
        const desk_scene::written_scene w = desk_scene::write_scene(rig, (dir_ / "scene").string(), {});
        znQVS_CAL_RESULT result{};
        ASSERT_EQ(run(w.job_path, result), 0) << name << "\n" << printed_;
        EXPECT_NE(printed_.find("Lens ties hold: with the ties released the boards fit "), std::string::npos) << name;
        const std::string qa = read_text(w.output_path + "_QA_Measures.txt");
        const std::string line = "Lens Ties                  : hold (with the ties released the boards fit ";
        const std::size_t at = qa.find(line);
        ASSERT_NE(at, std::string::npos) << name << "\n" << qa;
        // The check's line stands alone before the verdict.
        EXPECT_EQ(qa.find("Verdict                    : within bounds", at), qa.find('\n', at) + 1) << qa;

        // The same job solved with the ties and without the check, written through the same writer.
        std::vector<qvs::camera_info> cameras;
        std::vector<qvs::calib::calibration_set> sets;
        std::string output;
        qvs::calib::string_store store;
        qvs::calib::fit_bounds bounds;
        testing::internal::CaptureStdout();
        ASSERT_EQ(qvs::calib::parse_cal_config(w.job_path.c_str(), cameras, sets, output, store, &bounds),
                  qvs::calib::result_code::ok);
        qvs::calib::model_rig design, tied;
        for (const qvs::camera_info& info : cameras) design.push_back(qvs::calib::initial_camera_model(info));
        qvs::calib::qa_measures tied_qa;
        const qvs::calib::result_code rc = qvs::calib::model_calibration(
            tied_qa, tied, qvs::calib::make_cal_frame_sets(qvs::calib::sets_with_files(sets), cameras), design,
            qvs::calib::desk_cost_terms(cameras), &bounds);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, qvs::calib::result_code::ok);
        qvs::tarvel_cal_file text;
        text.models = tied;
        text.camera_infos = cameras;
        const std::string tied_path = (dir_ / "tied.cal").string();
        ASSERT_EQ(text.write(tied_path.c_str()), qvs::model_code::ok);
        EXPECT_EQ(read_text(w.output_path), read_text(tied_path)) << name;
        EXPECT_EQ(result.mean_error, tied_qa.mean_error) << name;
        fs::remove_all(dir_ / "scene");
    }
}
