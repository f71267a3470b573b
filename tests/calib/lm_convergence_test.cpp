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

// The gain-ratio damping ends where the engine's stepwise rule ends, in fewer trials: undamped steps
// near the solution converge fast, and a rejected trial is not damped on top of the ones before it.
TEST(LmConvergence, GainRatioDampingReachesTheSameCostInFewerTrials) {
    for (unsigned seed : {3u, 8u}) {
        const lm_start::problem p = lm_start::make(24, seed);
        double sums[2] = {0.0, 0.0};
        long long trials[2] = {0, 0};
        for (int rule = 0; rule < 2; ++rule) {
            lm_options options = lm_start::desk_options();
            options.damping = rule == 0 ? lm_damping::stepwise : lm_damping::gain_ratio;
            std::vector<observation_group> groups = p.groups, out_groups;
            qa_measures qa;
            model_rig out;
            const lm_summary s =
                lm_optimise(qa, out, out_groups, p.start, groups, lm_start::free_lists(p.start.size()),
                            {18, 19, 20, 21, 22, 23}, lm_start::desk_terms(p.start.size()), {}, options);
            EXPECT_EQ(s.reason, lm_stop_reason::tolerance);
            sums[rule] = s.final_sum;
            trials[rule] = s.trials;
        }
        EXPECT_LE(sums[1], sums[0] + 1e-4) << "seed " << seed;
        EXPECT_LT(trials[1], trials[0]) << "seed " << seed;
    }
}
