// The check for pictures given to the wrong sensors, on its own: which sensors it suspects from their places
// and turns, how far a sensor turned beyond the rig, and which exchange it names from the trials' fits.
#include "exchange_check.h"
#include "fixture_scene.h"
#include "model_rotation.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

namespace {

// Noise of 1 px^2 over 1000 residuals, the centres held fitting `fixed` and free 1000.
sensor_places places_with(double fixed, std::vector<double> moves) {
    sensor_places p;
    p.fixed_sum = fixed;
    p.free_sum = 1000.0;
    p.residual_count = 1000;
    p.moves_mm = std::move(moves);
    return p;
}

}  // namespace

TEST(ExchangeCheck, SuspectsOnlyAPlaceBothFarAndSignificantOrATurnBeyondTolerance) {
    const fit_bounds bounds;  // 2 mm, 5 degrees
    const struct {
        const char* name;
        double fixed;
        std::vector<double> moves, turns;
        std::vector<std::size_t> suspects;
    } cases[] = {
        {"as designed", 1010.0, {0.5, 0.9, 0.7, 0.8}, {1.0, 1.4, 0.8, 1.2}, {}},
        {"far but not significant (a small picture)", 1010.0, {4.5, 3.8, 1.3, 3.5}, {1, 1, 1, 1}, {}},
        {"significant but near", 1074.0, {0.8, 0.9, 1.0, 0.8}, {1, 1, 1, 1}, {}},
        {"far and significant", 1600.0, {2.0, 8.0, 2.1, 6.7}, {1, 2, 1, 1}, {1, 2, 3}},
        {"turned beyond tolerance", 1000.0, {0, 0, 0, 0}, {1, 1, 7.5, 1}, {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suspect_sensors(places_with(c.fixed, c.moves), c.turns, bounds), c.suspects) << c.name;
}

TEST(ExchangeCheck, TurnsAreCountedBeyondTheRigsTurnAsAWhole) {
    const std::vector<qvs::camera_model> design = fixture_scene::design_rig(640, 360);
    const Eigen::Matrix3d rig = Eigen::AngleAxisd(0.35, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    std::vector<qvs::camera_model> solved;
    for (const qvs::camera_model& m : design) solved.push_back(qvs::transform_model(rig, m));
    for (double t : turns_from_design(design, solved)) EXPECT_LT(t, 1e-9);
    // One sensor turned 8 degrees more about its own centre: the rig takes a quarter of it, the sensor the rest.
    const Eigen::Matrix3d extra = Eigen::AngleAxisd(8.0 * qvs::pi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    qvs::camera_model turned = qvs::transform_model(extra, solved[2]);
    for (int p : {qvs::C_0, qvs::C_1, qvs::C_2})
        turned[static_cast<qvs::parameter_name>(p)] = solved[2][static_cast<qvs::parameter_name>(p)];
    solved[2] = turned;
    const std::vector<double> turns = turns_from_design(design, solved);
    EXPECT_NEAR(turns[2], 6.0, 0.2);
    for (std::size_t k : {0u, 1u, 3u}) EXPECT_NEAR(turns[k], 2.0, 0.2) << k;
}

TEST(ExchangeCheck, NamesTheExchangeThatFitsClearlyBest) {
    const sensor_places given = places_with(1600.0, {2.0, 8.0, 2.1, 6.7});
    // Trials as sums over as many residuals; a trial that failed or fits worse is passed over.
    const auto trials = [](double best13, double best12) {
        return [=](std::size_t a, std::size_t b) {
            exchange_fit f{result_code::ok, 1900.0, 1000};
            if (a == 1 && b == 3) f.sum = best13;
            if (a == 1 && b == 2) f.sum = best12;
            if (a == 0 && b == 2) f.rc = result_code::no_features;
            return f;
        };
    };
    exchange_finding found = find_exchanged_pictures(4, given, trials(1005.0, 1400.0));
    EXPECT_EQ(found.first, 1);
    EXPECT_EQ(found.second, 3);
    EXPECT_NEAR(found.sum, 1005.0, 1e-9);
    EXPECT_NEAR(found.gain, 595.0, 1e-9);
    // Per residual: a trial with half the residuals and half the sum fits as well as that.
    found = find_exchanged_pictures(4, given, [](std::size_t a, std::size_t b) {
        return exchange_fit{result_code::ok, a == 0 && b == 1 ? 502.5 : 1900.0, 500};
    });
    EXPECT_EQ(found.first, 0);
    EXPECT_NEAR(found.sum, 1005.0, 1e-9);
    // Only a gain no unit built as designed gives: 1590 is within reach of chance.
    found = find_exchanged_pictures(4, given, trials(1590.0, 1900.0));
    EXPECT_EQ(found.first, -1);
}
