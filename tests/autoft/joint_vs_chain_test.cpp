// The joint fine tuning beside the chained offsets on the same rendered pictures: where the
// chain adds up a bias every seam shares, the joint solve cancels it around the ring.
#include "joint_rig.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

const temp_folder versus_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

void show(const char* what, const qvs_scene::tuning_result& r) {
    std::printf("%s:", what);
    for (int i = 0; i < 4; ++i)
        std::printf(" (%d, %d, %d)", r.adjust[i].s32Yaw, r.adjust[i].s32Pitch, r.adjust[i].s32Roll);
    std::printf("\n");
}

}  // namespace

// No mounting error: the chain returns corrections of more than 1 (its bias times the sensor's
// place in the chain); the joint solve returns at most 1 everywhere.
TEST(JointVersusChain, ErrorFreeRigStaysPerfect) {
    qvs_scene::joint_rig_options options;
    options.chain = true;
    const qvs_scene::joint_run r = qvs_scene::run_joint("versus_clean", qvs_scene::small_rig(), {}, options);
    ASSERT_EQ(r.chain.code, qvs::exported_code(qvs::tuning_code::ok));
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
    show("chain", r.chain);
    show("joint", r.result);
    int chain_worst = 0, joint_worst = 0;
    for (int i = 0; i < 4; ++i) {
        chain_worst = std::max(chain_worst, qvs_scene::largest(r.chain.adjust[i]));
        joint_worst = std::max(joint_worst, qvs_scene::largest(r.result.adjust[i]));
    }
    EXPECT_GT(chain_worst, 1);
    EXPECT_LE(joint_worst, 1) << r.log;
}

// The scene nearer and farther than the stitching distance: parallax shifts every seam the
// same way. The joint result's worst residual is at most half the chain's. The errors keep every
// seam's offset, parallax included, within the offset limit (0.88 degree here), so that both
// methods see every seam.
TEST(JointVersusChain, SceneOffTheStitchingDistance) {
    const qvs_scene::turns_t errors = {{0, 0, 0}, {30, 20, 0}, {-20, 40, 0}, {25, 10, 0}};
    for (const float factor : {0.7f, 1.5f}) {
        qvs_scene::panorama_setup pano = qvs_scene::small_rig();
        pano.scene_distance = pano.stitch_distance * factor;
        qvs_scene::joint_rig_options options;
        options.chain = true;
        const qvs_scene::joint_run r =
            qvs_scene::run_joint("versus_distance_" + std::to_string(int(factor * 10)), pano, errors, options);
        ASSERT_EQ(r.chain.code, qvs::exported_code(qvs::tuning_code::ok));
        ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
        const int chain = qvs_scene::worst_residual(r.chain, errors, 4);
        const int joint = qvs_scene::worst_residual(r.result, errors, 4);
        std::printf("scene at %.1fx: worst residual chain %d, joint %d (1/100 degree)\n", double(factor), chain, joint);
        show("chain", r.chain);
        show("joint", r.result);
        EXPECT_LE(2 * joint, chain) << "scene at " << factor << "x\n" << r.log;
    }
}
