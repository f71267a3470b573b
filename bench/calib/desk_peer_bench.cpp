// The desk calibration beside OpenCV's fisheye calibration on the same detected corners of the generated
// four-sensor fisheye rig: cv::fisheye::calibrate per camera on its single-camera set, and
// cv::fisheye::stereoCalibrate (intrinsics held from those) per neighbouring pair. The peer runs at its
// best settings: extrinsics recomputed, skew held, up to 100 iterations to machine precision.
// Reprojection RMS per coordinate, each board view posed at its best for the model judged: ours through the
// pose estimation with our models (a pair view with one pose for both cameras, as stereo calibration does).
#include "chessboard_detection.h"
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "desk_scene.h"
#include "model_projection.h"
#include "view_pose.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

// Shared input of both benchmarks: the generated rig, one camera_info per sensor, the calibration
// frame sets built from the written pictures, the board detections per set (same order as sets)
// and the wall time those detections took.
struct desk_job {
    fs::path folder;
    desk_scene::scene sc;
    std::vector<qvs::camera_info> cameras;
    std::vector<cal_frame_set> sets;
    std::vector<std::string> paths;  // owns what the sets point at
    std::vector<set_detections> detections;
    double detection_seconds = 0.0;
};

// Built once, on the first call, as a function-local static, so both benchmarks calibrate from the
// same detections and detection time is never inside a timed loop. The folder name carries the
// process id so that parallel runs write separate pictures.
const desk_job& job() {
    static desk_job j = [] {
        desk_job x;
        x.folder = fs::temp_directory_path() / ("qvs_desk_peer_bench_" + std::to_string(::getpid()));
        desk_scene::rig_options o;
        o.frames_per_set = 10;
        x.sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
        const desk_scene::written_scene w = desk_scene::write_scene(x.sc, x.folder.string(), {});
        for (const auto& s : x.sc.sensors)
            x.cameras.push_back({s.width, s.height, static_cast<float>(s.hfov_degrees()), s.lens_kind()});
        // The sets keep raw c_str pointers into these strings. Reserving the full count up front
        // means no push_back reallocates and moves the strings, which could leave earlier pointers
        // dangling for short strings.
        x.paths.reserve(w.pictures.size());
        std::size_t next = 0;
        for (const auto& set : x.sc.sets) {
            cal_frame_set f;
            for (int c : set.cameras) {
                set_file_entry e;
                // File ids count from 1 while rig cameras count from 0.
                e.id = c + 1;
                f.cameras.push_back(e);
                // Maps each camera slot of the set to its rig index; the evaluation and the OpenCV
                // pass look models, K and D up through it.
                f.camera_indices.push_back(static_cast<std::uint64_t>(c));
            }
            // write_scene lists the pictures frame by frame, the set's cameras within each frame.
            for (std::size_t v = 0; v < set.views.size(); ++v)
                for (auto& e : f.cameras) {
                    x.paths.push_back(w.pictures[next++]);
                    e.files.push_back(x.paths.back().c_str());
                }
            f.camera_info_list = x.cameras;
            f.board_shape[0] = x.sc.chessboard.cols;
            f.board_shape[1] = x.sc.chessboard.rows;
            f.set_prefix = set.name;
            f.board_scale = x.sc.chessboard.square;
            f.save_frames = false;
            x.sets.push_back(f);
        }
        // Detection prints to std::cout; the failbit silences it until the clear below. The timing
        // covers every set together.
        std::cout.setstate(std::ios::failbit);
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& f : x.sets) x.detections.push_back(detect_board_views(f));
        x.detection_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout.clear();
        return x;
    }();
    return j;
}

// Sum of squared coordinate residuals of one view, its pose fitted to the given models.
double view_sum(const std::vector<Eigen::MatrixX2d>& corners, const Eigen::MatrixX3d& board,
                const std::vector<qvs::camera_model>& models, std::size_t& count) {
    // One pose is fitted for all cameras of the view, so a pair view is judged with a single board
    // pose, as stereo calibration does.
    const qvs::ModelPose pose = estimate_view_pose(corners, board, models);
    double sum = 0.0;
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    for (std::size_t k = 0; k < models.size(); ++k) {
        qvs::camera_model m = models[k];
        qvs::model_project(x, y, dx, dy, board, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                           Eigen::Vector3d(pose[3], pose[4], pose[5]), no, {});
        // Each camera adds x and y residuals for every board corner, so count grows by twice the
        // corner rows per camera.
        sum += (corners[k].col(0) - x).squaredNorm() + (corners[k].col(1) - y).squaredNorm();
        count += 2 * static_cast<std::size_t>(board.rows());
    }
    return sum;
}

// Carry our results over to the OpenCV benchmark, which reports ratios only when ours_seconds
// shows this one ran first.
double ours_single_rms = 0.0, ours_pair_rms = 0.0, ours_seconds = 0.0;

void BM_desk_calibration_ours(benchmark::State& state) {
    const desk_job& j = job();
    // Kept outside the loop so the rig from the last iteration is the one evaluated after it.
    model_rig rig;
    for (auto _ : state) {
        model_rig start;
        for (const auto& info : j.cameras) start.push_back(initial_camera_model(info));
        qa_measures qa;
        rig.clear();
        std::cout.setstate(std::ios::failbit);
        const auto t0 = std::chrono::steady_clock::now();
        const result_code rc = calibrate_detections(qa, rig, j.sets, j.detections, start, desk_cost_terms(j.cameras));
        ours_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout.clear();
        // A calibration that failed timed no real work.
        if (failed(rc)) {
            state.SkipWithError("the desk calibration failed");
            break;
        }
        // Manual time is the solve alone; building the start models and detection stay outside it.
        state.SetIterationTime(ours_seconds);
    }
    double single = 0.0, pair = 0.0;
    std::size_t single_count = 0, pair_count = 0;
    // Scores our calibration on the same detections, counting only frames where every camera of
    // the set found the board; a pair frame with one miss counts nowhere.
    for (std::size_t s = 0; s < j.sets.size(); ++s) {
        const Eigen::MatrixX3d board =
            board_model_points(j.sets[s].board_shape[0], j.sets[s].board_shape[1]) * j.sets[s].board_scale;
        for (const auto& frame : j.detections[s]) {
            std::vector<Eigen::MatrixX2d> corners;
            std::vector<qvs::camera_model> models;
            for (std::size_t k = 0; k < frame.size(); ++k)
                if (frame[k].found) {
                    Eigen::MatrixX2d m(static_cast<Eigen::Index>(frame[k].corners.size()), 2);
                    for (std::size_t i = 0; i < frame[k].corners.size(); ++i)
                        m.row(static_cast<Eigen::Index>(i)) = frame[k].corners[i].transpose();
                    corners.push_back(m);
                    // k is the slot within the set, so the rig model comes through camera_indices,
                    // not from k itself.
                    models.push_back(rig[j.sets[s].camera_indices[k]]);
                }
            if (j.sets[s].cameras.size() == 1 && corners.size() == 1)
                single += view_sum(corners, board, models, single_count);
            if (j.sets[s].cameras.size() == 2 && corners.size() == 2)
                pair += view_sum(corners, board, models, pair_count);
        }
    }
    ours_single_rms = std::sqrt(single / static_cast<double>(single_count));
    ours_pair_rms = std::sqrt(pair / static_cast<double>(pair_count));
    state.counters["single_rms"] = ours_single_rms;
    state.counters["pair_rms"] = ours_pair_rms;
    state.counters["ms_solve"] = 1e3 * ours_seconds;
    state.counters["detection_ms"] = 1e3 * j.detection_seconds;
}
BENCHMARK(BM_desk_calibration_ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_desk_calibration_opencv(benchmark::State& state) {
    const desk_job& j = job();
    // Stops after 100 iterations or once the step falls below DBL_EPSILON, whichever comes first.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON);
    double single_rms = 0.0, pair_rms = 0.0, seconds = 0.0;
    for (auto _ : state) {
        double single = 0.0, pair = 0.0;
        std::size_t single_count = 0, pair_count = 0;
        double returned_squares = 0.0;
        std::vector<cv::Matx33d> k(j.cameras.size());
        std::vector<cv::Vec4d> d(j.cameras.size());
        const auto t0 = std::chrono::steady_clock::now();
        // Pass 0 runs the single-camera sets and fills K and D per rig camera; pass 1 runs the
        // pairs with CALIB_FIX_INTRINSIC on those values, so the order of passes matters. Sets of
        // any other size are skipped.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t s = 0; s < j.sets.size(); ++s) {
                const cal_frame_set& set = j.sets[s];
                if (static_cast<int>(set.cameras.size()) != pass + 1) continue;
                std::vector<cv::Point3d> board;
                // Row-major object points with board_shape[0] as the column count: with 9 columns
                // and square 25, p = 10 gives (25, 25, 0).
                for (int p = 0; p < set.board_shape[0] * set.board_shape[1]; ++p)
                    board.emplace_back((p % set.board_shape[0]) * set.board_scale,
                                       (p / set.board_shape[0]) * set.board_scale, 0.0);
                std::vector<std::vector<cv::Point3d>> objects;
                std::vector<std::vector<cv::Point2d>> images[2];
                for (const auto& frame : j.detections[s]) {
                    // As in our evaluation, a frame is used only when every camera of the set
                    // found the board.
                    if (frame.size() < set.cameras.size()) continue;
                    bool all = true;
                    for (const auto& det : frame) all = all && det.found;
                    if (!all) continue;
                    objects.push_back(board);
                    for (std::size_t c = 0; c < frame.size(); ++c) {
                        images[c].emplace_back();
                        for (const auto& p : frame[c].corners) images[c].back().emplace_back(p.x(), p.y());
                    }
                }
                // Counts coordinates, not points: 10 views of 54 corners on a pair give 10 × 54 ×
                // 2 × 2 = 2160.
                const std::size_t points = objects.size() * board.size() * 2 * set.cameras.size();
                // The image size of camera 0 is used for every set.
                const cv::Size size(j.cameras[0].width, j.cameras[0].height);
                if (pass == 0) {
                    const std::size_t c = set.camera_indices[0];
                    std::vector<cv::Vec3d> r, t;
                    const double rms = cv::fisheye::calibrate(
                        objects, images[0], size, k[c], d[c], r, t,
                        cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW, criteria);
                    // Per coordinate from the peer's own projection of its own poses.
                    double sum = 0.0;
                    for (std::size_t v = 0; v < objects.size(); ++v) {
                        std::vector<cv::Point2d> projected;
                        cv::fisheye::projectPoints(objects[v], projected, r[v], t[v], k[c], d[c]);
                        for (std::size_t i = 0; i < projected.size(); ++i) {
                            const cv::Point2d e = projected[i] - images[0][v][i];
                            sum += e.dot(e);
                        }
                    }
                    single += sum;
                    single_count += points;
                    // Treats the returned RMS as if it were per coordinate; the ratio at the end
                    // tests that reading against the sum computed just above.
                    returned_squares += rms * rms * static_cast<double>(points);
                } else {
                    const std::size_t a = set.camera_indices[0], b = set.camera_indices[1];
                    cv::Mat r, t;
                    // The peer returns its RMS per point, not per coordinate (checked against its own
                    // projection on the single cameras above: the counter peer_returned_over_coordinate).
                    const double rms =
                        cv::fisheye::stereoCalibrate(objects, images[0], images[1], k[a], d[a], k[b], d[b], size, r, t,
                                                     cv::fisheye::CALIB_FIX_INTRINSIC, criteria);
                    // Per point, rms² times the point count (points / 2) is the summed squared
                    // distance, which equals the sum over coordinates. For example, rms 0.5 over
                    // 1080 points adds 270, divided later by 2160 coordinates.
                    pair += rms * rms * static_cast<double>(points) / 2.0;
                    pair_count += points;
                }
            }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        // Recomputed inside the loop, but Iterations(1) makes this the single run's value.
        single_rms = std::sqrt(single / static_cast<double>(single_count));
        // A value near the square root of 2 means the returned figure is per point: its squared
        // error is shared over one point where the own sum counts two coordinates.
        state.counters["peer_returned_over_coordinate"] =
            std::sqrt(returned_squares / static_cast<double>(single_count)) / single_rms;
        pair_rms = std::sqrt(pair / static_cast<double>(pair_count));
    }
    state.counters["single_rms"] = single_rms;
    state.counters["pair_rms"] = pair_rms;
    state.counters["ms"] = 1e3 * seconds;
    // Only when our benchmark ran earlier in this process, since its globals stay 0 otherwise.
    if (ours_seconds > 0.0) {
        state.counters["ours_over_peer_single_rms"] = ours_single_rms / single_rms;
        state.counters["ours_over_peer_pair_rms"] = ours_pair_rms / pair_rms;
    }
}
BENCHMARK(BM_desk_calibration_opencv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the generated pictures; job() builds the scene here first if the filter ran neither
    // benchmark.
    fs::remove_all(job().folder);
    return 0;
}
