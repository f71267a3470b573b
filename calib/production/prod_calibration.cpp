#include "prod_calibration.h"

#include "checker_quads.h"
#include "corner_candidates.h"
#include "cost_terms.h"
#include "exchange_check.h"
#include "fixture_fit.h"
#include "fov_overlap.h"
#include "frame_loader.h"
#include "lm_optimise.h"
#include "model_projection.h"
#include "model_rotation.h"
#include "pipelines.h"
#include "ray_grid.h"
#include "result_codes.h"
#include "tarvel_cal_file.h"

#include "os/debug_folder.h"
#include "os/paths.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace qvs {
namespace calib {

namespace {

// Debug pictures; the folder is the caller's to create.
const std::string ori_point_name = os::debug_file("0.ori_point_");
const std::string black_quads_name = os::debug_file("1.black_quads_");
const std::string white_quads_name = os::debug_file("1.white_quads_");
const std::string naive_matches_name = os::debug_file("2.naive_matches_");
const std::string final_matches_name = os::debug_file("3.matches_");

constexpr double axis_alignment_sigma = 1e-4;

std::atomic<unsigned> processor_override{0};
std::atomic<std::uint32_t> seed_offset_override{0};

// Set while a trial solve runs on this thread: it would overwrite the real solve's debug pictures.
thread_local bool trial_solve = false;

// Without the folder every write would fail anyway, so the drawing is skipped as well.
bool debug_pictures_wanted() { return !trial_solve && os::debug_folder_exists(); }

void write_debug(const std::string& name, const cv::Mat& picture) {
    try {
        cv::imwrite(os::to_native_path(name), picture);  // the result is ignored: a lost picture stops nothing
    } catch (const cv::Exception&) {
    }
}

cv::Mat three_channels(const cv::Mat& gray) {
    cv::Mat out;
    cv::cvtColor(gray, out, cv::COLOR_GRAY2BGR);
    return out;
}

void plus_sign(cv::Mat& picture, double fx, double fy) {
    const int x = static_cast<int>(round_half_away(fx)), y = static_cast<int>(round_half_away(fy));
    auto clamp = [](int v, int hi) { return std::min(std::max(v, 0), hi - 1); };
    for (int j = -5; j <= 5; ++j) {
        picture.at<cv::Vec3b>(clamp(y - j, picture.rows), clamp(x, picture.cols)) = cv::Vec3b(0, 0, 255);
        picture.at<cv::Vec3b>(clamp(y, picture.rows), clamp(x - j, picture.cols)) = cv::Vec3b(0, 0, 255);
    }
}

void draw_matches(const std::string& prefix, const camera_pair& pair, const match_set& matches,
                  const std::vector<cv::Mat>& pictures, const std::vector<Eigen::Matrix2Xd>& positions, cv::RNG* rng) {
    for (int side = 0; side < 2; ++side) {
        const std::uint64_t c = side == 0 ? pair.first : pair.second;
        const std::vector<std::int64_t>& idx = side == 0 ? matches.index_a : matches.index_b;
        cv::Mat out = three_channels(pictures[c]);
        for (std::size_t k = 0; k < idx.size(); ++k) {
            const double x = positions[c](0, idx[k]), y = positions[c](1, idx[k]);
            plus_sign(out, x, y);
            cv::Point origin = cv::Point2d(x + 8, y + 8);
            cv::Scalar colour(255, 23, 0);
            int line_type = 5;
            if (rng) {
                const int dy = 4 + static_cast<int>(rng->next() % 6u), dx = 4 + static_cast<int>(rng->next() % 6u);
                origin = cv::Point2d(x + dx, y + dy);
                const double r = rng->next() % 255u, g = rng->next() % 255u, b = rng->next() % 255u;
                colour = cv::Scalar(b, g, r);
                line_type = 7;
            }
            cv::putText(out, std::to_string(k), origin, 0, 1.0, colour, 2, line_type);
        }
        write_debug(
            prefix + std::to_string(pair.first) + std::to_string(pair.second) + "_" + std::to_string(c) + ".jpg", out);
    }
}

Eigen::Matrix3Xd columns_of(const Eigen::Matrix3Xd& m, const std::vector<std::int64_t>& idx) {
    Eigen::Matrix3Xd out(3, idx.size());
    for (std::size_t k = 0; k < idx.size(); ++k) out.col(k) = m.col(idx[k]);
    return out;
}

Eigen::Vector3d vector_of(camera_model& m, parameter_name p0) {
    return {m[p0], m[static_cast<parameter_name>(p0 + 1)], m[static_cast<parameter_name>(p0 + 2)]};
}

}  // namespace

unsigned prod_processor_count() {
    const unsigned forced = processor_override.load();
    return forced != 0 ? forced : std::thread::hardware_concurrency();
}

void set_prod_processor_count(unsigned processors) { processor_override.store(processors); }

std::uint32_t prod_pose_seed_offset() { return seed_offset_override.load(); }

void set_prod_pose_seed_offset(std::uint32_t offset) { seed_offset_override.store(offset); }

Eigen::Matrix2Xd feature_positions(std::vector<checker_feature> features) {
    Eigen::Matrix2Xd p(2, features.size());
    for (std::size_t k = 0; k < features.size(); ++k) p.col(k) << features[k].x, features[k].y;
    return p;
}

result_code detect_and_match(prod_detection& d, const std::vector<cv::Mat>& pictures,
                             const std::vector<camera_model>& models, const std::vector<camera_pair>& candidate_pairs,
                             double rs) {
    const std::size_t n = models.size();
    const bool debug = debug_pictures_wanted();

    // B1-B3: ray grids, then features, quads and classes per picture.
    std::vector<ray_grid> grids;
    for (std::size_t c = 0; c < n; ++c)
        grids.push_back(make_ray_grid(models[c], pictures[c].cols, pictures[c].rows, rs));
    corner_detector_state detector;
    share_local_mean_kernel(detector);
    auto& features = d.features;
    auto& classes = d.classes;
    auto& positions = d.positions;
    features.assign(n, {});
    classes.assign(n, {});
    positions.assign(n, {});
    for (std::size_t c = 0; c < n; ++c) {
        features[c] = detect_features(pictures[c], detect_corner_candidates(pictures[c], detector));
        const std::vector<checker_quad> quads = group_quads(features[c]);
        classes[c] = classify_quads(quads, quad_intensity_stats(pictures[c], quads, features[c]));
        positions[c] = feature_positions(features[c]);
    }
    // B4
    if (debug)
        for (std::size_t c = 0; c < n; ++c) {
            cv::Mat out = three_channels(pictures[c]);
            for (Eigen::Index k = 0; k < positions[c].cols(); ++k)
                plus_sign(out, positions[c](0, k), positions[c](1, k));
            write_debug(ori_point_name + std::to_string(c) + ".jpg", out);
        }
    // B5
    auto& fixture = d.fixture;
    fixture.assign(n, {});
    for (std::size_t c = 0; c < n; ++c) {
        if (positions[c].cols() == 0) {
            std::cout << "No checker corner found in the picture of camera " << c << std::endl;
            return result_code::no_features;
        }
        fixture[c] = intersect_fixture_sphere(models[c], positions[c], grids[c], rs);
    }
    // B6
    if (debug)
        for (std::size_t c = 0; c < n; ++c) {
            cv::Mat out;
            draw_quads(pictures[c], out, features[c], classes[c].dark);
            write_debug(black_quads_name + std::to_string(c) + ".jpg", out);
            draw_quads(pictures[c], out, features[c], classes[c].bright);
            write_debug(white_quads_name + std::to_string(c) + ".jpg", out);
        }
    // B7: without any quad there is no checker scale to match by.
    double& m = d.median_edge;
    if (!median_edge_length(classes, fixture, m)) {
        std::cout << "No checker square found in any picture" << std::endl;
        return result_code::no_features;
    }
    // B8
    auto& pair_quad_matches = d.pair_quad_matches;
    auto& pair_matches = d.pair_matches;
    auto& pair_point_sets = d.pair_point_sets;
    for (const camera_pair& p : candidate_pairs) {
        const auto a = p.first, b = p.second;
        std::vector<quad_match> list = match_camera_pair(classes[a].dark, classes[b].dark, fixture[a], fixture[b]);
        const std::vector<quad_match> bright =
            match_camera_pair(classes[a].bright, classes[b].bright, fixture[a], fixture[b]);
        list.insert(list.end(), bright.begin(), bright.end());
        match_set set = quad_match_set(list);
        pair_point_sets.insert_or_assign(p, {columns_of(fixture[a], set.index_a), columns_of(fixture[b], set.index_b)});
        pair_matches.insert_or_assign(p, std::move(set));
        pair_quad_matches.insert_or_assign(p, std::move(list));
    }
    // B9
    if (debug) {
        cv::RNG rng(static_cast<std::uint64_t>(std::time(nullptr)));
        for (const camera_pair& p : candidate_pairs)
            draw_matches(naive_matches_name, p, pair_matches.at(p), pictures, positions, &rng);
    }
    // B10
    auto& graph = d.graph;
    for (const camera_pair& p : candidate_pairs)
        if (pair_matches.at(p).index_a.size() >= 2) {
            graph[p.first].insert(p.second);
            graph[p.second].insert(p.first);
        }
    return result_code::ok;
}

namespace {

// C1-C2: one group per pair with final matches; each match point free at the sum's direction, on the
// sphere of radius rs.
std::vector<observation_group> match_point_groups(const std::vector<camera_pair>& candidate_pairs,
                                                  const keyed_default_map<camera_pair, match_set>& final_matches,
                                                  const std::vector<Eigen::Matrix3Xd>& rotated,
                                                  const std::vector<Eigen::Matrix2Xd>& positions, double rs) {
    std::vector<observation_group> groups;
    for (const camera_pair& p : candidate_pairs) {
        const match_set& fm = final_matches.at(p);
        if (fm.index_a.empty()) continue;
        observation_group g;
        g.cameras = {p.first, p.second};
        g.target_points = Eigen::Matrix3Xd::Zero(3, 1);
        for (std::size_t k = 0; k < fm.index_a.size(); ++k) {
            const Eigen::Vector3d s = rotated[p.first].col(fm.index_a[k]) + rotated[p.second].col(fm.index_b[k]);
            const Eigen::Vector3d t = rs * s / s.norm();
            Eigen::MatrixX2d ia(1, 2), ib(1, 2);
            ia << positions[p.first](0, fm.index_a[k]), positions[p.first](1, fm.index_a[k]);
            ib << positions[p.second](0, fm.index_b[k]), positions[p.second](1, fm.index_b[k]);
            g.image_points.push_back({ia, ib});
            ModelPose pose;
            pose[3] = t.x();
            pose[4] = t.y();
            pose[5] = t.z();
            g.rig_from_target.push_back(pose);
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

// C3-C4: each camera held near its design: axis, position, picture centre and scale.
std::vector<cost_term> prod_camera_terms(std::vector<camera_model>& models, double centre_sigma,
                                         double position_sigma) {
    const std::size_t n = models.size();
    std::vector<cost_term> camera_terms;
    for (std::size_t k = 0; k < n; ++k) {
        camera_model& mk = models[k];
        const Eigen::Vector3d a = unit_from_angles(mk[A_th], mk[A_ph]);
        const Eigen::Vector3d h = vector_of(mk, H_0), v = vector_of(mk, V_0);
        camera_terms.push_back(make_axis_alignment_term(k, axis_alignment_sigma));
        for (parameter_name p : {C_0, C_1, C_2})
            camera_terms.push_back(make_parameter_target_term(p, k, mk[p], position_sigma));
        camera_terms.push_back(make_centre_v_target_term(k, v.dot(a), centre_sigma));
        camera_terms.push_back(make_centre_h_target_term(k, h.dot(a), centre_sigma));
        camera_terms.push_back(make_v_norm_target_term(k, v.norm(), 10.0 * centre_sigma));
        camera_terms.push_back(make_h_norm_target_term(k, h.norm(), 10.0 * centre_sigma));
    }
    return camera_terms;
}

// E1-E5: the quality record of the refined models: reprojection errors per pair and overall, and how far
// each camera's features moved on the fixture sphere, in median edges.
void record_prod_quality(prod_qa_measures& qa, const std::vector<observation_group>& refined_groups,
                         const std::vector<camera_model>& output_models, const std::vector<cv::Mat>& pictures,
                         const prod_detection& d, double rs) {
    const std::size_t n = output_models.size();
    const auto& positions = d.positions;
    const auto& fixture = d.fixture;
    const double m = d.median_edge;
    const double inf = std::numeric_limits<double>::infinity();
    double min_r = inf, max_r = -inf, max_e = -inf, sum_e = 0.0;
    std::int32_t count = 0;
    qa.pair_matched_count.clear();
    qa.pair_min_point_radius.clear();
    qa.pair_max_point_radius.clear();
    qa.pair_max_reprojection_error.clear();
    qa.pair_mean_reprojection_error.clear();
    qa.camera_mean_feature_delta.clear();
    qa.camera_max_feature_delta.clear();
    derivative_map dx, dy;
    const bool no_derivatives = false;
    std::vector<double> camera_sum(n, 0.0), camera_max(n, 0.0);
    std::vector<std::int32_t> camera_count(n, 0);
    for (const observation_group& g : refined_groups) {
        double g_min = inf, g_max = -inf, g_max_e = -inf, g_sum = 0.0;
        std::int32_t g_count = 0;
        for (std::size_t view = 0; view < g.rig_from_target.size(); ++view) {
            const Eigen::Vector3d t(g.rig_from_target[view][3], g.rig_from_target[view][4], g.rig_from_target[view][5]);
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                camera_model model = output_models[g.cameras[slot]];
                Eigen::VectorXd u, v;
                qvs::model_project(u, v, dx, dy, t.transpose(), model, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                   no_derivatives, {});
                const Eigen::MatrixX2d& obs = g.image_points[view][slot];
                const double e = std::hypot(u[0] - obs(0, 0), v[0] - obs(0, 1));
                max_e = std::max(max_e, e);
                g_max_e = std::max(g_max_e, e);
                sum_e += e;
                g_sum += e;
                ++count;
                ++g_count;
                const std::uint64_t c = g.cameras[slot];
                camera_sum[c] += e;
                camera_max[c] = std::max(camera_max[c], e);
                ++camera_count[c];
            }
            const double r = t.norm();
            min_r = std::min(min_r, r);
            g_min = std::min(g_min, r);
            max_r = std::max(max_r, r);
            g_max = std::max(g_max, r);
        }
        qa.pair_matched_count.push_back(g_count);
        qa.pair_min_point_radius.push_back(g_min);
        qa.pair_max_point_radius.push_back(g_max);
        qa.pair_max_reprojection_error.push_back(g_max_e);
        qa.pair_mean_reprojection_error.push_back(g_count == 0 ? inf : g_sum / g_count);
    }
    double feature_sum = 0.0, feature_max = 0.0;
    Eigen::Index feature_count = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const ray_grid grid = make_ray_grid(output_models[c], pictures[c].cols, pictures[c].rows, rs);
        const Eigen::Matrix3Xd refined = intersect_fixture_sphere(output_models[c], positions[c], grid, rs);
        double sum_c = 0.0, max_c = -inf;
        for (Eigen::Index k = 0; k < refined.cols(); ++k) {
            const double d = (fixture[c].col(k) - refined.col(k)).norm();
            sum_c += d;
            max_c = std::max(max_c, d);
        }
        feature_max = std::max(feature_max, max_c);
        feature_sum += sum_c;
        feature_count += refined.cols();
        qa.camera_mean_feature_delta.push_back(refined.cols() == 0 ? inf : sum_c / (refined.cols() * m));
        qa.camera_max_feature_delta.push_back(std::max(max_c, 0.0) / m);
    }
    qa.camera_mean_reprojection_error.clear();
    for (std::size_t c = 0; c < n; ++c)
        qa.camera_mean_reprojection_error.push_back(camera_count[c] > 0 ? camera_sum[c] / camera_count[c] : -1.0);
    qa.camera_max_reprojection_error = camera_max;
    qa.min_point_radius = min_r;
    qa.max_point_radius = max_r;
    qa.max_reprojection_error = max_e;
    qa.mean_reprojection_error = sum_e / count;
    qa.matched_point_count = count;
    qa.mean_feature_delta = feature_sum / (static_cast<double>(feature_count) * m);
    qa.max_feature_delta = feature_max / m;
}

}  // namespace

result_code run_prod_cal(prod_qa_measures& qa, std::vector<camera_model>& output_models,
                         const std::vector<cv::Mat>& pictures, std::vector<camera_model>& models,
                         const std::vector<camera_pair>& candidate_pairs, double rs, double radius_tolerance_percent,
                         double centre_sigma, double position_sigma, prod_measures measures,
                         const std::vector<double>& rated_half_field_deg) {
    const std::size_t n = models.size();
    prod_detection d;
    const result_code detect_rc = detect_and_match(d, pictures, models, candidate_pairs, rs);
    if (failed(detect_rc)) return detect_rc;
    const auto& positions = d.positions;
    const auto& fixture = d.fixture;
    const double m = d.median_edge;
    // B11: the workers read the task only; nothing here changes while they run.
    const pose_search_task task = d.task(candidate_pairs);
    std::vector<rigid_transform> rig_from_camera;
    const result_code search_rc = pose_search(task, prod_processor_count(), rig_from_camera);
    if (failed(search_rc)) return search_rc;
    // B12: turned about the fixture centre, the rig's origin; the search moves no camera off it.
    // Turning a model about the origin carries its centre along (about a millimetre for a degree and a
    // half at 40 mm); the unit's offset is placed against the design's centres, kept here.
    std::vector<Eigen::Vector3d> design_places(n);
    for (std::size_t c = 0; c < n; ++c) design_places[c] = vector_of(models[c], C_0);
    std::vector<Eigen::Matrix3Xd> rotated(n);
    for (std::size_t c = 0; c < n; ++c) {
        rotated[c] = rig_from_camera[c].rotation * fixture[c];
        models[c] = transform_model(rig_from_camera[c].rotation, models[c]);
    }
    // B13
    keyed_default_map<camera_pair, match_set> final_matches;
    for (const camera_pair& p : candidate_pairs)
        final_matches.insert_or_assign(p, nearest_matches(rotated[p.first], rotated[p.second], m * 0.5));
    // B14
    if (debug_pictures_wanted())
        for (const camera_pair& p : candidate_pairs)
            draw_matches(final_matches_name, p, final_matches.at(p), pictures, positions, nullptr);

    std::vector<observation_group> groups = match_point_groups(candidate_pairs, final_matches, rotated, positions, rs);
    if (groups.empty()) {
        std::cout << "No matched point between cameras after the pose search" << std::endl;
        return result_code::no_features;
    }
    // C3-C4
    const std::vector<cost_term> camera_terms = prod_camera_terms(models, centre_sigma, position_sigma);
    const double p = radius_tolerance_percent / 100.0;
    const std::vector<pose_cost_term> pose_terms{make_pose_sphere_term(rs, rs * std::sqrt((2.0 - p) * p * 0.1))};
    // C5
    std::vector<std::vector<int>> free_parameters(n);
    for (std::size_t k = 0; k < n; ++k)
        free_parameters[k] =
            k == 0 ? std::vector<int>{H_0, H_2, V_0, V_1, V_2, O_th, O_ph}
                   : std::vector<int>{H_0, H_1, H_2, V_0, V_1, V_2, A_th, A_ph, C_0, C_1, C_2, O_th, O_ph};
    const std::vector<int> pose_parameters{POSE_TX, POSE_TY, POSE_TZ};
    // C6
    // Outlier cut, no reweighting, absolute and relative tolerance, at most 50 steps, scaled by sigma.
    const lm_options options{24.0, false, 1e-5, 1e-7, 50, true};
    qa_measures discarded;
    std::vector<observation_group> refined_groups;
    std::vector<camera_model> refined;
    const lm_summary summary = lm_optimise(discarded, refined, refined_groups, models, groups, free_parameters,
                                           pose_parameters, camera_terms, pose_terms, options);
    std::cout << lm_summary_line(summary) << std::endl;
    const double f0 = summary.final_sum;
    if (measures == prod_measures::fit_only) {
        output_models = refined;
        qa.places.fixed_sum = f0;
        qa.places.residual_count = residual_count_of(refined_groups);
        return result_code::ok;
    }

    // The calibration written. The priors above hold each sensor where the search's turn about the fixture centre
    // carried it, and so where that search happened to end: searches that share no draw put calibrations up to
    // 0.017 degree and 0.15 px apart, all of them further from the truth than the pictures allow. A sensor is
    // turned on its mount, about its own centre, so the design's places are what its position is held to; the
    // solve from the refinement's end with them reaches the one least of the pictures' cost, whatever the search.
    // The checks below start from the refinement above, as they were made to: they judge a step by the points'
    // residuals alone, and from this solve's end, where those are least with the sensors held, take none.
    std::vector<camera_model> held_models = refined, design_held = models;
    for (std::size_t c = 0; c < n; ++c)
        for (int axis = 0; axis < 3; ++axis) {
            const auto key = static_cast<parameter_name>(C_0 + axis);
            held_models[c][key] = design_held[c][key] = design_places[c][axis];
        }
    std::vector<observation_group> written_groups, start_groups = refined_groups;
    // From the refinement's end the cost's model is good: damped by the gain ratio it takes 3 or 4 steps where the
    // engine's own damping takes 8 to 11, to the same calibration.
    lm_options held_options = options;
    held_options.damping = lm_damping::gain_ratio;
    const lm_summary held = lm_optimise(
        discarded, output_models, written_groups, held_models, start_groups, free_parameters, pose_parameters,
        prod_camera_terms(design_held, centre_sigma, position_sigma), pose_terms, held_options);
    std::cout << lm_summary_line(held) << std::endl;

    record_prod_quality(qa, written_groups, output_models, pictures, d, rs);
    if (measures == prod_measures::quality) return result_code::ok;

    // Where the parallax puts each sensor: a picture given to the wrong sensor shows as a sensor far from its
    // place. Only a check: it starts from the first refinement's end, so it takes a few steps.
    // Damped by the gain ratio: near the solve's end the cost's model is good, and the screen takes a third of the
    // time the engine's own damping takes, its places within a few tenths of a millimetre of it.
    lm_options check_options = options;
    check_options.damping = lm_damping::gain_ratio;
    qa.places = measure_sensor_places(refined, refined_groups, free_parameters, pose_parameters,
                                      prod_camera_terms(models, centre_sigma, free_place_sigma_mm), pose_terms,
                                      check_options, f0);

    // The fixture as the matches see it: the sensors' centres lie apart, so their overlaps carry parallax that
    // depends on the fixture's radius and on where the unit sits in it. One more solve from the first refinement's
    // end places both at once, the sensors held to the design's places (not where the search's turn about the
    // origin carried them, a millimetre or so off) up to a shift and a scale of the whole unit. Only a check:
    // the calibration written is the one above.
    const fixture_fit fit = fit_fixture(refined, refined_groups, design_places, free_parameters, pose_parameters,
                                        prod_camera_terms(models, centre_sigma, free_place_sigma_mm), check_options, rs,
                                        position_sigma, rated_half_field_deg);
    qa.estimated_radius = fit.radius;
    qa.radius_standard_error = fit.radius_standard_error;
    for (int axis = 0; axis < 3; ++axis) qa.estimated_unit_offset[axis] = fit.unit_offset[axis];
    const double distance = fit.unit_offset.norm();
    qa.unit_offset_standard_error =
        distance > 0.0 ? std::sqrt(fit.unit_offset.dot(fit.unit_offset_covariance * fit.unit_offset)) / distance
                       : std::sqrt(fit.unit_offset_covariance.diagonal().maxCoeff());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            qa.unit_offset_covariance[static_cast<std::size_t>(3 * i + j)] = fit.unit_offset_covariance(i, j);
    qa.unit_offset_across_variance = std::max(
        fit.unit_offset_covariance.trace() - qa.unit_offset_standard_error * qa.unit_offset_standard_error, 0.0);
    return result_code::ok;
}

namespace {

double rs_given(float fixture_radius) { return static_cast<double>(fixture_radius) * 1000.0; }

struct fixture_check {
    result_code rc = result_code::ok;
    std::string message;  // the console line of a refusal
    std::string lines;    // the report's estimate lines
};

// The fixture's radius as the matches put it, against the tolerance.
fixture_check check_fixture(const prod_qa_measures& qa, double given, const fit_bounds& bounds) {
    fixture_check out;
    const double off_by = 100.0 * (qa.estimated_radius / given - 1.0);
    std::ostringstream o;
    o << "Fixture Radius Estimate    : " << qa.estimated_radius / 1000 << " (given " << given / 1000 << ", tolerance "
      << bounds.radius_tolerance_percent << " %)\n";
    out.lines = o.str();
    // A radius the data do not place (NaN) is reported, not refused.
    if (std::abs(off_by) > bounds.radius_tolerance_percent) {
        std::ostringstream m;
        m << "Fixture radius mismatch: the pictures put the fixture's radius at " << qa.estimated_radius / 1000
          << " m, " << off_by << " % from the " << given / 1000 << " m given (tolerance "
          << bounds.radius_tolerance_percent << " %)";
        out.message = m.str();
        out.rc = result_code::fixture_radius_mismatch;
    }
    return out;
}

// Quiet while it lives: no console line and no debug picture, as a trial would repeat the real solve's.
class trial_scope {
public:
    trial_scope() : saved_(std::cout.rdbuf(nullptr)) { trial_solve = true; }
    ~trial_scope() {
        trial_solve = false;
        std::cout.rdbuf(saved_);
    }
    trial_scope(const trial_scope&) = delete;
    trial_scope& operator=(const trial_scope&) = delete;

private:
    std::streambuf* saved_;
};

struct exchange_check {
    result_code rc = result_code::ok;
    std::string text;  // what the console and the verdict say
};

// Pictures handed to the wrong sensors: suspected from where the sensors lie and how they turned, named only
// when solving with a pair of them exchanged fits clearly better. Good units pay for one more solve only; a trial
// is compared by its fit alone, so it solves once and measures nothing of the fixture.
exchange_check check_exchanged_pictures(const prod_qa_measures& qa, const std::vector<camera_model>& design,
                                        const std::vector<camera_model>& solved, const std::vector<cv::Mat>& frames,
                                        const std::vector<camera_pair>& candidate_pairs, double rs,
                                        double radius_tolerance_percent, double centre_sigma, double position_sigma,
                                        const fit_bounds& bounds) {
    exchange_check out;
    const std::vector<double> turns = turns_from_design(design, solved);
    const std::vector<std::size_t> suspects = suspect_sensors(qa.places, turns, bounds);
    if (suspects.empty()) return out;
    const auto trial = [&](std::size_t a, std::size_t b) {
        exchange_fit fit;
        if (frames[a].size() != frames[b].size()) return fit;  // a picture of another size was never a candidate
        std::vector<cv::Mat> exchanged = frames;
        std::swap(exchanged[a], exchanged[b]);
        std::vector<camera_model> start = design, trial_models;
        prod_qa_measures trial_qa;
        trial_scope quiet;
        fit.rc = run_prod_cal(trial_qa, trial_models, exchanged, start, candidate_pairs, rs, radius_tolerance_percent,
                              centre_sigma, position_sigma, prod_measures::fit_only);
        fit.sum = trial_qa.places.fixed_sum;
        fit.residual_count = trial_qa.places.residual_count;
        return fit;
    };
    const exchange_finding found = find_exchanged_pictures(design.size(), qa.places, trial);
    if (found.first < 0) return out;
    std::ostringstream o;
    o << "pictures of sensors " << found.first << " and " << found.second
      << " appear exchanged (the overlaps put the sensors";
    o << std::fixed << std::setprecision(1);
    for (std::size_t k = 0; k < qa.places.moves_mm.size(); ++k) o << (k == 0 ? " " : ", ") << qa.places.moves_mm[k];
    o << " mm from their design places, tolerance " << bounds.sensor_place_tolerance_mm
      << " mm; exchanged, the fit's sum of squares goes from " << std::setprecision(2) << qa.places.fixed_sum << " to "
      << found.sum << " px^2)";
    out.text = o.str();
    out.rc = result_code::pictures_exchanged;
    return out;
}

// The unit's offset as the matches place it, against the tolerance. Refused only where the offset lies
// beyond the tolerance by more than its standard error: the estimate of a unit that sits well is a
// millimetre or a few from zero, and such a unit must not be turned away. The error is the data's own scatter
// (JPEG, defocus and uneven light move neighbouring corners alike) with what the corners beyond the lenses' rated
// field may err alike, depending on where the pattern falls on the pixels: 1 to 3 mm at 1920 x 1080. The
// distance judged is the estimate's less what its errors across it add (unit_offset_judged_distance): a centred
// unit's estimate lies some 3 mm out from errors of 2 mm along each axis, which the error along it does not
// cover. Small pictures place the offset too loosely to judge it (a standard error
// above the tolerance): it is reported and left unjudged, as is an offset the data do not place at all (NaN).
fixture_check check_unit_offset(const prod_qa_measures& qa, const fit_bounds& bounds) {
    fixture_check out;
    const auto& o = qa.estimated_unit_offset;
    const double distance = unit_offset_distance(qa), error = qa.unit_offset_standard_error;
    const bool judged = unit_offset_judged(qa, bounds);
    std::ostringstream line;
    line << "Unit Offset Estimate       : " << o[0] << " " << o[1] << " " << o[2] << " mm, " << distance
         << " mm from the centre (standard error " << error << " mm, tolerance " << bounds.centre_tolerance_mm << " mm"
         << (judged ? ")\n" : ", not judged)\n");
    out.lines = line.str();
    if (judged && unit_offset_judged_distance(qa) - error > bounds.centre_tolerance_mm) {
        std::ostringstream m;
        m << "Unit off centre: the pictures put the unit " << distance << " mm from the fixture's centre (" << o[0]
          << " " << o[1] << " " << o[2] << " mm, standard error " << qa.unit_offset_standard_error << " mm; tolerance "
          << bounds.centre_tolerance_mm << " mm)";
        out.message = m.str();
        out.rc = result_code::unit_off_centre;
    }
    return out;
}

}  // namespace

result_code cal_prod(const char* output_calibration, const char* input_calibration,
                     const std::vector<calibration_set>& sets, float fixture_radius, double radius_tolerance_percent,
                     double centre_sigma, double position_sigma, prod_qa_measures& qa, const fit_bounds& bounds,
                     prod_checks checks) {
    std::unique_ptr<cal> reference;
    const result_code rc = from_model_code(create_cal(reference, input_calibration, true, 1000.0f));
    if (failed(rc)) return rc;
    auto* file = dynamic_cast<tarvel_cal_file*>(reference.get());
    if (file == nullptr) return result_code::internal;
    const std::size_t n = file->models.size();
    // One picture per camera of the design, camera i in set i: anything else would read out of range.
    if (sets.size() != n || file->camera_infos.size() < n) {
        std::cout << "Picture count " << sets.size() << " does not match the calibration's camera count " << n
                  << std::endl;
        return result_code::out_of_range;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (!set_has_files(sets[i]) || sets[i].cameras[0].id != static_cast<std::int32_t>(i + 1)) {
            std::cout << "Picture " << i << " is not given for camera " << i + 1 << std::endl;
            return result_code::out_of_range;
        }
    }
    std::vector<cv::Mat> frames;
    std::vector<bool> elliptic;
    for (const calibration_set& set : sets) {
        const set_file_entry& entry = set.cameras[0];
        const std::size_t c = static_cast<std::size_t>(entry.id - 1);
        const camera_info& info = file->camera_infos[c];
        cv::Mat frame;
        const result_code load_rc = load_gray_frame(frame, entry.files[0], entry.file_type, info.width, info.height);
        if (failed(load_rc)) return load_rc;
        frames.push_back(frame);
        elliptic.push_back(info.lens == 2);
    }
    std::vector<arc_set> borders(n), spokes(n);
    for (std::size_t i = 0; i < n; ++i) {
        fov_border(borders[i], file->models[i], frames[i].cols, frames[i].rows, elliptic[i]);
        fov_spokes(spokes[i], file->models[i], frames[i].cols, frames[i].rows, elliptic[i]);
    }
    std::vector<camera_pair> candidate_pairs;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (fov_overlap(borders[i], spokes[j])) candidate_pairs.push_back({i, j});
    std::vector<camera_model> refined;
    std::vector<camera_model> models = file->models;
    // A lens without a rated field given has no corners beyond it.
    std::vector<double> rated_half_field_deg;
    for (std::size_t i = 0; i < n; ++i)
        rated_half_field_deg.push_back(file->camera_infos[i].hfov > 0.0f
                                           ? 0.5 * static_cast<double>(file->camera_infos[i].hfov)
                                           : std::numeric_limits<double>::infinity());
    const result_code run_rc =
        run_prod_cal(qa, refined, frames, models, candidate_pairs, static_cast<double>(fixture_radius) * 1000.0,
                     radius_tolerance_percent, centre_sigma, position_sigma,
                     checks == prod_checks::run ? prod_measures::all : prod_measures::quality, rated_half_field_deg);
    if (failed(run_rc)) return run_rc;
    tarvel_cal_file out;
    out.models = refined;
    out.camera_infos = file->camera_infos;
    const result_code write_rc = from_model_code(out.write(output_calibration));
    // Judged once written: the calibration stays for inspection, and the result says whether to trust it.
    const fit_judgement judged = judge_fit(qa.camera_mean_reprojection_error, qa.camera_max_reprojection_error, bounds);
    const std::string sensor = "sensor " + std::to_string(judged.camera);
    qa.verdict = fit_verdict(bounds, judged, sensor);
    if (checks == prod_checks::skip) {
        if (failed(write_rc)) return write_rc;
        return judged.camera >= 0 ? result_code::poor_fit : result_code::ok;
    }
    const fixture_check fixture = check_fixture(qa, rs_given(fixture_radius), bounds);
    const fixture_check place = check_unit_offset(qa, bounds);
    qa.verdict = place.lines + fixture.lines + qa.verdict;
    if (failed(write_rc)) return write_rc;
    // Before the radius and the fit: pictures of the wrong sensors spoil both.
    const exchange_check exchange =
        check_exchanged_pictures(qa, file->models, refined, frames, candidate_pairs, rs_given(fixture_radius),
                                 radius_tolerance_percent, centre_sigma, position_sigma, bounds);
    if (failed(exchange.rc)) {
        std::cout << "Pictures exchanged: " << exchange.text << std::endl;
        qa.verdict = place.lines + fixture.lines + "Verdict                    : " + exchange.text;
        return exchange.rc;
    }
    for (const fixture_check* check : {&fixture, &place})
        if (failed(check->rc)) {
            std::cout << check->message << std::endl;
            return check->rc;
        }
    if (judged.camera >= 0) {
        std::cout << "Poor fit: " << sensor << " reprojects the matched points " << judged.mean_error
                  << " px on average and " << judged.max_error << " px at most (bounds " << bounds.mean_error << " and "
                  << bounds.max_error << " px): the calibration cannot be trusted" << std::endl;
        return result_code::poor_fit;
    }
    return result_code::ok;
}

result_code run_cal_prod_job(unsigned count, const char* input_calibration, const char* output_calibration,
                             float fixture_radius, const char* const* image_paths, prod_qa_measures& qa) {
    string_store store;
    std::vector<calibration_set> sets;
    for (unsigned int i = 0; i < count; ++i) {
        calibration_set set;
        store.push_back(std::string("output_") + image_paths[i]);
        set.set_prefix = store.back().c_str();
        store.push_back(image_paths[i]);
        set_file_entry entry;
        entry.id = static_cast<std::int32_t>(i + 1);
        entry.files.push_back(store.back().c_str());
        entry.file_type = 0;
        set.cameras.push_back(entry);
        set.board_shape[0] = -1;
        set.board_shape[1] = -1;
        set.board_scale = -1.0f;
        set.save_frames = true;
        sets.push_back(set);
    }
    const result_code rc = cal_prod(output_calibration, input_calibration, sets, fixture_radius, 5.0, 20.0, 0.1, qa);
    if (!failed(rc) || untrusted(rc)) {
        // As with the desk reports: a report that cannot be written leaves the result as it is.
        const result_code report_rc = write_prod_qa_report(qa, count);
        static_cast<void>(report_rc);
    }
    return rc;
}

}  // namespace calib
}  // namespace qvs
