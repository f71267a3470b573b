// Cost terms against central differences of their own value functions (sign included).
#include "cost_terms.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace qvs::calib;
using qvs::parameter_name;

namespace {

// Builds a three-camera rig from a seeded generator, so each seed gives the same rig on every run.
// Every parameter starts uniform in [-1, 1), and the lines below override some of them.
model_rig random_rig(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    model_rig rig(3);
    for (auto& m : rig) {
        for (int p = 0; p < qvs::parameter_count; ++p) m[static_cast<parameter_name>(p)] = uni(rng);
        // Both polar angles land in [2.2, 2.8], clear of 0 and pi, where the azimuth no longer
        // moves the direction.
        m[qvs::A_th] = 2.5 + 0.3 * uni(rng);
        m[qvs::O_th] = 2.5 + 0.3 * uni(rng);
        // H and V components span ±500, so their norms and dot products are in the hundreds, like
        // the pixel-scale targets below.
        for (auto p : {qvs::H_0, qvs::H_1, qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2}) m[p] = 500.0 * uni(rng);
    }
    return rig;
}

}  // namespace

TEST(CostTerms, DerivativesAreMinusTheSlopeOfTheValue) {
    struct named {
        const char* name;
        cost_term term;
    } terms[] = {
        {"parameter target", make_parameter_target_term(qvs::rho_1, 1, 0.3, 0.05)},
        {"parameter difference", make_parameter_difference_term(qvs::LAMBDA, 0, qvs::LAMBDA, 2, 0.001)},
        {"difference, two parameters", make_parameter_difference_term(qvs::rho_0, 2, qvs::rho_1, 1, 0.01)},
        {"axis alignment", make_axis_alignment_term(1, 0.01)},
        {"centre v tie", make_centre_v_tie_term(0, 2, 2.0)},
        {"centre h tie", make_centre_h_tie_term(2, 1, 2.0)},
        {"v norm tie", make_v_norm_tie_term(0, 1, 2.0)},
        {"h norm tie", make_h_norm_tie_term(1, 2, 3.0)},
        {"centre v target", make_centre_v_target_term(2, 540.0, 1.5)},
        {"centre h target", make_centre_h_target_term(0, 960.0, 1.5)},
        {"v norm target", make_v_norm_target_term(1, 700.0, 4.0)},
        {"h norm target", make_h_norm_target_term(2, 700.0, 4.0)},
    };
    model_rig rig = random_rig(1);
    for (auto& t : terms) {
        // Every camera is tried, including cameras a term does not use. There the value does not
        // change, so the slope is exactly zero and the derivative must be zero too.
        for (std::uint64_t c = 0; c < rig.size(); ++c)
            for (int p = 0; p < qvs::parameter_count; ++p) {
                auto pn = static_cast<parameter_name>(p);
                // The step scales with the parameter, so a component near 500 gets a step of about
                // 5e-4 and the difference is not lost to rounding against the large value.
                double h = 1e-6 * std::max(1.0, std::fabs(rig[c][pn]));
                model_rig plus = rig, minus = rig;
                plus[c][pn] += h;
                minus[c][pn] -= h;
                double slope = (t.term.value(plus) - t.term.value(minus)) / (2 * h);
                double d = t.term.derivative(rig, c, pn);
                // Derivatives return minus the slope of the value, hence the comparison with
                // -slope. The tolerance is 1e-5 absolute below a slope of 1 and relative above it.
                EXPECT_NEAR(d, -slope, 1e-5 * std::max(1.0, std::fabs(slope)))
                    << t.name << " camera " << c << " parameter " << p;
            }
    }
}

TEST(CostTerms, WorkedValues) {
    model_rig rig = random_rig(2);
    rig[0][qvs::LAMBDA] = 0.25;
    rig[2][qvs::LAMBDA] = 0.2;
    cost_term diff = make_parameter_difference_term(qvs::LAMBDA, 0, qvs::LAMBDA, 2, 0.001);
    // The difference term is a plain residual, not a square: (0.25 - 0.2) / 0.001 = 50. Its slopes
    // are +1000 for camera 0 and -1000 for camera 2, and both come back negated.
    EXPECT_NEAR(diff.value(rig), 50.0, 1e-9);
    EXPECT_DOUBLE_EQ(diff.derivative(rig, 0, qvs::LAMBDA), -1000.0);
    EXPECT_DOUBLE_EQ(diff.derivative(rig, 2, qvs::LAMBDA), 1000.0);
    EXPECT_EQ(diff.derivative(rig, 1, qvs::LAMBDA), 0.0);
    EXPECT_EQ(diff.derivative(rig, 0, qvs::rho_0), 0.0);
    // Both pairs equal: the first one wins.
    cost_term same = make_parameter_difference_term(qvs::rho_0, 1, qvs::rho_0, 1, 0.5);
    // -2 is -1/0.5 from the first pair alone; if the second pair's +2 were added, the result would
    // be 0.
    EXPECT_EQ(same.derivative(rig, 1, qvs::rho_0), -2.0);

    // With O equal to A, the value (1 - O·A) over the weight is 0. Its slopes vanish because a
    // unit vector is perpendicular to its own angular derivatives.
    rig[1][qvs::O_th] = rig[1][qvs::A_th];
    rig[1][qvs::O_ph] = rig[1][qvs::A_ph];
    cost_term axis = make_axis_alignment_term(1, 0.01);
    EXPECT_NEAR(axis.value(rig), 0.0, 1e-12);
    for (auto p : {qvs::A_th, qvs::A_ph, qvs::O_th, qvs::O_ph}) EXPECT_NEAR(axis.derivative(rig, 1, p), 0.0, 1e-12);

    rig[0][qvs::V_0] = 3;
    rig[0][qvs::V_1] = 4;
    rig[0][qvs::V_2] = 0;
    rig[1][qvs::V_0] = 0;
    rig[1][qvs::V_1] = 0;
    rig[1][qvs::V_2] = 1;
    // |V_0| = 5 and |V_1| = 1, and the tie compares squared norms: (25 - 1) / 2² = 6.
    EXPECT_DOUBLE_EQ(make_v_norm_tie_term(0, 1, 2.0).value(rig), (25.0 - 1.0) / 4.0);
    EXPECT_EQ(make_v_norm_tie_term(0, 1, 2.0).derivative(rig, 2, qvs::V_0), 0.0);
    // The target compares the plain norm rather than its square: (7 - 5) / 2 = 1.
    EXPECT_DOUBLE_EQ(make_v_norm_target_term(0, 7.0, 2.0).value(rig), 1.0);

    // A zero vector: no slope instead of 0/0.
    rig[2][qvs::H_0] = rig[2][qvs::H_1] = rig[2][qvs::H_2] = 0.0;
    cost_term hn = make_h_norm_target_term(2, 5.0, 1.0);
    // The slope of |H| is H/|H|, which is 0/0 here; the term returns 0 for each component instead.
    for (auto p : {qvs::H_0, qvs::H_1, qvs::H_2}) EXPECT_EQ(hn.derivative(rig, 2, p), 0.0);

    pose_cost_term sphere = make_pose_sphere_term(1000.0, 10.0);
    qvs::ModelPose pose;
    pose[0] = 0.3;
    pose[3] = 600;
    pose[4] = 800;
    // 600² + 800² = 1000², so the pose lies on the sphere of radius 1000 and the value is 0.
    EXPECT_NEAR(sphere.value(pose), 0.0, 1e-9);
    // Id 21 addresses pose[3], and the returned 12 is 2·600 / 10². Id 18 (pose[0]) does not enter
    // the term.
    EXPECT_DOUBLE_EQ(sphere.derivative(pose, 21), 2 * 600 / 100.0);
    EXPECT_EQ(sphere.derivative(pose, 18), 0.0);
    // And against its own central difference.
    for (int id = 18; id < 24; ++id) {
        qvs::ModelPose plus = pose, minus = pose;
        // Ids 18 to 23 map to pose indices 0 to 5.
        plus[id - 18] += 1e-4;
        minus[id - 18] -= 1e-4;
        EXPECT_NEAR(sphere.derivative(pose, id), -(sphere.value(plus) - sphere.value(minus)) / 2e-4, 1e-6) << id;
    }
}

TEST(CostTerms, ValuesAndSlopesWorkedByHand) {
    // Camera 0 points along x (A_th = pi/2, A_ph = 0), camera 1 along y; its distortion axis along z.
    const double half_pi = std::acos(-1.0) / 2.0;
    model_rig rig(2);
    rig[0][qvs::A_th] = half_pi;
    rig[0][qvs::A_ph] = 0.0;
    rig[1][qvs::A_th] = half_pi;
    rig[1][qvs::A_ph] = half_pi;
    rig[1][qvs::O_th] = 0.0;
    rig[1][qvs::O_ph] = 0.0;
    const double h0[3] = {900.0, 30.0, -40.0}, v0[3] = {500.0, 2.0, 6.0};
    const double h1[3] = {10.0, 800.0, 0.0}, v1[3] = {0.0, 600.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        rig[0][static_cast<parameter_name>(qvs::H_0 + k)] = h0[k];
        rig[0][static_cast<parameter_name>(qvs::V_0 + k)] = v0[k];
        rig[1][static_cast<parameter_name>(qvs::H_0 + k)] = h1[k];
        rig[1][static_cast<parameter_name>(qvs::V_0 + k)] = v1[k];
    }
    // sqrt(810000 + 900 + 1600) = sqrt(812500), about 901.4.
    const double h0_norm = std::sqrt(900.0 * 900.0 + 30.0 * 30.0 + 40.0 * 40.0);
    struct {
        const char* what;
        cost_term term;
        double value;
        std::uint64_t camera;
        parameter_name p;
        double slope;  // what the derivative function returns
    } cases[] = {
        // A_0 . H_0 = 900, A_1 . H_1 = 800.
        {"centre h tie, value", make_centre_h_tie_term(0, 1, 2.0), 50.0, 0, qvs::H_0, -0.5},
        {"centre h tie, camera b", make_centre_h_tie_term(0, 1, 2.0), 50.0, 1, qvs::H_1, 0.5},
        // d(A . H)/dA_th at theta pi/2, phi 0 is -H_2 = 40; d/dA_ph is H_1 = 30.
        {"centre h tie, A_th of a", make_centre_h_tie_term(0, 1, 2.0), 50.0, 0, qvs::A_th, -20.0},
        {"centre h target, A_ph", make_centre_h_target_term(0, 1000.0, 4.0), 25.0, 0, qvs::A_ph, 7.5},
        // A_0 . V_0 = 500, A_1 . V_1 = 600.
        {"centre v tie", make_centre_v_tie_term(0, 1, 10.0), -10.0, 1, qvs::V_1, 0.1},
        {"centre v target", make_centre_v_target_term(1, 540.0, 3.0), -20.0, 1, qvs::V_1, 1.0 / 3.0},
        {"centre v target, other camera", make_centre_v_target_term(1, 540.0, 3.0), -20.0, 0, qvs::V_1, 0.0},
        // O_1 = z is perpendicular to A_1 = y; d(O . A)/dA_th is (0, 0, -1) . z = -1 at theta pi/2.
        {"axis alignment", make_axis_alignment_term(1, 0.5), 2.0, 1, qvs::A_th, -2.0},
        {"h norm tie", make_h_norm_tie_term(1, 0, 10.0), (640100.0 - h0_norm * h0_norm) / 100.0, 0, qvs::H_2, -0.8},
        {"v norm target", make_v_norm_target_term(1, 650.0, 5.0), 10.0, 1, qvs::V_1, 0.2},
        {"h norm target", make_h_norm_target_term(0, 1000.0, 2.0), (1000.0 - h0_norm) / 2.0, 0, qvs::H_0,
         900.0 / (h0_norm * 2.0)},
    };
    // For example, in centre h target, (1000 - 900) / 4 = 25, and d(A·H)/dA_ph = H_1 = 30 lowers
    // the value by 30/4, so +7.5 is returned. In h norm tie, camera 0's H_2 = -40 raises the value
    // by 2·40/100, so -0.8 is returned.
    for (auto& c : cases) {
        EXPECT_NEAR(c.term.value(rig), c.value, 1e-9) << c.what;
        EXPECT_NEAR(c.term.derivative(rig, c.camera, c.p), c.slope, 1e-9) << c.what;
    }
}
