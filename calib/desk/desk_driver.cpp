// Desk calibration driver.
#include "desk_driver.h"

#include "desk_pipeline.h"
#include "os/paths.h"
#include "pipelines.h"
#include "result_codes.h"
#include "tarvel_cal_file.h"

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <iostream>

namespace qvs {
namespace calib {

camera_model initial_camera_model(const camera_info& info) {
    const double w = info.width, h = info.height, f = static_cast<double>(info.hfov);
    // The half-width of the picture over the focal length, from the horizontal field of view: tan
    // of half the field for lens 0, 2·sin of a quarter of it otherwise. For a 90 degree field on a
    // 1920-pixel-wide picture, lens 0 gives d = 1 and H_0 = 960; any other lens gives d ≈ 0.765
    // and H_0 ≈ 1254.
    const double d = info.lens == 0 ? std::tan(f * pi / 360.0) : 2.0 * std::sin(f * pi / 720.0);
    camera_model m;
    m[C_0] = m[C_1] = m[C_2] = 0.0;
    m[A_th] = pi;
    m[A_ph] = 0.0;
    m[H_0] = 0.5 * w / d;
    m[H_1] = 0.0;
    m[H_2] = -0.5 * w;
    m[V_0] = 0.0;
    m[V_1] = -0.5 * w / d;
    m[V_2] = -0.5 * h;
    m[O_th] = pi;
    m[O_ph] = 0.0;
    m[rho_0] = m[rho_1] = m[rho_2] = 0.0;
    // The start value of L depends only on whether the lens is kind 0.
    m[L] = info.lens == 0 ? 1.0 : -0.5;
    return m;
}

std::vector<std::vector<std::uint64_t>> tied_lens_groups(const std::vector<camera_info>& cameras) {
    std::vector<std::uint64_t> fisheye, rectilinear;
    // Lens 0 goes to the rectilinear list; every other kind (1 or 2) goes to the fisheye list.
    for (std::size_t i = 0; i < cameras.size(); ++i) (cameras[i].lens == 0 ? rectilinear : fisheye).push_back(i);
    std::vector<std::vector<std::uint64_t>> groups;
    // Fisheye is visited first, so its group comes first. A kind with a single camera makes no
    // group, because there is nothing to tie it to.
    for (std::vector<std::uint64_t>* group : {&fisheye, &rectilinear})
        if (group->size() >= 2) groups.push_back(std::move(*group));
    return groups;
}

std::vector<cost_term> desk_cost_terms(const std::vector<camera_info>& cameras, bool ties) {
    const std::size_t n = cameras.size();
    std::vector<cost_term> terms;
    // The upper bound is 4 priors per camera plus 8 ties per camera after the first of its group.
    // With n = 3 in one group that is 12 + 16 = 28 = 12·3 − 8. Two groups need fewer.
    terms.reserve(n >= 1 ? 12 * n - 8 : 0);
    for (std::size_t i = 0; i < n; ++i) {
        terms.push_back(make_axis_alignment_term(i, 0.01));
        terms.push_back(make_parameter_target_term(rho_0, i, 0.0, 0.05));
        terms.push_back(make_parameter_target_term(rho_1, i, 0.0, 0.0005));
        terms.push_back(make_parameter_target_term(rho_2, i, 0.0, 5e-6));
    }
    // The untied list that run_cal hands to the lens-tie release.
    if (!ties) return terms;
    for (const std::vector<std::uint64_t>& group : tied_lens_groups(cameras)) {
        for (std::size_t k = 1; k < group.size(); ++k) {
            // Every later camera of a group is tied to the group's first camera, never to its
            // neighbour, so a group of k cameras adds 8·(k − 1) terms.
            const std::uint64_t r = group.front(), c = group[k];
            terms.push_back(make_parameter_difference_term(LAMBDA, r, LAMBDA, c, 0.001));
            terms.push_back(make_parameter_difference_term(rho_0, r, rho_0, c, 0.0001));
            terms.push_back(make_parameter_difference_term(rho_1, r, rho_1, c, 1e-5));
            terms.push_back(make_parameter_difference_term(rho_2, r, rho_2, c, 1e-6));
            terms.push_back(make_centre_h_tie_term(r, c, 2));
            terms.push_back(make_h_norm_tie_term(r, c, 2));
            terms.push_back(make_centre_v_tie_term(r, c, 2));
            terms.push_back(make_v_norm_tie_term(r, c, 2));
        }
    }
    return terms;
}

std::vector<cal_frame_set> make_cal_frame_sets(const std::vector<calibration_set>& sets,
                                               const std::vector<camera_info>& cameras) {
    std::vector<cal_frame_set> out;
    out.reserve(sets.size());
    for (const calibration_set& set : sets) {
        cal_frame_set f;
        f.cameras = set.cameras;
        f.camera_info_list = cameras;
        // The job's camera ids count from 1 and rig indices from 0, so id 3 becomes index 2.
        for (const set_file_entry& e : set.cameras) f.camera_indices.push_back(static_cast<std::uint64_t>(e.id - 1));
        f.board_shape[0] = set.board_shape[0];
        f.board_shape[1] = set.board_shape[1];
        // A null prefix is stored as an empty string.
        f.set_prefix = set.set_prefix != nullptr ? set.set_prefix : "";
        f.board_scale = static_cast<double>(set.board_scale);
        f.save_frames = set.save_frames;
        out.push_back(std::move(f));
    }
    return out;
}

result_code run_cal(const char* output_filename, const std::vector<camera_info>& cameras,
                    const std::vector<calibration_set>& sets, qa_measures& qa, const fit_bounds* bounds) {
    std::cout << "OpenCV version : " << cv::getVersionString() << std::endl;
    model_rig rig;
    for (const camera_info& info : cameras) {
        // The check stops at the first camera whose lens kind is out of range, before any model is
        // built or any picture is read.
        if (info.lens > 2 || info.lens < 0) {
            std::cout << "Lens expects 0, 1 or 2, got: '" << info.lens << std::endl;
            return result_code::out_of_range;
        }
        rig.push_back(initial_camera_model(info));
    }
    // The tied terms drive the solve. The release carries the priors alone and the groups, so the
    // pipeline can re-solve with the ties released and judge them.
    const std::vector<cost_term> terms = desk_cost_terms(cameras);
    const std::vector<cal_frame_set> frame_sets = make_cal_frame_sets(sets, cameras);
    lens_tie_release release;
    release.untied_terms = desk_cost_terms(cameras, false);
    release.groups = tied_lens_groups(cameras);
    model_rig optimised;
    const result_code rc = model_calibration(qa, optimised, frame_sets, rig, terms, bounds, &release);
    // A failure that is only untrusted still writes its models. Any other failure returns without
    // writing a file.
    if (failed(rc) && !untrusted(rc)) return rc;
    tarvel_cal_file out;
    out.models = optimised;
    out.camera_infos = cameras;
    // The job stores paths with backslashes; the file is opened in this platform's spelling.
    const result_code write_rc = from_model_code(out.write(os::to_native_path(output_filename).c_str()));
    // A failed write outranks the calibration's own result code.
    return failed(write_rc) ? write_rc : rc;
}

result_code run_cal_job(const char* job_file, qa_measures& qa, bool& calibrated) {
    // Stays false on every early return. It becomes true once run_cal has run, whatever run_cal
    // returned.
    calibrated = false;
    std::vector<camera_info> cameras;
    std::vector<calibration_set> sets;
    std::string output_filename;
    string_store store;
    fit_bounds bounds;
    const result_code rc = parse_cal_config(job_file, cameras, sets, output_filename, store, &bounds);
    // The job file allows 1..8 cameras and reports its own faults; this job calibrates rigs of 2..8 and
    // refuses anything else first, a file it could not read included.
    if (cameras.size() < 2 || cameras.size() > 8) return result_code::out_of_range;
    if (failed(rc)) return rc;
    // Only the sets that sets_with_files keeps reach the calibration.
    const std::vector<calibration_set> used = sets_with_files(sets);
    const result_code cal_rc = run_cal(output_filename.c_str(), cameras, used, qa, &bounds);
    calibrated = true;
    if (!failed(cal_rc) || untrusted(cal_rc)) {
        // The calibration is written whatever the verdict: the report and the result say whether to trust it.
        keep_strays_left_out(qa, bounds);
        for (const stray_corner& stray : qa.stray_corners)
            std::cout << "Stray corner: camera " << stray.camera + 1 << ", set " << stray.set << ", frame "
                      << stray.frame << ", corner " << stray.corner << " is " << stray.error
                      << " px off where its neighbours fit to " << stray.neighbours << " px: left out of the judgement"
                      << std::endl;
        const fit_judgement judged = judge_desk_fit(qa, bounds);
        const std::string camera = "camera " + std::to_string(judged.camera + 1);
        // A verdict the pipeline already set, such as exchanged pictures or lenses that differ, is
        // kept over the bounds' verdict.
        if (qa.verdict.empty()) qa.verdict = fit_verdict(bounds, judged, camera);
        // The report figures take the lens kind of the last camera only.
        const desk_report_figures figures = measure_desk_report(cameras.back().lens, qa);
        // The reports are a by-product: one that cannot be written is said on the console by its writer
        // and leaves the calibration's result as it is.
        const result_code report_rc = write_qa_report(output_filename.c_str(), qa, figures, cameras.size());
        static_cast<void>(report_rc);
        // An untrusted failure reaches this point only to get its report written, and it returns
        // its own code before the poor-fit check.
        if (failed(cal_rc)) return cal_rc;
        // A non-negative camera means the judged camera broke the bounds. The calibration file is
        // already written, yet the job reports poor_fit.
        if (judged.camera >= 0) {
            std::cout << "Poor fit: " << camera << " reprojects the boards " << judged.mean_error
                      << " px on average and " << judged.max_error << " px at most (bounds " << bounds.mean_error
                      << " and " << bounds.max_error << " px): the calibration cannot be trusted" << std::endl;
            return result_code::poor_fit;
        }
    }
    return cal_rc;
}

}  // namespace calib
}  // namespace qvs
