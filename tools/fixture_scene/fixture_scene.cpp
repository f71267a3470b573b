/*
 * Builds a known four-camera fisheye rig in the calibration engine's camera_model form, and
 * renders what those cameras see of a sphere painted in latitude–longitude squares. design_rig
 * gives the nominal models and design_infos the matching per-camera records. make_unit turns the
 * design into one seeded unit: each camera is rotated and its picture centre moved, and the
 * rotations are returned beside the models. render_fixture unprojects pixel corners through a
 * model and meets those rays with the sphere, then shades each pixel by square parity.
 * fixture_sample_points and fixture_corner_points give world points on that same sphere, which
 * project maps to pixels; write_calibration saves models and infos.
 */
#include "fixture_scene.h"

#include "model_projection.h"
#include "model_rotation.h"
#include "model_unprojection.h"
#include "tarvel_cal_file.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace fixture_scene {

using qvs::camera_model;

namespace {

// Used both for the H and V scale in looking_down_z and as the hfov in design_infos, so the models
// and the records agree.
constexpr double hfov_deg = 190.0;

double deg(double d) { return d * qvs::pi / 180.0; }

// A sensor looking along -z with picture x along +x and picture y along -y.
camera_model looking_down_z(int w, int h) {
    // For example, 2 sin(47.5°) ≈ 1.474, so for w = 1280 H_0 ≈ 434.
    const double d = 2.0 * std::sin(deg(hfov_deg) / 4.0);  // equisolid radius at half the field
    camera_model m;
    m[qvs::C_0] = m[qvs::C_1] = m[qvs::C_2] = 0.0;
    m[qvs::A_th] = qvs::pi;
    m[qvs::A_ph] = 0.0;
    m[qvs::H_0] = 0.5 * w / d;
    m[qvs::H_1] = 0.0;
    // The component along the axis sets the principal point, since make_unit moves the picture
    // centre by changing A.H; here it is half the width, and V_2 is half the height.
    m[qvs::H_2] = -0.5 * w;
    m[qvs::V_0] = 0.0;
    // V is scaled by the width, not the height, so both picture directions share one scale; the
    // minus sign makes picture y run along -y.
    m[qvs::V_1] = -0.5 * w / d;
    m[qvs::V_2] = -0.5 * h;
    // The lens axis starts equal to the pointing axis A; make_unit tilts it only for sensor 0.
    m[qvs::O_th] = qvs::pi;
    m[qvs::O_ph] = 0.0;
    m[qvs::rho_0] = 0.004;
    m[qvs::rho_1] = -0.002;
    m[qvs::rho_2] = 0.0;
    m[qvs::L] = -0.5;
    return m;
}

void set_centre(camera_model& m, const Eigen::Vector3d& c) {
    m[qvs::C_0] = c.x();
    m[qvs::C_1] = c.y();
    m[qvs::C_2] = c.z();
}

}  // namespace

std::vector<camera_model> design_rig(int width, int height) {
    // Unequal distances and heights give each camera its own centre, at distances[k] along its
    // outward direction, raised by heights[k].
    const double distances[4] = {40.0, 33.0, 47.0, 36.0};
    const double heights[4] = {2.0, -3.0, 1.0, 4.0};
    std::vector<camera_model> rig;
    for (int k = 0; k < 4; ++k) {
        const double az = deg(90.0 * k);
        const Eigen::Vector3d a(std::cos(az), std::sin(az), 0.0), up(0, 0, 1);
        Eigen::Matrix3d r;
        // The columns send the design's x, y and z to a × up, up and -a. For k = 0, a = (1,0,0):
        // picture x goes to (0,-1,0), and a sensor looking along -z now looks along +a, away from
        // the ring. Its centre is (40, 0, 2).
        r.col(0) = a.cross(up);
        r.col(1) = up;
        r.col(2) = -a;
        camera_model m = qvs::transform_model(r, looking_down_z(width, height));
        set_centre(m, distances[k] * a + Eigen::Vector3d(0, 0, heights[k]));
        rig.push_back(m);
    }
    return rig;
}

std::vector<qvs::camera_info> design_infos(int width, int height, int count) {
    qvs::camera_info info;
    info.width = width;
    info.height = height;
    info.hfov = static_cast<float>(hfov_deg);
    info.lens = 1;
    // Every camera gets a copy of the same record.
    return std::vector<qvs::camera_info>(static_cast<std::size_t>(count), info);
}

// Sensor 0 keeps its design orientation. Every other camera is turned about a random axis by
// max_angle_deg × (0.5 + 0.5|u|), with u in [-1, 1]; a limit of 4° gives 2° to 4°. The draw order
// fixes every value: four rotation draws, then two shift draws per camera after the first.
// Reordering them changes the whole unit for a given seed.
unit_truth make_unit(const std::vector<camera_model>& design, double max_angle_deg, double centre_shift_px,
                     unsigned seed, double reference_lens_tilt_deg) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    unit_truth out;
    for (std::size_t k = 0; k < design.size(); ++k) {
        Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
        if (k > 0) {
            Eigen::Vector3d axis(uni(rng), uni(rng), uni(rng));
            const double angle = deg(max_angle_deg) * (0.5 + 0.5 * std::fabs(uni(rng)));
            r = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
        }
        camera_model m = qvs::transform_model(r, design[k]);
        // Putting back the design's centre after the rotation means the unit differs from the
        // design only in orientation, picture centre and sensor 0's lens axis.
        set_centre(m, qvs::model_centre(design[k]));
        // Moving the picture centre: H - (A.H) A stays, A.H changes; likewise V.
        const Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
        // Each shift is uniform in ±centre_shift_px. Because A is unit length, adding sx·A to H
        // raises A.H by exactly sx and leaves H's part across the axis unchanged.
        const double sx = centre_shift_px * uni(rng), sy = centre_shift_px * uni(rng);
        m[qvs::H_0] += sx * a.x();
        m[qvs::H_1] += sx * a.y();
        m[qvs::H_2] += sx * a.z();
        m[qvs::V_0] += sy * a.x();
        m[qvs::V_1] += sy * a.y();
        m[qvs::V_2] += sy * a.z();
        if (k == 0 && reference_lens_tilt_deg != 0.0) {
            // Tilted about an axis across the picture, between its horizontal and its vertical.
            const Eigen::Vector3d h(m[qvs::H_0], m[qvs::H_1], m[qvs::H_2]), v(m[qvs::V_0], m[qvs::V_1], m[qvs::V_2]);
            // Both terms are perpendicular to A, so the tilt axis lies across the picture, at
            // atan(0.5) ≈ 26.6° from the horizontal when H and V are perpendicular.
            const Eigen::Vector3d across = ((h - a.dot(h) * a).normalized() + 0.5 * (v - a.dot(v) * a).normalized());
            // Turning A about an axis perpendicular to it moves A by exactly the tilt angle. Only
            // the lens axis O changes; A keeps its value.
            const Eigen::Vector3d o = Eigen::AngleAxisd(deg(reference_lens_tilt_deg), across.normalized()) * a;
            qvs::angles_from_unit(m[qvs::O_th], m[qvs::O_ph], o);
        }
        out.models.push_back(m);
        out.rotations.push_back(r);
    }
    return out;
}

cv::Mat render_fixture(const camera_model& model_in, const fixture_options& o) {
    camera_model model = model_in;
    // The corner grid has one more point than pixels each way. Corners sit at x − 0.5 and y − 0.5,
    // so pixel (0,0) spans −0.5 to 0.5 and its centre is at integer coordinates.
    const int w = o.width, h = o.height, gw = w + 1, gh = h + 1;
    // Sphere points at the pixel corners; the samples inside a pixel interpolate them.
    qvs::image_points corners(static_cast<Eigen::Index>(gw) * gh, 2);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const Eigen::Index j = static_cast<Eigen::Index>(y) * gw + x;
            corners(j, 0) = x - 0.5;
            corners(j, 1) = y - 0.5;
        }
    qvs::world_points rays;
    qvs::model_unproject(rays, corners, model);
    const qvs::world_points pts =
        qvs::intersect_rays_sphere(qvs::model_centre(model) - o.centre_mm, rays, o.radius_m * 1000.0, false);
    const double square = deg(o.square_deg), cap = deg(o.cap_latitude_deg);
    // The points are kept about the fixture's centre, as the pattern is drawn.
    auto shade = [&](const Eigen::Vector3d& from_centre) -> double {
        const Eigen::Vector3d p = o.pattern_frame.transpose() * from_centre;
        const double r = p.norm();
        // !(r > 0) also catches NaN, so points the rays failed to give are shaded as cap.
        if (!(r > 0)) return o.cap;
        const double lat = std::asin(p.z() / r);
        if (std::fabs(lat) > cap) return o.cap;
        const double lon = std::atan2(p.y(), p.x());
        // floor keeps the parity consistent across zero. With 10° squares, lat −5° gives j = −1
        // and lon 5° gives i = 0; the sum is −1, which & 1 makes 1, so the point is bright.
        const long i = static_cast<long>(std::floor(lon / square)), j = static_cast<long>(std::floor(lat / square));
        return ((i + j) & 1) ? o.bright : o.dark;
    };
    // Most pixels lie well inside one square or the cap, where every sample has the same shade: such a pixel
    // is that shade, the sum of equal whole numbers being exact. A pixel's samples are weighted means of its
    // four corners, so their directions lie within the corners' largest angle alpha of one corner (a cone of
    // less than a right angle is convex); its latitude moves at most alpha, its longitude at most alpha over
    // the cosine of the latitudes between. A pixel nearer a border than that, with some margin for rounding,
    // has its samples shaded one by one.
    struct corner_sight {
        Eigen::Vector3d unit;
        double lat = 0.0, lon = 0.0;
        bool usable = false;
    };
    const double margin = 1e-9;
    auto sight_row = [&](int y, std::vector<corner_sight>& row) {
        for (int x = 0; x < gw; ++x) {
            const Eigen::Vector3d p =
                o.pattern_frame.transpose() * pts.row(static_cast<Eigen::Index>(y) * gw + x).transpose();
            const double r = p.norm();
            corner_sight& c = row[static_cast<std::size_t>(x)];
            // Corners with non-finite or zero points are marked unusable, which sends their pixels
            // to per-sample shading.
            c.usable = std::isfinite(r) && r > 0;
            if (!c.usable) continue;
            c.unit = p / r;
            c.lat = std::asin(p.z() / r);
            c.lon = std::atan2(p.y(), p.x());
        }
    };
    // Whether all a pixel's samples have one shade, and which.
    auto uniform_shade = [&](const corner_sight* c[4], double& one) -> bool {
        for (int k = 0; k < 4; ++k)
            if (!c[k]->usable) return false;
        double chord = 0.0;
        for (int k = 1; k < 4; ++k) chord = std::max(chord, (c[k]->unit - c[0]->unit).norm());
        // For angles up to π, the chord 2 sin(θ/2) is at least 2θ/π, so alpha bounds every
        // sample's angle from corner 0. Above 0.1 rad the shortcut is refused.
        const double alpha = 0.5 * qvs::pi * chord + margin;  // an angle is at most pi / 2 times its chord
        if (!(alpha < 0.1)) return false;
        const double lat = c[0]->lat;
        // Every sample is then beyond the cap latitude.
        if (std::fabs(lat) - alpha > cap + margin) {
            one = o.cap;
            return true;
        }
        // The pixel may straddle the cap edge, so its samples are shaded one by one.
        if (std::fabs(lat) + alpha + margin >= cap) return false;
        const double lon_move = alpha / std::cos(std::fabs(lat) + alpha) + margin, lon = c[0]->lon;
        // Near ±π, atan2 wraps, so samples could fall on the other branch; such pixels take the
        // slow path.
        if (lon - lon_move <= -qvs::pi || lon + lon_move >= qvs::pi) return false;
        const double i = std::floor(lon / square), j = std::floor(lat / square);
        // The pixel is uniform only when both its longitude and its latitude intervals lie
        // strictly inside one square.
        if (lon - lon_move < i * square + margin || lon + lon_move + margin >= (i + 1) * square) return false;
        if (lat - alpha < j * square + margin || lat + alpha + margin >= (j + 1) * square) return false;
        one = ((static_cast<long>(i) + static_cast<long>(j)) & 1) ? o.bright : o.dark;
        return true;
    };
    // Two rows of corner sights are rolled: each pass swaps them and refills only the lower row,
    // so each grid row is computed once. The row built from row 0 becomes the first upper row.
    std::vector<corner_sight> upper(static_cast<std::size_t>(gw)), lower(static_cast<std::size_t>(gw));
    sight_row(0, lower);
    cv::Mat img(h, w, CV_32F);
    // A supersample below 1 is treated as 1.
    const int s = std::max(o.supersample, 1);
    for (int y = 0; y < h; ++y) {
        std::swap(upper, lower);
        sight_row(y + 1, lower);
        float* row = img.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            const corner_sight* c[4] = {&upper[static_cast<std::size_t>(x)], &upper[static_cast<std::size_t>(x) + 1],
                                        &lower[static_cast<std::size_t>(x)], &lower[static_cast<std::size_t>(x) + 1]};
            double one = 0.0;
            // shade_every_sample bypasses the shortcut, so a test can compare both paths.
            if (!o.shade_every_sample && uniform_shade(c, one)) {
                row[x] = static_cast<float>(one);
                continue;
            }
            const Eigen::Index j00 = static_cast<Eigen::Index>(y) * gw + x, j01 = j00 + 1, j10 = j00 + gw,
                               j11 = j10 + 1;
            const Eigen::Vector3d p00 = pts.row(j00).transpose(), p01 = pts.row(j01).transpose(),
                                  p10 = pts.row(j10).transpose(), p11 = pts.row(j11).transpose();
            double sum = 0.0;
            for (int sy = 0; sy < s; ++sy)
                for (int sx = 0; sx < s; ++sx) {
                    const double u = (sx + 0.5) / s, v = (sy + 0.5) / s;
                    // Samples sit at sub-cell centres, bilinear between the four corner points.
                    // Blended points lie inside the sphere, but shade uses only their direction.
                    const Eigen::Vector3d p = (1 - v) * ((1 - u) * p00 + u * p01) + v * ((1 - u) * p10 + u * p11);
                    sum += shade(p);
                }
            // For s = 3 with 4 bright and 5 dark samples, the pixel is (4·bright + 5·dark) / 9.
            row[x] = static_cast<float>(sum / (s * s));
        }
    }
    if (o.gradient != 0.0 || o.vignetting != 0.0) {
        const double half_diagonal = 0.5 * std::hypot(w, h);
        for (int y = 0; y < h; ++y) {
            float* row = img.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x - 0.5 * w, y - 0.5 * h) / half_diagonal;
                // The gradient factor runs from 1 − g/2 at the left edge to nearly 1 + g/2 at the
                // right. Vignetting is 1 − v·r² with r = 1 at the corners, so v = 0.2 leaves
                // corners at 0.8.
                row[x] *= static_cast<float>((1.0 + o.gradient * (x / static_cast<double>(w) - 0.5)) *
                                             (1.0 - o.vignetting * r * r));
            }
        }
    }
    // Blurring before adding noise keeps the noise independent from pixel to pixel.
    if (o.blur_sigma > 0) cv::GaussianBlur(img, img, cv::Size(0, 0), o.blur_sigma);
    if (o.noise_sigma > 0) {
        cv::Mat noise(h, w, CV_32F);
        // The noise is seeded from the options, so a render repeats exactly.
        cv::RNG rng(o.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, o.noise_sigma);
        img += noise;
    }
    cv::Mat out;
    img.convertTo(out, CV_8U);  // rounds and saturates
    return out;
}

Eigen::Matrix3Xd fixture_sample_points(const fixture_options& o, int count) {
    // The seed is offset from the one render uses for noise. Uniform z in ±sin(cap) with uniform
    // longitude spreads points evenly by area over the band.
    std::mt19937 rng(o.seed + 17);
    std::uniform_real_distribution<double> lon(-qvs::pi, qvs::pi),
        z(-std::sin(deg(o.cap_latitude_deg)), std::sin(deg(o.cap_latitude_deg)));
    Eigen::Matrix3Xd p(3, count);
    const double r = o.radius_m * 1000.0;
    for (int k = 0; k < count; ++k) {
        const double zz = z(rng), a = lon(rng), c = std::sqrt(1 - zz * zz);
        p.col(k) = r * Eigen::Vector3d(c * std::cos(a), c * std::sin(a), zz);
    }
    // Points are placed through pattern_frame about centre_mm, the same frame render_fixture
    // shades in.
    return (o.pattern_frame * p).colwise() + o.centre_mm;
}

Eigen::Matrix3Xd fixture_corner_points(const fixture_options& o) {
    const double square = deg(o.square_deg), r = o.radius_m * 1000.0;
    // With cap 60° and square 10°, there are 6 rows each side plus the equator and 36 columns,
    // giving 468 corners at latitudes −60° to 60°. The 1e-9 keeps a quotient like 5.9999999 from
    // dropping a row.
    const int rows = static_cast<int>(std::floor(o.cap_latitude_deg / o.square_deg + 1e-9));
    const int columns = static_cast<int>(std::lround(360.0 / o.square_deg));
    Eigen::Matrix3Xd p(3, static_cast<Eigen::Index>(2 * rows + 1) * columns);
    Eigen::Index k = 0;
    for (int j = -rows; j <= rows; ++j)
        for (int i = 0; i < columns; ++i, ++k) {
            const double lat = j * square, lon = i * square;
            p.col(k) = r * Eigen::Vector3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
        }
    return (o.pattern_frame * p).colwise() + o.centre_mm;
}

Eigen::Matrix2Xd project(const camera_model& model_in, const Eigen::Matrix3Xd& points) {
    camera_model model = model_in;
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    // Row 0 of the result holds x and row 1 holds y, one column per input point.
    qvs::model_project(x, y, dx, dy, points.transpose(), model, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no,
                       {});
    Eigen::Matrix2Xd out(2, points.cols());
    out.row(0) = x.transpose();
    out.row(1) = y.transpose();
    return out;
}

qvs::model_code write_calibration(const std::string& path, const std::vector<camera_model>& models,
                                  const std::vector<qvs::camera_info>& infos) {
    qvs::tarvel_cal_file file(1000.0f);
    file.models = models;
    file.camera_infos = infos;
    // The result is whatever the file's write returns.
    return file.write(path.c_str());
}

}  // namespace fixture_scene
