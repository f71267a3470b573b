// Synthetic rig and scene: an equidistant fisheye projection written out on its own, so the
// pictures and tables it makes check the tuning from outside.
#include "scene_rig.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace qvs_scene {

namespace {

// Component-wise helpers on vec3; unit divides by the length, so a zero vector gives non-finite
// components.
vec3 add(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 sub(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 mul(const vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
vec3 unit(const vec3& a) { return mul(a, 1.0 / std::sqrt(dot(a, a))); }

// Rodrigues' turn of v about the unit axis k by alpha.
vec3 turn(const vec3& v, const vec3& k, double alpha) {
    const double c = std::cos(alpha), s = std::sin(alpha);
    // k must be unit length: then the result keeps v's length, and the part of v along k is left
    // as it is.
    return add(add(mul(v, c), mul(cross(k, v), s)), mul(k, dot(k, v) * (1 - c)));
}

using m3 = std::array<std::array<double, 3>, 3>;
m3 mat_mul(const m3& a, const m3& b) {
    m3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}
// Each row of m is dotted with v, so m acts as a row-major matrix on a column vector.
vec3 apply(const m3& m, const vec3& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }
// The panorama's orientation: yaw, pitch and roll turns as the stitch engine composes them.
m3 angles_matrix(const m3& base, double yaw, double pitch, double roll) {
    // Angles come in degrees; yaw and roll are negated, pitch is not. ryaw turns about y, rpitch
    // about x and rroll about z, and base * yaw * pitch * roll applies roll to a vector first.
    // With yaw 90, ryaw takes forward (0, 0, -1) to (1, 0, 0), longitude 90 in the panorama frame.
    const double a = -yaw * pi / 180, b = pitch * pi / 180, c = -roll * pi / 180;
    const m3 ryaw{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
    const m3 rpitch{{{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}}};
    const m3 rroll{{{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}}};
    return mat_mul(mat_mul(mat_mul(base, ryaw), rpitch), rroll);
}
}  // namespace

// The rot angles are composed on top of the ori angles, all in 1/100 degree. The result takes
// panorama-frame directions into the rig frame, as blend_panorama and make_rig use it; its
// transpose goes back.
std::array<vec3, 3> panorama_rotation(const panorama_setup& pano) {
    const m3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return angles_matrix(angles_matrix(identity, pano.ori_yaw / 100.0, pano.ori_pitch / 100.0, pano.ori_roll / 100.0),
                         pano.rot_yaw / 100.0, pano.rot_pitch / 100.0, pano.rot_roll / 100.0);
}

std::vector<fisheye_sensor> make_rig(const panorama_setup& pano) {
    const m3 m = panorama_rotation(pano);
    std::vector<fisheye_sensor> rig;
    for (int i = 0; i < 4; ++i) {
        // Sensor axes point at longitudes -135, -45, 45 and 135 degrees on the horizon, so
        // neighbouring pairs share seams at -90, 0 and 90.
        const double lon = (-135.0 + 90.0 * i) * pi / 180;
        fisheye_sensor s;
        s.a = unit(apply(m, {std::sin(lon), 0, -std::cos(lon)}));
        const vec3 right = unit(apply(m, {std::cos(lon), 0, std::sin(lon)}));
        const vec3 up = unit(apply(m, {0, 1, 0}));
        // The picture's x axis follows the panorama's up and its y axis the direction of growing
        // longitude, so each picture shows the scene turned a quarter turn.
        s.hu = up;
        s.vu = right;
        s.centre = mul(s.a, 40.0);  // sensors sit 4 cm out from the rig's centre
        const int k = std::max(1, pano.sensor_shrink);
        // width and height start from fisheye_sensor's defaults and shrink by integer division; f
        // shrinks by the same factor, and cx, cy are re-centred on the shrunk grid of pixel
        // centres.
        s.width /= k;
        s.height /= k;
        s.f /= k;
        s.cx = (s.width - 1) / 2.0;
        s.cy = (s.height - 1) / 2.0;
        rig.push_back(s);
    }
    return rig;
}

// Errors are in 1/100 degree. The first turn is about the unturned hu and moves a and vu; the
// second is about that already turned vu and moves a and hu, so swapping the steps would in
// general give a different sensor.
fisheye_sensor turned(const fisheye_sensor& s, double yaw_centi, double pitch_centi) {
    fisheye_sensor t = s;
    const double p = -pitch_centi / 100 * pi / 180;
    t.a = turn(t.a, s.hu, p);
    t.vu = turn(t.vu, s.hu, p);
    const vec3 k = t.vu;
    const double y = -yaw_centi / 100 * pi / 180;
    t.a = turn(t.a, k, y);
    t.hu = turn(t.hu, k, y);
    return t;
}

// Roll turns hu and vu about the already turned axis after yaw and pitch, leaving a where it is.
fisheye_sensor turned(const fisheye_sensor& s, double yaw_centi, double pitch_centi, double roll_centi) {
    fisheye_sensor t = turned(s, yaw_centi, pitch_centi);
    const double r = -roll_centi / 100 * pi / 180;
    t.hu = turn(t.hu, t.a, r);
    t.vu = turn(t.vu, t.a, r);
    return t;
}

// One header line per sensor, then one geometry line per sensor, each ending in CR LF. Hfov is 2
// cx / f in degrees: in the equidistant model a pixel cx from the centre sees cx / f radians off
// axis, so this is the field across the picture's width.
std::string calibration_text(const std::vector<fisheye_sensor>& rig) {
    std::ostringstream out;
    for (const fisheye_sensor& s : rig)
        out << "Width:" << s.width << " Height:" << s.height << " Lens:1 Hfov:" << float(2 * s.cx / s.f * 180 / pi)
            << "\r\n";
    for (const fisheye_sensor& s : rig) {
        // th is the axis's polar angle from +z and ph its azimuth in the x-y plane, in radians: an
        // axis along +x gives th = pi / 2, ph = 0. The same pair is written for A and O.
        const double th = std::atan2(std::hypot(s.a[0], s.a[1]), s.a[2]);
        const double ph = std::atan2(s.a[1], s.a[0]);
        // H and V combine each picture axis scaled by f with the optical axis scaled by cx or cy;
        // the trailing fields are written as zero.
        const vec3 h = add(mul(s.hu, s.f), mul(s.a, s.cx));
        const vec3 v = add(mul(s.vu, s.f), mul(s.a, s.cy));
        out << "C_0:" << s.centre[0] << " C_1:" << s.centre[1] << " C_2:" << s.centre[2] << " A_th:" << th
            << " A_ph:" << ph << " H_0:" << h[0] << " H_1:" << h[1] << " H_2:" << h[2] << " V_0:" << v[0]
            << " V_1:" << v[1] << " V_2:" << v[2] << " O_th:" << th << " O_ph:" << ph
            << " rho_0:0 rho_1:0 rho_2:0 L:0 LAMBDA:0\r\n";
    }
    return out.str();
}

scene untextured_scene(const panorama_setup& pano) {
    scene sc;
    // scene_distance is used when positive, else stitch_distance; both are in metres and radius_mm
    // in millimetres, so 2 m gives 2000.
    sc.radius_mm = (pano.scene_distance > 0 ? pano.scene_distance : pano.stitch_distance) * 1000.0;
    const m3 m = panorama_rotation(pano);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sc.frame[size_t(i)][size_t(j)] = m[size_t(j)][size_t(i)];
    return sc;
}

scene make_scene(const panorama_setup& pano, unsigned seed) {
    scene sc = untextured_scene(pano);
    cv::RNG rng(seed);
    // An equirectangular 2:1 texture of about 17 pixels per degree; coarse is 128 x 64 and fine
    // 512 x 256.
    const int w = 6144, h = 3072;
    // Blotchy noise at two scales gives corners at every detector scale...
    cv::Mat coarse(h / 48, w / 48, CV_8UC3), fine(h / 12, w / 12, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    rng.fill(fine, cv::RNG::UNIFORM, 0, 256);
    // The texture goes once round the horizon, so it must join at longitude 180: the noise is
    // enlarged with two wrapped columns on either side, then cut back. The cut is a view, not a
    // copy: fresh pictures of this size cost more in page faults than the enlarging itself.
    auto enlarge = [w, h](const cv::Mat& small, int factor) {
        cv::Mat padded, big;
        cv::copyMakeBorder(small, padded, 0, 0, 2, 2, cv::BORDER_WRAP);
        // Each small column becomes factor big columns: for coarse, 128 + 4 padded columns give
        // 6336 = 132 x 48, and cutting 96 from each side leaves w columns whose ends match their
        // wrapped neighbours.
        cv::resize(padded, big, cv::Size(w + 4 * factor, h), 0, 0, cv::INTER_CUBIC);
        return big.colRange(2 * factor, 2 * factor + w);
    };
    cv::addWeighted(enlarge(coarse, 48), 0.5, enlarge(fine, 12), 0.5, 0, sc.texture);
    // ...and panels with hard edges: checkers, discs and bars.
    for (int n = 0; n < 900; ++n) {
        const int x0 = rng.uniform(0, w), y = rng.uniform(0, h), size = rng.uniform(12, 90);
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        // A panel across the right edge goes on at the left one.
        for (const int x : {x0, x0 - w}) {
            // The copy at x0 - w is skipped when it lies wholly left of the picture; 2 * size
            // covers the widest panel, since a disc reaches size / 2 and a checker is at most
            // max(16, size) wide.
            if (x + 2 * size < 0) continue;
            switch (n % 3) {
                case 0: {
                    const int cell = std::max(4, size / 4);
                    for (int j = 0; j < 4; ++j)
                        for (int i = 0; i < 4; ++i)
                            if ((i + j) % 2 == 0)
                                cv::rectangle(sc.texture, cv::Rect(x + i * cell, y + j * cell, cell, cell), colour,
                                              cv::FILLED);
                            else
                                cv::rectangle(sc.texture, cv::Rect(x + i * cell, y + j * cell, cell, cell),
                                              cv::Scalar(255, 255, 255) - colour, cv::FILLED);
                    break;
                }
                case 1: cv::circle(sc.texture, cv::Point(x, y), size / 2, colour, cv::FILLED, cv::LINE_AA); break;
                default:
                    cv::rectangle(sc.texture, cv::Rect(x, y, size, size / 3 + 3), colour, cv::FILLED, cv::LINE_AA);
                    break;
            }
        }
    }
    // Like a room or a street: detail around the horizon, a bland ceiling and floor. The
    // caps carry no features, as in most scenes the camera watches.
    for (int y = 0; y < h; ++y) {
        const double lat = ((y + 0.5) / h - 0.5) * 180;  // degrees, positive downwards
        // keep is 1 up to 48 degrees from the horizon, 0 from 62 on, and linear between: at 55
        // degrees it is 0.5. Negative latitude is the upper cap.
        const double keep = std::clamp((62.0 - std::fabs(lat)) / 14.0, 0.0, 1.0);
        const cv::Vec3d cap = lat < 0 ? cv::Vec3d(200, 170, 140) : cv::Vec3d(70, 90, 110);
        // Kept whole, a row is as it was (v * 1 + cap * 0 is v); kept not at all, it is the cap's
        // shade (v * 0 + cap is cap): only the rows between are blended pixel by pixel.
        if (keep == 1.0) continue;
        if (keep == 0.0) {
            sc.texture.row(y).setTo(cv::Scalar(cap[0], cap[1], cap[2]));
            continue;
        }
        cv::Vec3b* row = sc.texture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(row[x][c] * keep + cap[c] * (1 - keep));
    }
    return sc;
}

// Replaces sc's texture in place. The texture must already hold a w x h CV_8UC3 picture, since
// every case takes its size and the grid case writes rows through Vec3b pointers. rich keeps the
// texture as it is, and period_deg is read only by grid.
void retexture(scene& sc, texture_kind kind, double period_deg, unsigned seed) {
    const int w = sc.texture.cols, h = sc.texture.rows;
    cv::RNG rng(seed);
    switch (kind) {
        case texture_kind::rich: break;
        case texture_kind::blank: sc.texture.setTo(cv::Scalar(128, 128, 128)); break;
        case texture_kind::low_contrast:
            // Some twenty grey levels in all, from a texture softened as a dim, hazy scene is.
            cv::GaussianBlur(sc.texture, sc.texture, cv::Size(0, 0), 1.0);
            // Scaling by 20 / 255 and adding 110 squeezes 0 to 255 into 110 to 130.
            sc.texture.convertTo(sc.texture, CV_8UC3, 20.0 / 255, 110);
            break;
        case texture_kind::brick: {
            // Bricks 2.4 x 1 degree in mortar, each a shade of its own and a grain of noise,
            // courses offset by half a brick: every brick looks much like its neighbours.
            const double px = w / 360.0;
            // At 6144 pixels round, px is about 17.07, giving bricks 40 x 17 with 2 pixels of
            // mortar. Each course starts left of the edge, at -40 or -20, so no course leaves a
            // gap at x = 0.
            const int bw = int(2.4 * px), bh = int(1.0 * px), mortar = std::max(2, int(0.15 * px));
            sc.texture.setTo(cv::Scalar(150, 160, 165));
            for (int row = 0; row * bh < h; ++row)
                for (int x = (row % 2) * bw / 2 - bw; x < w; x += bw) {
                    const int shade = rng.uniform(-12, 13);
                    cv::rectangle(sc.texture, cv::Rect(x, row * bh, bw - mortar, bh - mortar),
                                  cv::Scalar(50 + shade, 70 + shade, 150 + shade), cv::FILLED);
                }
            cv::Mat grain(h, w, CV_8UC3);
            rng.fill(grain, cv::RNG::NORMAL, 0, 6);
            cv::add(sc.texture, grain, sc.texture);
            break;
        }
        case texture_kind::gravel: {
            // Earth-coloured noise at two scales, then stones 0.3 to 2 degree across, each an
            // ellipse of its own shade, turn and size, with a darker rim; every stone joins across
            // longitude 180 as the texture does.
            cv::Mat coarse(h / 64, w / 64, CV_8UC3), fine(h / 4, w / 4, CV_8UC3);
            rng.fill(coarse, cv::RNG::UNIFORM, 60, 140);
            rng.fill(fine, cv::RNG::UNIFORM, 70, 130);
            cv::Mat big_coarse, big_fine;
            cv::resize(coarse, big_coarse, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
            cv::resize(fine, big_fine, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
            cv::addWeighted(big_coarse, 0.6, big_fine, 0.4, 0, sc.texture);
            const double px = w / 360.0;
            for (int n = 0; n < 45000; ++n) {
                // Raising the uniform draw to the power 2.5 crowds sizes toward the small end of
                // 0.3 to 2 degrees.
                const double size = px * (0.3 + 1.7 * std::pow(rng.uniform(0.0, 1.0), 2.5));
                const cv::Size axes(std::max(2, int(size / 2)), std::max(2, int(size / 2 * rng.uniform(0.5, 1.0))));
                const int x0 = rng.uniform(0, w), y = rng.uniform(0, h);
                const double angle = rng.uniform(0.0, 180.0);
                const int grey = rng.uniform(40, 230);
                const cv::Scalar colour(grey * rng.uniform(0.75, 1.0), grey * rng.uniform(0.85, 1.0), grey);
                // Each stone is tried at its place and one full width to either side, and only
                // copies whose extent overlaps the picture are drawn.
                for (const int x : {x0, x0 - w, x0 + w}) {
                    if (x + axes.width < 0 || x - axes.width >= w) continue;
                    // The outer ellipse in 0.6 of the colour, then one a pixel smaller in full
                    // colour, leaves a darker rim one pixel wide.
                    cv::ellipse(sc.texture, cv::Point(x, y), axes, angle, 0, 360, colour * 0.6, cv::FILLED,
                                cv::LINE_AA);
                    cv::ellipse(sc.texture, cv::Point(x, y), axes - cv::Size(1, 1), angle, 0, 360, colour, cv::FILLED,
                                cv::LINE_AA);
                }
            }
            cv::Mat grain(h, w, CV_8UC3);
            rng.fill(grain, cv::RNG::NORMAL, 0, 5);
            cv::add(sc.texture, grain, sc.texture);
            break;
        }
        case texture_kind::grass: {
            // Dark earth under blades 0.2 to 1.2 degree long, leaning every way from upright,
            // each a green of its own; dense enough that blades cross blades.
            cv::Mat earth(h / 32, w / 32, CV_8UC3);
            rng.fill(earth, cv::RNG::UNIFORM, 20, 70);
            cv::resize(earth, sc.texture, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
            const double px = w / 360.0;
            for (int n = 0; n < 260000; ++n) {
                const double length = px * rng.uniform(0.2, 1.2);
                const double lean = rng.uniform(-0.6, 0.6);
                const int x0 = rng.uniform(0, w), y0 = rng.uniform(0, h);
                // The tip lies above the base (smaller y) and leans by up to 0.6 radian either
                // way.
                const cv::Point tip(int(x0 + length * std::sin(lean)), int(y0 - length * std::cos(lean)));
                const cv::Scalar colour(rng.uniform(10, 80), rng.uniform(70, 220), rng.uniform(20, 120));
                for (const int shift : {0, -w, w}) {
                    if (std::max(x0, tip.x) + shift < 0 || std::min(x0, tip.x) + shift >= w) continue;
                    cv::line(sc.texture, cv::Point(x0 + shift, y0), tip + cv::Point(shift, 0), colour, 2, cv::LINE_AA);
                }
            }
            break;
        }
        case texture_kind::grid: {
            // Black and white squares, period_deg across, over the whole sphere.
            const double cell = period_deg / 2 * w / 360.0;
            for (int y = 0; y < h; ++y) {
                cv::Vec3b* row = sc.texture.ptr<cv::Vec3b>(y);
                const int j = int(std::floor(y / cell));
                for (int x = 0; x < w; ++x) {
                    const int i = int(std::floor(x / cell));
                    const uint8_t v = ((i + j) % 2) ? 230 : 25;
                    row[x] = cv::Vec3b(v, v, v);
                }
            }
            break;
        }
    }
}

// Equidistant model: distance from the picture centre over f is the angle theta off the axis. Rays
// at theta pi or more are refused; otherwise the ray is unit length when a, hu and vu are
// orthonormal. A pixel f · pi / 2 right of centre gives theta 90 degrees and the ray hu.
bool pixel_ray(const fisheye_sensor& s, double x, double y, vec3& ray) {
    const double ux = (x - s.cx) / s.f, uy = (y - s.cy) / s.f;
    const double theta = std::hypot(ux, uy);
    if (theta >= pi) return false;
    // At the centre sin(theta) / theta would be 0 / 0, so the axis is returned directly.
    if (theta < 1e-12) {
        ray = s.a;
        return true;
    }
    const double k = std::sin(theta) / theta;
    ray = add(mul(s.a, std::cos(theta)), add(mul(s.hu, ux * k), mul(s.vu, uy * k)));
    return true;
}

// Inverse of pixel_ray for a world point: theta = atan2(r, z) lies in 0 to pi, so points behind
// the sensor still get a position, up to f · pi from the centre. A point on the axis, in front or
// behind, lands on the centre.
void project_point(const fisheye_sensor& s, const vec3& p, double& x, double& y) {
    const vec3 d = sub(p, s.centre);
    const double z = dot(d, s.a);
    const double lx = dot(d, s.hu), ly = dot(d, s.vu);
    const double r = std::hypot(lx, ly);
    if (r < 1e-12) {
        x = s.cx;
        y = s.cy;
        return;
    }
    const double theta = std::atan2(r, z);
    x = s.cx + s.f * theta * lx / r;
    y = s.cy + s.f * theta * ly / r;
}

// Colours a ray by the texture in the direction, from the rig centre, of the point where the ray
// leaves the room box or the sphere. The lookup goes by that point, so two offset sensors seeing
// the same point get the same colour, with true parallax.
cv::Vec3b scene_colour(const scene& sc, const vec3& origin, const vec3& ray) {
    vec3 q;
    if (sc.room_half[0] > 0) {
        // Where the ray leaves the box (the origin is inside it), in the panorama frame.
        const vec3 o = sub(apply(sc.frame, origin), sc.room_centre), r = qvs_scene::apply(sc.frame, ray);
        // Slab exit: for each axis with a non-zero direction component, the distance to the wall
        // ahead; the nearest of these is where the ray leaves.
        double t = INFINITY;
        for (size_t k = 0; k < 3; ++k) {
            if (r[k] > 1e-12) t = std::min(t, (sc.room_half[k] - o[k]) / r[k]);
            if (r[k] < -1e-12) t = std::min(t, (-sc.room_half[k] - o[k]) / r[k]);
        }
        q = unit(add(add(o, mul(r, t)), sc.room_centre));
    } else {
        // Solves |origin + t ray| = radius for a unit ray; the origin is inside the sphere, so c
        // is negative and the larger root is the one ahead.
        const double b = dot(origin, ray);
        const double c = dot(origin, origin) - sc.radius_mm * sc.radius_mm;
        const double t = -b + std::sqrt(b * b - c);
        // Panorama frame: (cos lat sin lon, -sin lat, -cos lat cos lon).
        q = qvs_scene::apply(sc.frame, unit(add(origin, mul(ray, t))));
    }
    // Forward (0, 0, -1) is longitude 0, and latitude grows towards -y, matching the panorama
    // frame.
    const double lon = std::atan2(q[0], -q[2]);
    const double lat = std::asin(std::clamp(-q[1], -1.0, 1.0));
    const int w = sc.texture.cols, h = sc.texture.rows;
    // u and v address pixel centres: longitude -180 gives u = -0.5, half a pixel left of column 0.
    double u = (lon + pi) / (2 * pi) * w - 0.5, v = (lat + pi / 2) / pi * h - 0.5;
    v = std::clamp(v, 0.0, double(h - 1));
    // iv is held at h - 2 so row iv + 1 exists; at the bottom edge v = h - 1 gives iv = h - 2 and
    // fv = 1.
    const int iu = int(std::floor(u)), iv = std::min(int(v), h - 2);
    const double fu = u - iu, fv = v - iv;
    // The column wrapped round the horizon; u lies within a column of the texture's width, so a
    // comparison does what the remainder would without its divisions.
    const int u0 = iu < 0 ? (iu >= -w ? iu + w : (iu % w + w) % w) : iu < w ? iu : iu % w;
    const int u1 = u0 + 1 < w ? u0 + 1 : 0;
    const cv::Vec3b* r0 = sc.texture.ptr<cv::Vec3b>(iv);
    const cv::Vec3b* r1 = sc.texture.ptr<cv::Vec3b>(iv + 1);
    cv::Vec3b out;
    for (int ch = 0; ch < 3; ++ch) {
        const double top = r0[u0][ch] * (1 - fu) + r0[u1][ch] * fu;
        const double bottom = r1[u0][ch] * (1 - fu) + r1[u1][ch] * fu;
        out[ch] = cv::saturate_cast<uint8_t>(top * (1 - fv) + bottom * fv);
    }
    return out;
}

// Pixels with no ray stay black; rows are rendered in parallel, each task writing only its own
// rows.
cv::Mat render_sensor(const fisheye_sensor& s, const scene& sc) {
    cv::Mat picture(s.height, s.width, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::parallel_for_(cv::Range(0, s.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec3b* out = picture.ptr<cv::Vec3b>(y);
            for (int x = 0; x < s.width; ++x) {
                vec3 ray;
                if (pixel_ray(s, x, y, ray)) out[x] = scene_colour(sc, s.centre, ray);
            }
        }
    });
    return picture;
}

// Writes the sensor's cube table in the layout blend_panorama reads. Each face direction is scaled
// to the stitch distance before projecting, so the table carries the parallax of the sensor's
// offset from the rig centre.
void make_cube_table(const fisheye_sensor& s, double stitch_distance_m, int accuracy, uint64_t* table) {
    const int half = accuracy == 0 ? 126 : 64;
    double g[256];
    // g[k] is (k - 128) / half: with half 126, samples 2 to 254 span the face from -1 to 1, and
    // with half 64, samples 64 to 192 do. The rest reach past the face edges, down to -128 / half
    // at k = 0.
    for (int k = 0; k < 256; ++k) g[k] = double(-2048 + 16 * k) / double(half * 16);
    const double dist = stitch_distance_m * 1000;
    // Six faces of 256 x 256 fill columns 0 to 767, so columns 768 to 1023 keep the zero word,
    // weight 0.
    std::fill(table, table + 1024 * 512, uint64_t(0));
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c) {
                vec3 d;
                switch (f) {
                    case 0: d = {1, g[c], g[r]}; break;
                    case 1: d = {-1, g[c], g[r]}; break;
                    case 2: d = {g[c], 1, g[r]}; break;
                    case 3: d = {g[c], -1, g[r]}; break;
                    case 4: d = {g[c], g[r], 1}; break;
                    default: d = {g[c], g[r], -1}; break;
                }
                double x, y;
                project_point(s, mul(unit(d), dist), x, y);
                // Weight 1023 where the projection falls in the picture and 0 elsewhere; the
                // position is stored either way.
                const bool inside = x >= 0 && x < s.width && y >= 0 && y < s.height;
                // Positions are held to -8192 to 8191 pixels so that 8192 times them fits the 27
                // signed bits of each field: 8191 · 8192 = 67100672 < 2^26.
                const int64_t X = int64_t(std::clamp(x, -8192.0, 8191.0) * 8192 + 0.5);
                const int64_t Y = int64_t(std::clamp(y, -8192.0, 8191.0) * 8192 + 0.5);
                const uint64_t word = (uint64_t(X) << 37) | ((uint64_t(Y) & 0x7FFFFFF) << 10) | (inside ? 1023u : 0u);
                // Same face placement and 4 x 8 blocking as word_at in the reader.
                const int row = r + (f >= 3 ? 256 : 0), col = c + 256 * (f % 3);
                table[size_t(row / 4) * 4096 + size_t(col / 8) * 32 + size_t(row % 4) * 8 + size_t(col % 8)] = word;
            }
}

namespace {
// The pictures and textures keep_rendered_pictures keeps. A texture of the largest scenes is some
// 56 MB: the few last used are kept, enough for the programs that go back and forth between a
// handful of scenes.
struct kept_pictures {
    // Guards every field; write_scene_pictures holds it through the whole cached path, rendering
    // included.
    std::mutex lock;
    bool on = false;
    // Encoded JPEG bytes by picture_key; entries are never dropped.
    std::map<std::string, std::vector<uchar>> files;
    std::list<std::pair<std::string, cv::Mat>> textures;  // the last used first
};
// Beyond this many textures, the least recently used one is dropped.
constexpr size_t kept_textures = 5;

kept_pictures& kept() {
    static kept_pictures k;
    return k;
}

template <typename T>
void add_to_key(std::string& key, const T& value) {
    // Appends the object's raw bytes, so keys compare bit patterns: 0.0 and -0.0 give different
    // keys.
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Everything a picture depends on but the texture: the sensor field by field (no padding), the
// scene's geometry and the encoding.
std::string picture_key(const fisheye_sensor& s, const scene& geometry, const std::string& texture_key,
                        int jpeg_quality) {
    // A zero byte separates the caller's text from the binary fields. The texture itself never
    // enters the key, so texture_key must tell textures apart.
    std::string key = texture_key;
    key.push_back('\0');
    for (const vec3* v : {&s.centre, &s.a, &s.hu, &s.vu}) add_to_key(key, *v);
    for (const double v : {s.f, s.cx, s.cy}) add_to_key(key, v);
    for (const int v : {s.width, s.height, jpeg_quality}) add_to_key(key, v);
    add_to_key(key, geometry.radius_mm);
    add_to_key(key, geometry.frame);
    add_to_key(key, geometry.room_half);
    add_to_key(key, geometry.room_centre);
    return key;
}
}  // namespace

void keep_rendered_pictures(bool on) {
    kept_pictures& k = kept();
    const std::lock_guard<std::mutex> hold(k.lock);
    k.on = on;
}

// Renders each sensor's picture of the scene and writes it as camera_<i>.jpg in folder, throwing
// std::runtime_error when a file cannot be written. geometry comes by value, so the texture put
// into it stays local.
void write_scene_pictures(const std::string& folder, const std::vector<fisheye_sensor>& sensors, scene geometry,
                          const std::string& texture_key, const std::function<cv::Mat()>& make_texture,
                          int jpeg_quality) {
    kept_pictures& k = kept();
    std::unique_lock<std::mutex> hold(k.lock);
    const std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, jpeg_quality};
    // Uncached path: the lock is released first, the texture is made on every call, and each
    // picture is rendered and written directly.
    if (!k.on) {
        hold.unlock();
        geometry.texture = make_texture();
        for (size_t i = 0; i < sensors.size(); ++i) {
            const std::string name = folder + "/camera_" + std::to_string(i) + ".jpg";
            if (!cv::imwrite(name, render_sensor(sensors[i], geometry), params))
                throw std::runtime_error("cannot write " + name);
        }
        return;
    }
    for (size_t i = 0; i < sensors.size(); ++i) {
        const std::string name = folder + "/camera_" + std::to_string(i) + ".jpg";
        const std::string key = picture_key(sensors[i], geometry, texture_key, jpeg_quality);
        auto file = k.files.find(key);
        if (file == k.files.end()) {
            // The texture is fetched once per call and only when some picture is not yet kept, so
            // make_texture may not run at all.
            if (geometry.texture.empty()) {
                auto t = std::find_if(k.textures.begin(), k.textures.end(),
                                      [&](const auto& kept_texture) { return kept_texture.first == texture_key; });
                if (t == k.textures.end()) {
                    k.textures.emplace_front(texture_key, make_texture());
                    // A new texture goes to the front; a sixth one pushes out the one at the back.
                    if (k.textures.size() > kept_textures) k.textures.pop_back();
                } else {
                    k.textures.splice(k.textures.begin(), k.textures, t);
                }
                // cv::Mat assignment shares the pixel buffer with the kept entry rather than
                // copying it.
                geometry.texture = k.textures.front().second;
            }
            std::vector<uchar> bytes;
            if (!cv::imencode(".jpg", render_sensor(sensors[i], geometry), bytes, params))
                throw std::runtime_error("cannot write " + name);
            // The bytes are kept under the key and written from there, the same path a later hit
            // takes.
            file = k.files.emplace(key, std::move(bytes)).first;
        }
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file->second.data()), std::streamsize(file->second.size()));
        if (!out) throw std::runtime_error("cannot write " + name);
    }
}

rig_fixture write_rig_pictures(const std::string& folder, const panorama_setup& pano,
                               const std::vector<std::array<double, 2>>& errors, int jpeg_quality) {
    std::vector<std::array<double, 3>> turns;
    for (const std::array<double, 2>& e : errors) turns.push_back({e[0], e[1], 0});
    return write_rig_pictures_turned(folder, pano, turns, jpeg_quality);
}

rig_fixture write_rig_pictures_turned(const std::string& folder, const panorama_setup& pano,
                                      const std::vector<std::array<double, 3>>& errors, int jpeg_quality) {
    rig_fixture fx;
    fx.nominal = make_rig(pano);
    // make_rig builds four sensors, and only the first pano.sensors, clamped to 1 to 4, are kept;
    // sensors past the end of errors get no error.
    fx.nominal.resize(size_t(std::clamp(pano.sensors, 1, 4)));
    for (size_t i = 0; i < fx.nominal.size(); ++i) {
        const std::array<double, 3> e = i < errors.size() ? errors[i] : std::array<double, 3>{0, 0, 0};
        fx.actual.push_back(e[2] == 0 ? turned(fx.nominal[i], e[0], e[1]) : turned(fx.nominal[i], e[0], e[1], e[2]));
    }
    // The calibration describes the nominal rig while the pictures come from the turned one, so
    // the text carries none of the errors.
    fx.text = calibration_text(fx.nominal);
    // The key names default_scene_seed, so it must stay in step with the seed make_scene(pano)
    // uses, or kept pictures would stand for a different texture.
    write_scene_pictures(
        folder, fx.actual, untextured_scene(pano), "rich texture, seed " + std::to_string(default_scene_seed),
        [&pano] { return make_scene(pano).texture; }, jpeg_quality);
    std::ofstream cal(folder + "/calibration.cal", std::ios::binary);
    cal << fx.text;
    if (!cal) throw std::runtime_error("cannot write " + folder + "/calibration.cal");
    return fx;
}

}  // namespace qvs_scene

namespace qvs_scene {

namespace {
// Panorama direction (degrees; latitude positive downwards) at which a sensor's rendering through
// the nominal sensor's table shows the scene point seen in panorama direction (lon, lat).
std::array<double, 2> shown_at(const std::array<vec3, 3>& m, const fisheye_sensor& nominal,
                               const fisheye_sensor& actual, double lon, double lat, double radius) {
    // q is the panorama-frame direction of (lon, lat), and p is the scene point at radius along
    // it, in the rig frame.
    const double a = lon * pi / 180, b = lat * pi / 180;
    const vec3 q{std::cos(b) * std::sin(a), -std::sin(b), -std::cos(b) * std::cos(a)};
    vec3 p{0, 0, 0};
    for (size_t j = 0; j < 3; ++j)
        for (size_t k = 0; k < 3; ++k) p[j] += m[j][k] * q[k] * radius;
    double x, y;
    // The actual sensor sees p at (x, y); the nominal sensor's ray through that pixel is where the
    // nominal table will put it.
    project_point(actual, p, x, y);
    vec3 ray;
    pixel_ray(nominal, x, y, ray);
    const vec3& o = nominal.centre;
    const double bb = dot(o, ray), c = dot(o, o) - radius * radius;
    // The nominal ray from the nominal centre meets the sphere of the same radius; with no error
    // this is p again, and the result is (lon, lat).
    const vec3 hit = add(o, mul(ray, -bb + std::sqrt(bb * bb - c)));
    vec3 r{0, 0, 0};
    for (size_t k = 0; k < 3; ++k)
        for (size_t j = 0; j < 3; ++j) r[k] += m[j][k] * hit[j];
    double shown_lon = std::atan2(r[0], -r[2]) * 180 / pi;
    // Longitude is unwrapped to within 180 degrees of lon, so differences near the 180 meridian
    // stay small.
    if (shown_lon - lon > 180) shown_lon -= 360;
    if (shown_lon - lon < -180) shown_lon += 360;
    return {shown_lon, std::asin(std::clamp(-r[1] / std::sqrt(dot(r, r)), -1.0, 1.0)) * 180 / pi};
}
}  // namespace

// Predicts, in 1/100 degree, the correction for each sensor relative to sensor 0. Each
// neighbouring pair's mean seam displacement, in canvas pixels, is chained outward from sensor 0,
// and out[0] is always zero.
std::vector<std::array<double, 2>> predicted_corrections(const panorama_setup& pano,
                                                         const std::vector<std::array<double, 2>>& errors,
                                                         double canvas_width, double canvas_height,
                                                         double tolerance_px) {
    const std::vector<fisheye_sensor> rig = make_rig(pano);
    const size_t n = size_t(std::clamp(pano.sensors, 1, 4));
    const std::array<vec3, 3> m = panorama_rotation(pano);
    // Canvas pixels per degree, fov being in 1/100 degree: a canvas 8160 wide over 36000 gives
    // about 22.7.
    const double px_x = canvas_width * 100 / pano.fov_x, px_y = canvas_height * 100 / pano.fov_y;
    const double radius = pano.stitch_distance * 1000.0;
    auto error = [&](size_t i) { return i < errors.size() ? errors[i] : std::array<double, 2>{0, 0}; };
    std::vector<std::array<double, 2>> out(n, {0, 0});
    double acc_x = 0, acc_y = 0;
    for (size_t j = 0; j + 1 < n; ++j) {
        const fisheye_sensor a = turned(rig[j], error(j)[0], error(j)[1]);
        const fisheye_sensor b = turned(rig[j + 1], error(j + 1)[0], error(j + 1)[1]);
        // The seam between sensors j and j + 1 lies at -90, 0 and 90 degrees for j = 0, 1, 2.
        const double overlap = -90.0 + 90.0 * double(j);
        double sx = 0, sy = 0;
        int kept = 0;
        // 111 latitudes by 17 longitudes around the seam, 1887 samples a pair.
        for (int lat = -55; lat <= 55; ++lat)
            for (int dl = -8; dl <= 8; ++dl) {
                const auto pa = shown_at(m, rig[j], a, overlap + dl, lat, radius);
                const auto pb = shown_at(m, rig[j + 1], b, overlap + dl, lat, radius);
                const double ddx = (pa[0] - pb[0]) * px_x, ddy = (pa[1] - pb[1]) * px_y;
                // Samples with either component beyond tolerance_px are left out of the mean.
                if (std::fabs(ddx) > tolerance_px || std::fabs(ddy) > tolerance_px) continue;
                sx += ddx;
                sy += ddy;
                ++kept;
            }
        // A pair with two or fewer usable samples adds nothing, but its sensor still gets the
        // accumulated correction.
        if (kept > 2) {
            acc_x -= sx / kept;
            acc_y += sy / kept;
        }
        // The accumulated pixel shifts go back to 1/100 degree with the axes exchanged: the first
        // component comes from the vertical shift, the second from the horizontal one with its
        // sign flipped.
        out[j + 1] = {acc_y / px_y * 100, -acc_x / px_x * 100};
    }
    return out;
}

}  // namespace qvs_scene
