/*
 * Builds synthetic calibration data: nominal camera models, a ring of cameras with known
 * orientations and offsets, a flat chessboard, and board views rendered through each true model
 * with Gaussian pixel noise. make_scene first fixes the true models, then draws random board poses
 * and keeps a pose only when it renders inside the picture and field of every camera in its group,
 * adding at most one group per camera and one per neighbouring pair. perturbed and perturb_poses
 * move the models and poses away from the truth to give a solver its start, and camera_frame and
 * relative_rotation_error_deg compare an estimate with the truth. Every random draw comes from a
 * std::mt19937 seeded by the caller, so a seed always reproduces the same data.
 */
#include "synthetic_rig.h"

#include "model_projection.h"
#include "model_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace synthetic {

// d is the normalised half-width of the field: tan(hfov/2) for lens 0 and 2 sin(hfov/4) otherwise.
// H_0 = w/(2d) then scales that half-width to w/2 pixels. Example: hfov 190 and lens 1 give d = 2
// sin(47.5°) ≈ 1.475, so H_0 ≈ 434 for w = 1280. V_1 is scaled by w, not h, so both picture
// directions share one pixel scale. With A along -z, A.H = -H_2 = w/2 and A.V = -V_2 = h/2.
camera_model nominal_model(int w, int h, double hfov_deg, int lens) {
    const double pi = std::acos(-1.0);
    double d = lens == 0 ? std::tan(hfov_deg * pi / 360.0) : 2.0 * std::sin(hfov_deg * pi / 720.0);
    camera_model m;
    m[qvs::C_0] = m[qvs::C_1] = m[qvs::C_2] = 0.0;
    m[qvs::A_th] = pi;
    m[qvs::A_ph] = 0.0;
    m[qvs::H_0] = 0.5 * w / d;
    m[qvs::H_1] = 0.0;
    m[qvs::H_2] = -0.5 * w;
    m[qvs::V_0] = 0.0;
    m[qvs::V_1] = -0.5 * w / d;
    m[qvs::V_2] = -0.5 * h;
    m[qvs::O_th] = pi;
    m[qvs::O_ph] = 0.0;
    m[qvs::rho_0] = m[qvs::rho_1] = m[qvs::rho_2] = 0.0;
    m[qvs::L] = lens == 0 ? 1.0 : -0.5;
    return m;
}

// The axis is normalised here, so callers may pass unnormalised random axes, as make_scene does.
Eigen::Matrix3d rotation_about(const Eigen::Vector3d& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

Eigen::Vector2d picture_centre(camera_model m) {
    Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
    return {a.dot(Eigen::Vector3d(m[qvs::H_0], m[qvs::H_1], m[qvs::H_2])),
            a.dot(Eigen::Vector3d(m[qvs::V_0], m[qvs::V_1], m[qvs::V_2]))};
}

// Drops the part of H along A and scales the rest by (1 + rho_0). Example: the default fisheye
// model has H = (434, 0, -640 - shift) and A = (0, 0, -1), leaving 434, and rho_0 = 0.01 in
// make_scene gives about 438.3. Shifts of H_2 never change the result because they lie along A.
double focal_length(camera_model m) {
    Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
    Eigen::Vector3d h(m[qvs::H_0], m[qvs::H_1], m[qvs::H_2]);
    return (h - a.dot(h) * a).norm() * (1.0 + m[qvs::rho_0]);
}

// Gram-Schmidt on A and V: the third column is A, the second is V with its A component removed,
// and the first is y × z, which makes the frame right-handed. H is never read.
Eigen::Matrix3d camera_frame(camera_model m) {
    Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
    Eigen::Vector3d v(m[qvs::V_0], m[qvs::V_1], m[qvs::V_2]);
    Eigen::Matrix3d f;
    f.col(2) = a;
    f.col(1) = (v - a.dot(v) * a).normalized();
    f.col(0) = f.col(1).cross(a);
    return f;
}

// Fa^T Fb expresses camera b's frame in camera a's coordinates, so a rotation applied to the whole
// rig cancels. re * rt^T is what is left between estimate and truth, and its angle is reported in
// degrees. a and b must index both vectors.
double relative_rotation_error_deg(const std::vector<camera_model>& truth, const std::vector<camera_model>& est,
                                   std::size_t a, std::size_t b) {
    Eigen::Matrix3d rt = camera_frame(truth[a]).transpose() * camera_frame(truth[b]);
    Eigen::Matrix3d re = camera_frame(est[a]).transpose() * camera_frame(est[b]);
    Eigen::AngleAxisd diff(re * rt.transpose());
    return std::fabs(diff.angle()) * 180.0 / std::acos(-1.0);
}

// Point (c, r) goes to column r*cols + c at (c*square, r*square, 0). Example: with 9 columns,
// corner c=2, r=1 is column 11 at (2s, s, 0).
Eigen::Matrix3Xd board_points(int cols, int rows, double square) {
    Eigen::Matrix3Xd p(3, cols * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.col(r * cols + c) = Eigen::Vector3d(c * square, r * square, 0.0);
    return p;
}

// Projects the points twice, once with the flag off and once with it on, and requires the pixels
// to agree within 1e-9. Every point must also lie more than 20 pixels inside each picture border.
// The first failing point returns false and leaves out partly filled. The negated range test also
// rejects NaN coordinates.
bool render(const camera_model& model_in, const Eigen::Matrix3Xd& pts, const ModelPose& pose, int w, int h,
            Eigen::MatrixX2d& out) {
    camera_model model = model_in;
    Eigen::VectorXd x, y, x2, y2;
    qvs::derivative_map dx, dy;
    const bool no = false, yes = true;
    Eigen::MatrixX3d p = pts.transpose();
    Eigen::Vector3d rv(pose[0], pose[1], pose[2]), tv(pose[3], pose[4], pose[5]);
    qvs::model_project(x, y, dx, dy, p, model, rv, tv, no, {});
    qvs::model_project(x2, y2, dx, dy, p, model, rv, tv, yes, {});
    out.resize(p.rows(), 2);
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
        if (!(x[i] > 20 && x[i] < w - 20 && y[i] > 20 && y[i] < h - 20)) return false;
        if (std::fabs(x[i] - x2[i]) > 1e-9 || std::fabs(y[i] - y2[i]) > 1e-9) return false;
        // In front of the lens: the field angle stays below 100 degrees.
        Eigen::Vector3d o = qvs::unit_from_angles(model[qvs::O_th], model[qvs::O_ph]);
        Eigen::Vector3d c(model[qvs::C_0], model[qvs::C_1], model[qvs::C_2]);
        // The board point moved into the rig frame by the pose's rotation vector and translation,
        // so the field test sees the same point the projection saw.
        Eigen::Vector3d world = qvs::rodrigues(rv) * pts.col(i) + tv;
        // cos(100°) ≈ -0.174; a point is refused when the ray from the camera centre C makes more
        // than 100° with the O axis.
        if ((world - c).normalized().dot(o) < std::cos(100.0 * std::acos(-1.0) / 180.0)) return false;
        out(i, 0) = x[i];
        out(i, 1) = y[i];
    }
    return true;
}

scene make_scene(const scene_options& o) {
    const double pi = std::acos(-1.0);
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> noise(0.0, o.noise);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    scene s;
    s.width = o.width;
    s.height = o.height;
    for (int k = 0; k < o.cameras; ++k) {
        camera_model m = nominal_model(o.width, o.height, o.hfov, o.lens);
        // A lens that is not quite nominal: shifted picture centre, distortion, a tilted optical axis.
        m[qvs::H_2] -= 6.0 + 2.0 * k;
        m[qvs::V_2] += 4.0 - 3.0 * k;
        m[qvs::rho_0] = 0.01;
        m[qvs::rho_1] = -0.001;
        m[qvs::L] = o.lens == 0 ? 1.0 : -0.45;
        // Looking along -z rotated into the horizontal plane, then yawed to its place.
        Eigen::Matrix3d to_horizontal = rotation_about(Eigen::Vector3d::UnitX(), -pi / 2);
        // Lens 0 steps 60°. Other lenses step 360°/cameras, capped at 90°: three cameras give 90°
        // (0°, 90°, 180°) and five give 72°.
        double yaw_step = o.lens == 0 ? pi / 3 : std::min(2.0 * pi / o.cameras, pi / 2);
        Eigen::Matrix3d yaw = rotation_about(Eigen::Vector3d::UnitZ(), yaw_step * k);
        // to_horizontal turns -z into -y, yaw turns that about the vertical, and the rightmost
        // factor adds a roll of 0.01k rad about the camera's own axis.
        Eigen::Matrix3d r = yaw * to_horizontal * rotation_about(Eigen::Vector3d::UnitZ(), 0.01 * k);
        m = qvs::transform_model(r, m);
        Eigen::Vector3d axis = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
        // The centre sits 40 units out along the camera's axis and 5k units up, so no two cameras
        // share a centre.
        Eigen::Vector3d c = 40.0 * axis + Eigen::Vector3d(0.0, 0.0, 5.0 * k);
        m[qvs::C_0] = c[0];
        m[qvs::C_1] = c[1];
        m[qvs::C_2] = c[2];
        s.truth.push_back(m);
    }
    Eigen::Matrix3Xd board = board_points(o.board_cols, o.board_rows, o.square);
    // The mean of all corners. For the default 9 × 6 board with 40-unit squares it is (160, 100,
    // 0).
    Eigen::Vector3d board_centre = board.rowwise().mean();

    // Tries at most 5000 candidate poses for up to `wanted` accepted views, and drops a group that
    // accepted none. Every call draws from the shared rng, so the order of calls fixes the whole
    // scene.
    auto add_group = [&](const std::vector<std::uint64_t>& cams, const Eigen::Vector3d& mean_dir, double spread,
                         int wanted) {
        qvs::calib::observation_group g;
        g.cameras = cams;
        g.target_points = board;
        int tries = 0;
        while (static_cast<int>(g.rig_from_target.size()) < wanted && tries++ < 5000) {
            Eigen::Vector3d dir =
                (mean_dir + spread * Eigen::Vector3d(uni(rng), uni(rng), 0.6 * uni(rng))).normalized();
            // The distance is uniform in [300, 600].
            double dist = 300.0 + 150.0 * (uni(rng) + 1.0);
            // Board facing the rig, with some tilt.
            Eigen::Vector3d z = -dir;
            // x is horizontal and perpendicular to the viewing direction, and y completes a
            // right-handed board frame whose z faces back toward the rig.
            Eigen::Vector3d x = Eigen::Vector3d::UnitZ().cross(z).normalized();
            Eigen::Vector3d y = z.cross(x);
            Eigen::Matrix3d r;
            r.col(0) = x;
            r.col(1) = y;
            r.col(2) = z;
            // Tilts the board by up to 0.5 rad about a random axis.
            r = r * rotation_about(Eigen::Vector3d(uni(rng), uni(rng), 0.3 * uni(rng)), 0.5 * std::fabs(uni(rng)));
            // Chosen so that r * board_centre + t = dist * dir, which puts the board's centre on
            // the drawn ray.
            Eigen::Vector3d t = dist * dir - r * board_centre;
            ModelPose pose;
            Eigen::Vector3d rv = qvs::rotation_to_vector(r);
            for (int k = 0; k < 3; ++k) {
                pose[k] = rv[k];
                pose[3 + k] = t[k];
            }
            std::vector<Eigen::MatrixX2d> seen;
            bool ok = true;
            for (std::uint64_t c : cams) {
                Eigen::MatrixX2d px;
                if (!render(s.truth[c], board, pose, o.width, o.height, px)) {
                    ok = false;
                    break;
                }
                // Noise is drawn for each camera as it renders, even when a later camera refuses
                // the pose, so refused poses still advance the generator.
                for (Eigen::Index i = 0; i < px.rows(); ++i) {
                    px(i, 0) += noise(rng);
                    px(i, 1) += noise(rng);
                }
                seen.push_back(px);
            }
            if (!ok) continue;
            g.image_points.push_back(seen);
            g.rig_from_target.push_back(pose);
        }
        if (!g.rig_from_target.empty()) s.groups.push_back(g);
    };
    // Single-camera groups scatter widely (0.9) around each axis. Pair groups aim along the
    // bisector of neighbours k and k+1 with a narrow spread (0.25), keeping the board near where
    // both fields overlap.
    for (int k = 0; k < o.cameras; ++k) {
        Eigen::Vector3d axis = qvs::unit_from_angles(s.truth[k][qvs::A_th], s.truth[k][qvs::A_ph]);
        add_group({static_cast<std::uint64_t>(k)}, axis, 0.9, o.views_per_camera);
    }
    for (int k = 0; k + 1 < o.cameras; ++k) {
        int j = k + 1;
        Eigen::Vector3d a = qvs::unit_from_angles(s.truth[k][qvs::A_th], s.truth[k][qvs::A_ph]);
        Eigen::Vector3d b = qvs::unit_from_angles(s.truth[j][qvs::A_th], s.truth[j][qvs::A_ph]);
        add_group({static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(j)}, (a + b).normalized(), 0.25,
                  o.views_per_pair);
    }
    return s;
}

// Each model shifts H and V by up to ±4, A's angles by ±0.005 rad and C by ±3. rho_0 and rho_1 are
// reset to zero while rho_2 is kept. A negative L is set to nominal_model's -0.5, whereas the
// truth uses -0.45.
std::vector<camera_model> perturbed(const std::vector<camera_model>& truth, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::vector<camera_model> out = truth;
    for (auto& m : out) {
        for (auto p : {qvs::H_0, qvs::H_1, qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2}) m[p] += 4.0 * uni(rng);
        m[qvs::A_th] += 0.005 * uni(rng);
        m[qvs::A_ph] += 0.005 * uni(rng);
        for (auto p : {qvs::C_0, qvs::C_1, qvs::C_2}) m[p] += 3.0 * uni(rng);
        m[qvs::rho_0] = 0.0;
        m[qvs::rho_1] = 0.0;
        if (m[qvs::L] < 0) m[qvs::L] = -0.5;
    }
    return out;
}

void perturb_poses(std::vector<qvs::calib::observation_group>& groups, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (auto& g : groups)
        for (auto& p : g.rig_from_target) {
            for (int k = 0; k < 3; ++k) p[k] += 0.01 * uni(rng);
            for (int k = 3; k < 6; ++k) p[k] += 5.0 * uni(rng);
        }
}

std::vector<int> all_model_parameters() {
    // Every model index above plus LAMBDA, which nothing else in this file sets.
    return {qvs::C_0, qvs::C_1, qvs::C_2,  qvs::A_th, qvs::A_ph,  qvs::H_0,   qvs::H_1,   qvs::H_2, qvs::V_0,
            qvs::V_1, qvs::V_2, qvs::O_th, qvs::O_ph, qvs::rho_0, qvs::rho_1, qvs::rho_2, qvs::L,   qvs::LAMBDA};
}

}  // namespace synthetic
