// Desk calibration pipeline, Steps 1 to 4 and the QA summary per calibration set.
#include "desk_pipeline.h"

#include "camera_placement.h"
#include "lens_ties.h"
#include "chessboard_detection.h"
#include "lm_optimise.h"
#include "model_projection.h"
#include "result_codes.h"
#include "view_pose.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <streambuf>
#include <tuple>

namespace qvs {
namespace calib {

namespace {

void banner(const char* text) { std::cout << "\n" << text << "\n" << std::endl; }

std::vector<std::vector<int>> free_lists(std::size_t n, const std::vector<int>& first, const std::vector<int>& rest) {
    std::vector<std::vector<int>> lists;
    for (std::size_t c = 0; c < n; ++c) lists.push_back(c == 0 ? first : rest);
    return lists;
}

const std::vector<int> all_pose_parameters{POSE_RX, POSE_RY, POSE_RZ, POSE_TX, POSE_TY, POSE_TZ};
// Step 4's free parameters: camera 0's, and every other camera's.
const std::vector<int> first_full{H_0, H_2, V_0, V_1, V_2, L, O_th, O_ph, rho_0, rho_1, rho_2};
const std::vector<int> rest_full{H_0, H_1, H_2, V_0,  V_1,  V_2,   L,     A_th, A_ph,
                                 C_0, C_1, C_2, O_th, O_ph, rho_0, rho_1, rho_2};

observation_group make_group(std::vector<std::uint64_t> cameras, const Eigen::MatrixX3d& board,
                             std::vector<std::vector<Eigen::MatrixX2d>> views, std::vector<ModelPose> poses) {
    return observation_group(std::move(cameras), board.transpose(), std::move(views), std::move(poses));
}

// Cameras that found the board in one frame: rig indices and corner matrices, walking the set's cameras
// and the frame's records side by side.
void found_in_frame(const cal_frame_set& set, const std::vector<board_detection>& frame,
                    std::vector<std::uint64_t>& cameras, std::vector<Eigen::MatrixX2d>& corners) {
    cameras.clear();
    corners.clear();
    for (std::size_t k = 0; k < set.camera_indices.size() && k < frame.size(); ++k) {
        if (!frame[k].found) continue;
        cameras.push_back(set.camera_indices[k]);
        corners.push_back(corner_matrix(frame[k]));
    }
}

// A camera whose board views are never shared, through any chain of cameras, with camera 0 cannot be
// placed in the rig: its position would be an arbitrary solution. Returns the first such camera, or -1.
long unplaceable_camera(std::size_t n, const std::vector<cal_frame_set>& sets,
                        const std::vector<set_detections>& detections) {
    std::vector<std::size_t> parent(n);
    for (std::size_t c = 0; c < n; ++c) parent[c] = c;
    const auto root = [&](std::size_t c) {
        while (parent[c] != c) c = parent[c] = parent[parent[c]];
        return c;
    };
    std::vector<std::uint64_t> cameras;
    std::vector<Eigen::MatrixX2d> corners;
    for (std::size_t s = 0; s < sets.size(); ++s)
        for (const auto& frame : detections[s]) {
            found_in_frame(sets[s], frame, cameras, corners);
            for (std::size_t k = 1; k < cameras.size(); ++k) parent[root(cameras[k])] = root(cameras[0]);
        }
    for (std::size_t c = 1; c < n; ++c)
        if (root(c) != root(0)) return static_cast<long>(c);
    return -1;
}

// Joins the entries of groups [g, g + u) of the bundle adjustment's record into one set entry.
void append_set_entry(qa_measures& out, const qa_measures& groups, std::size_t g, std::size_t u) {
    if (u == 0) {
        out.entry_full_view_counts.push_back(-1);
        out.entry_matched_counts.push_back(-1);
        out.entry_max_errors.push_back(-1.0);
        out.entry_mean_errors.push_back(-1.0);
        out.entry_min_view_distances.push_back(-1.0);
        out.entry_max_view_distances.push_back(-1.0);
        out.entry_view_distances.push_back({-1.0});
        out.entry_view_flags.push_back({false});
        return;
    }
    std::int32_t full = 0, matched = 0;
    double weighted = 0.0, max_error = 0.0, max_distance = 0.0;
    double min_distance = std::numeric_limits<double>::infinity();
    std::vector<double> distances;
    std::vector<bool> flags;
    for (std::size_t i = g; i < g + u; ++i) {
        full += groups.entry_full_view_counts[i];
        matched += groups.entry_matched_counts[i];
        weighted += groups.entry_mean_errors[i] * groups.entry_matched_counts[i];
        max_error = std::max(max_error, groups.entry_max_errors[i]);
        max_distance = std::max(max_distance, groups.entry_max_view_distances[i]);
        min_distance = std::min(min_distance, groups.entry_min_view_distances[i]);
        distances.insert(distances.end(), groups.entry_view_distances[i].begin(), groups.entry_view_distances[i].end());
        flags.insert(flags.end(), groups.entry_view_flags[i].begin(), groups.entry_view_flags[i].end());
    }
    if (u == 1) {
        out.entry_full_view_counts.push_back(groups.entry_full_view_counts[g]);
        out.entry_matched_counts.push_back(groups.entry_matched_counts[g]);
        out.entry_max_errors.push_back(groups.entry_max_errors[g]);
        out.entry_mean_errors.push_back(groups.entry_mean_errors[g]);
        out.entry_min_view_distances.push_back(groups.entry_min_view_distances[g]);
        out.entry_max_view_distances.push_back(groups.entry_max_view_distances[g]);
    } else {
        out.entry_full_view_counts.push_back(full);
        out.entry_matched_counts.push_back(matched);
        out.entry_max_errors.push_back(max_error);
        out.entry_mean_errors.push_back(weighted / matched);
        out.entry_min_view_distances.push_back(min_distance);
        out.entry_max_view_distances.push_back(max_distance);
    }
    out.entry_view_distances.push_back(std::move(distances));
    out.entry_view_flags.push_back(std::move(flags));
}

// Where the views of a Step 3 group come from: its set and, per view, the frame index.
struct group_origin {
    std::size_t set = 0;
    std::vector<long> frames;
};

// A corner the detector misplaced (a vignetted or soiled patch of the picture) lies far off a fit its board
// neighbours keep to, and its single error would decide the judgement of a camera calibrated well. Far off:
// ten times the camera's typical corner error (the median) and a pixel at least; its neighbours fit: every
// neighbour along the board's rows and columns that is not itself far off is within half that, and two of
// them at least are. Blur and defocus move whole stretches of corners, not one: a view with more than two
// corners far off has none left out.
constexpr double stray_factor = 10.0;
constexpr double stray_least_px = 1.0;
constexpr double neighbour_share = 0.5;
constexpr std::size_t strays_per_view = 2;

void find_stray_corners(qa_measures& qa, const model_rig& rig, const std::vector<observation_group>& groups,
                        const std::vector<group_origin>& origins, const std::vector<cal_frame_set>& frame_sets) {
    qa.stray_corners.clear();
    // Plain reprojection errors of every corner, per group, view and camera slot.
    std::vector<std::vector<std::vector<Eigen::VectorXd>>> errors(groups.size());
    std::vector<std::vector<double>> per_camera(rig.size());
    Eigen::VectorXd x, y;
    derivative_map dx, dy;
    const bool no_derivatives = false;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const observation_group& g = groups[gi];
        const Eigen::MatrixX3d board = g.target_points.transpose();
        errors[gi].resize(g.rig_from_target.size());
        for (std::size_t v = 0; v < g.rig_from_target.size(); ++v) {
            const ModelPose& pose = g.rig_from_target[v];
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                camera_model m = rig[g.cameras[slot]];
                model_project(x, y, dx, dy, board, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                              Eigen::Vector3d(pose[3], pose[4], pose[5]), no_derivatives, {});
                const Eigen::MatrixX2d& seen = g.image_points[v][slot];
                const Eigen::VectorXd e =
                    ((seen.col(0) - x).array().square() + (seen.col(1) - y).array().square()).sqrt();
                errors[gi][v].push_back(e);
                per_camera[g.cameras[slot]].insert(per_camera[g.cameras[slot]].end(), e.data(), e.data() + e.size());
            }
        }
    }
    std::vector<double> typical(rig.size(), 0.0);
    for (std::size_t c = 0; c < rig.size(); ++c) {
        std::vector<double> e = per_camera[c];
        if (e.empty()) continue;
        std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2), e.end());
        typical[c] = e[e.size() / 2];
    }
    std::vector<double> sum(rig.size(), 0.0), largest(rig.size(), 0.0);
    std::vector<long> count(rig.size(), 0);
    for (std::size_t gi = 0; gi < groups.size() && gi < origins.size(); ++gi) {
        const observation_group& g = groups[gi];
        const cal_frame_set& set = frame_sets[origins[gi].set];
        const long columns = set.board_shape[0];
        for (std::size_t v = 0; v < errors[gi].size(); ++v)
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                const std::uint64_t c = g.cameras[slot];
                const Eigen::VectorXd& e = errors[gi][v][slot];
                const long n = static_cast<long>(e.size());
                const double far = std::max(stray_factor * typical[c], stray_least_px);
                const double fits = neighbour_share * far;
                std::vector<stray_corner> found;
                long far_count = 0;
                for (long k = 0; k < n; ++k) {
                    if (!(e[k] > far)) continue;
                    ++far_count;
                    const long col = k % columns;
                    int fitting = 0;
                    bool all_fit = true;
                    double worst = 0.0;
                    for (const long j :
                         {col > 0 ? k - 1 : -1L, col + 1 < columns ? k + 1 : -1L, k - columns, k + columns}) {
                        if (j < 0 || j >= n || e[j] > far) continue;
                        worst = std::max(worst, e[j]);
                        if (e[j] <= fits)
                            ++fitting;
                        else
                            all_fit = false;
                    }
                    if (!all_fit || fitting < 2) continue;
                    stray_corner s;
                    s.camera = c;
                    s.set = set.set_prefix;
                    s.frame = v < origins[gi].frames.size() ? origins[gi].frames[v] : -1;
                    s.corner = static_cast<std::size_t>(k);
                    s.x = g.image_points[v][slot](k, 0);
                    s.y = g.image_points[v][slot](k, 1);
                    s.error = e[k];
                    s.neighbours = worst;
                    found.push_back(s);
                }
                if (far_count > static_cast<long>(strays_per_view)) found.clear();
                for (long k = 0; k < n; ++k) {
                    bool stray = false;
                    for (const stray_corner& s : found) stray = stray || s.corner == static_cast<std::size_t>(k);
                    if (stray) continue;
                    sum[c] += e[k];
                    largest[c] = std::max(largest[c], e[k]);
                    ++count[c];
                }
                qa.stray_corners.insert(qa.stray_corners.end(), found.begin(), found.end());
            }
    }
    qa.camera_typical_errors = typical;
    qa.camera_mean_errors_without_strays.assign(rig.size(), -1.0);
    qa.camera_max_errors_without_strays.assign(rig.size(), -1.0);
    for (std::size_t c = 0; c < rig.size(); ++c)
        if (count[c] > 0) {
            qa.camera_mean_errors_without_strays[c] = sum[c] / static_cast<double>(count[c]);
            qa.camera_max_errors_without_strays[c] = largest[c];
        }
}

// The multi-camera groups of Step 3 (and of every adjustment after it): per set, one group per list of
// cameras that found the board in a frame together, each view posed for the rig's models; the number of
// groups per set goes to group_counts, and where each group's views come from to origins.
std::vector<observation_group> rig_groups(const std::vector<cal_frame_set>& frame_sets,
                                          const std::vector<set_detections>& detections, const model_rig& rig,
                                          std::vector<int>& group_counts,
                                          std::vector<group_origin>* origins = nullptr) {
    std::vector<observation_group> groups;
    group_counts.clear();
    std::vector<std::uint64_t> found;
    std::vector<Eigen::MatrixX2d> corners;
    for (std::size_t s = 0; s < frame_sets.size(); ++s) {
        const Eigen::MatrixX3d board = set_board_points(frame_sets[s]);
        std::map<std::vector<std::uint64_t>, std::vector<std::vector<Eigen::MatrixX2d>>> views;
        std::map<std::vector<std::uint64_t>, std::vector<ModelPose>> poses;
        std::map<std::vector<std::uint64_t>, std::vector<long>> frames;
        for (std::size_t f = 0; f < detections[s].size(); ++f) {
            found_in_frame(frame_sets[s], detections[s][f], found, corners);
            if (found.empty()) continue;
            std::vector<camera_model> models;
            for (std::uint64_t c : found) models.push_back(rig[c]);
            poses[found].push_back(estimate_view_pose(corners, board, models));
            views[found].push_back(corners);
            frames[found].push_back(static_cast<long>(f));
        }
        group_counts.push_back(static_cast<int>(views.size()));
        for (auto& entry : views) {
            groups.push_back(make_group(entry.first, board, std::move(entry.second), std::move(poses[entry.first])));
            if (origins != nullptr) origins->push_back({s, std::move(frames[entry.first])});
        }
    }
    return groups;
}

// QA per calibration set, from the entries per group the last bundle adjustment left.
void set_entries(qa_measures& qa, const std::vector<cal_frame_set>& frame_sets, const std::vector<int>& group_counts) {
    for (const cal_frame_set& set : frame_sets) qa.entry_cameras.push_back(set.camera_indices);
    std::cout << "total group : " << qa.entry_mean_errors.size() << std::endl;
    const qa_measures per_group = qa;
    for (std::size_t i = 0; i < per_group.entry_view_distances.size(); ++i)
        std::cout << per_group.entry_view_distances[i].size() << " board to be calculated in " << i << " group!"
                  << std::endl;
    qa.entry_full_view_counts.clear();
    qa.entry_matched_counts.clear();
    qa.entry_max_errors.clear();
    qa.entry_mean_errors.clear();
    qa.entry_min_view_distances.clear();
    qa.entry_max_view_distances.clear();
    qa.entry_view_distances.clear();
    qa.entry_view_flags.clear();
    std::size_t g = 0;
    for (int u : group_counts) {
        append_set_entry(qa, per_group, g, static_cast<std::size_t>(u));
        g += static_cast<std::size_t>(u);
    }
}

}  // namespace

lm_options desk_lm_options(bool reweight_outliers) {
    lm_options o;
    o.outlier_cut = 24.0;
    o.reweight_outliers = reweight_outliers;
    o.abs_tolerance = 1e-4;
    o.rel_tolerance = 1e-16;
    o.max_iterations = 10000000000;
    o.scale_by_sigma = false;
    // The gain-ratio damping: on the desk rigs it ends where the stepwise rule does, or nearer the truth, in
    // a third of the trials (most of the stepwise rule's trials were refused ones in the cost's valleys).
    o.damping = lm_damping::gain_ratio;
    return o;
}

namespace {

// Sends the console to nowhere while it lives: the trial solves would repeat every line of the real one.
class quiet_console {
public:
    quiet_console() : saved_(std::cout.rdbuf(nullptr)) {}
    ~quiet_console() { std::cout.rdbuf(saved_); }
    quiet_console(const quiet_console&) = delete;
    quiet_console& operator=(const quiet_console&) = delete;

private:
    std::streambuf* saved_;
};

// Whether the single-camera sets a and b could hold each other's pictures: two cameras of one kind (picture
// size and lens) seeing one board, so that exchanging the sets' detections is a calibration of its own.
bool exchangeable_single_sets(const cal_frame_set& a, const cal_frame_set& b) {
    if (a.camera_indices.size() != 1 || b.camera_indices.size() != 1) return false;
    const std::uint64_t ca = a.camera_indices[0], cb = b.camera_indices[0];
    if (ca == cb || ca >= a.camera_info_list.size() || cb >= b.camera_info_list.size()) return false;
    const camera_info& ia = a.camera_info_list[ca];
    const camera_info& ib = b.camera_info_list[cb];
    return ia.width == ib.width && ia.height == ib.height && ia.lens == ib.lens &&
           a.board_shape[0] == b.board_shape[0] && a.board_shape[1] == b.board_shape[1] &&
           a.board_scale == b.board_scale;
}

// A trial with two single-camera sets' detections exchanged.
struct single_exchange {
    std::size_t first = 0, second = 0;  // the sets
    qa_measures qa;
    double sum = 0.0;
};

// Sum of squared residuals of one camera's view of a board, the view posed for that camera's model.
double posed_view_sum(const Eigen::MatrixX2d& corners, const Eigen::MatrixX3d& board, const camera_model& model) {
    const ModelPose pose = estimate_view_pose({corners}, board, {model});
    camera_model m = model;
    Eigen::VectorXd x, y;
    derivative_map dx, dy;
    const bool no_derivatives = false;
    model_project(x, y, dx, dy, board, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                  Eigen::Vector3d(pose[3], pose[4], pose[5]), no_derivatives, {});
    return (corners.col(0) - x).squaredNorm() + (corners.col(1) - y).squaredNorm();
}

// The screen before a trial solve: the two sets' single views under the calibration as solved, each view
// posed for its own camera and again for the other camera. Exchanged views fit the other camera's lens
// better (a third of the sum and less on units that differ as real ones do); views as taken fit it worse,
// or, on lenses of one design, about as well.
bool other_camera_fits_better(const cal_frame_set& a, const set_detections& in_a, const cal_frame_set& b,
                              const set_detections& in_b, const model_rig& rig) {
    double own = 0.0, other = 0.0;
    for (const auto& [set, frames, mate] : {std::tuple{&a, &in_a, &b}, std::tuple{&b, &in_b, &a}}) {
        const Eigen::MatrixX3d board = set_board_points(*set);
        const camera_model& mine = rig[set->camera_indices[0]];
        const camera_model& theirs = rig[mate->camera_indices[0]];
        for (const std::vector<board_detection>& frame : *frames) {
            if (frame.empty() || !frame[0].found) continue;
            const Eigen::MatrixX2d corners = corner_matrix(frame[0]);
            own += posed_view_sum(corners, board, mine);
            other += posed_view_sum(corners, board, theirs);
        }
    }
    return other < 0.95 * own;
}

// Single views exchanged between two cameras leave each camera's lens a compromise between two units, which
// no reprojection bound sees (a few hundredths of a pixel more) but which moves the calibration tenths of a
// pixel from the truth. Each two single-camera sets that could hold each other's pictures are solved again
// with their detections exchanged; a trial whose sum of squares falls clearly below the one as given names
// the exchange. Clearly: by 5 % and by 100 times the residuals' own variance. Lenses of one design exchanged
// move the sum by a fraction of a percent either way, units that differ as real ones do by tens of percent.
// A cheap screen on the calibration as solved spares the trials where the views fit their own cameras.
// Returns whether a trial named an exchange, the best one in `found`.
bool find_single_exchange(single_exchange& found, const std::vector<cal_frame_set>& frame_sets,
                          const std::vector<set_detections>& detections, const model_rig& initial_rig,
                          const std::vector<cost_term>& cost_terms, const model_rig& given_rig, const lm_summary& given,
                          std::int32_t given_points) {
    if (!(given.final_sum > 0.0) || given_points <= 0) return false;
    // Per residual, two to a point.
    const double variance = given.final_sum / (2.0 * given_points);
    bool any = false;
    for (std::size_t s = 0; s < frame_sets.size(); ++s)
        for (std::size_t t = s + 1; t < frame_sets.size(); ++t) {
            if (!exchangeable_single_sets(frame_sets[s], frame_sets[t]) ||
                !other_camera_fits_better(frame_sets[s], detections[s], frame_sets[t], detections[t], given_rig))
                continue;
            std::vector<set_detections> exchanged = detections;
            std::swap(exchanged[s], exchanged[t]);
            single_exchange trial;
            trial.first = s;
            trial.second = t;
            model_rig trial_rig;
            lm_summary trial_fit;
            result_code trial_rc;
            {
                quiet_console quiet;
                trial_rc = calibrate_detections(trial.qa, trial_rig, frame_sets, exchanged, initial_rig, cost_terms,
                                                &trial_fit);
            }
            if (failed(trial_rc)) continue;
            trial.sum = trial_fit.final_sum;
            const double drop = given.final_sum - trial.sum;
            if (drop < 0.05 * given.final_sum || drop < 100.0 * variance) continue;
            if (any && trial.sum >= found.sum) continue;
            found = std::move(trial);
            any = true;
        }
    return any;
}

result_code find_exchanges(qa_measures& qa, const std::vector<cal_frame_set>& frame_sets,
                           const std::vector<set_detections>& detections, const model_rig& initial_rig,
                           const std::vector<cost_term>& cost_terms, const fit_bounds& given_bounds,
                           const model_rig& out_rig, const lm_summary& fit);

std::string camera_list(const std::vector<std::uint64_t>& cameras) {
    std::ostringstream o;
    for (std::size_t k = 0; k < cameras.size(); ++k)
        o << (k == 0 ? "" : k + 1 == cameras.size() ? " and " : ", ") << cameras[k] + 1;
    return o.str();
}

}  // namespace

result_code check_lens_ties(qa_measures& qa, model_rig& out_rig, const std::vector<cal_frame_set>& frame_sets,
                            const std::vector<set_detections>& detections, const lm_summary& tied_fit,
                            const lens_tie_release& ties) {
    std::vector<std::uint64_t> tied_cameras;
    int released_cameras = 0;
    for (const std::vector<std::uint64_t>& g : ties.groups) {
        if (g.size() < 2) continue;
        tied_cameras.insert(tied_cameras.end(), g.begin(), g.end());
        released_cameras += static_cast<int>(g.size()) - 1;
    }
    if (released_cameras == 0) return result_code::ok;
    qa_measures free_qa;
    model_rig free_rig;
    std::vector<observation_group> free_groups;
    const lm_summary free_fit =
        refine_detections(free_qa, free_rig, free_groups, frame_sets, detections, out_rig, ties.untied_terms);
    const lens_tie_judgement judged =
        judge_lens_ties(tied_fit.final_sum, free_fit.final_sum, free_qa.matched_count, released_cameras);
    std::ostringstream figures;
    figures.precision(3);
    figures << "with the ties released the boards fit " << judged.ratio << " times the noise better; "
            << lens_tie_tolerance(judged.released) << " allowed for " << judged.released << " ties";
    if (judged.hold) {
        std::cout << "Lens ties hold: " << figures.str() << std::endl;
        qa.lens_ties = "Lens Ties                  : hold (" + figures.str() + ")";
        return result_code::ok;
    }
    // The sums weighed are the boards' own, in which a stray corner of a few pixels that the fit keeps
    // outweighs what the ties cost a rig of alike lenses: released lenses bend towards it. A gain the strays
    // may have made names nothing; the tied solve stands, and the line says why it was not judged.
    if (!qa.stray_corners.empty()) {
        std::cout << "Lens ties not judged: " << figures.str() << ", but stray corners weigh on the fit" << std::endl;
        qa.lens_ties =
            "Lens Ties                  : not judged (" + figures.str() + "; stray corners weigh on the fit)";
        return result_code::ok;
    }
    const double variance = free_fit.final_sum / (2.0 * std::max<std::int32_t>(1, free_qa.matched_count));
    const rig_spread spread =
        released_rig_spread(free_rig, free_lists(free_rig.size(), first_full, rest_full), free_groups, variance);
    double worst = 0.0;
    std::uint64_t worst_camera = tied_cameras.front();
    std::ostringstream spreads;
    spreads.precision(2);
    spreads << "lens spread";
    for (std::uint64_t c : tied_cameras) {
        spreads << (c == tied_cameras.front() ? " " : ", ") << "camera " << c + 1 << " " << spread.camera_px[c]
                << " px";
        if (!(spread.camera_px[c] <= worst)) {
            worst = spread.camera_px[c];
            worst_camera = c;
        }
    }
    spreads << "; turn spread " << spread.turn_deg << " degree, cameras " << spread.turn_first + 1 << " and "
            << spread.turn_second + 1;
    const std::string cameras = camera_list(tied_cameras);
    const bool lenses_fixed = worst <= lens_spread_limit_px, turns_fixed = spread.turn_deg <= turn_spread_limit_deg;
    if (lenses_fixed && turns_fixed) {
        std::cout << "Lens ties released: the pictures show the lenses of cameras " << cameras
                  << " differ beyond the ties of their lens kind (" << figures.str()
                  << "); the views fix each camera on its own (" << spreads.str() << "), and each is calibrated so"
                  << std::endl;
        qa = std::move(free_qa);
        qa.lens_ties = "Lens Ties                  : released for cameras " + cameras + " (" + figures.str() + "; " +
                       spreads.str() + ")";
        out_rig = std::move(free_rig);
        return result_code::ok;
    }
    std::ostringstream text;
    text.precision(2);
    text << "the lenses of cameras " << cameras
         << " differ beyond the ties of their lens kind, and the views do not fix ";
    if (!lenses_fixed)
        text << "camera " << worst_camera + 1 << "'s own lens (" << worst << " px, " << lens_spread_limit_px
             << " needed)";
    else
        text << "the turn between cameras " << spread.turn_first + 1 << " and " << spread.turn_second + 1 << " ("
             << spread.turn_deg << " degree, " << turn_spread_limit_deg << " needed)";
    std::cout << "Lenses differ: " << text.str() << ": the calibration as tied cannot be trusted" << std::endl;
    qa.lens_ties = "Lens Ties                  : do not hold (" + figures.str() + "; " + spreads.str() + ")";
    qa.verdict = "Verdict                    : " + text.str();
    return result_code::lenses_differ;
}

result_code model_calibration(qa_measures& qa, model_rig& out_rig, const std::vector<cal_frame_set>& frame_sets,
                              const model_rig& initial_rig, const std::vector<cost_term>& cost_terms,
                              const fit_bounds* bounds, const lens_tie_release* ties) {
    banner("-----------Step 1. Chessboard detection-----------");
    std::vector<set_detections> detections;
    boards_seen seen;
    for (const cal_frame_set& set : frame_sets) detections.push_back(detect_board_views(set, seen));
    lm_summary fit;
    const result_code rc = calibrate_detections(qa, out_rig, frame_sets, detections, initial_rig, cost_terms, &fit);
    if (failed(rc)) return rc;
    if (bounds != nullptr) {
        const result_code exchanged =
            find_exchanges(qa, frame_sets, detections, initial_rig, cost_terms, *bounds, out_rig, fit);
        if (failed(exchanged)) return exchanged;
    }
    if (ties == nullptr) return rc;
    return check_lens_ties(qa, out_rig, frame_sets, detections, fit, *ties);
}

namespace {

// The pictures of a pair set, or single views of two like cameras, exchanged: pictures_exchanged with the
// verdict naming them, or ok.
result_code find_exchanges(qa_measures& qa, const std::vector<cal_frame_set>& frame_sets,
                           const std::vector<set_detections>& detections, const model_rig& initial_rig,
                           const std::vector<cost_term>& cost_terms, const fit_bounds& given_bounds,
                           const model_rig& out_rig, const lm_summary& fit) {
    const fit_bounds* bounds = &given_bounds;
    const fit_judgement judged = judge_desk_fit(qa, *bounds);
    // A poor fit may be a blurred picture or a pair set whose files of its two cameras were exchanged: such a
    // set ties the cameras the wrong way round, which the rest of the rig contradicts. Every pair set is
    // solved again with its two cameras' pictures exchanged; of the trials that keep to the bounds, the one
    // that fits best names the exchange. Not only the sets of the worst camera: a solve of contradicting
    // sets may end anywhere, and which camera it leaves worst says little; and on a ring of cameras of one
    // design a neighbouring set exchanged instead can make a rig of its own that keeps to the bounds, only
    // less well. Only poor fits pay for the trials.
    std::size_t best_set = frame_sets.size();
    qa_measures best_qa;
    for (std::size_t s = 0; judged.camera >= 0 && s < frame_sets.size(); ++s) {
        const std::vector<std::uint64_t>& cams = frame_sets[s].camera_indices;
        if (cams.size() != 2) continue;
        std::vector<set_detections> exchanged = detections;
        for (std::vector<board_detection>& frame : exchanged[s])
            if (frame.size() == 2) std::swap(frame[0], frame[1]);
        qa_measures trial_qa;
        model_rig trial_rig;
        result_code trial_rc;
        {
            quiet_console quiet;
            trial_rc = calibrate_detections(trial_qa, trial_rig, frame_sets, exchanged, initial_rig, cost_terms);
        }
        if (failed(trial_rc) || judge_desk_fit(trial_qa, *bounds).camera >= 0) continue;
        if (best_set == frame_sets.size() || trial_qa.mean_error < best_qa.mean_error) {
            best_set = s;
            best_qa = trial_qa;
        }
    }
    if (best_set < frame_sets.size()) {
        const std::vector<std::uint64_t>& cams = frame_sets[best_set].camera_indices;
        std::ostringstream text;
        text << "pictures of cameras " << cams[0] + 1 << " and " << cams[1] + 1 << " appear exchanged in set "
             << frame_sets[best_set].set_prefix << " (" << qa.mean_error << " px average, " << qa.max_error
             << " px maximum as given; " << best_qa.mean_error << " and " << best_qa.max_error << " exchanged)";
        std::cout << "Pictures exchanged: " << text.str() << std::endl;
        qa.verdict = "Verdict                    : " + text.str();
        return result_code::pictures_exchanged;
    }
    single_exchange found;
    if (!find_single_exchange(found, frame_sets, detections, initial_rig, cost_terms, out_rig, fit, qa.matched_count))
        return result_code::ok;
    const std::uint64_t a = frame_sets[found.first].camera_indices[0], b = frame_sets[found.second].camera_indices[0];
    std::ostringstream text;
    text << "single views of cameras " << std::min(a, b) + 1 << " and " << std::max(a, b) + 1
         << " appear exchanged between sets " << frame_sets[found.first].set_prefix << " and "
         << frame_sets[found.second].set_prefix << " (" << qa.mean_error << " px average, " << qa.max_error
         << " px maximum as given; " << found.qa.mean_error << " and " << found.qa.max_error << " exchanged)";
    std::cout << "Pictures exchanged: " << text.str() << std::endl;
    qa.verdict = "Verdict                    : " + text.str();
    return result_code::pictures_exchanged;
}

}  // namespace

result_code calibrate_detections(qa_measures& qa, model_rig& out_rig, const std::vector<cal_frame_set>& frame_sets,
                                 const std::vector<set_detections>& detections, const model_rig& initial_rig,
                                 const std::vector<cost_term>& cost_terms, lm_summary* final_fit) {
    const std::size_t n = initial_rig.size();

    banner("-----------Step 2. Initial lens calibration-----------");
    std::vector<observation_group> groups;
    std::vector<std::uint64_t> found;
    std::vector<Eigen::MatrixX2d> corners;
    for (std::size_t s = 0; s < frame_sets.size(); ++s) {
        const Eigen::MatrixX3d board = set_board_points(frame_sets[s]);
        std::map<std::uint64_t, std::vector<std::vector<Eigen::MatrixX2d>>> views;
        std::map<std::uint64_t, std::vector<ModelPose>> poses;
        for (const auto& frame : detections[s]) {
            found_in_frame(frame_sets[s], frame, found, corners);
            for (std::size_t k = 0; k < found.size(); ++k) {
                const std::uint64_t c = found[k];
                poses[c].push_back(estimate_view_pose({corners[k]}, board, {initial_rig[c]}));
                views[c].push_back({corners[k]});
            }
        }
        for (auto& entry : views)
            groups.push_back(make_group({entry.first}, board, std::move(entry.second), std::move(poses[entry.first])));
    }
    // Nothing was seen: the models would be the untouched guesses, so there is no calibration to write.
    if (groups.empty()) {
        std::cout << "No chessboard was found in any picture: nothing to calibrate" << std::endl;
        return result_code::board_not_detected;
    }
    std::vector<bool> seen(n, false);
    for (const observation_group& g : groups) seen[g.cameras[0]] = true;
    for (std::size_t c = 0; c < n; ++c)
        if (!seen[c]) {
            std::cout << "Camera " << c + 1 << " found the chessboard in no picture: it cannot be calibrated"
                      << std::endl;
            return result_code::board_not_detected;
        }
    const long lone = unplaceable_camera(n, frame_sets, detections);
    if (lone >= 0) {
        std::cout << "Camera " << lone + 1
                  << " shares no chessboard view with the cameras around camera 1: its place in the rig is unknown"
                  << std::endl;
        return result_code::failure;
    }

    banner("-----------Step 2-1. Optimise parameters-----------");
    const std::vector<int> lens_free{H_0, H_2, V_0, V_1, V_2, L};
    model_rig rig1;
    {
        qa_measures local;
        std::vector<observation_group> dropped;
        std::cout << lm_summary_line(lm_optimise(local, rig1, dropped, initial_rig, groups,
                                                 free_lists(n, lens_free, lens_free), all_pose_parameters, cost_terms,
                                                 {}, desk_lm_options(false)))
                  << std::endl;
    }

    banner("-----------Step 3. Estimate and then refine camera pose-----------");
    const model_rig rig2 = place_cameras(frame_sets, detections, rig1);
    std::vector<int> group_counts;
    std::vector<group_origin> group_frames;
    groups = rig_groups(frame_sets, detections, rig2, group_counts, &group_frames);
    const std::vector<int> placed_free{H_0, H_1, H_2, V_0, V_1, V_2, L, A_th, A_ph, O_th, O_ph, C_0, C_1, C_2};
    model_rig rig3;
    std::vector<observation_group> groups3;
    {
        qa_measures local;
        std::cout << lm_summary_line(lm_optimise(local, rig3, groups3, rig2, groups,
                                                 free_lists(n, lens_free, placed_free), all_pose_parameters, cost_terms,
                                                 {}, desk_lm_options(true)))
                  << std::endl;
    }

    banner("-----------Step 4. Full re-optimisation-----------");
    std::vector<observation_group> final_groups;
    const lm_summary last = lm_optimise(qa, out_rig, final_groups, rig3, groups3, free_lists(n, first_full, rest_full),
                                        all_pose_parameters, cost_terms, {}, desk_lm_options(true));
    std::cout << lm_summary_line(last) << std::endl;
    if (final_fit != nullptr) *final_fit = last;
    find_stray_corners(qa, out_rig, final_groups, group_frames, frame_sets);

    set_entries(qa, frame_sets, group_counts);
    std::cout << "\n-----------Model calibration finished!-----------" << std::endl;
    return result_code::ok;
}

lm_summary refine_detections(qa_measures& qa, model_rig& out_rig, std::vector<observation_group>& out_groups,
                             const std::vector<cal_frame_set>& frame_sets,
                             const std::vector<set_detections>& detections, const model_rig& start_rig,
                             const std::vector<cost_term>& cost_terms) {
    quiet_console quiet;
    std::vector<int> group_counts;
    std::vector<observation_group> groups = rig_groups(frame_sets, detections, start_rig, group_counts);
    const lm_summary fit =
        lm_optimise(qa, out_rig, out_groups, start_rig, groups, free_lists(start_rig.size(), first_full, rest_full),
                    all_pose_parameters, cost_terms, {}, desk_lm_options(true));
    set_entries(qa, frame_sets, group_counts);
    return fit;
}

lens_tie_judgement judge_lens_ties(double tied_sum, double released_sum, std::int32_t points, int tied_cameras) {
    lens_tie_judgement j;
    j.released = 8 * tied_cameras;
    if (!(released_sum > 0.0) || points <= 0 || tied_cameras <= 0) return j;
    // Per residual, two to a point, as the released solve leaves them: the noise of the corners alone.
    const double variance = released_sum / (2.0 * points);
    j.ratio = (tied_sum - released_sum) / variance;
    // Released ties lower a sum of noise by about one variance each, give or take the square root of twice
    // their count; what lies far beyond that is the lenses' own difference.
    j.hold = j.ratio <= lens_tie_tolerance(j.released);
    return j;
}

}  // namespace calib
}  // namespace qvs
