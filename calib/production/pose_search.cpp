/*
 * Runs the pose search as many random trials. Each trial grows a spanning tree over the overlap
 * graph from camera 0, gives every newly reached camera a rotation fitted to two quad matches with
 * an already placed neighbour, then scores the rotations by how many matched point pairs they
 * bring within a quarter median edge. run_pose_trials seeds the generator afresh for each trial
 * and keeps a worker's best accepted trial in its context. pose_search splits the trials across
 * threads, joins them all, then merges the contexts in worker order.
 */
#include "pose_search.h"

#include "result_codes.h"
#include "rigid_alignment.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>

namespace qvs {
namespace calib {

namespace {

// One uniform value over 0 .. 2^31 - 1: the low 31 bits of the next output.
std::uint32_t draw31(std::mt19937& g) { return static_cast<std::uint32_t>(g()) & 0x7fffffffu; }

// Sum of the p-th powers of the three components; for p = 2 this is the squared distance.
double sum_powers(double dx, double dy, double dz, double p) {
    if (p == 2.0) return dx * dx + dy * dy + dz * dz;  // pow(x, 2) is exactly x * x
    return std::pow(dx, p) + std::pow(dy, p) + std::pow(dz, p);
}

}  // namespace

std::mt19937::result_type pose_trial_seed(std::uint32_t trial) {
    // Neighbouring numbers mixed apart (the splitmix64 finaliser), so no two trials start their
    // generators from nearby states.
    std::uint64_t z = (static_cast<std::uint64_t>(trial) + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::mt19937::result_type>((z ^ (z >> 31)) & 0xffffffffu);
}

// Leaves one processor free and caps at pose_max_workers: 4 processors give 3 workers and 16 give
// 8, while 0 and 1 both give 1, so the share division never sees 0.
unsigned pose_worker_count(unsigned processors) {
    if (processors == 0) {
        std::cout << "OS reported 0 for number of concurrent tasks!" << std::endl;
        return 1;
    }
    if (processors == 1) return 1;
    return std::min(processors - 1, pose_max_workers);
}

std::vector<std::uint32_t> pose_trial_shares(unsigned workers) {
    const std::uint32_t s = pose_trial_count / workers;
    std::vector<std::uint32_t> shares(workers, s);
    // Each share is the floor s of pose_trial_count / workers. Only the last worker's leftover
    // after its share can fall below s, so it takes everything still unassigned: with 3 workers
    // the shares are 3333, 3333 and 10000 - 6666 = 3334.
    for (unsigned i = 0; i < workers; ++i)
        if (pose_trial_count - s * i - s < s) shares[i] = pose_trial_count - s * i;
    return shares;
}

std::uint64_t random_set_element(std::mt19937& g, const std::set<std::uint64_t>& set) {
    // Uniform index into the set; std::next walks the ordered set, so the cost grows with the
    // drawn position. The set must not be empty, since the index is taken modulo its size.
    const std::uint32_t r = draw31(g);
    return *std::next(set.begin(), static_cast<long>(r % set.size()));
}

// Precondition size >= 2, since with size 1 the redraw loop could never end. Only the second index
// is redrawn, so first stays the first draw.
std::pair<std::size_t, std::size_t> pick_two_distinct(std::mt19937& g, std::size_t size) {
    const std::size_t first = draw31(g) % size;
    std::size_t second = draw31(g) % size;
    while (second == first) second = draw31(g) % size;
    return {first, second};
}

// Counts columns whose p-power residual is below t; with p = 2 and t = r squared, these are the
// points within distance r of their partners.
std::int64_t count_inliers(const Eigen::Matrix3Xd& a, const Eigen::Matrix3Xd& b, double p, double t) {
    std::int64_t n = 0;
    for (Eigen::Index k = 0; k < a.cols(); ++k)
        if (sum_powers(a(0, k) - b(0, k), a(1, k) - b(1, k), a(2, k) - b(2, k), p) < t) ++n;
    return n;
}

// Divides by the caller's scale s rather than by the column count; no columns gives 0.
double mean_residual(const Eigen::Matrix3Xd& a, const Eigen::Matrix3Xd& b, double p, double s) {
    if (a.cols() == 0) return 0.0;
    double sum = 0.0;
    for (Eigen::Index k = 0; k < a.cols(); ++k)
        sum += sum_powers(a(0, k) - b(0, k), a(1, k) - b(1, k), a(2, k) - b(2, k), p);
    return sum / s;
}

result_code pose_trial(std::vector<rigid_transform>& rig_from_camera_out, double& score_out, double& error_out,
                       const pose_search_task& task, std::mt19937& g) {
    const std::uint64_t n = task.camera_count;
    static const std::set<std::uint64_t> no_neighbours;
    // Read-only look-ups: a camera without an entry has no neighbours, a pair without one no matches.
    auto neighbours = [&](std::uint64_t v) -> const std::set<std::uint64_t>& {
        const auto* s = task.graph.find(v);
        return s ? *s : no_neighbours;
    };
    // Work space kept per thread, so a trial allocates nothing once the first has run. Camera sets are
    // flags by index; candidates are listed in ascending order, as an ordered set would list them.
    // Every camera is placed before the trial returns them; camera 0 stays where it is.
    thread_local std::vector<rigid_transform> rig_from_camera;
    thread_local std::vector<char> is_placed, is_candidate;
    thread_local std::vector<std::uint64_t> placed, candidates, attached;
    // Reset on every trial, because the thread_local buffers still hold the previous trial's
    // contents.
    rig_from_camera.assign(n, rigid_transform());
    is_placed.assign(n, 0);
    is_candidate.assign(n, 0);
    placed.clear();
    if (n > 0) {
        is_placed[0] = 1;
        placed.push_back(0);
    }
    bool failed = false;
    // One camera is placed per pass, so n - 1 passes place them all; n == 0 runs none.
    for (std::uint64_t waiting = n > 0 ? n - 1 : 0; waiting > 0; --waiting) {
        std::fill(is_candidate.begin(), is_candidate.end(), 0);
        for (std::uint64_t v : placed)
            for (std::uint64_t w : neighbours(v))
                if (w < n && !is_placed[w]) is_candidate[w] = 1;
        candidates.clear();
        for (std::uint64_t c = 0; c < n; ++c)
            if (is_candidate[c]) candidates.push_back(c);
        // No unplaced camera touches a placed one, so the graph is not connected; the whole search
        // stops with this code.
        if (candidates.empty()) return result_code::no_features;
        // u is drawn uniformly among the frontier cameras, then w among u's placed neighbours, so
        // each trial grows its own random spanning tree.
        const std::uint64_t u = candidates[draw31(g) % candidates.size()];
        attached.clear();
        for (std::uint64_t w : neighbours(u))
            if (w < n && is_placed[w]) attached.push_back(w);
        if (attached.empty()) return result_code::no_features;  // only with links entered one way
        const std::uint64_t w = attached[draw31(g) % attached.size()];
        // Quad matches are stored under the ordered pair, with quad_a in camera c1 and quad_b in
        // camera c2.
        const std::uint64_t c1 = std::min(u, w), c2 = std::max(u, w);
        const std::vector<quad_match>* list = task.quad_matches.find({c1, c2});
        const std::size_t size = list ? list->size() : 0;
        rigid_transform w_from_u;
        if (size == 0) {
            failed = true;  // a link always has matches; without any there is nothing to place by
        } else {
            std::size_t first = 0, second = 0;
            if (size < 2) {
                failed = true;
            } else {
                auto usable = [&](std::pair<std::size_t, std::size_t> p) {
                    return (*list)[p.first].quad_a != (*list)[p.second].quad_a &&
                           (*list)[p.first].quad_b != (*list)[p.second].quad_b;
                };
                // Two matches are usable only if they use different quads in both cameras;
                // otherwise the same corners would count twice.
                auto pick = pick_two_distinct(g, size);
                int redraws = 0;
                while (!usable(pick) && redraws < pose_redraw_limit) {
                    pick = pick_two_distinct(g, size);
                    ++redraws;
                }
                // No usable pair after pose_redraw_limit redraws: one more pair is drawn and used
                // anyway so that u still gets placed, but the trial is marked failed and scores 0.
                if (!usable(pick)) {
                    pick = pick_two_distinct(g, size);
                    failed = true;
                }
                first = pick.first;
                second = pick.second;
            }
            const Eigen::Matrix3Xd& f1 = task.fixture_points[c1];
            const Eigen::Matrix3Xd& f2 = task.fixture_points[c2];
            Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
            // Sums the outer products of the eight corresponding corners. The fixture centre is
            // the origin, so no centroid is subtracted before nearest_rotation.
            for (std::size_t idx : {first, second}) {
                const quad_match& qm = (*list)[idx];
                for (int k = 0; k < 4; ++k) m += f1.col(qm.quad_a[k]) * f2.col(qm.quad_b[k]).transpose();
            }
            const Eigen::Matrix3d c1_from_c2 = nearest_rotation(m);  // carries c2's points onto c1's
            // If u is c1, then w is c2 and w_from_u is c2_from_c1, the transpose; otherwise u is
            // c2 and c1_from_c2 is already w_from_u.
            w_from_u.rotation = u == c1 ? Eigen::Matrix3d(c1_from_c2.transpose()) : c1_from_c2;
        }
        // Chains onto w's rotation, which is final because w was placed earlier; camera 0 keeps
        // its default transform.
        rig_from_camera[u] = rig_from_camera[w] * w_from_u;
        is_placed[u] = 1;
        placed.push_back(u);
    }
    double score = 0.0;
    const double m2 = task.median_edge * task.median_edge;
    if (!failed) {
        // Inliers lie closer than a quarter median edge, i.e. squared distance below median
        // squared over 16; a median edge of 0.02 admits points nearer than 0.005.
        const double limit = m2 / 16.0;
        for (const camera_pair& pair : task.candidate_pairs) {
            const pair_point_set* sets = task.point_sets.find(pair);
            if (!sets) continue;
            const Eigen::Matrix3d& rig_from_a = rig_from_camera[pair.first].rotation;
            const Eigen::Matrix3d& rig_from_b = rig_from_camera[pair.second].rotation;
            std::int64_t inliers = 0;
            for (Eigen::Index k = 0; k < sets->first.cols(); ++k) {
                const Eigen::Vector3d d = rig_from_a * sets->first.col(k) - rig_from_b * sets->second.col(k);
                if (d.squaredNorm() < limit) ++inliers;
            }
            score += static_cast<double>(inliers);
        }
    }
    // error is the mean, over all fixture points of all cameras, of the squared distance each
    // camera's rotation moves its own points, in units of median edge squared. With no points at
    // all it is 0/0, NaN, which fails every acceptance test.
    double displacement = 0.0;
    Eigen::Index total = 0;
    for (std::uint64_t c = 0; c < n; ++c) {
        const Eigen::Matrix3Xd& f = task.fixture_points[c];
        const Eigen::Matrix3d& rig_from_c = rig_from_camera[c].rotation;
        double sum = 0.0;
        for (Eigen::Index k = 0; k < f.cols(); ++k) sum += (rig_from_c * f.col(k) - f.col(k)).squaredNorm();
        displacement += f.cols() == 0 ? 0.0 : sum / m2;
        total += f.cols();
    }
    rig_from_camera_out = rig_from_camera;
    score_out = score;
    error_out = displacement / static_cast<double>(total);
    return result_code::ok;
}

void run_pose_trials(pose_search_context& ctx) {
    std::vector<rigid_transform> rig_from_camera;
    double score = 0.0, error = 0.0;
    // Seeds come from the trial's number in the whole search, so a trial draws the same values
    // whichever worker runs it.
    for (std::uint32_t t = 0; t < ctx.trial_count; ++t) {
        ctx.generator.seed(pose_trial_seed(ctx.task->seed_offset + ctx.first_trial + t));
        const result_code rc = pose_trial(rig_from_camera, score, error, *ctx.task, ctx.generator);
        // The first failing trial ends this worker with its code; pose_search then returns that
        // code rather than any best kept so far.
        if (failed(rc)) {
            ctx.outcome = rc;
            return;
        }
        // A trial is kept only when its error is under pose_accept_error and its score beats the
        // best, with ties going to the lower error. best_score starts at 0 and error is never
        // below 0, so a trial must score above 0 to be kept; if none does, best_rig_from_camera
        // stays empty.
        if (error < pose_accept_error &&
            (score > ctx.best_score || (score == ctx.best_score && error < ctx.best_error))) {
            ctx.best_rig_from_camera = rig_from_camera;
            ctx.best_score = score;
            ctx.best_error = error;
        }
    }
    ctx.outcome = result_code::ok;
}

void pose_search_thread(pose_search_context* ctx) {
    // Nothing may escape a worker: it would end the whole process.
    try {
        run_pose_trials(*ctx);
    } catch (const std::bad_alloc&) {
        ctx->outcome = result_code::out_of_memory;
    } catch (...) {
        ctx->outcome = result_code::internal;
    }
}

result_code pose_search(const pose_search_task& task, unsigned processors,
                        std::vector<rigid_transform>& rig_from_camera) {
    const unsigned workers = pose_worker_count(processors);
    const std::vector<std::uint32_t> shares = pose_trial_shares(workers);
    // Worker i runs the trials after those of workers 0 .. i - 1. Each keeps its first best and a later
    // worker's best wins only when strictly better, so the search keeps the first best trial in trial
    // order, as one worker running them all would.
    std::vector<pose_search_context> contexts(workers);
    std::uint32_t first = 0;
    for (unsigned i = 0; i < workers; ++i) {
        contexts[i].task = &task;
        contexts[i].first_trial = first;
        contexts[i].trial_count = shares[i];
        first += shares[i];
    }
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // contexts was sized before any thread starts and never grows, so the pointers handed to the
    // threads stay valid.
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(pose_search_thread, &contexts[i]);
        } catch (const std::system_error&) {
            break;  // this worker and the later ones stay not_run
        }
    }
    // Every started thread is joined before any context is read.
    for (std::thread& t : threads) t.join();
    const pose_search_context* best = nullptr;
    double best_score = 0.0, best_error = 0.0;
    // A context still not_run, because its thread never started, also takes this path.
    for (const pose_search_context& c : contexts) {
        if (c.outcome != result_code::ok) {
            std::cout << "Error detected!" << std::endl;
            return c.outcome;
        }
        if (c.best_score > best_score || (c.best_score == best_score && c.best_error < best_error)) {
            best = &c;
            best_score = c.best_score;
            best_error = c.best_error;
        }
    }
    // best stays null when no worker kept a trial, since the merge test also needs a score above
    // 0.
    if (best == nullptr || best->best_rig_from_camera.size() != task.camera_count) {
        std::cout << "Pose search failed: no trial brought matched points together" << std::endl;
        return result_code::failure;
    }
    rig_from_camera = best->best_rig_from_camera;
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
