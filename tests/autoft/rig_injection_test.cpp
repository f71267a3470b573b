// The synthetic rig must put its mounting errors in exactly the way the table library applies a
// fine-tuning correction; otherwise the end-to-end checks would measure the generator, not the
// tuning. The tables the library makes from the true rig with a correction (yaw, pitch) must
// match the tables the rig's own projection makes for the sensor turned by that error.
#include "rig_tuning.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder injection_folder(true);

struct sample {
    double x, y;
    bool inside;
};
sample decode(uint64_t w) {
    const int64_t x = int64_t(w) >> 37;
    int64_t y = int64_t((w >> 10) & 0x7FFFFFF);
    if (y & 0x4000000) y -= 0x8000000;
    return {double(x) / 8192, double(y) / 8192, (w & 1023u) != 0};
}

}  // namespace

TEST(RigInjection, ErrorIsTheCorrectionTheTablesApply) {
    const fs::path folder = fs::current_path() / "rig_injection";
    fs::create_directories(folder);
    const qvs_scene::panorama_setup pano;
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(pano);
    {
        std::ofstream cal(folder / "calibration.cal", std::ios::binary);
        cal << qvs_scene::calibration_text(rig);
    }
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, folder.string(), pano, 0.25);

    // {yaw, pitch} in 1/100 degree per sensor: pure and mixed turns of both signs.
    const double errors[4][2] = {{0, 0}, {150, 0}, {0, -120}, {-90, 200}};
    znQVS_LUT_INPUT input = call.config.stLutInput;
    input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    for (int i = 0; i < 4; ++i)
        input.stFineTuningCfg.stAdjust[i] = {ZN_TRUE, int32_t(errors[i][0]), int32_t(errors[i][1]), 0, 0, 0};
    uint64_t addresses[QVS_LUT_MAX_CAMERAS] = {};
    for (int i = 0; i < 4; ++i) addresses[i] = call.output.u64LutOutputVirAddr[i];
    ASSERT_EQ(ZN_QVS_LutGenerate(input, addresses), 0);

    std::vector<uint64_t> expected(QVS_LUT_WORDS);
    for (int i = 0; i < 4; ++i) {
        const qvs_scene::fisheye_sensor actual = qvs_scene::turned(rig[size_t(i)], errors[i][0], errors[i][1]);
        qvs_scene::make_cube_table(actual, pano.stitch_distance, 0, expected.data());
        const std::vector<uint64_t>& made = call.tables[size_t(i)];
        size_t compared = 0;
        double worst = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const sample e = decode(expected[k]), m = decode(made[k]);
            if (!e.inside || !m.inside) continue;
            worst = std::max(worst, std::hypot(e.x - m.x, e.y - m.y));
            ++compared;
        }
        EXPECT_GT(compared, 100000u) << "sensor " << i;
        // A 0.01 degree difference would be 0.2 pixel at this focal length.
        EXPECT_LT(worst, 0.05) << "sensor " << i;
    }
}

// What the overlaps show of each error, worked from the rig's projection alone: a pitch (a pan,
// for these quarter-turned sensors) shows fully at both overlaps of the sensor, a yaw (a tilt)
// only as cos 45 of it (which the tuning's tilt gain undoes), and a neighbour pair is blind to
// what both share.
TEST(RigInjection, OverlapsShowFullPitchButCos45OfYaw) {
    const qvs_scene::panorama_setup pano;
    struct {
        std::vector<std::array<double, 2>> errors;
        std::array<double, 2> expected[4];
    } cases[] = {
        {{{0, 0}, {0, 60}}, {{0, 0}, {0, 60}, {0, 0}, {0, 0}}},
        {{{0, 0}, {100, 0}}, {{0, 0}, {70, 0}, {0, 0}, {0, 0}}},
        {{{0, 0}, {0, 0}, {-100, 0}}, {{0, 0}, {0, 0}, {-70, 0}, {0, 0}}},
        {{{0, 0}, {0, -50}, {0, -50}, {0, -50}}, {{0, 0}, {0, -50}, {0, -50}, {0, -50}}},
    };
    for (const auto& c : cases) {
        const auto got = qvs_scene::predicted_corrections(pano, c.errors, 2040, 904, 5.0);
        ASSERT_EQ(got.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            for (size_t k = 0; k < 2; ++k)
                EXPECT_NEAR(got[i][k], c.expected[i][k], 1.5) << "sensor " << i << (k ? " pitch" : " yaw");
    }
}
