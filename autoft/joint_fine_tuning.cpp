// The joint fine tuning: every seam of the panorama, the closing one included when the
// panorama wraps, measured on narrow bands around the seams and solved at once for the yaw,
// pitch and roll of every sensor but the first, then measured again on the corrected tables,
// the first pass's features carried to where those tables show them, until it settles. With
// the sensors' centres from the calibration, a match is two rays that meet at its scene point,
// and a turn is fitted only to what no depth of that point explains, so the parallax of a scene
// off the stitching distance is not taken for a turn, on a closed ring or an open row. A turn
// not known well enough at the record's scale is measured once more at a finer one; still not
// known, the tuning fails and says why: too few matches, matches too scattered, or a turn the
// matches cannot tell from the scene's depth.
#include "auto_fine_tuning.h"
#include "joint_fine_tuning.h"
#include "os/debug_folder.h"
#include "os/paths.h"
#include "stitch_model.h"
#include "tarvel_cal_file.h"
#include "tuning_setup.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace qvs {

namespace {
constexpr int joint_max_passes = 3;
constexpr double joint_settled_deg = 0.01;
// Half the width of the band measured around each seam, in degrees of longitude.
constexpr double joint_band_deg = 10.0;
constexpr size_t joint_min_matches = 10;
// Points a band should have for its seam to be matched well.
constexpr size_t joint_enough_points = 200;
// Share of a band's points alike within the window that marks a repeating pattern.
constexpr double joint_repeat_share = 0.4;
// Parallax at a seam, in pixels of the full-size panorama, that the blend across it still hides.
constexpr double joint_hidden_px = 2.0;
// Median spread of a seam's residuals about their own median beyond which the scene's distance
// changes along the seam too much for its parallax to be told from a turn (without the sensors'
// centres, where the parallax is not modelled).
constexpr double joint_depth_spread_deg = 0.08;
// Three standard deviations of a solved turn beyond which the matches do not tell it from the
// scene's depth, with the parallax modelled.
constexpr double joint_separable_deg = 0.05;

// Tables are kept for inspection only where the debug folder exists, and silently skipped where
// their file cannot be made.
void joint_dump_tables(const char* format, int n, const uint64_t* addresses) {
    if (!os::debug_folder_exists()) return;
    std::string not_told;
    dump_tables(format, n, addresses, not_told);
}

bool same_rotation(const znQVS_ROTATION& a, const znQVS_ROTATION& b) {
    return a.s32Yaw == b.s32Yaw && a.s32Pitch == b.s32Pitch && a.s32Roll == b.s32Roll;
}

std::string joint_fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// The set-up both drivers share, with the canvas's geometry.
struct joint_run : tuning_setup {
    canvas_geometry geometry;
};

// One band of one sensor's rendering: canvas columns [x0, x0 + picture.cols), x0 unwrapped.
struct seam_band {
    cv::Mat picture;
    int x0 = 0;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    // Carried passes: where the sensor picture shows each keypoint (its pixel there), found once
    // through the table the band was rendered with.
    std::vector<Eigen::Vector2d> sensor_px;
    int sensor = -1;
};

// Calls take(x, c, len) for every run of canvas columns [x, x + len) that lands in columns
// [c, c + len) of a band starting at column x0: a full-turn canvas wraps, another leaves what
// lies outside it out.
template <typename Take>
void for_each_band_run(const joint_run& run, int W, const std::vector<int>& starts, int width, Take take) {
    for (int x0 : starts) {
        int c = 0;
        while (c < width) {
            int x = x0 + c;
            if (run.geometry.wraps) x = ((x % W) + W) % W;
            int len = width - c;
            if (x < 0) {
                c += std::min(len, -x);
                continue;
            }
            if (x >= W) break;
            len = std::min(len, W - x);
            take(x, c, len);
            c += len;
        }
    }
}

// Renders sensor `sensor` through its current table and cuts the bands starting at columns
// `starts` (each `width` wide; columns wrap around a full-turn canvas).
tuning_code joint_render_bands(const joint_run& run, int sensor, const uint64_t* address,
                               const std::vector<int>& starts, int width, std::vector<seam_band>& bands) {
    const stitch_model_config& mc = run.model;
    const std::string path =
        std::string(run.config.pcImagePrefix ? run.config.pcImagePrefix : "") + std::to_string(sensor);
    const int W = int(mc.dst_width), H = int(mc.dst_height);
    // Each band's run of canvas columns, in the order the cut below takes them: only these are
    // rendered.
    canvas_columns columns;
    for_each_band_run(run, W, starts, width, [&](int x, int, int len) { columns.emplace_back(x, x + len - 1); });
    cam_strip strip;
    const tuning_code r = stitch_offline(mc, int(run.config.enImageFormat) + 1, run.accuracy,
                                         qvs::os::to_native_path(path).c_str(), address, &strip, columns);
    if (failed(r)) return r;
    const cv::Mat canvas = strip.picture(cv::Rect(stitch_border, stitch_border, W, H));
    bands.clear();
    for (int x0 : starts) {
        seam_band b;
        b.x0 = x0;
        b.picture.create(H, width, canvas.type());
        b.picture.setTo(cv::Scalar::all(0));
        for_each_band_run(run, W, {x0}, width, [&](int x, int c, int len) {
            canvas(cv::Rect(x, 0, len, H)).copyTo(b.picture(cv::Rect(c, 0, len, H)));
        });
        bands.push_back(std::move(b));
    }
    return tuning_code::ok;
}

// Features of one band. Its contrast is first evened out locally, so a dim or hazy scene shows
// its detail as a bright one does; then the detector's threshold is lowered step by step until
// the band has enough points to match, down to a bound below which it finds mostly noise.
void joint_detect(seam_band& b) {
    cv::Mat grey;
    cv::cvtColor(b.picture, grey, cv::COLOR_BGR2GRAY);
    cv::createCLAHE(3.0, cv::Size(4, 16))->apply(grey, grey);
    for (const float threshold : {0.001f, 0.0003f, 0.0001f}) {
        cv::Ptr<cv::KAZE> kaze = cv::KAZE::create(false, false, threshold, 4, 4, cv::KAZE::DIFF_PM_G2);
        kaze->detectAndCompute(grey, cv::noArray(), b.keypoints, b.descriptors);
        if (b.keypoints.size() >= joint_enough_points) break;
    }
}

// A band's keypoints in unwrapped canvas columns and rows.
std::vector<Eigen::Vector2d> band_canvas_points(const seam_band& b) {
    std::vector<Eigen::Vector2d> canvas(b.keypoints.size());
    for (size_t i = 0; i < canvas.size(); ++i)
        canvas[i] = Eigen::Vector2d(b.x0 + double(b.keypoints[i].pt.x), double(b.keypoints[i].pt.y));
    return canvas;
}

// The table a band was rendered with: where each keypoint lies in the sensor picture.
void joint_locate_in_sensor(const joint_run& run, const uint64_t* table, seam_band& b) {
    canvas_to_sensor(run.geometry, table, run.accuracy, band_canvas_points(b), b.sensor_px);
}

// A band's features carried to a corrected table: a correction of up to a few degrees moves
// the scenery in the band but hardly changes its look, so each keypoint keeps its descriptor
// and moves to where the new table shows its sensor pixel. A point the new table does not show is
// dropped with its descriptor.
void joint_carry(const joint_run& run, const uint64_t* table, seam_band& b) {
    std::vector<Eigen::Vector2d> canvas = band_canvas_points(b);
    sensor_to_canvas(run.geometry, table, run.accuracy, b.sensor_px, canvas);
    size_t kept = 0;
    for (size_t i = 0; i < canvas.size(); ++i) {
        if (!canvas[i].allFinite()) continue;
        if (kept != i) {
            b.keypoints[kept] = b.keypoints[i];
            b.sensor_px[kept] = b.sensor_px[i];
            b.descriptors.row(int(i)).copyTo(b.descriptors.row(int(kept)));
        }
        b.keypoints[kept].pt = cv::Point2f(float(canvas[i].x() - b.x0), float(canvas[i].y()));
        ++kept;
    }
    if (kept == canvas.size()) return;  // a band without points has no descriptor rows to cut
    b.keypoints.resize(kept);
    b.sensor_px.resize(kept);
    b.descriptors = b.descriptors.rowRange(0, int(kept));
}

// Every sensor's centre (millimetres, the tables' frame) from the system's own calibration
// text; false for another kind of text or a text the reader refuses.
bool joint_sensor_centres(const znQVS_LUT_INPUT& input, int n, std::vector<Eigen::Vector3d>& centres) {
    if (input.enType != QVS_TYPE_QVSP || input.u64FileInputVirAddr == 0) return false;
    const char* text = reinterpret_cast<const char*>(uintptr_t(input.u64FileInputVirAddr));
    std::istringstream in(std::string(text, strnlen(text, QVS_LUT_TEXT_BYTES)));
    std::vector<camera_model> models;
    std::vector<camera_info> infos;
    if (read_cal_text(in, models, infos, unknown_key_policy::silent) != model_code::ok || int(models.size()) < n)
        return false;
    centres.clear();
    for (int i = 0; i < n; ++i) {
        const camera_model& m = models[size_t(i)];
        const auto c0 = m.find(C_0), c1 = m.find(C_1), c2 = m.find(C_2);
        centres.emplace_back(c0 == m.end() ? 0.0 : c0->second, c1 == m.end() ? 0.0 : c1->second,
                             c2 == m.end() ? 0.0 : c2->second);
    }
    return true;
}

struct seam_plan {
    int pos_a = 0, pos_b = 0;
    int x0 = 0;           // first column of the band (unwrapped)
    bool located = true;  // both sensors' axes known
};

// Where sensor `pos` of the panorama's order is in the record's sensor order.
int joint_sensor_at(const joint_run& run, int pos) { return int(run.config.stCamStatus[pos].u32CamOrder); }

// How each table turns under one degree of each of its fine-tuning angles, measured on the
// tables themselves (per panorama position); the uncorrected tables must be in the buffers.
tuning_code measure_table_response(const joint_run& run, std::vector<Eigen::Matrix3d>& response) {
    const int n = run.n;
    const znQVS_STITCH_CONFIG& sc = run.config.stQvsStitchConfig;
    response.assign(size_t(n), Eigen::Matrix3d::Zero());
    std::vector<std::vector<uint64_t>> probe(size_t(n), std::vector<uint64_t>(QVS_LUT_WORDS));
    uint64_t probe_addresses[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int i = 0; i < n; ++i) probe_addresses[i] = uint64_t(reinterpret_cast<uintptr_t>(probe[size_t(i)].data()));
    for (int axis = 0; axis < 3; ++axis) {
        znQVS_ROTATION turn[QVS_AUTOFT_MAX_CAMERAS] = {};
        for (int i = 0; i < n; ++i)
            turn[i] = znQVS_ROTATION{axis == 0 ? 100 : 0, axis == 1 ? 100 : 0, axis == 2 ? 100 : 0};
        const tuning_code r =
            generate_tables(run.config.stLutInput, n, turn, probe_addresses, table_stage::fine_tuning);
        if (failed(r)) return r;
        for (int pos = 0; pos < n; ++pos) {
            const int k = joint_sensor_at(run, pos);
            Eigen::Vector3d omega;
            if (table_rotation(reinterpret_cast<const uint64_t*>(uintptr_t(run.addresses[k])), probe[size_t(k)].data(),
                               run.accuracy, sc.stSrcSize.u32Width, sc.stSrcSize.u32Height, omega))
                response[size_t(pos)].col(axis) = omega;
        }
    }
    return tuning_code::ok;
}

// Each seam's band: centred halfway between the two sensors' axes, wide enough for the band and
// for the match tolerance on either side. Returns the bands' width in canvas columns.
int plan_seams(const joint_run& run, std::vector<seam_plan>& plans) {
    const int n = run.n;
    const znQVS_STITCH_CONFIG& sc = run.config.stQvsStitchConfig;
    double axis_column[QVS_AUTOFT_MAX_CAMERAS] = {};
    bool axis_known[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int pos = 0; pos < n; ++pos) {
        double dir[3];
        const int k = joint_sensor_at(run, pos);
        axis_known[pos] = picture_centre_direction(reinterpret_cast<const uint64_t*>(uintptr_t(run.addresses[k])),
                                                   run.accuracy, sc.stSrcSize.u32Width, sc.stSrcSize.u32Height, dir);
        if (axis_known[pos]) axis_column[pos] = run.geometry.column(Eigen::Vector3d(dir[0], dir[1], dir[2]));
    }
    const double W = run.canvas_w;
    const int half_band =
        int(std::ceil(joint_band_deg * run.geometry.size_x / 180.0 + run.tolerance)) + 8;  // 8: detector border
    const int band_width = std::min(2 * half_band, int(run.canvas_w));
    plans.clear();
    const int seam_count = run.geometry.wraps ? n : n - 1;
    for (int s = 0; s < seam_count; ++s) {
        seam_plan p;
        p.pos_a = s;
        p.pos_b = (s + 1) % n;
        p.located = axis_known[p.pos_a] && axis_known[p.pos_b];
        if (p.located) {
            const double xa = axis_column[p.pos_a];
            double xb = axis_column[p.pos_b];
            if (run.geometry.wraps) xb = xa + std::fmod(std::fmod(xb - xa, W) + W, W);
            const double middle = (xa + xb) / 2;
            p.x0 = int(std::lround(middle)) - band_width / 2;
        }
        plans.push_back(p);
    }
    return band_width;
}

// The shared set-up, and the stitch model checked on the scaled canvas: the joint tuning
// renders only bands, so a model it cannot render is refused before any table is made.
tuning_code prepare_joint_run(const znQVS_AUTO_FT_CONFIG* in, const znQVS_AUTO_FT_OUTPUT* output, joint_run& run) {
    if (const tuning_code r = prepare_tuning(in, output, run); failed(r)) return r;
    if (const tuning_code checked = check_stitch_config(run.model, int(run.config.enImageFormat) + 1);
        failed(checked)) {
        std::cout << "Input config ERROR! \n" << std::flush;
        return checked;
    }
    run.geometry = make_canvas_geometry(run.model);
    return tuning_code::ok;
}

// One measuring of the joint tuning at the record's scale. `finer` is the scale at which an answer
// not known well enough is measured again (0: none): the run then ends early with
// `measure_again` set, its tables and corrections left to the run that follows.
tuning_code joint_measure(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output, double finer,
                          bool& measure_again) {
    measure_again = false;
    joint_run run;
    if (const tuning_code r = prepare_joint_run(in, output, run); failed(r)) return r;
    const znQVS_AUTO_FT_CONFIG& config = run.config;
    const int n = run.n;
    uint64_t* const addresses = run.addresses;
    znQVS_ROTATION corr[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int i = 0; i < QVS_AUTOFT_MAX_CAMERAS; ++i) output->stAdjust[i] = znQVS_ROTATION{0, 0, 0};

    tuning_code r = generate_tables(config.stLutInput, n, corr, addresses, table_stage::original);
    if (failed(r)) return r;
    joint_dump_tables(os::debug_file("Ori_lut_%d.bin").c_str(), n, addresses);
    if (n == 1) {
        std::cout << "Joint fine tuning: one camera, no seam; corrections are zero" << std::endl;
        return tuning_code::ok;
    }
    auto sensor_at = [&run](int pos) { return joint_sensor_at(run, pos); };

    std::vector<Eigen::Matrix3d> response;
    r = measure_table_response(run, response);
    if (failed(r)) return r;
    std::vector<seam_plan> plans;
    const int band_width = plan_seams(run, plans);

    // The sensors' centres, for the parallax between them; without them every match is taken at
    // the stitching distance.
    std::vector<Eigen::Vector3d> centres;
    const bool centres_known = joint_sensor_centres(config.stLutInput, n, centres);
    seam_rig rig;
    rig.stitch_mm = double(config.stLutInput.fStitchDistance) * 1000;
    if (centres_known)
        for (int pos = 0; pos < n; ++pos) rig.centres.push_back(centres[size_t(sensor_at(pos))]);
    const seam_solve_settings solve_settings;

    std::vector<seam_data> seams(plans.size());
    std::vector<std::string> repeats(plans.size()), kept_repeats(plans.size());
    // Per seam: its matches' own scatter about the seam's offset fit (degrees; NaN without a fit),
    // and why a seam the solve could not agree with was left out.
    std::vector<double> noise(plans.size(), NAN);
    std::vector<std::string> dropped(plans.size()), kept_dropped(plans.size());
    joint_solution solution;
    std::vector<seam_data> kept_seams;  // the matches of the solution kept
    int passes = 0;
    int kept_used = -1;  // seams the kept solution used
    // Bands of every sensor: [seam][0] the left sensor's, [seam][1] the right one's, with the
    // correction each sensor's bands were last placed at.
    std::vector<std::array<seam_band, 2>> bands(plans.size());
    znQVS_ROTATION banded[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int pass = 1; pass <= joint_max_passes; ++pass) {
        if (pass > 1) {
            r = generate_tables(config.stLutInput, n, corr, addresses, table_stage::fine_tuning);
            if (failed(r)) return r;
        }
        for (int pos = 0; pos < n; ++pos) {
            const int k = sensor_at(pos);
            // A sensor whose correction this pass left as it was has the same table, so its bands
            // and their features are those it already has; the first sensor is never turned.
            if (pass > 1 && same_rotation(corr[k], banded[k])) continue;
            // Later passes carry the first pass's features through the corrected table instead of
            // rendering and detecting again: detection is most of a pass, and the carried points
            // measure the turns as well (the test scenes' results stay within a hundredth of a
            // degree of measuring again).
            if (pass > 1) {
                for (std::array<seam_band, 2>& pair : bands)
                    for (seam_band& b : pair)
                        if (b.sensor == k)
                            joint_carry(run, reinterpret_cast<const uint64_t*>(uintptr_t(addresses[k])), b);
                banded[k] = corr[k];
                continue;
            }
            std::vector<int> starts;
            std::vector<std::pair<size_t, int>> slots;
            for (size_t s = 0; s < plans.size(); ++s) {
                if (!plans[s].located) continue;
                if (plans[s].pos_a == pos) {
                    starts.push_back(plans[s].x0);
                    slots.emplace_back(s, 0);
                }
                if (plans[s].pos_b == pos) {
                    starts.push_back(plans[s].x0);
                    slots.emplace_back(s, 1);
                }
            }
            if (starts.empty()) continue;
            std::vector<seam_band> cut;
            r = joint_render_bands(run, k, &addresses[k], starts, band_width, cut);
            if (failed(r)) {
                std::cout << "QVS Stitch Error, Error code:" << exported_code(r) << std::endl;
                return r;
            }
            for (size_t j = 0; j < slots.size(); ++j) {
                seam_band& b = bands[slots[j].first][size_t(slots[j].second)];
                b = std::move(cut[j]);
                joint_detect(b);
                b.picture.release();
                b.sensor = k;
                joint_locate_in_sensor(run, reinterpret_cast<const uint64_t*>(uintptr_t(addresses[k])), b);
            }
            banded[k] = corr[k];
        }
        for (size_t s = 0; s < plans.size(); ++s) {
            seams[s] = seam_data{};
            noise[s] = NAN;
            seams[s].pos_a = plans[s].pos_a;
            seams[s].pos_b = plans[s].pos_b;
            if (!plans[s].located) continue;
            const seam_band& a = bands[s][0];
            const seam_band& b = bands[s][1];
            // Wide over the whole band first, then narrow about the seam's own offset, so that a
            // large mounting error or parallax does not push the seam out of the window.
            const seam_matching matched =
                match_seam_bands(a.keypoints, a.descriptors, b.keypoints, b.descriptors, run.tolerance);
            // A pattern that repeats within the window matches as well one period off as on:
            // such a seam measures nothing.
            repeats[s] = matched.queries >= 50 && matched.repeats >= joint_repeat_share * matched.queries
                             ? std::to_string(matched.repeats) + " of " + std::to_string(matched.queries)
                             : std::string();
            if (!repeats[s].empty()) continue;
            std::vector<double> off_x, off_y;
            for (const cv::DMatch& m : matched.kept) {
                const cv::Point2f pa = a.keypoints[size_t(m.queryIdx)].pt, pb = b.keypoints[size_t(m.trainIdx)].pt;
                seams[s].matches.push_back(
                    seam_match{run.geometry.direction(plans[s].x0 + double(pa.x), double(pa.y)),
                               run.geometry.direction(plans[s].x0 + double(pb.x), double(pb.y))});
                off_x.push_back(std::fabs(double(pb.x - pa.x) - matched.offset.x(pa.x, pa.y)));
                off_y.push_back(std::fabs(double(pb.y - pa.y) - matched.offset.y(pa.x, pa.y)));
            }
            if (matched.offset.fitted && off_x.size() >= joint_min_matches) {
                // A canvas pixel's angle in the middle of the band.
                const double xc = plans[s].x0 + band_width / 2.0, yc = run.canvas_h / 2.0;
                const double px_deg =
                    std::acos(
                        std::clamp(run.geometry.direction(xc, yc).dot(run.geometry.direction(xc + 1, yc)), -1.0, 1.0)) *
                    180 / 3.141592653589793;
                auto spread = [](std::vector<double>& v) {
                    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
                    return 1.4826 * v[v.size() / 2];
                };
                noise[s] = std::hypot(spread(off_x), spread(off_y)) * px_deg;
            }
        }
        joint_solution trial =
            solve_seams(n, seams, response, joint_min_matches, solve_settings, centres_known ? &rig : nullptr);
        // A seam the solve leaves far beyond its matches' own scatter is left out; only with the
        // sensors' centres, where no parallax is left in the residuals.
        if (centres_known)
            dropped = drop_disagreeing_seams(n, seams, noise, response, joint_min_matches, solve_settings, rig, trial);
        else
            std::fill(dropped.begin(), dropped.end(), std::string());
        std::cout << seam_summary_line(trial.summary) << std::endl;
        const int used =
            int(std::count_if(trial.seams.begin(), trial.seams.end(), [](const seam_outcome& o) { return o.used; }));
        // A pass that measures fewer seams than the one before sees less of the ring: what it
        // asks is not trusted, and the result before it stands.
        if (pass > 1 && used < kept_used) {
            std::cout << "Joint fine tuning pass " << pass << ": " << used << " seams measured, fewer than the "
                      << kept_used << " of pass " << passes << "; the result of pass " << passes << " is kept"
                      << std::endl;
            break;
        }
        solution = trial;
        kept_seams = seams;
        kept_repeats = repeats;
        kept_dropped = dropped;
        kept_used = used;
        passes = pass;
        double asked = 0;
        for (int pos = 1; pos < n; ++pos) {
            if (!solution.solved[size_t(pos)]) continue;
            const Eigen::Vector3d& d = solution.delta[size_t(pos)];
            asked = std::max(asked, d.cwiseAbs().maxCoeff());
            znQVS_ROTATION& c = corr[sensor_at(pos)];
            auto step = [](int32_t value, double change_deg) {
                return int32_t(std::clamp(std::lround(double(value) + change_deg * 100), -18000L, 18000L));
            };
            c = znQVS_ROTATION{step(c.s32Yaw, d.x()), step(c.s32Pitch, d.y()), step(c.s32Roll, d.z())};
        }
        std::cout << "Joint fine tuning pass " << pass << ": largest change " << joint_fixed(asked, 4) << " degree"
                  << std::endl;
        if (!(asked >= joint_settled_deg)) break;
    }

    for (size_t s = 0; s < plans.size(); ++s) {
        const int a = sensor_at(plans[s].pos_a), b = sensor_at(plans[s].pos_b);
        std::cout << "Joint fine tuning seam " << s << " (camera " << a << " - camera " << b << "): ";
        const size_t count = kept_seams[s].matches.size();
        if (solution.seams[s].used)
            std::cout << "matches kept " << solution.seams[s].kept << ", residual RMS "
                      << joint_fixed(solution.seams[s].rms_deg, 4) << " degree, passes " << passes << std::endl;
        else if (!kept_dropped[s].empty())
            std::cout << kept_dropped[s] << ", left out" << std::endl;
        else if (!kept_repeats[s].empty())
            std::cout << "the scene repeats finer than the offset limit (" << kept_repeats[s]
                      << " points alike within it), left out" << std::endl;
        else if (count >= joint_min_matches)
            std::cout << "disconnected: " << count << " matches, but no measured seam joins it to camera "
                      << sensor_at(0) << ", left out" << std::endl;
        else
            std::cout << "too few matches (" << count << "), left out" << std::endl;
    }
    // A sensor the measured seams do not join to the reference has nothing to be corrected by:
    // the tuning says so and corrects nothing, rather than sending a partial answer.
    tuning_code verdict = tuning_code::ok;
    std::string reason;
    std::string unsolved;
    for (int pos = 1; pos < n; ++pos)
        if (!solution.solved[size_t(pos)]) {
            std::cout << "Joint fine tuning camera " << sensor_at(pos) << ": no measured seam joins it to camera "
                      << sensor_at(0) << std::endl;
            unsolved += (unsolved.empty() ? "" : ", ") + std::to_string(sensor_at(pos));
        }
    const bool any_measured = std::any_of(kept_seams.begin(), kept_seams.end(),
                                          [](const seam_data& d) { return d.matches.size() >= joint_min_matches; });
    if (!any_measured) {
        verdict = tuning_code::no_seam_measured;
        reason = "no seam kept enough matches to be measured";
    } else if (!unsolved.empty()) {
        verdict = tuning_code::sensor_unsolved;
        reason = "camera " + unsolved + " not joined to camera " + std::to_string(sensor_at(0)) + " by a measured seam";
    }
    // With the parallax modelled, a turn the matches cannot tell from the scene's depth (a near
    // scene whose distance changes along a seam leaves only the rays' failure to meet, which a turn
    // about some axes hardly changes) shows as a large deviation: the tuning is not trusted then.
    if (!failed(verdict) && solution.summary.parallax) {
        double widest = 0;
        int widest_pos = -1;
        for (int pos = 1; pos < n; ++pos) {
            const double sigma = solution.sigma_deg[size_t(pos)].maxCoeff();
            if (solution.solved[size_t(pos)] && !(3 * sigma <= widest)) {
                widest = 3 * sigma;
                widest_pos = pos;
            }
        }
        for (int pos = 1; pos < n; ++pos) {
            if (!solution.solved[size_t(pos)]) continue;
            const znQVS_ROTATION& c = corr[sensor_at(pos)];
            const Eigen::Vector3d three = 3 * solution.sigma_deg[size_t(pos)];
            std::cout << "Joint fine tuning camera " << sensor_at(pos) << ": yaw " << joint_fixed(c.s32Yaw / 100.0, 2)
                      << ", pitch " << joint_fixed(c.s32Pitch / 100.0, 2) << ", roll "
                      << joint_fixed(c.s32Roll / 100.0, 2) << " degree, within " << joint_fixed(three.x(), 4) << ", "
                      << joint_fixed(three.y(), 4) << ", " << joint_fixed(three.z(), 4) << std::endl;
        }
        std::cout << "Joint fine tuning: turns known within " << joint_fixed(widest, 4)
                  << " degree (three deviations of the matches' scatter)" << std::endl;
        if (!(widest <= joint_separable_deg)) {
            // A finer scale gives more matches, each placed more finely: measured once more there
            // before the answer is refused.
            if (finer > config.dScaleRatio) {
                std::cout << "Joint fine tuning: turns known within " << joint_fixed(widest, 4) << " degree at scale "
                          << joint_fixed(config.dScaleRatio, 2) << ", not within "
                          << joint_fixed(joint_separable_deg, 2) << "; measuring again at scale "
                          << joint_fixed(finer, 2) << std::endl;
                measure_again = true;
                return tuning_code::ok;
            }
            verdict = tuning_code::scene_too_near;
            reason = uncertain_turn_reason(kept_seams, solution, response, rig, widest_pos, sensor_at(widest_pos),
                                           widest, config.dScaleRatio);
        }
    }
    // Without it, a scene whose distance changes along a seam moves its matches by different
    // parallax, which no turn of a sensor explains and a turn would be fitted to: the spread of a
    // seam's residuals about their own median says so, and the tuning is not trusted then.
    if (!failed(verdict) && !centres_known) {
        double widest = 0;
        int widest_seam = -1;
        for (size_t s = 0; s < plans.size(); ++s) {
            if (!solution.seams[s].used) continue;
            const int pa = plans[s].pos_a, pb = plans[s].pos_b;
            const Eigen::Vector3d wa = response[size_t(pa)] * solution.delta[size_t(pa)];
            const Eigen::Vector3d wb = response[size_t(pb)] * solution.delta[size_t(pb)];
            std::vector<Eigen::Vector3d> left;
            for (const seam_match& m : kept_seams[s].matches) {
                const Eigen::Vector3d a = m.a.normalized(), b = m.b.normalized();
                left.push_back((a + wa.cross(a)) - (b + wb.cross(b)));
            }
            if (left.empty()) continue;
            Eigen::Vector3d middle;
            for (int k = 0; k < 3; ++k) {
                std::vector<double> v;
                for (const Eigen::Vector3d& d : left) v.push_back(d[k]);
                std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
                middle[k] = v[v.size() / 2];
            }
            std::vector<double> apart;
            for (const Eigen::Vector3d& d : left) apart.push_back((d - middle).norm());
            std::nth_element(apart.begin(), apart.begin() + std::ptrdiff_t(apart.size() / 2), apart.end());
            const double spread = apart[apart.size() / 2] * 180 / 3.141592653589793;
            if (spread > widest) {
                widest = spread;
                widest_seam = int(s);
            }
        }
        if (widest > joint_depth_spread_deg) {
            verdict = tuning_code::scene_too_near;
            reason = "the scene's distance changes along seam " + std::to_string(widest_seam) + " (parallax spread " +
                     joint_fixed(widest, 3) + " degree): too near to measure; tune on a scene farther away";
        }
    }
    // The scene's distance at every measured seam, from the parallax between the two sensors'
    // centres. Where it leaves the seams further apart than the blend hides, the technician is
    // told in one line what was measured and what to do.
    if (!failed(verdict) && centres_known) {
        const double stitch_mm = double(config.stLutInput.fStitchDistance) * 1000;
        double worst_px = 0, worst_m = 0;
        int worst_seam = -1;
        for (size_t s = 0; s < plans.size(); ++s) {
            if (!solution.seams[s].used) continue;
            const int pa = plans[s].pos_a, pb = plans[s].pos_b;
            const Eigen::Vector3d ca = centres[size_t(sensor_at(pa))], cb = centres[size_t(sensor_at(pb))];
            const double d =
                seam_scene_distance(kept_seams[s], ca, cb, response[size_t(pa)] * solution.delta[size_t(pa)],
                                    response[size_t(pb)] * solution.delta[size_t(pb)], stitch_mm);
            if (std::isnan(d)) continue;
            std::cout << "Joint fine tuning seam " << s << ": scene at "
                      << (std::isinf(d) ? std::string("more than 1000") : joint_fixed(std::min(d, 1e6) / 1000, 2))
                      << " m (stitching distance " << joint_fixed(stitch_mm / 1000, 2) << " m)"
                      << (solution.seams[s].one_distance ? "; one distance along the seam"
                                                         : "; the distance changes along the seam, each match its own")
                      << std::endl;
            // Parallax left at the seam, in pixels of the full-size panorama.
            const double px = (cb - ca).norm() * std::fabs((std::isinf(d) ? 0 : 1 / d) - 1 / stitch_mm) *
                              run.geometry.size_x / 3.141592653589793 / config.dScaleRatio;
            if (px > worst_px) {
                worst_px = px;
                worst_m = d;
                worst_seam = int(s);
            }
        }
        if (worst_px > joint_hidden_px)
            std::cout << "Joint fine tuning: the scene at seam " << worst_seam << " is "
                      << (std::isinf(worst_m) ? std::string("more than 1000") : joint_fixed(worst_m / 1000, 1))
                      << " m away, not " << joint_fixed(stitch_mm / 1000, 1)
                      << " m; the panorama stitches best at the camera's Best Stitching Distance: set it to the "
                         "distance of what matters in the view, or tune again with the scene at "
                      << joint_fixed(stitch_mm / 1000, 1) << " m" << std::endl;
    }
    // Where a repeating pattern cost the seams, that is the reason to give.
    if (failed(verdict) &&
        std::any_of(kept_repeats.begin(), kept_repeats.end(), [](const std::string& t) { return !t.empty(); })) {
        verdict = tuning_code::repetitive_pattern;
        reason = "the scene repeats finer than the offset limit, so its seams cannot be measured";
    }
    if (failed(verdict)) {
        std::cout << "Joint fine tuning failed (" << exported_code(verdict) << "): " << reason
                  << "; nothing is corrected" << std::endl;
        for (int i = 0; i < n; ++i) corr[i] = znQVS_ROTATION{0, 0, 0};
    }

    for (int i = 0; i < n; ++i) output->stAdjust[i] = corr[i];
    r = generate_tables(config.stLutInput, n, corr, addresses, table_stage::fine_tuning);
    if (failed(r)) return r;
    joint_dump_tables(os::debug_file("AutoFT_lut_%d.bin").c_str(), n, addresses);
    return verdict;
}

// The scale at which an answer not known well enough at a coarser one is measured again.
constexpr double joint_finer_scale = 0.5;

tuning_code joint_fine_tuning(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output) {
    bool again = false;
    const tuning_code r = joint_measure(in, output, joint_finer_scale, again);
    if (!again) return r;
    znQVS_AUTO_FT_CONFIG finer = *in;
    finer.dScaleRatio = joint_finer_scale;
    return joint_measure(&finer, output, 0, again);
}
}  // namespace

}  // namespace qvs

extern "C" int ZN_QVS_AutoFineTuningJoint(znQVS_AUTO_FT_CONFIG* pstAutoFTConfig, znQVS_AUTO_FT_OUTPUT* pstOutput) {
    return qvs::exported_code(qvs::run_guarded([&] { return qvs::joint_fine_tuning(pstAutoFTConfig, pstOutput); }));
}
