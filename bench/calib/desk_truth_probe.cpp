// Why a desk calibration that fits its boards to a tenth of a pixel can lie far from the truth: the
// four-fisheye rig rendered with lenses that differ as real units do, calibrated as the job does, then
// the last bundle adjustment run again from other starts (the truth, the solve's own end) and with other
// cost terms, and each answer judged against the truth over several distances and parts of the picture.
// Usage: calib_desk_truth_probe [seed] [frames per set] [lens tilt spread, degrees] [law: 0 equidistant,
// 1 equisolid] [principal point spread, px] [focal spread, fraction] [distortion spread, fraction] [sensor turned
// upside down, or -1] [picture scale] [picture noise, grey levels]
#include "camera_placement.h"
#include "chessboard_detection.h"
#include "desk_driver.h"
#include "desk_last_solve.h"
#include "desk_pipeline.h"
#include "desk_scene.h"
#include "desk_truth.h"
#include "job_file.h"
#include "lens_ties.h"
#include "view_pose.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <streambuf>
#include <unistd.h>

using namespace qvs;
using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

// Off-truth figures of one rig: per camera the RMS over the covered box at three distances, the RMS at
// the pixels where corners were seen, and the largest pair rotation error.
void judge(const char* name, const desk_scene::scene& sc, const model_rig& rig) {
    const std::vector<camera_model> al = desk_truth::aligned(sc, rig);
    std::printf("  %-34s", name);
    double worst = 0.0;
    for (std::size_t c = 0; c < rig.size(); ++c) {
        const double d1000 = desk_truth::compare(sc, static_cast<int>(c), al[c], 1000.0).reprojection_rms;
        const double d400 = desk_truth::compare(sc, static_cast<int>(c), al[c], 400.0).reprojection_rms;
        const double dinf = desk_truth::compare(sc, static_cast<int>(c), al[c], 1e7).reprojection_rms;
        const double centre = desk_truth::compare(sc, static_cast<int>(c), al[c]).centre_error;
        std::printf(" c%zu %.3f/%.3f/%.3f (%.2fmm)", c + 1, d1000, d400, dinf, centre);
        worst = std::max(worst, d1000);
    }
    double rot = 0.0;
    for (const auto& set : sc.sets)
        if (set.cameras.size() == 2)
            rot = std::max(rot, desk_truth::relative_rotation_error_deg(sc, rig, set.cameras[0], set.cameras[1]));
    std::printf("  | worst@1000 %.3f px, rot %.3f deg\n", worst, rot);
}

// Where on the picture the error lies: RMS off the truth (sight lines at 1000 mm) in rings of field
// angle, with the share of seen corners in each ring.
void error_by_field(const desk_scene::scene& sc, const model_rig& rig, int camera) {
    const std::vector<camera_model> al = desk_truth::aligned(sc, rig);
    const desk_scene::sensor& s = sc.sensors[camera];
    const int bins = 10;
    std::vector<double> sum(bins, 0.0);
    std::vector<int> n(bins, 0), seen(bins, 0);
    const double top = s.max_field;
    const auto bin_of = [&](double x, double y) {
        Eigen::Vector3d d;
        if (!s.sight(x, y, d)) return -1;
        const double field = std::acos(std::clamp(d.dot(s.frame.col(2)), -1.0, 1.0));
        return std::min(bins - 1, static_cast<int>(field / top * bins));
    };
    for (double y = 4; y < s.height; y += 8)
        for (double x = 4; x < s.width; x += 8) {
            const int b = bin_of(x, y);
            if (b < 0) continue;
            Eigen::Vector3d d;
            s.sight(x, y, d);
            Eigen::MatrixX3d p(1, 3);
            p.row(0) = (s.centre + 1000.0 * d).transpose();
            Eigen::VectorXd px, py;
            derivative_map dx, dy;
            const bool no = false;
            camera_model m = al[camera];
            model_project(px, py, dx, dy, p, m, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no, {});
            sum[b] += (Eigen::Vector2d(px[0], py[0]) - Eigen::Vector2d(x, y)).squaredNorm();
            ++n[b];
        }
    int total = 0;
    for (const auto& set : sc.sets)
        for (int c : set.cameras)
            if (c == camera)
                for (const auto& v : set.views)
                    for (const Eigen::Vector2d& q : desk_scene::project_corners(s, sc.chessboard, v)) {
                        const int b = bin_of(q.x(), q.y());
                        if (b >= 0) ++seen[b], ++total;
                    }
    std::printf("  camera %d by field angle (deg: RMS px, share of seen corners):", camera + 1);
    for (int b = 0; b < bins; ++b)
        if (n[b] > 0)
            std::printf(" %.0f-%.0f: %.2f %.0f%%;", b * top / bins * 180 / pi, (b + 1) * top / bins * 180 / pi,
                        std::sqrt(sum[b] / n[b]), 100.0 * seen[b] / std::max(1, total));
    std::printf("\n");
}

using desk_last_solve::first_full;
using desk_last_solve::job_data;
using desk_last_solve::quiet;
using desk_last_solve::rest_full;

// The last bundle adjustment alone from a given rig: board poses estimated for it, then all free.
lm_summary final_solve(const job_data& j, const model_rig& start, const std::vector<cost_term>& terms, model_rig& out,
                       qa_measures& qa, bool models_free = true) {
    return desk_last_solve::last_adjustment(j, start, terms, out, qa, models_free);
}

void line(const char* name, const lm_summary& f, const qa_measures& qa) {
    std::printf("  %-34s sum %.4f (start %.4f), %lld steps, stop %d, mean %.4f px, max %.3f px\n", name, f.final_sum,
                f.initial_sum, f.accepted_steps, static_cast<int>(f.reason), qa.mean_error, qa.max_error);
}

}  // namespace

int main(int argc, char** argv) {
    desk_scene::rig_options o;
    o.seed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4u;
    o.frames_per_set = argc > 2 ? std::atoi(argv[2]) : 4;
    o.lens_tilt_spread_deg = argc > 3 ? std::atof(argv[3]) : 0.3;
    const auto law =
        argc > 4 && std::atoi(argv[4]) == 1 ? desk_scene::lens_law::equisolid : desk_scene::lens_law::equidistant;
    o.principal_point_spread_px = argc > 5 ? std::atof(argv[5]) : 0.0;
    std::printf("seed %u, %d frames per set, lens tilt spread %.2f deg, principal point spread %.1f px, %s\n", o.seed,
                o.frames_per_set, o.lens_tilt_spread_deg, o.principal_point_spread_px,
                law == desk_scene::lens_law::equisolid ? "equisolid" : "equidistant");
    o.focal_length_spread = argc > 6 ? std::atof(argv[6]) : 0.0;
    o.distortion_spread = argc > 7 ? std::atof(argv[7]) : 0.0;
    o.turned_sensor = argc > 8 ? std::atoi(argv[8]) : -1;
    o.picture_scale = argc > 9 ? std::atof(argv[9]) : 1.0;
    // Law 2: the two-pinhole rig.
    desk_scene::scene sc =
        argc > 4 && std::atoi(argv[4]) == 2 ? desk_scene::two_pinhole_rig(o) : desk_scene::four_fisheye_rig(law, o);
    for (std::size_t c = 0; c < sc.sensors.size(); ++c) {
        const auto& s = sc.sensors[c];
        std::printf("  sensor %zu: lens axis off by %.3f deg, centre (%.1f %.1f %.1f)\n", c + 1,
                    std::acos(std::min(1.0, s.lens_axis.normalized().z())) * 180 / pi, s.centre.x(), s.centre.y(),
                    s.centre.z());
    }
    const fs::path folder = fs::temp_directory_path() / ("qvs_desk_truth_probe_" + std::to_string(::getpid()));
    desk_scene::render_options render;
    if (argc > 10) render.noise_sigma = std::atof(argv[10]);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, folder.string(), render);
    job_data j;
    if (!desk_last_solve::load(j, w.job_path)) {
        fs::remove_all(folder);
        return 1;
    }
    const model_rig& design = j.design;
    const std::vector<cost_term>& terms = j.terms;
    model_rig truth;
    for (const auto& s : sc.sensors) truth.push_back(s.truth_model());

    std::printf("[a,b] the job's solve from the design; the last adjustment again from its end and from the truth\n");
    model_rig solved;
    qa_measures qa;
    lm_summary fit;
    {
        quiet q;
        if (failed(calibrate_detections(qa, solved, j.sets, j.detections, design, terms, &fit))) {
            fs::remove_all(folder);
            return 1;
        }
    }
    line("job (design start)", fit, qa);
    std::printf("  job's last adjustment: %lld trials, %lld rejected, last change %.3g, final damping %.3g; sums:",
                fit.trials, fit.rejected_trials, fit.last_change, fit.final_lambda);
    for (const auto& st : fit.step_sums) std::printf(" %.5f", st.second);
    std::printf("\n");
    judge("job (design start)", sc, solved);
    {
        // The job's check that the lens ties hold: the last adjustment again from the tied end, ties released.
        model_rig released;
        qa_measures q2;
        std::vector<observation_group> groups;
        const lm_summary f2 =
            refine_detections(q2, released, groups, j.sets, j.detections, solved, desk_cost_terms(j.cameras, false));
        line("ties released from job's end", f2, q2);
        judge("ties released from job's end", sc, released);
        const lens_tie_judgement tie =
            judge_lens_ties(fit.final_sum, f2.final_sum, q2.matched_count, static_cast<int>(sc.sensors.size()) - 1);
        std::printf("  tie check: %.1f times the noise (%.1f allowed): %s; lens spreads", tie.ratio,
                    lens_tie_tolerance(tie.released), tie.hold ? "hold" : "do not hold");
        std::vector<std::vector<int>> lists;
        for (std::size_t c = 0; c < released.size(); ++c) lists.push_back(c == 0 ? first_full : rest_full);
        const rig_spread spread = released_rig_spread(released, lists, groups, f2.final_sum / (2.0 * q2.matched_count));
        for (double px : spread.camera_px) std::printf(" %.3f", px);
        std::printf(" px (limit %.2f), turn %.4f deg (limit %.3f)\n", lens_spread_limit_px, spread.turn_deg,
                    turn_spread_limit_deg);
        model_rig again;
        qa_measures q3;
        std::vector<observation_group> g3;
        line("released, again from its end",
             refine_detections(q3, again, g3, j.sets, j.detections, released, desk_cost_terms(j.cameras, false)), q3);
        judge("released, again from its end", sc, again);
    }
    for (int c = 0; c < static_cast<int>(sc.sensors.size()); ++c) error_by_field(sc, solved, c);
    {
        model_rig again;
        qa_measures q2;
        line("restart from job's end", final_solve(j, solved, terms, again, q2), q2);
        judge("restart from job's end", sc, again);
    }
    model_rig from_truth;
    {
        qa_measures q2, q3;
        model_rig held;
        line("truth, models held (poses only)", final_solve(j, truth, terms, held, q3, false), q3);
        line("truth start", final_solve(j, truth, terms, from_truth, q2), q2);
        judge("truth itself", sc, truth);
        judge("truth start", sc, from_truth);
        for (int c = 0; c < static_cast<int>(sc.sensors.size()); ++c) error_by_field(sc, from_truth, c);
    }
    std::printf("[c] the cost terms: at the truth and at the job's end (value^2 each, nonzero only)\n");
    for (const char* which : {"truth", "job"}) {
        model_rig r = std::string(which) == "truth" ? truth : solved;
        double total = 0.0;
        for (const cost_term& t : terms) total += t.value(r) * t.value(r);
        std::printf("  %s: sum of squared terms %.4g over %zu terms\n", which, total, terms.size());
    }
    {
        model_rig r;
        qa_measures q2;
        line("design start, no cost terms", final_solve(j, solved, {}, r, q2), q2);
        judge("job's end, no cost terms", sc, r);
        model_rig r2;
        qa_measures q3;
        line("truth start, no cost terms", final_solve(j, truth, {}, r2, q3), q3);
        judge("truth start, no cost terms", sc, r2);
    }
    fs::remove_all(folder);
    return 0;
}
