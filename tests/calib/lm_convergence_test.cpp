// The bundle adjustment reaches the noise floor from a start as far off as a real calibration's: focal
// lengths 2 % off, picture centres 20 px, every board pose 0.6 degree and 5 cm, with the desk options.
#include "lm_start_problem.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

namespace {

double solve_rms(const lm_start::problem& p, const model_rig& start, std::vector<observation_group> groups,
                 lm_summary* summary = nullptr) {
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    const lm_summary s =
        lm_optimise(qa, out, out_groups, start, groups, lm_start::free_lists(start.size()), {18, 19, 20, 21, 22, 23},
                    lm_start::desk_terms(start.size()), {}, lm_start::desk_options());
    if (summary) *summary = s;
    (void)p;
    return lm_start::rms(out, out_groups);
}

}  // namespace

TEST(LmConvergence, RealisticStartReachesTheNoiseFloor) {
    for (unsigned seed : {3u, 8u}) {
        const lm_start::problem p = lm_start::make(24, seed);
        ASSERT_EQ(p.groups[0].rig_from_target.size(), 24u);
        EXPECT_GT(lm_start::rms(p.start, p.groups), 10.0);
        // The floor: the same data solved from the truth.
        const double floor = solve_rms(p, p.truth, p.true_groups);
        EXPECT_NEAR(floor, p.noise, 0.01);
        lm_summary counts;
        const double reached = solve_rms(p, p.start, p.groups, &counts);
        EXPECT_LT(reached, 1.01 * floor) << "seed " << seed << ", " << counts.accepted_steps << " steps, "
                                         << counts.trials << " trials";
    }
}
