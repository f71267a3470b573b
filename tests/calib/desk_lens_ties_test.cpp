// The desk job's lens ties checked after every solve, through the export on rendered pictures: rigs whose
// lenses differ as real units do are calibrated within the goal or named; a rig of alike lenses is written
// exactly as the tied solve leaves it; a camera mounted upside down.
#include "desk_calibration_fixture.h"
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "job_file.h"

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
        const auto [px, deg] = desk_truth::worst_off_truth(sc, cal.models);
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

}  // namespace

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
