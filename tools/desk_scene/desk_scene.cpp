// Desk scene generator: lens laws, board poses per set, ray-cast pictures and the files describing them.
#include "desk_scene.h"

#include "tarvel_cal_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

namespace desk_scene {

namespace fs = std::filesystem;

namespace {

const double pi = std::acos(-1.0);

// Rotation by angle radians about axis, right-handed; the axis need not be of unit length.
Eigen::Matrix3d rotation_about(const Eigen::Vector3d& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// A unit vector perpendicular to v.
Eigen::Vector3d perpendicular(const Eigen::Vector3d& v) {
    // Starts from the x axis unless v lies within about 26 degrees of it (|v.x| >= 0.9), where y
    // is used instead. This keeps the remainder after removing the part along v well away from
    // zero. v is taken to be unit length.
    Eigen::Vector3d p = std::fabs(v.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    return (p - p.dot(v) * v).normalized();
}

// Board frame whose z axis is `away` (pointing from the viewer through the board) and whose x axis is
// `right` made perpendicular to it.
Eigen::Matrix3d board_frame(const Eigen::Vector3d& away, const Eigen::Vector3d& right) {
    Eigen::Matrix3d r;
    // Columns are z = away, x = right with its z part removed, and y = z cross x, which gives a
    // right-handed orthonormal frame. right must not be parallel to away.
    r.col(2) = away.normalized();
    r.col(0) = (right - right.dot(r.col(2)) * r.col(2)).normalized();
    r.col(1) = r.col(2).cross(r.col(0));
    return r;
}

// Corners of the quiet zone's outline, sampled along its four edges (board units).
std::vector<Eigen::Vector2d> outline(const board& b, int per_edge) {
    // The outline lies m = (1 + quiet_squares) squares beyond the outer corners. For example,
    // square 20 with quiet_squares 1 gives m = 40, and a row of 9 corners then spans x from -40 to
    // 200.
    const double m = (1 + b.quiet_squares) * b.square;
    const double x0 = -m, y0 = -m, x1 = (b.cols - 1) * b.square + m, y1 = (b.rows - 1) * b.square + m;
    std::vector<Eigen::Vector2d> pts;
    // Each pass adds one point per edge at the same fraction t, so the points interleave: index k
    // lies on edge k % 4. Since t stays below 1, each board corner appears exactly once.
    for (int i = 0; i < per_edge; ++i) {
        const double t = static_cast<double>(i) / per_edge;
        pts.emplace_back(x0 + t * (x1 - x0), y0);
        pts.emplace_back(x1, y0 + t * (y1 - y0));
        pts.emplace_back(x1 - t * (x1 - x0), y1);
        pts.emplace_back(x0, y1 - t * (y1 - y0));
    }
    return pts;
}

board_view centred_view(const board& b, const Eigen::Vector3d& centre, const Eigen::Matrix3d& rotation) {
    board_view v;
    v.rotation = rotation;
    // The middle of the corner grid, not its first corner, lands on centre.
    const Eigen::Vector3d middle((b.cols - 1) * b.square / 2.0, (b.rows - 1) * b.square / 2.0, 0.0);
    v.translation = centre - rotation * middle;
    return v;
}

// A random direction within `spread` radians of `axis`.
Eigen::Vector3d direction_near(const Eigen::Vector3d& axis, double spread, std::mt19937& random) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Taking the square root of a uniform number spreads the directions roughly evenly over the
    // cap's area rather than bunching them at the axis. The azimuth turns a fixed perpendicular
    // round the axis by a uniform angle.
    const double angle = spread * std::sqrt(u(random));
    const Eigen::Vector3d p = rotation_about(axis, 2.0 * pi * u(random)) * perpendicular(axis);
    return rotation_about(p, angle) * axis.normalized();
}

// Tilts a board frame by up to `tilt` radians about an axis in its plane and rolls it by up to `roll`.
Eigen::Matrix3d tilted(const Eigen::Matrix3d& r, double tilt, double roll, std::mt19937& random) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The tilt axis is the frame's x axis turned about its normal by a uniform angle in [-pi, pi].
    // Tilt and roll are each uniform in [-limit, limit], and the roll is applied before the tilt.
    const Eigen::Vector3d in_plane = rotation_about(r.col(2), pi * u(random)) * r.col(0);
    return rotation_about(in_plane, tilt * u(random)) * rotation_about(r.col(2), roll * u(random)) * r;
}

std::string number_text(double v) {
    std::ostringstream o;
    o << std::setprecision(10) << v;
    return o.str();
}

}  // namespace

double sensor::radius_of(double field) const {
    // q is the law's radius on a unit-focal plane, and the distortion then scales it by 1 + k q^2.
    // For example, an equidistant lens at 0.5 rad with distortion 0.02 gives 0.5 x 1.005 = 0.5025.
    double q = 0.0;
    switch (law) {
        case lens_law::pinhole: q = std::tan(field); break;
        case lens_law::equidistant: q = field; break;
        case lens_law::equisolid: q = 2.0 * std::sin(field / 2.0); break;
    }
    return q * (1.0 + distortion * q * q);
}

double sensor::field_of(double radius) const {
    if (distortion != 0.0) {
        // The law's radius q of the distorted radius: Newton's method on q (1 + k q^2) = radius, which
        // rises monotonically over the fields a lens of a small k passes.
        double q = radius;
        // Starts from the distorted radius and stops on a step below 1e-15 or after 50 iterations;
        // with no distortion the radius passes through unchanged.
        for (int i = 0; i < 50; ++i) {
            const double step = (q * (1.0 + distortion * q * q) - radius) / (1.0 + 3.0 * distortion * q * q);
            q -= step;
            if (std::fabs(step) < 1e-15) break;
        }
        radius = q;
    }
    switch (law) {
        case lens_law::pinhole: return std::atan(radius);
        case lens_law::equidistant: return radius;
        // The radius is capped at 2 so asin stays defined, and any larger radius maps to the
        // equisolid's 180-degree field.
        case lens_law::equisolid: return 2.0 * std::asin(std::min(1.0, radius / 2.0));
    }
    // Reached only for a law value outside the three listed.
    return 0.0;
}

bool sensor::project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const {
    // The point's offset from the centre is turned into the sensor frame and split into parts
    // along and across the lens axis; the field is its angle from that axis.
    const Eigen::Vector3d d = frame.transpose() * (point - centre);
    const Eigen::Vector3d o = lens_axis.normalized();
    const double along = d.dot(o);
    const Eigen::Vector3d across = d - along * o;
    const double rho = across.norm();
    const double field = std::atan2(rho, along);
    // The negated comparisons here and below also refuse NaN values.
    if (!(field <= max_field)) return false;
    // The sight line's pinhole direction: the lens axis plus the law's radius across it.
    const Eigen::Vector3d e = rho == 0.0 ? o : Eigen::Vector3d(o + radius_of(field) * across / rho);
    // The rebuilt ray must point forward along the picture's z, so the division below is by a
    // positive number.
    if (!(e.z() > 0.0)) return false;
    pixel = {cx + focal * e.x() / e.z(), cy + focal * e.y() / e.z()};
    return true;
}

bool sensor::sight(double x, double y, Eigen::Vector3d& direction) const {
    return sight_along(lens_axis.normalized(), x, y, direction);
}

bool sensor::sight_along(const Eigen::Vector3d& o, double x, double y, Eigen::Vector3d& direction) const {
    // Inverts project. The pixel becomes a pinhole ray e with z = 1, its across part over its
    // along part is the distorted radius, and field_of turns that into an angle. The direction is
    // then rebuilt at that angle from o in the same plane and turned into the scene by frame.
    const Eigen::Vector3d e((x - cx) / focal, (y - cy) / focal, 1.0);
    const double along = e.dot(o);
    if (!(along > 0.0)) return false;
    const Eigen::Vector3d across = e - along * o;
    const double r = across.norm();
    const double field = field_of(r / along);
    if (!(field <= max_field)) return false;
    // A pixel exactly on the axis (r = 0) sees along o itself.
    const Eigen::Vector3d local = r > 0.0 ? Eigen::Vector3d(std::cos(field) * o + std::sin(field) * across / r) : o;
    direction = frame * local;
    return true;
}

// 0 for a pinhole and 1 for both fisheye laws; this is the lens value written to the job file and
// the truth file.
int sensor::lens_kind() const { return law == lens_law::pinhole ? 0 : 1; }

// Twice the field at half the picture width from the axis, measured from focal alone with no
// principal-point offset. For example, width 1280 and focal 400 on an equidistant lens give 2 x
// 1.6 rad, about 183 degrees.
double sensor::hfov_degrees() const { return 2.0 * field_of(0.5 * width / focal) * 180.0 / pi; }

qvs::camera_model sensor::truth_model() const {
    // Fills the model's slots from the ground truth. These are the centre, the axis angles from
    // frame's z column, and H and V vectors combining focal with the principal point along that
    // axis. Then come the lens-axis angles, the distortion in rho_1, and L as 1, 0 or -0.5 for
    // pinhole, equidistant or equisolid.
    qvs::camera_model m;
    const Eigen::Vector3d a = frame.col(2);
    const Eigen::Vector3d h = focal * frame.col(0) + cx * a;
    const Eigen::Vector3d v = focal * frame.col(1) + cy * a;
    m[qvs::C_0] = centre.x();
    m[qvs::C_1] = centre.y();
    m[qvs::C_2] = centre.z();
    double th = 0.0, ph = 0.0;
    qvs::angles_from_unit(th, ph, a);
    m[qvs::A_th] = th;
    m[qvs::A_ph] = ph;
    m[qvs::H_0] = h.x();
    m[qvs::H_1] = h.y();
    m[qvs::H_2] = h.z();
    m[qvs::V_0] = v.x();
    m[qvs::V_1] = v.y();
    m[qvs::V_2] = v.z();
    double oth = 0.0, oph = 0.0;
    qvs::angles_from_unit(oth, oph, frame * lens_axis.normalized());
    m[qvs::O_th] = oth;
    m[qvs::O_ph] = oph;
    m[qvs::rho_0] = m[qvs::rho_2] = 0.0;
    m[qvs::rho_1] = distortion;
    m[qvs::L] = law == lens_law::pinhole ? 1.0 : law == lens_law::equidistant ? 0.0 : -0.5;
    return m;
}

std::vector<Eigen::Vector2d> project_corners(const sensor& s, const board& b, const board_view& v) {
    std::vector<Eigen::Vector2d> out;
    // One entry per inner corner in row-major order (k % cols across, k / cols down). A corner
    // that project refuses stays NaN, so indices still match corner numbers.
    for (int k = 0; k < b.cols * b.rows; ++k) {
        Eigen::Vector2d p(std::nan(""), std::nan(""));
        s.project(v.place((k % b.cols) * b.square, (k / b.cols) * b.square), p);
        out.push_back(p);
    }
    return out;
}

bool view_visible(const sensor& s, const board& b, const board_view& v) {
    // A board whose normal does not point away from the sensor is seen from behind and refused at
    // once.
    if ((v.translation - s.centre).dot(v.rotation.col(2)) <= 0.0) return false;
    const double margin = 6.0;
    for (const Eigen::Vector2d& q : outline(b, 24)) {
        const Eigen::Vector3d x = v.place(q.x(), q.y());
        Eigen::Vector2d p;
        const Eigen::Vector3d d = s.frame.transpose() * (x - s.centre);
        // Each outline point must stay 0.05 rad inside max_field measured from the frame's z axis,
        // must project, and must land at least 6 pixels inside the picture.
        if (std::atan2(std::hypot(d.x(), d.y()), d.z()) > s.max_field - 0.05) return false;
        if (!s.project(x, p)) return false;
        if (p.x() < margin || p.y() < margin || p.x() > s.width - 1 - margin || p.y() > s.height - 1 - margin)
            return false;
        // Seen too obliquely, the squares merge in the picture.
        if (std::fabs((x - s.centre).normalized().dot(v.rotation.col(2))) < 0.45) return false;
    }
    const std::vector<Eigen::Vector2d> c = project_corners(s, b, v);
    // Corners next to each other along a row or a column must be at least 11 pixels apart. The
    // test k % cols + 1 < cols keeps the last column from pairing with the first corner of the
    // next row.
    for (int k = 0; k < b.cols * b.rows; ++k) {
        if (k % b.cols + 1 < b.cols && (c[k + 1] - c[k]).norm() < 11.0) return false;
        if (k + b.cols < b.cols * b.rows && (c[k + b.cols] - c[k]).norm() < 11.0) return false;
    }
    return true;
}

namespace {

// Board views for one set: around one sensor's axis, or around the bisector of a pair.
std::vector<board_view> make_views(const scene& sc, const std::vector<int>& cameras, int count, double near, double far,
                                   double spread, std::mt19937& random) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Axis and right are sums of the cameras' z and x columns, so a pair looks along their
    // bisector; origin is the mean of their centres.
    Eigen::Vector3d axis = Eigen::Vector3d::Zero(), right = Eigen::Vector3d::Zero(), origin = Eigen::Vector3d::Zero();
    for (int c : cameras) {
        axis += sc.sensors[c].frame.col(2);
        right += sc.sensors[c].frame.col(0);
        origin += sc.sensors[c].centre;
    }
    axis.normalize();
    origin /= static_cast<double>(cameras.size());
    std::vector<board_view> views;
    // Up to 20000 random poses are tried, and fewer than count views come back when too few pass,
    // with no error.
    for (int attempt = 0; attempt < 20000 && static_cast<int>(views.size()) < count; ++attempt) {
        const Eigen::Vector3d d = direction_near(axis, spread, random);
        const double distance = near + (far - near) * u(random);
        // Each pose uses a direction within spread of the axis and a distance uniform in [near,
        // far]. The board faces along that direction, tilted up to 0.5 rad and rolled up to 0.25
        // rad. It is kept only if every camera of the set sees it whole.
        const Eigen::Matrix3d r = tilted(board_frame(d, right), 0.5, 0.25, random);
        const board_view v = centred_view(sc.chessboard, origin + distance * d, r);
        bool ok = true;
        for (int c : cameras) ok = ok && view_visible(sc.sensors[c], sc.chessboard, v);
        if (ok) views.push_back(v);
    }
    return views;
}

// Camera 0 defines the rig frame: at the origin, picture x along +x, picture y along -y, axis along -z,
// as the calibration's first model starts.
Eigen::Matrix3d camera0_frame() {
    Eigen::Matrix3d f;
    f.col(0) = Eigen::Vector3d::UnitX();
    f.col(1) = -Eigen::Vector3d::UnitY();
    f.col(2) = -Eigen::Vector3d::UnitZ();
    return f;
}

}  // namespace

scene four_fisheye_rig(lens_law law, const rig_options& options) {
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    scene sc;
    const Eigen::Matrix3d frame0 = camera0_frame();
    // The other sensors sit on a ring of radius 35 round a hub 35 along +z, at hub + ring * axis;
    // for sensor 0, whose axis is -z, that point is the origin.
    const double ring = 35.0;
    const Eigen::Vector3d hub(0.0, 0.0, ring);
    // Lens and mounting spreads draw from generators seeded apart from the pose generator, so
    // turning a spread on or off does not move the board poses.
    std::mt19937 unit_random(options.seed + 7919);
    std::mt19937 lens_random(options.seed + 104729);
    std::uniform_real_distribution<double> lens_u(-1.0, 1.0);
    const double scale = options.picture_scale;
    for (int k = 0; k < 4; ++k) {
        sensor s;
        s.width = static_cast<int>(std::lround(1280 * scale));
        s.height = static_cast<int>(std::lround(960 * scale));
        s.law = law;
        // One lens design, as the calibration's tie terms expect: the same focal length and the same
        // principal point, a few pixels off centre.
        s.focal = 400.0 * scale;
        // The principal point scales about pixel centres: cx is 643.5 at scale 1 and (644 x 0.5) -
        // 0.5 = 321.5 at scale 0.5.
        s.cx = (643.5 + 0.5) * scale - 0.5;
        s.cy = (477.5 + 0.5) * scale - 0.5;
        s.max_field = 100.0 * pi / 180.0;
        // Sensor 0 may get a fixed lens tilt leaning 0.6 rad round from its x axis; the tilt
        // spread below then turns whatever axis it has.
        if (k == 0 && options.reference_lens_tilt_deg != 0.0) {
            const double tilt = options.reference_lens_tilt_deg * pi / 180.0, towards = 0.6;
            s.lens_axis =
                Eigen::Vector3d(std::sin(tilt) * std::cos(towards), std::sin(tilt) * std::sin(towards), std::cos(tilt));
        }
        if (options.principal_point_spread_px != 0.0) {
            s.cx += options.principal_point_spread_px * u(unit_random);
            s.cy += options.principal_point_spread_px * u(unit_random);
        }
        if (options.lens_tilt_spread_deg != 0.0) {
            const double tilt = options.lens_tilt_spread_deg * pi / 180.0 * u(unit_random);
            const double towards = pi * u(unit_random);
            // The axis turns by up to the spread about its cross product with a random direction
            // in the sensor's x-y plane.
            s.lens_axis =
                rotation_about(s.lens_axis.cross(Eigen::Vector3d(std::cos(towards), std::sin(towards), 0.0)), tilt) *
                s.lens_axis;
        }
        if (options.focal_length_spread != 0.0) s.focal *= 1.0 + options.focal_length_spread * lens_u(lens_random);
        if (options.distortion_spread != 0.0) s.distortion = 0.02 * options.distortion_spread * lens_u(lens_random);
        // Sensor k is turned k quarter turns about y from sensor 0, so the four face 90 degrees
        // apart round the horizon.
        Eigen::Matrix3d f = rotation_about(Eigen::Vector3d::UnitY(), -k * pi / 2.0) * frame0;
        if (k > 0) {
            // Mounting errors of a fraction of a degree.
            f = rotation_about(Eigen::Vector3d(u(random), u(random), u(random)), 0.01 * u(random)) * f;
        }
        if (k == options.turned_sensor)
            // Each quarter turn carries picture pixel (x, y) to (height - 1 - y, x): the picture's x axis
            // becomes minus its y axis, its y axis its x axis, and the principal point and the lens axis
            // turn with them.
            for (int t = 0; t < ((options.quarter_turns % 4) + 4) % 4; ++t) {
                const Eigen::Vector3d x = f.col(0), y = f.col(1);
                f.col(0) = -y;
                f.col(1) = x;
                const double cx = s.cx;
                // cx uses the height before the swap. For example, a 1280 x 960 picture with cy
                // 477.5 gets cx = 960 - 1 - 477.5 = 481.5 and becomes 960 x 1280.
                s.cx = s.height - 1 - s.cy;
                s.cy = cx;
                std::swap(s.width, s.height);
                s.lens_axis = Eigen::Vector3d(-s.lens_axis.y(), s.lens_axis.x(), s.lens_axis.z());
            }
        s.frame = f;
        s.centre = k == 0 ? Eigen::Vector3d::Zero()
                          : Eigen::Vector3d(hub + ring * f.col(2) + Eigen::Vector3d(u(random), u(random), u(random)));
        sc.sensors.push_back(s);
    }
    // Sets 0-3 each hold one sensor, with near boards (250 to 550) within 1.05 rad of its axis.
    // Sets 4-7 pair each sensor with the next, wrapping from 3 to 0, with farther boards in a 0.3
    // rad cone about the pair's bisector.
    for (int k = 0; k < 4; ++k) {
        scene_set set{"set" + std::to_string(k), {k}, {}};
        set.views = make_views(sc, set.cameras, options.frames_per_set, 250.0, 550.0, 1.05, random);
        sc.sets.push_back(set);
    }
    for (int k = 0; k < 4; ++k) {
        const int a = k, b = (k + 1) % 4;
        // Camera lists are kept ascending, so set 7 lists 0 then 3.
        scene_set set{"set" + std::to_string(4 + k), {std::min(a, b), std::max(a, b)}, {}};
        set.views = make_views(sc, set.cameras, options.frames_per_set, 280.0, 600.0, 0.3, random);
        sc.sets.push_back(set);
    }
    return sc;
}

scene two_pinhole_rig(const rig_options& options) {
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::mt19937 lens_random(options.seed + 104729);
    std::uniform_real_distribution<double> lens_u(-1.0, 1.0);
    scene sc;
    const Eigen::Matrix3d frame0 = camera0_frame();
    for (int k = 0; k < 2; ++k) {
        sensor s;
        s.width = 640;
        s.height = 480;
        s.law = lens_law::pinhole;
        s.focal = 500.0;
        s.cx = 322.5;
        s.cy = 238.0;
        s.max_field = 80.0 * pi / 180.0;
        if (options.principal_point_spread_px != 0.0) {
            s.cx += options.principal_point_spread_px * lens_u(lens_random);
            s.cy += options.principal_point_spread_px * lens_u(lens_random);
        }
        if (options.focal_length_spread != 0.0) s.focal *= 1.0 + options.focal_length_spread * lens_u(lens_random);
        // Sensor 1 is turned by -30 degrees about an axis close to y and placed 80 units along x.
        s.frame =
            k == 0 ? frame0 : Eigen::Matrix3d(rotation_about(Eigen::Vector3d(0.1, 1.0, 0.05), -pi / 6.0) * frame0);
        s.centre = k == 0 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(80.0, 2.0, -10.0);
        sc.sensors.push_back(s);
    }
    for (int k = 0; k < 2; ++k) {
        scene_set set{"set" + std::to_string(k), {k}, {}};
        set.views = make_views(sc, set.cameras, options.frames_per_set, 450.0, 900.0, 0.4, random);
        sc.sets.push_back(set);
    }
    // The pair set's boards are far (700 to 1100) and within 0.12 rad of the bisector, so both
    // sensors can see them whole.
    scene_set pair{"set2", {0, 1}, {}};
    pair.views = make_views(sc, pair.cameras, options.frames_per_set, 700.0, 1100.0, 0.12, random);
    sc.sets.push_back(pair);
    return sc;
}

cv::Mat render(const sensor& s, const board& b, const board_view* v, const render_options& options,
               std::mt19937& random) {
    cv::Mat_<float> picture(s.height, s.width);
    // edge is the picture radius of the largest field. When it is not finite and positive, as a
    // pinhole's radius can be near 90 degrees, every pixel falls back to the exact hypot test.
    const double edge = s.radius_of(s.max_field) * s.focal;
    // Background: a gentle gradient, black beyond the lens's field. The sum of squares decides a pixel
    // clearly inside or outside; only those within rounding of the edge need the exact hypot.
    const bool edge_usable = edge > 0.0 && std::isfinite(edge);
    const double surely_inside = edge * (1.0 - 1e-9) * edge * (1.0 - 1e-9);
    const double surely_outside = edge * (1.0 + 1e-9) * edge * (1.0 + 1e-9);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const double dx = x - s.cx, dy = y - s.cy, d2 = dx * dx + dy * dy;
            const bool inside = edge_usable && d2 < surely_inside    ? true
                                : edge_usable && d2 > surely_outside ? false
                                                                     : std::hypot(dx, dy) <= edge;
            picture(y, x) = inside ? static_cast<float>(110.0 + 30.0 * x / s.width + 10.0 * y / s.height) : 0.0f;
        }
    if (v != nullptr) {
        // Only the board's neighbourhood is ray cast; its bounding box comes from the projected outline.
        double x0 = s.width, y0 = s.height, x1 = 0, y1 = 0;
        bool whole = false;
        for (const Eigen::Vector2d& q : outline(b, 40)) {
            Eigen::Vector2d p;
            if (!s.project(v->place(q.x(), q.y()), p)) {
                whole = true;
                break;
            }
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
        const int bx0 = whole ? 0 : std::max(0, static_cast<int>(x0) - 3);
        const int by0 = whole ? 0 : std::max(0, static_cast<int>(y0) - 3);
        const int bx1 = whole ? s.width - 1 : std::min(s.width - 1, static_cast<int>(x1) + 3);
        const int by1 = whole ? s.height - 1 : std::min(s.height - 1, static_cast<int>(y1) + 3);
        // A pixel whose samples can meet the board lies inside the board's projected outline; one well
        // outside it keeps the background, so only the outline's neighbourhood is cast. The outline is
        // drawn through 40 points an edge, far closer than the 4 pixels it is widened by.
        cv::Mat1b near_board(by1 - by0 + 1, bx1 - bx0 + 1, static_cast<unsigned char>(1));
        if (!whole && !options.cast_every_sample) {
            const std::vector<Eigen::Vector2d> around = outline(b, 40);
            std::vector<cv::Point> loop;
            for (int edge_index = 0; edge_index < 4; ++edge_index)
                for (std::size_t k = static_cast<std::size_t>(edge_index); k < around.size(); k += 4) {
                    Eigen::Vector2d p;
                    s.project(v->place(around[k].x(), around[k].y()), p);
                    // Points are taken edge by edge (k stepping by 4 from edge_index) so the loop
                    // follows the outline in order. Coordinates are scaled by 16 to match
                    // fillPoly's 4 fractional bits.
                    loop.emplace_back(static_cast<int>(std::lround((p.x() - bx0) * 16)),
                                      static_cast<int>(std::lround((p.y() - by0) * 16)));
                }
            near_board.setTo(0);
            cv::fillPoly(near_board, std::vector<std::vector<cv::Point>>{loop}, cv::Scalar(1), cv::LINE_8, 4);
            // A 9 x 9 dilation widens the filled outline by 4 pixels each way.
            cv::dilate(near_board, near_board, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
        }
        const Eigen::Vector3d normal = v->rotation.col(2);
        // plane is the signed distance from the sensor centre to the board plane along its normal,
        // and a ray d meets that plane at t = plane / (normal . d).
        const double plane = normal.dot(v->translation - s.centre);
        const double margin = (1 + b.quiet_squares) * b.square;
        const int n = options.supersampling;
        const Eigen::Vector3d axis = s.lens_axis.normalized();
        // Where each pixel's centre meets the board plane (board units), three rows at a time. A pixel whose
        // centre lies farther inside one square, or outside the board, than twice the farthest its eight
        // neighbours' centres lie from it has all its samples there (they are at most half a pixel along
        // each axis from the centre), so it takes that square's shade, the sum of equal whole numbers
        // being exact; only the pixels near an edge are cast sample by sample.
        struct board_point {
            double x = 0.0, y = 0.0;
            bool hit = false;
        };
        // Each cast row spans one extra column on each side (bx0 - 1 to bx1 + 1), so every pixel
        // in the box has left and right neighbours.
        const int span = bx1 - bx0 + 3;
        std::vector<board_point> rows[3];
        auto cast_row = [&](int y, std::vector<board_point>& row) {
            row.assign(static_cast<std::size_t>(span), board_point{});
            for (int k = 0; k < span; ++k) {
                Eigen::Vector3d d;
                if (!s.sight_along(axis, bx0 - 1 + k, y, d)) continue;
                const double along = normal.dot(d);
                // A ray parallel to the plane, or one meeting it behind the sensor, leaves the
                // point unhit.
                const double t = along != 0.0 ? plane / along : -1.0;
                if (!(t > 0.0)) continue;
                const Eigen::Vector3d p = v->rotation.transpose() * (s.centre + t * d - v->translation);
                row[static_cast<std::size_t>(k)] = {p.x(), p.y(), true};
            }
        };
        const double board_x1 = (b.cols - 1) * b.square + margin, board_y1 = (b.rows - 1) * b.square + margin;
        // The shade every sample of the pixel at column k of the middle row takes: 0 off the board, -1
        // where the samples may differ.
        auto one_shade = [&](int k) -> double {
            const board_point& c = rows[1][static_cast<std::size_t>(k)];
            if (!c.hit) return -1.0;
            double reach = 0.0;
            for (int r = 0; r < 3; ++r)
                for (int dk = -1; dk <= 1; ++dk) {
                    const board_point& q = rows[r][static_cast<std::size_t>(k + dk)];
                    if (!q.hit) return -1.0;
                    reach = std::max(reach, (q.x - c.x) * (q.x - c.x) + (q.y - c.y) * (q.y - c.y));
                }
            // reach is twice the largest neighbour distance plus a tiny slack. For example,
            // neighbours at most 0.3 units away give reach 0.6, so a centre 0.7 inside a square
            // takes that square's shade.
            reach = 2.0 * std::sqrt(reach) + 1e-9 * b.square;
            if (c.x < -margin - reach || c.y < -margin - reach || c.x > board_x1 + reach || c.y > board_y1 + reach)
                return 0.0;
            // The board's edges lie on square borders (the margin is whole squares), so inside it one square
            // holds every sample unless a border is within reach.
            const double fx = std::floor(c.x / b.square), fy = std::floor(c.y / b.square);
            if (c.x - fx * b.square <= reach || (fx + 1) * b.square - c.x <= reach || c.y - fy * b.square <= reach ||
                (fy + 1) * b.square - c.y <= reach)
                return -1.0;
            // Past the border test the centre is more than reach from every square border, and the
            // board's edges are such borders, so a centre outside the board is wholly off it.
            if (!(c.x > -margin && c.y > -margin && c.x < board_x1 && c.y < board_y1)) return 0.0;
            const double gx = fx + 1, gy = fy + 1;
            // Squares are indexed by g = floor + 1. Those with gx in 0..cols, gy in 0..rows and
            // even gx + gy are dark (25); all others, including the wider quiet zone, are light
            // (225).
            return gx >= 0 && gy >= 0 && gx <= b.cols && gy <= b.rows && (static_cast<long>(gx + gy) % 2 == 0) ? 25.0
                                                                                                               : 225.0;
        };
        // The shortcut applies only when the margin is a whole number of squares, which
        // one_shade's border reasoning needs; cast_every_sample turns it off.
        const bool whole_squares = !options.cast_every_sample && std::floor(margin / b.square) * b.square == margin;
        // Rows by0 - 1 and by0 are primed in slots 1 and 2. The swap at each new line shifts the
        // slots up and casts y + 1, so they hold y - 1, y and y + 1.
        cast_row(by0 - 1, rows[1]);
        cast_row(by0, rows[2]);
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x) {
                if (x == bx0) {
                    std::swap(rows[0], rows[1]);
                    std::swap(rows[1], rows[2]);
                    cast_row(y + 1, rows[2]);
                }
                if (!near_board(y - by0, x - bx0)) continue;
                const double shade = whole_squares ? one_shade(x - bx0 + 1) : -1.0;
                // 0 means every sample misses the board and the background stays; a positive shade
                // is one whole square.
                if (shade == 0.0) continue;
                if (shade > 0.0) {
                    picture(y, x) = static_cast<float>(shade);
                    continue;
                }
                double sum = 0.0;
                bool on_board = false;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        // n x n samples sit on a regular grid inside the pixel; for example, n = 2
                        // gives offsets -0.25 and +0.25. Samples that miss the board add the
                        // background value to the average.
                        const double sx = x + (i + 0.5) / n - 0.5, sy = y + (j + 0.5) / n - 0.5;
                        Eigen::Vector3d d;
                        double value = picture(y, x);
                        if (s.sight_along(axis, sx, sy, d)) {
                            const double along = normal.dot(d);
                            const double t = along != 0.0 ? plane / along : -1.0;
                            if (t > 0.0) {
                                const Eigen::Vector3d p = v->rotation.transpose() * (s.centre + t * d - v->translation);
                                const double bx = p.x(), by = p.y();
                                if (bx > -margin && by > -margin && bx < (b.cols - 1) * b.square + margin &&
                                    by < (b.rows - 1) * b.square + margin) {
                                    on_board = true;
                                    value = 225.0;
                                    const double gx = std::floor(bx / b.square) + 1, gy = std::floor(by / b.square) + 1;
                                    if (gx >= 0 && gy >= 0 && gx <= b.cols && gy <= b.rows &&
                                        (static_cast<long>(gx + gy) % 2 == 0))
                                        value = 25.0;
                                }
                            }
                        }
                        sum += value;
                    }
                // A pixel with no sample on the board keeps its background unchanged.
                if (on_board) picture(y, x) = static_cast<float>(sum / (n * n));
            }
    }
    // Blur comes first, then per-pixel Gaussian noise from the caller's generator, with the sum
    // clamped to 0..255.
    if (options.blur_sigma > 0.0) cv::GaussianBlur(picture, picture, cv::Size(0, 0), options.blur_sigma);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(options.noise_sigma));
    cv::Mat out(s.height, s.width, CV_8UC1);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            out.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(picture(y, x) + noise(random));
    return out;
}

written_scene write_scene(const scene& sc, const std::string& folder, const render_options& options, unsigned seed) {
    written_scene w;
    // Every written path sits in the folder: job.txt, truth.cal, corners.csv and out/rig.cal,
    // which the job names as its output.
    fs::create_directories(fs::path(folder) / "out");
    w.job_path = (fs::path(folder) / "job.txt").string();
    w.truth_path = (fs::path(folder) / "truth.cal").string();
    w.corners_path = (fs::path(folder) / "corners.csv").string();
    w.output_path = (fs::path(folder) / "out" / "rig.cal").string();

    // Every picture has its own seeded noise, so the pictures can be rendered side by side and still be
    // the same on every run.
    struct picture_job {
        const sensor* s;
        const board_view* v;
        std::string name;
    };
    std::vector<picture_job> jobs;
    std::ofstream corners(w.corners_path);
    corners << "picture,corner,x,y\n" << std::setprecision(10);
    for (const scene_set& set : sc.sets) {
        fs::create_directories(fs::path(folder) / set.name);
        for (std::size_t f = 0; f < set.views.size(); ++f)
            for (int c : set.cameras) {
                // Names are set/camN_FF.png with a 1-based camera number and the frame zero-padded
                // below 10; the job's pattern cam<N>_\d+\.png$ matches them.
                const std::string name =
                    set.name + "/cam" + std::to_string(c + 1) + "_" + (f < 10 ? "0" : "") + std::to_string(f) + ".png";
                jobs.push_back({&sc.sensors[c], &set.views[f], (fs::path(folder) / name).string()});
                w.pictures.push_back(jobs.back().name);
                // Corner truths come from the same projection as the pictures, with NaN where a
                // corner does not project.
                const std::vector<Eigen::Vector2d> pts = project_corners(sc.sensors[c], sc.chessboard, set.views[f]);
                for (std::size_t k = 0; k < pts.size(); ++k)
                    corners << name << "," << k << "," << pts[k].x() << "," << pts[k].y() << "\n";
            }
    }
    std::atomic<std::size_t> next{0};
    const auto worker = [&]() {
        // Workers take job indices from a shared atomic counter until it passes the end. Because
        // each generator is seeded by job index and not by thread, the pictures do not depend on
        // scheduling.
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            std::mt19937 random(seed + static_cast<unsigned>(i));
            cv::imwrite(jobs[i].name, render(*jobs[i].s, sc.chessboard, jobs[i].v, options, random));
        }
    };
    std::vector<std::thread> threads;
    // Between 1 and 8 threads, since hardware_concurrency may report 0.
    const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();

    std::ofstream job(w.job_path);
    job << "base_directory: '" << folder << "'\n";
    job << "output_filename: '" << w.output_path << "'\n";
    job << "camera_info:\n";
    // One camera_info line per sensor in sensor order, matching the 1-based camera numbers used in
    // the sets.
    for (const sensor& s : sc.sensors)
        job << "  - width: " << s.width << ", height: " << s.height << ", hfov: " << number_text(s.hfov_degrees())
            << ", lens: " << s.lens_kind() << "\n";
    job << "calibration_sets:\n";
    for (const scene_set& set : sc.sets) {
        job << "  - set_name: '" << set.name << "'\n";
        job << "    cameras: [";
        for (std::size_t i = 0; i < set.cameras.size(); ++i) job << (i ? ", " : "") << set.cameras[i] + 1;
        job << "]\n";
        job << "    subdir: ['" << set.name << "']\n";
        job << "    board_shape: [" << sc.chessboard.cols << ", " << sc.chessboard.rows << "]\n";
        job << "    board_scale: " << number_text(sc.chessboard.square) << "\n";
        job << "    filename_patterns: [";
        for (std::size_t i = 0; i < set.cameras.size(); ++i)
            job << (i ? ", " : "") << "'cam" << set.cameras[i] + 1 << "_\\d+\\.png$'";
        job << "]\n";
    }

    // The truth file holds each sensor's exact model with its size, horizontal field of view and
    // lens kind.
    qvs::tarvel_cal_file truth;
    for (const sensor& s : sc.sensors) {
        truth.models.push_back(s.truth_model());
        truth.camera_infos.push_back({s.width, s.height, static_cast<float>(s.hfov_degrees()), s.lens_kind()});
    }
    truth.write(w.truth_path.c_str());
    return w;
}

}  // namespace desk_scene
