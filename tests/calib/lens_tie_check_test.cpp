// The check that the desk job's lens ties hold, on detections made from the truth's corners (no pictures):
// released where the views fix each camera, within the goal; named where they do not; nothing changed on
// lenses alike; a camera mounted upside down or a quarter turned.
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "desk_scene.h"
#include "desk_truth.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace {

// Units of one design that differ as real ones do: focal length +-0.4 %, principal point +-3 px, lens
// axis 0.3 degree, distortion 3 % (of a fisheye's 2 % departure from its law).
desk_scene::rig_options differing_units(unsigned seed) {
    desk_scene::rig_options o;
    o.seed = seed;
    o.focal_length_spread = 0.004;
    o.principal_point_spread_px = 3.0;
    o.lens_tilt_spread_deg = 0.3;
    o.distortion_spread = 0.03;
    return o;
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

struct tie_case {
    const char* name;
    int frames;
    bool differ;
    qvs::calib::result_code rc;
    const char* line;
    int turned = -1;  // a sensor mounted turned by quarter_turns x 90 degrees
    int quarter_turns = 2;
};

void expect_ties(const tie_case& c) {
    desk_scene::rig_options o = differing_units(3);
    o.frames_per_set = c.frames;
    if (!c.differ || c.turned >= 0) o = desk_scene::rig_options{o.frames_per_set, o.seed};
    o.turned_sensor = c.turned;
    o.quarter_turns = c.quarter_turns;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const checked r = solve_and_check(corners_of(sc, 0.07, 5));
    const auto [tied_px, tied_deg] = desk_truth::worst_off_truth(sc, r.tied);
    const auto [px, deg] = desk_truth::worst_off_truth(sc, r.rig);
    std::cout << c.name << ": tied " << tied_px << " px, " << tied_deg << " degree; written " << px << " px, " << deg
              << " degree\n"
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

}  // namespace

// The release itself, where the views fix each camera: full-size pictures' worth of views (40 per set) of
// units that differ, the corners with a detector's noise. The tied solve is far from the truth; the released
// one is within the goal. Few views of the same units are named; units alike keep the tied solve exactly.
TEST(LensTieCheck, ReleasedWhereTheViewsFixEachCameraNamedWhereNot) {
    const tie_case cases[] = {
        {"units differ, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 ("},
        {"units differ, 3 views a set", 3, true, qvs::calib::result_code::lenses_differ,
         "Lens Ties                  : do not hold ("},
        {"units alike, 20 views a set", 20, false, qvs::calib::result_code::ok, "Lens Ties                  : hold ("},
    };
    for (const tie_case& c : cases) expect_ties(c);
}

// A sensor mounted upside down or a quarter turned: its lens is released with the others, the turn kept.
TEST(LensTieCheck, ReleasedWithASensorMountedTurned) {
    const tie_case cases[] = {
        {"units alike, camera 3 upside down, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 (", 2},
        {"units alike, camera 2 a quarter turned, 40 views a set", 40, true, qvs::calib::result_code::ok,
         "Lens Ties                  : released for cameras 1, 2, 3 and 4 (", 1, 1},
    };
    for (const tie_case& c : cases) expect_ties(c);
}
