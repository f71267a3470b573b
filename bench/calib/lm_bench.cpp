// Bundle adjustment of a desk-size problem: 4 fisheye cameras with their full models free, 140 views
// of a 9 x 6 board, the desk calibration's prior and tie terms. The same residuals, priors and start
// are also handed to Ceres Solver and the two times are compared. The realistic-start pair solves
// 4 cameras x 140 views (30,240 corners) from 2 % focal, 20 px centre, 0.6 degree and 5 cm pose errors
// and reports the time to an RMS within 1 % of the noise floor, Ceres run at its best settings.
#include "desk_driver.h"
#include "lm_optimise.h"
#include "lm_start_problem.h"
#include "synthetic_rig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#ifdef QVS_WITH_CERES
#include <ceres/ceres.h>
#endif

using namespace qvs::calib;

namespace {

// The seventeen parameter ids freed for every camera in the desk problem. L stands here for the
// parameter the engine actually moves: each user maps it to LAMBDA before building a derivative
// request or writing a value. The list lives in a function-local static, so the returned reference
// stays valid for the whole run.
const std::vector<int>& free_list() {
    static const std::vector<int> p{qvs::C_0,  qvs::C_1,   qvs::C_2,   qvs::A_th,  qvs::A_ph, qvs::H_0,
                                    qvs::H_1,  qvs::H_2,   qvs::V_0,   qvs::V_1,   qvs::V_2,  qvs::O_th,
                                    qvs::O_ph, qvs::rho_0, qvs::rho_1, qvs::rho_2, qvs::L};
    return p;
}

// The desk problem: scene truth, observation groups whose poses have been moved off the truth, a
// start rig moved off the true models, and the desk's prior and tie terms. It is shared read-only
// by our benchmark rows and the Ceres rows.
struct desk_problem {
    synthetic::scene scene;
    std::vector<observation_group> groups;  // perturbed poses
    model_rig start;
    std::vector<cost_term> terms;
};

const desk_problem& problem() {
    // Built once, on the first call, so every benchmark row solves exactly the same problem and
    // the build time lands in no row.
    static const desk_problem p = [] {
        desk_problem d;
        synthetic::scene_options o;
        o.cameras = 4;
        o.views_per_camera = 20;
        o.views_per_pair = 20;  // 4 x 20 + 3 x 20 = 140 views
        d.scene = synthetic::make_scene(o);
        // The groups are copied from the scene before their poses are disturbed, so the scene
        // keeps its true poses.
        d.groups = d.scene.groups;
        synthetic::perturb_poses(d.groups, 11);
        d.start = synthetic::perturbed(d.scene.truth, 5);
        d.terms = desk_cost_terms(lm_start::fisheye_cameras());
        return d;
    }();
    return p;
}

// Counts views as poses, not as camera sightings. A view seen by several cameras in one group has
// a single pose, so the 3 × 20 pair views add 60 and not 120.
std::size_t view_count(const std::vector<observation_group>& g) {
    std::size_t n = 0;
    for (const auto& x : g) n += x.rig_from_target.size();
    return n;
}

// Pixel cost (sum of squared residuals) of a rig and poses.
double pixel_cost(const model_rig& rig, const std::vector<observation_group>& groups) {
    // pixel_sum also reports how many values it summed. Only the sum is wanted here, so that count
    // is dropped.
    std::size_t count = 0;
    return lm_start::pixel_sum(rig, groups, count);
}

// One view slot's projection as the engine asks for it, with and without derivatives.
void BM_project_slot(benchmark::State& state) {
    const desk_problem& p = problem();
    // Argument 0 times the bare projection. Argument 1 also asks for every derivative the engine
    // needs.
    const bool with = state.range(0) != 0;
    std::map<int, int> wanted;
    // The request holds the free ids, with L asked for as LAMBDA, plus ids 18 to 23. The Ceres
    // residual reads the six pose derivatives from those same ids.
    for (int id : free_list()) wanted[id == qvs::L ? qvs::LAMBDA : id] = 0;
    for (int id = 18; id < 24; ++id) wanted[id] = 0;
    // target_points holds one point per column; the projection takes one point per row, so the
    // points are transposed.
    Eigen::MatrixX3d pts = p.groups[0].target_points.transpose();
    qvs::camera_model m = p.start[0];
    const auto& pose = p.groups[0].rig_from_target[0];
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    for (auto _ : state) {
        qvs::model_project(x, y, dx, dy, pts, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                           Eigen::Vector3d(pose[3], pose[4], pose[5]), with, wanted);
        // Keeps the compiler from dropping a projection whose result would otherwise go unused.
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * pts.rows());
    // The iteration-invariant rate is points × iterations ÷ seconds, and kInvert turns it into
    // seconds per point. The report then shows it with a unit prefix.
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(pts.rows()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_project_slot)->Arg(0)->Arg(1);

// Ours with each damping rule (argument 0: stepwise, 1: gain ratio), the desk options otherwise; the
// Ceres rows compare against each.
double ours_seconds[2] = {0.0, 0.0}, ours_cost[2] = {0.0, 0.0};
long long ours_trials[2] = {0, 0};

// Takes the options by value, so the caller's options are left as they are.
lm_options with_damping(lm_options o, int rule) {
    o.damping = rule == 0 ? lm_damping::stepwise : lm_damping::gain_ratio;
    return o;
}

void BM_lm_optimise_desk(benchmark::State& state) {
    const desk_problem& p = problem();
    const int rule = static_cast<int>(state.range(0));
    lm_summary counts;
    model_rig out;
    for (auto _ : state) {
        // Each iteration starts from its own copy of the disturbed poses, so all three timed runs
        // begin from the same place.
        std::vector<observation_group> groups = p.groups, out_groups;
        qa_measures qa;
        // Manual timing covers only lm_optimise. The pixel cost computed after it stays out of the
        // reported time.
        auto t0 = std::chrono::steady_clock::now();
        // All four cameras get the full free list, and ids 18 to 23 free the six pose values of
        // every view.
        counts = lm_optimise(qa, out, out_groups, p.start, groups, std::vector<std::vector<int>>(4, free_list()),
                             {18, 19, 20, 21, 22, 23}, p.terms, {}, with_damping(desk_lm_options(false), rule));
        ours_seconds[rule] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ours_cost[rule] = pixel_cost(out, out_groups);
        ours_trials[rule] = counts.trials;
        state.SetIterationTime(ours_seconds[rule]);
    }
    state.counters["views"] = static_cast<double>(view_count(p.groups));
    state.counters["lm_steps"] = static_cast<double>(counts.accepted_steps);
    state.counters["trials"] = static_cast<double>(counts.trials);
    // The max with 1 keeps a solve with no accepted step from dividing by zero. The counters show
    // the last of the three iterations.
    state.counters["ms_per_step"] = 1e3 * ours_seconds[rule] / std::max<long long>(1, counts.accepted_steps);
    state.counters["ms_total"] = 1e3 * ours_seconds[rule];
    state.counters["final_pixel_cost"] = ours_cost[rule];
    state.SetLabel(rule == 0 ? "stepwise damping" : "gain-ratio damping");
}
BENCHMARK(BM_lm_optimise_desk)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 4 cameras x 140 views, every camera seeing every view, started as a real calibration starts.
struct realistic_problem {
    lm_start::problem p;
    double floor = 0.0;  // RMS of the same data solved from the truth
};

// The floor is what the same observations reach from the true models and the true poses. Starting
// from the truth is meant to leave nothing but the noise in the RMS.
const realistic_problem& realistic() {
    static const realistic_problem r = [] {
        realistic_problem x;
        x.p = lm_start::make(140, 3);
        qa_measures qa;
        model_rig out;
        std::vector<observation_group> groups = x.p.true_groups, out_groups;
        lm_optimise(qa, out, out_groups, x.p.truth, groups, lm_start::free_lists(4), {18, 19, 20, 21, 22, 23},
                    desk_cost_terms(lm_start::fisheye_cameras()), {}, lm_start::desk_options());
        x.floor = lm_start::rms(out, out_groups);
        return x;
    }();
    return r;
}

// Filled by BM_realistic_start_ours for each damping rule and read by BM_realistic_start_ceres,
// under the same run-order condition as the desk arrays.
double realistic_ours_seconds[2] = {0.0, 0.0}, realistic_ours_rms[2] = {0.0, 0.0};
long long realistic_ours_trials[2] = {0, 0};

void BM_realistic_start_ours(benchmark::State& state) {
    const realistic_problem& r = realistic();
    const int rule = static_cast<int>(state.range(0));
    lm_summary counts;
    double rms = 0.0;
    for (auto _ : state) {
        std::vector<observation_group> groups = r.p.groups, out_groups;
        qa_measures qa;
        model_rig out;
        auto t0 = std::chrono::steady_clock::now();
        counts =
            lm_optimise(qa, out, out_groups, r.p.start, groups, lm_start::free_lists(4), {18, 19, 20, 21, 22, 23},
                        desk_cost_terms(lm_start::fisheye_cameras()), {}, with_damping(lm_start::desk_options(), rule));
        realistic_ours_seconds[rule] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        realistic_ours_trials[rule] = counts.trials;
        state.SetIterationTime(realistic_ours_seconds[rule]);
        rms = lm_start::rms(out, out_groups);
        realistic_ours_rms[rule] = rms;
    }
    state.counters["corners"] = static_cast<double>(r.p.corner_count);
    state.counters["floor_rms"] = r.floor;
    state.counters["rms"] = rms;
    state.counters["rms_over_floor"] = rms / r.floor;
    state.counters["lm_steps"] = static_cast<double>(counts.accepted_steps);
    state.counters["trials"] = static_cast<double>(counts.trials);
    // The first accepted step whose sum is within 1 % of the floor in RMS.
    double to_floor = -1.0;
    // The step sums add two squared residuals per corner, so RMS = sqrt(sum ÷ (2 × corners)).
    // Solving that for the sum gives the target. Example: a floor of 0.5 px over 30,240 corners
    // gives 0.505² × 60,480 ≈ 15,424.
    const double target = std::pow(1.01 * r.floor, 2) * 2.0 * static_cast<double>(r.p.corner_count);
    // Each step_sums entry pairs an elapsed time in seconds with that step's sum. The first entry
    // at or under the target fixes the time, and if none reaches it the counter reports -1.
    for (const auto& step : counts.step_sums)
        if (step.second <= target) {
            to_floor = step.first;
            break;
        }
    state.counters["ms_to_floor"] = to_floor < 0.0 ? -1.0 : 1e3 * to_floor;
    state.SetLabel(rule == 0 ? "stepwise damping" : "gain-ratio damping");
}
BENCHMARK(BM_realistic_start_ours)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef QVS_WITH_CERES

// A camera's model from its free block (L carried as LAMBDA, as the engine works on it).
qvs::camera_model model_from_block(const qvs::camera_model& base, const double* block,
                                   const std::vector<int>& list = free_list()) {
    // Entries outside the list keep the base model's values. The free L value goes into LAMBDA,
    // and L is then recomputed from it, so the two never disagree in the model handed to the
    // projection.
    qvs::camera_model m = base;
    for (std::size_t k = 0; k < list.size(); ++k)
        m[list[k] == qvs::L ? qvs::LAMBDA : static_cast<qvs::parameter_name>(list[k])] = block[k];
    m[qvs::L] = linearity_from_lambda(m[qvs::LAMBDA]);
    return m;
}

// The same residuals as the engine: observed minus projected pixels of one view and camera slot.
class view_residual : public ceres::CostFunction {
public:
    // Two parameter blocks: the camera's free values, in list order, and the view's six pose
    // values. Residuals come in two halves: all x residuals first, then all y residuals, n of
    // each.
    view_residual(const qvs::camera_model& base, const Eigen::Matrix3Xd& points, const Eigen::MatrixX2d& observed,
                  const std::vector<int>& list = free_list())
        : base_(base), points_(points.transpose()), observed_(observed), list_(list) {
        set_num_residuals(static_cast<int>(2 * points.cols()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(list_.size()));
        mutable_parameter_block_sizes()->push_back(6);
        for (int id : list_) wanted_[id == qvs::L ? qvs::LAMBDA : id] = 0;
        for (int id = 18; id < 24; ++id) wanted_[id] = 0;
    }
    // Ceres passes the blocks in the order they were declared: camera block first, pose block
    // second.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        qvs::camera_model m = model_from_block(base_, parameters[0], list_);
        const double* pose = parameters[1];
        Eigen::VectorXd x, y;
        qvs::derivative_map dx, dy;
        const bool want = jacobians != nullptr;
        qvs::model_project(x, y, dx, dy, points_, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                           Eigen::Vector3d(pose[3], pose[4], pose[5]), want, wanted_);
        const Eigen::Index n = points_.rows();
        for (Eigen::Index i = 0; i < n; ++i) {
            residuals[i] = observed_(i, 0) - x[i];
            residuals[n + i] = observed_(i, 1) - y[i];
        }
        // Ceres asks for residuals alone when it only needs the cost, and then no derivatives are
        // computed.
        if (!jacobians) return true;
        const auto& list = list_;
        const int nc = static_cast<int>(list.size());
        // Ceres Jacobians are row-major with one column per block entry. The residual is observed
        // minus projected, so each entry is the negated projection derivative. A derivative
        // missing from the map gives a zero column.
        auto column = [&](double* jac, int stride, int col, int id) {
            const Eigen::VectorXd* ddx = dx.find(id);
            const Eigen::VectorXd* ddy = dy.find(id);
            for (Eigen::Index i = 0; i < n; ++i) {
                jac[i * stride + col] = ddx ? -(*ddx)[i] : 0.0;
                jac[(n + i) * stride + col] = ddy ? -(*ddy)[i] : 0.0;
            }
        };
        // Either block's Jacobian pointer may be null, for instance for a block Ceres holds fixed.
        // Only the blocks it asks for are filled.
        if (jacobians[0])
            for (int k = 0; k < nc; ++k) column(jacobians[0], nc, k, list[k] == qvs::L ? qvs::LAMBDA : list[k]);
        if (jacobians[1])
            for (int k = 0; k < 6; ++k) column(jacobians[1], 6, k, 18 + k);
        return true;
    }

private:
    qvs::camera_model base_;
    Eigen::MatrixX3d points_;
    Eigen::MatrixX2d observed_;
    std::vector<int> list_;
    std::map<int, int> wanted_;
};

// One prior or tie term over the whole rig.
class term_residual : public ceres::CostFunction {
public:
    // One residual over every camera's block, so each term can couple the cameras. An empty lists
    // argument frees the full list on every camera.
    term_residual(const model_rig& base, const cost_term& term,
                  std::vector<std::vector<int>> lists = std::vector<std::vector<int>>())
        : base_(base), term_(term), lists_(std::move(lists)) {
        if (lists_.empty()) lists_.assign(base.size(), free_list());
        set_num_residuals(1);
        for (std::size_t c = 0; c < base.size(); ++c)
            mutable_parameter_block_sizes()->push_back(static_cast<int>(lists_[c].size()));
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        model_rig rig(base_.size());
        // The term is a function of the whole rig, so every camera's model is rebuilt from its
        // block before the value is taken.
        for (std::size_t c = 0; c < base_.size(); ++c) rig[c] = model_from_block(base_[c], parameters[c], lists_[c]);
        residuals[0] = term_.value(rig);
        if (!jacobians) return true;
        for (std::size_t c = 0; c < base_.size(); ++c) {
            const auto& list = lists_[c];
            if (!jacobians[c]) continue;
            for (std::size_t k = 0; k < list.size(); ++k) {
                auto id = static_cast<qvs::parameter_name>(list[k] == qvs::L ? qvs::LAMBDA : list[k]);
                jacobians[c][k] = -term_.derivative(rig, c, id);
            }
        }
        return true;
    }

private:
    model_rig base_;
    cost_term term_;
    std::vector<std::vector<int>> lists_;
};

// One Ceres solve of a rig and its groups from the given start, at Ceres's best settings for this kind of
// problem: Schur elimination of the poses and a first trust region of 1e8 (its default of 1e4 costs it
// several iterations here), one thread as ours.
struct ceres_solution {
    model_rig rig;
    std::vector<observation_group> groups;
    ceres::Solver::Summary summary;
    double seconds = 0.0;
};

// Pose values that Ceres moves are written back, per view and in the same view order, into the
// by-value copy of groups, which is then returned. The caller's groups stay untouched.
ceres_solution solve_with_ceres(const model_rig& start, std::vector<observation_group> groups,
                                const std::vector<std::vector<int>>& lists, const std::vector<cost_term>& terms,
                                ceres::IterationCallback* callback = nullptr) {
    const std::size_t n = start.size();
    std::vector<std::vector<double>> blocks(n);
    for (std::size_t c = 0; c < n; ++c) {
        qvs::camera_model m = start[c];
        // The camera blocks carry LAMBDA in place of L, matching model_from_block, so L is turned
        // into LAMBDA before packing.
        m[qvs::LAMBDA] = lambda_from_linearity(m[qvs::L]);
        for (int id : lists[c])
            blocks[c].push_back(m[id == qvs::L ? qvs::LAMBDA : static_cast<qvs::parameter_name>(id)]);
    }
    std::vector<std::vector<double>> poses;
    for (const auto& g : groups)
        for (const auto& pose : g.rig_from_target) poses.emplace_back(pose.v, pose.v + 6);
    ceres::Problem::Options po;
    // With TAKE_OWNERSHIP the problem deletes the residual objects created with new below.
    po.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    auto* ordering = new ceres::ParameterBlockOrdering;
    std::size_t vi = 0;
    for (const auto& g : groups)
        for (std::size_t v = 0; v < g.rig_from_target.size(); ++v, ++vi) {
            for (std::size_t s = 0; s < g.cameras.size(); ++s) {
                const std::size_t c = g.cameras[s];
                problem.AddResidualBlock(new view_residual(start[c], g.target_points, g.image_points[v][s], lists[c]),
                                         nullptr, blocks[c].data(), poses[vi].data());
            }
            // The poses go in elimination group 0 and the cameras in group 1. Ceres eliminates
            // group 0 first, which gives the Schur elimination of the poses.
            ordering->AddElementToGroup(poses[vi].data(), 0);
        }
    std::vector<double*> all_cameras;
    for (auto& b : blocks) {
        all_cameras.push_back(b.data());
        ordering->AddElementToGroup(b.data(), 1);
    }
    for (const auto& t : terms) problem.AddResidualBlock(new term_residual(start, t, lists), nullptr, all_cameras);
    ceres::Solver::Options so;
    so.linear_solver_type = ceres::DENSE_SCHUR;
    // The options take ownership of the ordering through reset, so the object created with new is
    // not deleted here.
    so.linear_solver_ordering.reset(ordering);
    so.initial_trust_region_radius = 1e8;
    // The near-zero tolerances and the 500-iteration cap let Ceres run to convergence rather than
    // stop early, so its final cost is comparable with ours.
    so.max_num_iterations = 500;
    so.function_tolerance = 1e-12;
    so.gradient_tolerance = 1e-12;
    so.parameter_tolerance = 1e-12;
    so.num_threads = 1;
    if (callback) so.callbacks.push_back(callback);
    ceres_solution out;
    const auto t0 = std::chrono::steady_clock::now();
    ceres::Solve(so, &problem, &out.summary);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Each returned model is the start model with Ceres's final block values put in.
    for (std::size_t c = 0; c < n; ++c) out.rig.push_back(model_from_block(start[c], blocks[c].data(), lists[c]));
    vi = 0;
    for (auto& g : groups)
        for (auto& pose : g.rig_from_target) {
            for (int k = 0; k < 6; ++k) pose[k] = poses[vi][k];
            ++vi;
        }
    out.groups = std::move(groups);
    return out;
}

void BM_ceres_desk(benchmark::State& state) {
    const desk_problem& p = problem();
    double seconds = 0.0, final_cost = 0.0;
    int iterations = 0, trials = 0;
    for (auto _ : state) {
        const ceres_solution r =
            solve_with_ceres(p.start, p.groups, std::vector<std::vector<int>>(4, free_list()), p.terms);
        seconds = r.seconds;
        state.SetIterationTime(seconds);
        iterations = static_cast<int>(r.summary.iterations.size());
        // Trials add the unsuccessful steps to the successful ones, matching what our summary
        // counts.
        trials = r.summary.num_successful_steps + r.summary.num_unsuccessful_steps;
        final_cost = pixel_cost(r.rig, r.groups);
    }
    state.counters["iterations"] = iterations;
    state.counters["ms_total"] = 1e3 * seconds;
    state.counters["final_pixel_cost"] = final_cost;
    // Ceres's trials are its successful and unsuccessful steps (its iteration list also holds the start).
    state.counters["trials"] = trials;
    for (int rule = 0; rule < 2; ++rule) {
        if (!(ours_seconds[rule] > 0.0)) continue;
        const std::string name = rule == 0 ? "stepwise" : "gain";
        state.counters[name + "_over_ceres_time"] = ours_seconds[rule] / seconds;
        state.counters[name + "_over_ceres_cost"] = ours_cost[rule] / final_cost;
        state.counters[name + "_trials"] = static_cast<double>(ours_trials[rule]);
    }
    // The goal: the damping the desk pipeline uses solves this problem in no more time than tuned Ceres, to
    // the same cost (a thousandth of the noise's share of it: the two minimise the same sum).
    const int desk_rule = desk_lm_options(false).damping == lm_damping::stepwise ? 0 : 1;
    if (ours_seconds[desk_rule] > 0.0) {
        const double time_ratio = ours_seconds[desk_rule] / seconds;
        const double cost_ratio = ours_cost[desk_rule] / final_cost;
        const bool met = time_ratio <= 1.0 && cost_ratio <= 1.001;
        state.counters["goal_met"] = met ? 1.0 : 0.0;
        std::printf("Goal (the desk's %s damping within Ceres' time at its cost): %s, %.2fx the time, %.4fx the "
                    "cost, %lld trials against %d\n",
                    desk_rule == 0 ? "stepwise" : "gain-ratio", met ? "met" : "MISSED", time_ratio, cost_ratio,
                    ours_trials[desk_rule], trials);
    }
}
BENCHMARK(BM_ceres_desk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Elapsed time of the first iteration whose RMS (from Ceres's own cost: half the sum of squares) is
// within 1 % of the floor.
class floor_watch : public ceres::IterationCallback {
public:
    floor_watch(double target_sum, std::chrono::steady_clock::time_point start) : target_(target_sum), start_(start) {}
    // Ceres reports half the sum of squares, hence the factor 2. The negative-seconds guard keeps
    // the first crossing only. Returning SOLVER_CONTINUE never stops the solve.
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        if (seconds < 0.0 && 2.0 * s.cost <= target_)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return ceres::SOLVER_CONTINUE;
    }
    double seconds = -1.0;

private:
    double target_;
    std::chrono::steady_clock::time_point start_;
};

// The realistic start solved by Ceres; the time to the floor comes from its iteration callback.
void BM_realistic_start_ceres(benchmark::State& state) {
    const realistic_problem& r = realistic();
    double seconds = 0.0, to_floor = -1.0, rms = 0.0;
    int iterations = 0, trials = 0;
    for (auto _ : state) {
        const double target = std::pow(1.01 * r.floor, 2) * 2.0 * static_cast<double>(r.p.corner_count);
        // The clock starts before solve_with_ceres builds the problem, so this time also counts
        // the build, which c.seconds leaves out.
        floor_watch watch(target, std::chrono::steady_clock::now());
        const ceres_solution c = solve_with_ceres(r.p.start, r.p.groups, lm_start::free_lists(4),
                                                  desk_cost_terms(lm_start::fisheye_cameras()), &watch);
        seconds = c.seconds;
        to_floor = watch.seconds;
        state.SetIterationTime(seconds);
        iterations = static_cast<int>(c.summary.iterations.size());
        trials = c.summary.num_successful_steps + c.summary.num_unsuccessful_steps;
        rms = lm_start::rms(c.rig, c.groups);
    }
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
    state.counters["rms_over_floor"] = rms / r.floor;
    state.counters["ms_to_floor"] = to_floor < 0.0 ? -1.0 : 1e3 * to_floor;
    state.counters["ms_total"] = 1e3 * seconds;
    state.counters["trials"] = trials;
    for (int rule = 0; rule < 2; ++rule) {
        if (!(realistic_ours_seconds[rule] > 0.0)) continue;
        const std::string name = rule == 0 ? "stepwise" : "gain";
        state.counters[name + "_over_ceres_time"] = realistic_ours_seconds[rule] / seconds;
        state.counters[name + "_trials"] = static_cast<double>(realistic_ours_trials[rule]);
    }
    // The same goal as on the desk problem: the desk's damping within Ceres' time, at its cost.
    const int desk_rule = desk_lm_options(false).damping == lm_damping::stepwise ? 0 : 1;
    if (realistic_ours_seconds[desk_rule] > 0.0) {
        const double time_ratio = realistic_ours_seconds[desk_rule] / seconds;
        // Both solves use the same corners, so the squared ratio of RMS values equals the ratio of
        // sums. Example: 0.5025 against 0.5 px gives 1.010, over the 1.001 allowed.
        const double cost_ratio = std::pow(realistic_ours_rms[desk_rule] / rms, 2);
        const bool met = time_ratio <= 1.0 && cost_ratio <= 1.001;
        state.counters["goal_met"] = met ? 1.0 : 0.0;
        std::printf("Goal (realistic start: the desk's %s damping within Ceres' time at its cost): %s, %.2fx the "
                    "time, %.4fx the cost, %lld trials against %d\n",
                    desk_rule == 0 ? "stepwise" : "gain-ratio", met ? "met" : "MISSED", time_ratio, cost_ratio,
                    realistic_ours_trials[desk_rule], trials);
    }
}
BENCHMARK(BM_realistic_start_ceres)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Returns 1 if any command-line flag is left that the benchmark library did not take.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifndef QVS_WITH_CERES
    // Without Ceres only our solves and the projection rows run, so neither goal can be judged.
    std::printf("Goals (the desk's damping within Ceres' time at its cost, on both problems): not judged, this "
                "build has no Ceres Solver\n");
#endif
    return 0;
}
