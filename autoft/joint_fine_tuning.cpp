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

// The table a band was rendered with: where each keypoint lies in the sensor picture, as the
// rendering sampled it there, and the keypoint moved to where the table itself shows that pixel.
// The rendering steps between its mesh's nodes, which on a down-scaled canvas lie degrees apart:
// near a seam it samples up to a fifth of a sensor pixel off the pixel of the direction the
// canvas position gives, one way for the sensor on the left of the seam and the other on its right,
// which the solve would take for a turn (about the vertical, where the rooms' depth leaves the
// turn least fixed). A point the table does not show there keeps its place.
void joint_locate_in_sensor(const joint_run& run, const uint64_t* table, seam_band& b) {
    const std::vector<Eigen::Vector2d> canvas = band_canvas_points(b);
    std::vector<cv::Point2d> at(canvas.size()), sampled;
    for (size_t i = 0; i < canvas.size(); ++i) at[i] = cv::Point2d(canvas[i].x(), canvas[i].y());
    rendered_sensor_positions(run.model, run.accuracy, table, at, sampled);
    b.sensor_px.resize(canvas.size());
    for (size_t i = 0; i < canvas.size(); ++i) b.sensor_px[i] = Eigen::Vector2d(sampled[i].x, sampled[i].y);
    std::vector<Eigen::Vector2d> shown = canvas;
    sensor_to_canvas(run.geometry, table, run.accuracy, b.sensor_px, shown);
    for (size_t i = 0; i < canvas.size(); ++i)
        if (shown[i].allFinite()) b.keypoints[i].pt = cv::Point2f(float(shown[i].x() - b.x0), float(shown[i].y()));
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

// What one measuring carries from phase to phase: the set-up's results, the pass's bands and
// matches, and the pass whose result is kept.
struct joint_state {
    joint_run run;
    std::vector<Eigen::Matrix3d> response;
    std::vector<seam_plan> plans;
    int band_width = 0;
    // The sensors' centres, for the parallax between them; without them every match is taken at
    // the stitching distance.
    std::vector<Eigen::Vector3d> centres;
    bool centres_known = false;
    seam_rig rig;
    const seam_solve_settings solve_settings{};
    znQVS_ROTATION corr[QVS_AUTOFT_MAX_CAMERAS] = {};

    // The pass: per seam its matches, a repeating pattern found, its matches' own scatter about
    // the seam's offset fit (degrees; NaN without a fit), and why a seam the solve could not agree
    // with was left out.
    std::vector<seam_data> seams;
    std::vector<std::string> repeats, dropped;
    std::vector<double> noise;
    // Bands of every sensor: [seam][0] the left sensor's, [seam][1] the right one's, with the
    // correction each sensor's bands were last placed at.
    std::vector<std::array<seam_band, 2>> bands;
    znQVS_ROTATION banded[QVS_AUTOFT_MAX_CAMERAS] = {};

    // The pass kept: its solution, the matches of its seams, and how many seams it used.
    joint_solution solution;
    std::vector<seam_data> kept_seams;
    std::vector<std::string> kept_repeats, kept_dropped;
    int passes = 0;
    int kept_used = -1;

    int sensor_at(int pos) const { return joint_sensor_at(run, pos); }
    const uint64_t* table(int k) const { return reinterpret_cast<const uint64_t*>(uintptr_t(run.addresses[k])); }
};

// Set-up: the shared set-up, the uncorrected tables, how they turn, the seams' bands and the
// sensors' centres. `single` is set for one sensor, which has no seam.
tuning_code joint_set_up(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output, joint_state& st, bool& single) {
    single = false;
    if (const tuning_code r = prepare_joint_run(in, output, st.run); failed(r)) return r;
    const znQVS_AUTO_FT_CONFIG& config = st.run.config;
    const int n = st.run.n;
    for (int i = 0; i < QVS_AUTOFT_MAX_CAMERAS; ++i) output->stAdjust[i] = znQVS_ROTATION{0, 0, 0};

    tuning_code r = generate_tables(config.stLutInput, n, st.corr, st.run.addresses, table_stage::original);
    if (failed(r)) return r;
    joint_dump_tables(os::debug_file("Ori_lut_%d.bin").c_str(), n, st.run.addresses);
    if (n == 1) {
        std::cout << "Joint fine tuning: one camera, no seam; corrections are zero" << std::endl;
        single = true;
        return tuning_code::ok;
    }
    r = measure_table_response(st.run, st.response);
    if (failed(r)) return r;
    st.band_width = plan_seams(st.run, st.plans);

    st.centres_known = joint_sensor_centres(config.stLutInput, n, st.centres);
    st.rig.stitch_mm = double(config.stLutInput.fStitchDistance) * 1000;
    if (st.centres_known)
        for (int pos = 0; pos < n; ++pos) st.rig.centres.push_back(st.centres[size_t(st.sensor_at(pos))]);

    const size_t seams = st.plans.size();
    st.seams.assign(seams, seam_data{});
    st.repeats.assign(seams, std::string());
    st.kept_repeats.assign(seams, std::string());
    st.noise.assign(seams, NAN);
    st.dropped.assign(seams, std::string());
    st.kept_dropped.assign(seams, std::string());
    st.bands.assign(seams, std::array<seam_band, 2>{});
    return tuning_code::ok;
}

// Renders sensor k (panorama position pos) through its table, cuts the bands of its seams and
// finds their features.
tuning_code joint_band_sensor(joint_state& st, int k, int pos) {
    std::vector<int> starts;
    std::vector<std::pair<size_t, int>> slots;
    for (size_t s = 0; s < st.plans.size(); ++s) {
        if (!st.plans[s].located) continue;
        if (st.plans[s].pos_a == pos) {
            starts.push_back(st.plans[s].x0);
            slots.emplace_back(s, 0);
        }
        if (st.plans[s].pos_b == pos) {
            starts.push_back(st.plans[s].x0);
            slots.emplace_back(s, 1);
        }
    }
    if (starts.empty()) return tuning_code::ok;
    std::vector<seam_band> cut;
    const tuning_code r = joint_render_bands(st.run, k, &st.run.addresses[k], starts, st.band_width, cut);
    if (failed(r)) {
        std::cout << "QVS Stitch Error, Error code:" << exported_code(r) << std::endl;
        return r;
    }
    for (size_t j = 0; j < slots.size(); ++j) {
        seam_band& b = st.bands[slots[j].first][size_t(slots[j].second)];
        b = std::move(cut[j]);
        joint_detect(b);
        b.picture.release();
        b.sensor = k;
        joint_locate_in_sensor(st.run, st.table(k), b);
    }
    return tuning_code::ok;
}

// Every sensor's bands for a pass: the first pass renders and detects; later ones carry the
// features of a sensor whose correction changed through its corrected table.
tuning_code joint_band_sensors(joint_state& st, int pass) {
    for (int pos = 0; pos < st.run.n; ++pos) {
        const int k = st.sensor_at(pos);
        // A sensor whose correction this pass left as it was has the same table, so its bands
        // and their features are those it already has; the first sensor is never turned.
        if (pass > 1 && same_rotation(st.corr[k], st.banded[k])) continue;
        // Later passes carry the first pass's features through the corrected table instead of
        // rendering and detecting again: detection is most of a pass, and the carried points
        // measure the turns as well (the test scenes' results stay within a hundredth of a
        // degree of measuring again).
        if (pass > 1) {
            for (std::array<seam_band, 2>& pair : st.bands)
                for (seam_band& b : pair)
                    if (b.sensor == k) joint_carry(st.run, st.table(k), b);
            st.banded[k] = st.corr[k];
            continue;
        }
        if (const tuning_code r = joint_band_sensor(st, k, pos); failed(r)) return r;
        st.banded[k] = st.corr[k];
    }
    return tuning_code::ok;
}

// The scatter of a seam's matches about its offset fit (their offsets from it in canvas pixels),
// in degrees: a canvas pixel's angle in the middle of the band.
double seam_scatter_deg(const joint_state& st, const seam_plan& plan, std::vector<double>& off_x,
                        std::vector<double>& off_y) {
    const joint_run& run = st.run;
    const double xc = plan.x0 + st.band_width / 2.0, yc = run.canvas_h / 2.0;
    const double px_deg =
        std::acos(std::clamp(run.geometry.direction(xc, yc).dot(run.geometry.direction(xc + 1, yc)), -1.0, 1.0)) * 180 /
        3.141592653589793;
    auto spread = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return 1.4826 * v[v.size() / 2];
    };
    return std::hypot(spread(off_x), spread(off_y)) * px_deg;
}

// Matches seam s's two bands and turns the matches into directions.
void joint_match_seam(joint_state& st, size_t s) {
    const seam_plan& plan = st.plans[s];
    st.seams[s] = seam_data{};
    st.noise[s] = NAN;
    st.seams[s].pos_a = plan.pos_a;
    st.seams[s].pos_b = plan.pos_b;
    if (!plan.located) return;
    const seam_band& a = st.bands[s][0];
    const seam_band& b = st.bands[s][1];
    // Wide over the whole band first, then narrow about the seam's own offset, so that a
    // large mounting error or parallax does not push the seam out of the window.
    const seam_matching matched =
        match_seam_bands(a.keypoints, a.descriptors, b.keypoints, b.descriptors, st.run.tolerance);
    // A pattern that repeats within the window matches as well one period off as on:
    // such a seam measures nothing.
    st.repeats[s] = matched.queries >= 50 && matched.repeats >= joint_repeat_share * matched.queries
                        ? std::to_string(matched.repeats) + " of " + std::to_string(matched.queries)
                        : std::string();
    if (!st.repeats[s].empty()) return;
    std::vector<double> off_x, off_y;
    for (const cv::DMatch& m : matched.kept) {
        const cv::Point2f pa = a.keypoints[size_t(m.queryIdx)].pt, pb = b.keypoints[size_t(m.trainIdx)].pt;
        st.seams[s].matches.push_back(seam_match{st.run.geometry.direction(plan.x0 + double(pa.x), double(pa.y)),
                                                 st.run.geometry.direction(plan.x0 + double(pb.x), double(pb.y))});
        off_x.push_back(std::fabs(double(pb.x - pa.x) - matched.offset.x(pa.x, pa.y)));
        off_y.push_back(std::fabs(double(pb.y - pa.y) - matched.offset.y(pa.x, pa.y)));
    }
    if (matched.offset.fitted && off_x.size() >= joint_min_matches)
        st.noise[s] = seam_scatter_deg(st, plan, off_x, off_y);
}

// Solves the pass's matches, and keeps the solution unless the pass measured fewer seams than the
// one before. Returns false when the passes end: a pass not kept, or corrections settled.
bool joint_solve_pass(joint_state& st, int pass) {
    const int n = st.run.n;
    joint_solution trial = solve_seams(n, st.seams, st.response, joint_min_matches, st.solve_settings,
                                       st.centres_known ? &st.rig : nullptr);
    // A seam the solve leaves far beyond its matches' own scatter is left out; only with the
    // sensors' centres, where no parallax is left in the residuals.
    if (st.centres_known)
        st.dropped = drop_disagreeing_seams(n, st.seams, st.noise, st.response, joint_min_matches, st.solve_settings,
                                            st.rig, trial);
    else
        std::fill(st.dropped.begin(), st.dropped.end(), std::string());
    std::cout << seam_summary_line(trial.summary) << std::endl;
    const int used =
        int(std::count_if(trial.seams.begin(), trial.seams.end(), [](const seam_outcome& o) { return o.used; }));
    // A pass that measures fewer seams than the one before sees less of the ring: what it
    // asks is not trusted, and the result before it stands.
    if (pass > 1 && used < st.kept_used) {
        std::cout << "Joint fine tuning pass " << pass << ": " << used << " seams measured, fewer than the "
                  << st.kept_used << " of pass " << st.passes << "; the result of pass " << st.passes << " is kept"
                  << std::endl;
        return false;
    }
    st.solution = trial;
    st.kept_seams = st.seams;
    st.kept_repeats = st.repeats;
    st.kept_dropped = st.dropped;
    st.kept_used = used;
    st.passes = pass;
    double asked = 0;
    for (int pos = 1; pos < n; ++pos) {
        if (!st.solution.solved[size_t(pos)]) continue;
        const Eigen::Vector3d& d = st.solution.delta[size_t(pos)];
        asked = std::max(asked, d.cwiseAbs().maxCoeff());
        znQVS_ROTATION& c = st.corr[st.sensor_at(pos)];
        auto step = [](int32_t value, double change_deg) {
            return int32_t(std::clamp(std::lround(double(value) + change_deg * 100), -18000L, 18000L));
        };
        c = znQVS_ROTATION{step(c.s32Yaw, d.x()), step(c.s32Pitch, d.y()), step(c.s32Roll, d.z())};
    }
    std::cout << "Joint fine tuning pass " << pass << ": largest change " << joint_fixed(asked, 4) << " degree"
              << std::endl;
    return asked >= joint_settled_deg;
}

// Pass: the corrected tables (after the first pass), the bands, the seams' matches and the solve.
// `more` is cleared when no further pass is wanted.
tuning_code joint_pass(joint_state& st, int pass, bool& more) {
    if (pass > 1) {
        const tuning_code r =
            generate_tables(st.run.config.stLutInput, st.run.n, st.corr, st.run.addresses, table_stage::fine_tuning);
        if (failed(r)) return r;
    }
    if (const tuning_code r = joint_band_sensors(st, pass); failed(r)) return r;
    for (size_t s = 0; s < st.plans.size(); ++s) joint_match_seam(st, s);
    more = joint_solve_pass(st, pass);
    return tuning_code::ok;
}

// One line per seam: what the kept pass measured on it, or why it was left out.
void joint_report_seams(const joint_state& st) {
    const joint_solution& solution = st.solution;
    for (size_t s = 0; s < st.plans.size(); ++s) {
        const int a = st.sensor_at(st.plans[s].pos_a), b = st.sensor_at(st.plans[s].pos_b);
        std::cout << "Joint fine tuning seam " << s << " (camera " << a << " - camera " << b << "): ";
        const size_t count = st.kept_seams[s].matches.size();
        if (solution.seams[s].used)
            std::cout << "matches kept " << solution.seams[s].kept << ", residual RMS "
                      << joint_fixed(solution.seams[s].rms_deg, 4) << " degree, passes " << st.passes << std::endl;
        else if (!st.kept_dropped[s].empty())
            std::cout << st.kept_dropped[s] << ", left out" << std::endl;
        else if (!st.kept_repeats[s].empty())
            std::cout << "the scene repeats finer than the offset limit (" << st.kept_repeats[s]
                      << " points alike within it), left out" << std::endl;
        else if (count >= joint_min_matches)
            std::cout << "disconnected: " << count << " matches, but no measured seam joins it to camera "
                      << st.sensor_at(0) << ", left out" << std::endl;
        else
            std::cout << "too few matches (" << count << "), left out" << std::endl;
    }
}

// A sensor the measured seams do not join to the reference has nothing to be corrected by:
// the tuning says so and corrects nothing, rather than sending a partial answer.
tuning_code joint_connection_verdict(const joint_state& st, std::string& reason) {
    std::string unsolved;
    for (int pos = 1; pos < st.run.n; ++pos)
        if (!st.solution.solved[size_t(pos)]) {
            std::cout << "Joint fine tuning camera " << st.sensor_at(pos) << ": no measured seam joins it to camera "
                      << st.sensor_at(0) << std::endl;
            unsolved += (unsolved.empty() ? "" : ", ") + std::to_string(st.sensor_at(pos));
        }
    const bool any_measured = std::any_of(st.kept_seams.begin(), st.kept_seams.end(),
                                          [](const seam_data& d) { return d.matches.size() >= joint_min_matches; });
    if (!any_measured) {
        reason = "no seam kept enough matches to be measured";
        return tuning_code::no_seam_measured;
    }
    if (!unsolved.empty()) {
        reason =
            "camera " + unsolved + " not joined to camera " + std::to_string(st.sensor_at(0)) + " by a measured seam";
        return tuning_code::sensor_unsolved;
    }
    return tuning_code::ok;
}

// With the parallax modelled, a turn the matches cannot tell from the scene's depth (a near
// scene whose distance changes along a seam leaves only the rays' failure to meet, which a turn
// about some axes hardly changes) shows as a large deviation: the tuning is not trusted then.
// Sets `measure_again` where a finer scale may still tell it.
tuning_code joint_depth_verdict(const joint_state& st, double finer, bool& measure_again, std::string& reason) {
    const joint_solution& solution = st.solution;
    const znQVS_AUTO_FT_CONFIG& config = st.run.config;
    double widest = 0;
    int widest_pos = -1;
    for (int pos = 1; pos < st.run.n; ++pos) {
        const double sigma = solution.sigma_deg[size_t(pos)].maxCoeff();
        if (solution.solved[size_t(pos)] && !(3 * sigma <= widest)) {
            widest = 3 * sigma;
            widest_pos = pos;
        }
    }
    for (int pos = 1; pos < st.run.n; ++pos) {
        if (!solution.solved[size_t(pos)]) continue;
        const znQVS_ROTATION& c = st.corr[st.sensor_at(pos)];
        const Eigen::Vector3d three = 3 * solution.sigma_deg[size_t(pos)];
        std::cout << "Joint fine tuning camera " << st.sensor_at(pos) << ": yaw " << joint_fixed(c.s32Yaw / 100.0, 2)
                  << ", pitch " << joint_fixed(c.s32Pitch / 100.0, 2) << ", roll " << joint_fixed(c.s32Roll / 100.0, 2)
                  << " degree, within " << joint_fixed(three.x(), 4) << ", " << joint_fixed(three.y(), 4) << ", "
                  << joint_fixed(three.z(), 4) << std::endl;
    }
    std::cout << "Joint fine tuning: turns known within " << joint_fixed(widest, 4)
              << " degree (three deviations of the matches' scatter)" << std::endl;
    if (widest <= joint_separable_deg) return tuning_code::ok;
    // A finer scale gives more matches, each placed more finely: measured once more there
    // before the answer is refused.
    if (finer > config.dScaleRatio) {
        std::cout << "Joint fine tuning: turns known within " << joint_fixed(widest, 4) << " degree at scale "
                  << joint_fixed(config.dScaleRatio, 2) << ", not within " << joint_fixed(joint_separable_deg, 2)
                  << "; measuring again at scale " << joint_fixed(finer, 2) << std::endl;
        measure_again = true;
        return tuning_code::ok;
    }
    reason = uncertain_turn_reason(st.kept_seams, solution, st.response, st.rig, widest_pos, st.sensor_at(widest_pos),
                                   widest, config.dScaleRatio);
    return tuning_code::scene_too_near;
}

// The spread of seam s's residuals about their own median after the solve, in degrees.
double seam_residual_spread_deg(const joint_state& st, size_t s) {
    const int pa = st.plans[s].pos_a, pb = st.plans[s].pos_b;
    const Eigen::Vector3d wa = st.response[size_t(pa)] * st.solution.delta[size_t(pa)];
    const Eigen::Vector3d wb = st.response[size_t(pb)] * st.solution.delta[size_t(pb)];
    std::vector<Eigen::Vector3d> left;
    for (const seam_match& m : st.kept_seams[s].matches) {
        const Eigen::Vector3d a = m.a.normalized(), b = m.b.normalized();
        left.push_back((a + wa.cross(a)) - (b + wb.cross(b)));
    }
    if (left.empty()) return -1;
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
    return apart[apart.size() / 2] * 180 / 3.141592653589793;
}

// Without the sensors' centres, a scene whose distance changes along a seam moves its matches by
// different parallax, which no turn of a sensor explains and a turn would be fitted to: the
// spread of a seam's residuals about their own median says so, and the tuning is not trusted then.
tuning_code joint_spread_verdict(const joint_state& st, std::string& reason) {
    double widest = 0;
    int widest_seam = -1;
    for (size_t s = 0; s < st.plans.size(); ++s) {
        if (!st.solution.seams[s].used) continue;
        const double spread = seam_residual_spread_deg(st, s);
        if (spread > widest) {
            widest = spread;
            widest_seam = int(s);
        }
    }
    if (!(widest > joint_depth_spread_deg)) return tuning_code::ok;
    reason = "the scene's distance changes along seam " + std::to_string(widest_seam) + " (parallax spread " +
             joint_fixed(widest, 3) + " degree): too near to measure; tune on a scene farther away";
    return tuning_code::scene_too_near;
}

// The scene's distance at every measured seam, from the parallax between the two sensors'
// centres. Where it leaves the seams further apart than the blend hides, the technician is
// told in one line what was measured and what to do.
void joint_report_distances(const joint_state& st) {
    const joint_solution& solution = st.solution;
    const double stitch_mm = double(st.run.config.stLutInput.fStitchDistance) * 1000;
    double worst_px = 0, worst_m = 0;
    int worst_seam = -1;
    for (size_t s = 0; s < st.plans.size(); ++s) {
        if (!solution.seams[s].used) continue;
        const int pa = st.plans[s].pos_a, pb = st.plans[s].pos_b;
        const Eigen::Vector3d ca = st.centres[size_t(st.sensor_at(pa))], cb = st.centres[size_t(st.sensor_at(pb))];
        const double d =
            seam_scene_distance(st.kept_seams[s], ca, cb, st.response[size_t(pa)] * solution.delta[size_t(pa)],
                                st.response[size_t(pb)] * solution.delta[size_t(pb)], stitch_mm);
        if (std::isnan(d)) continue;
        std::cout << "Joint fine tuning seam " << s << ": scene at "
                  << (std::isinf(d) ? std::string("more than 1000") : joint_fixed(std::min(d, 1e6) / 1000, 2))
                  << " m (stitching distance " << joint_fixed(stitch_mm / 1000, 2) << " m)"
                  << (solution.seams[s].one_distance ? "; one distance along the seam"
                                                     : "; the distance changes along the seam, each match its own")
                  << std::endl;
        // Parallax left at the seam, in pixels of the full-size panorama.
        const double px = (cb - ca).norm() * std::fabs((std::isinf(d) ? 0 : 1 / d) - 1 / stitch_mm) *
                          st.run.geometry.size_x / 3.141592653589793 / st.run.config.dScaleRatio;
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

// Judge: whether the kept pass's corrections are trusted, and why not. `measure_again` is set when
// a finer scale is to measure once more instead.
tuning_code joint_judge(const joint_state& st, double finer, bool& measure_again, std::string& reason) {
    joint_report_seams(st);
    tuning_code verdict = joint_connection_verdict(st, reason);
    if (!failed(verdict) && st.solution.summary.parallax) {
        verdict = joint_depth_verdict(st, finer, measure_again, reason);
        if (measure_again) return tuning_code::ok;
    }
    if (!failed(verdict) && !st.centres_known) verdict = joint_spread_verdict(st, reason);
    if (!failed(verdict) && st.centres_known) joint_report_distances(st);
    // Where a repeating pattern cost the seams, that is the reason to give.
    if (failed(verdict) &&
        std::any_of(st.kept_repeats.begin(), st.kept_repeats.end(), [](const std::string& t) { return !t.empty(); })) {
        verdict = tuning_code::repetitive_pattern;
        reason = "the scene repeats finer than the offset limit, so its seams cannot be measured";
    }
    return verdict;
}

// Write: the corrections (none when the verdict failed) to the caller's record and the tables
// made with them into its buffers.
tuning_code joint_write(joint_state& st, znQVS_AUTO_FT_OUTPUT* output, tuning_code verdict, const std::string& reason) {
    const int n = st.run.n;
    if (failed(verdict)) {
        std::cout << "Joint fine tuning failed (" << exported_code(verdict) << "): " << reason
                  << "; nothing is corrected" << std::endl;
        for (int i = 0; i < n; ++i) st.corr[i] = znQVS_ROTATION{0, 0, 0};
    }
    for (int i = 0; i < n; ++i) output->stAdjust[i] = st.corr[i];
    const tuning_code r =
        generate_tables(st.run.config.stLutInput, n, st.corr, st.run.addresses, table_stage::fine_tuning);
    if (failed(r)) return r;
    joint_dump_tables(os::debug_file("AutoFT_lut_%d.bin").c_str(), n, st.run.addresses);
    return verdict;
}

// One measuring of the joint tuning at the record's scale. `finer` is the scale at which an answer
// not known well enough is measured again (0: none): the run then ends early with
// `measure_again` set, its tables and corrections left to the run that follows.
tuning_code joint_measure(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output, double finer,
                          bool& measure_again) {
    measure_again = false;
    joint_state st;
    bool single = false;
    if (const tuning_code r = joint_set_up(in, output, st, single); failed(r) || single) return r;
    bool more = true;
    for (int pass = 1; pass <= joint_max_passes && more; ++pass)
        if (const tuning_code r = joint_pass(st, pass, more); failed(r)) return r;
    std::string reason;
    const tuning_code verdict = joint_judge(st, finer, measure_again, reason);
    if (measure_again) return tuning_code::ok;
    return joint_write(st, output, verdict, reason);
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
