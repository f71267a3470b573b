// Frame-named rigid transforms: composition against a case worked by hand, inverses that undo, points that
// move with the translation and directions that do not, and a model moved as its centre and axis say.
#include "model_rotation.h"
#include "rigid_transform.h"

#include <gtest/gtest.h>

using namespace qvs;
using Eigen::Matrix3d;
using Eigen::Vector3d;

namespace {

rigid_transform make(const Matrix3d& r, const Vector3d& t) {
    rigid_transform out;
    out.rotation = r;
    out.translation = t;
    return out;
}

// Quarter turns: exact in doubles, so a hand-worked product is exact too.
Matrix3d quarter_z() { return (Matrix3d() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished(); }
Matrix3d quarter_x() { return (Matrix3d() << 1, 0, 0, 0, 0, -1, 0, 1, 0).finished(); }

// A general transform: no axis or translation component special.
rigid_transform general() { return make(rodrigues(Vector3d(0.3, -1.1, 0.7)), Vector3d(120.5, -33.25, 7.0)); }

}  // namespace

TEST(RigidTransform, ComposesAsWorkedByHand) {
    const rigid_transform a_from_b = make(quarter_z(), Vector3d(1, 2, 3));
    const rigid_transform b_from_c = make(quarter_x(), Vector3d(4, 0, 0));
    const rigid_transform a_from_c = a_from_b * b_from_c;
    // Rz Rx, and Rz (4, 0, 0) + (1, 2, 3).
    EXPECT_EQ(a_from_c.rotation, (Matrix3d() << 0, 0, 1, 1, 0, 0, 0, 1, 0).finished());
    EXPECT_EQ(a_from_c.translation, Vector3d(1, 6, 3));
    // (1, 1, 1) in c is (5, -1, 1) in b and (2, 7, 4) in a, one step at a time or at once.
    const Vector3d in_c(1, 1, 1);
    EXPECT_EQ(b_from_c.transform_point(in_c), Vector3d(5, -1, 1));
    EXPECT_EQ(a_from_b.transform_point(b_from_c.transform_point(in_c)), Vector3d(2, 7, 4));
    EXPECT_EQ(a_from_c.transform_point(in_c), Vector3d(2, 7, 4));
}

TEST(RigidTransform, InverseUndoes) {
    const rigid_transform a_from_b = general();
    const rigid_transform b_from_a = a_from_b.inverse();
    for (const rigid_transform& round : {a_from_b * b_from_a, b_from_a * a_from_b}) {
        EXPECT_TRUE(round.rotation.isApprox(Matrix3d::Identity(), 1e-15));
        EXPECT_LT(round.translation.norm(), 1e-12);
    }
    const Vector3d p(-8.0, 0.5, 1000.0);
    EXPECT_LT((b_from_a.transform_point(a_from_b.transform_point(p)) - p).norm(), 1e-12);
    // The default is the identity, and its inverse too.
    const rigid_transform none;
    EXPECT_EQ(none.transform_point(p), p);
    EXPECT_EQ(none.inverse().transform_point(p), p);
}

TEST(RigidTransform, PointsMoveDirectionsTurn) {
    const rigid_transform a_from_b = general();
    const Vector3d p(3.0, -2.0, 9.0), q(-1.0, 4.0, 0.5);
    // A difference of points is a direction: the translation cancels.
    EXPECT_LT(
        (a_from_b.transform_direction(p - q) - (a_from_b.transform_point(p) - a_from_b.transform_point(q))).norm(),
        1e-12);
    EXPECT_EQ(a_from_b.transform_point(p) - a_from_b.transform_direction(p), a_from_b.translation);
    // A pure shift moves every point and no direction.
    const rigid_transform shift = make(Matrix3d::Identity(), Vector3d(10, 20, 30));
    EXPECT_EQ(shift.transform_point(p), Vector3d(13, 18, 39));
    EXPECT_EQ(shift.transform_direction(p), p);
}

TEST(RigidTransform, PoseParametersRoundTrip) {
    ModelPose pose;
    const double v[6] = {0.3, -1.1, 0.7, 120.5, -33.25, 7.0};
    for (int k = 0; k < 6; ++k) pose[k] = v[k];
    const rigid_transform t = transform_of(pose);
    EXPECT_TRUE(t.rotation.isApprox(general().rotation, 1e-15));
    const ModelPose back = pose_of(t);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], pose[k], 1e-12) << k;
}

// A model moved into another frame: its centre is a point, its pointing axis and picture vectors directions.
TEST(RigidTransform, MovesAModel) {
    camera_model m;
    m[C_0] = 12.0;
    m[C_1] = -3.0;
    m[C_2] = 40.0;
    m[A_th] = 1.2;
    m[A_ph] = 0.4;
    m[O_th] = 1.1;
    m[O_ph] = 0.5;
    m[H_0] = 400.0;
    m[H_1] = 10.0;
    m[H_2] = 643.5;
    m[V_0] = -5.0;
    m[V_1] = 400.0;
    m[V_2] = 477.5;
    const rigid_transform a_from_b = general();
    const camera_model moved = transform_model(a_from_b, m);
    EXPECT_LT((model_centre(moved) - a_from_b.transform_point(model_centre(m))).norm(), 1e-12);
    EXPECT_LT((unit_from_angles(moved.at(A_th), moved.at(A_ph)) -
               a_from_b.transform_direction(unit_from_angles(m[A_th], m[A_ph])))
                  .norm(),
              1e-12);
    const Vector3d h(moved.at(H_0), moved.at(H_1), moved.at(H_2));
    EXPECT_LT((h - a_from_b.transform_direction(Vector3d(400.0, 10.0, 643.5))).norm(), 1e-9);
}
