// The library's two exports: version, record checks, failing steps with their codes and
// messages, the debug files, and a one-sensor tuning on a small synthetic rig.
#include "rig_tuning.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using qvs::exported_code;
using qvs::tuning_code;

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder work_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

// Each test works in a folder of its own: the debug folder "tmp" is relative to it.
class Exports : public testing::Test {
protected:
    void SetUp() override {
        home = fs::current_path();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        work = home / ("exports_" + name);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::current_path(work);
        pano.sensor_shrink = 4;  // 960 x 540 sensors
        pano.sensors = 1;
        qvs_scene::write_rig_pictures(".", pano, {{0, 0}});
    }
    void TearDown() override { fs::current_path(home); }
    // Three sensors of the same scene, their pictures in "three", at scale 0.1.
    void three_sensor_call(qvs_scene::rig_call& call) {
        qvs_scene::panorama_setup three = pano;
        three.sensors = 3;
        fs::create_directories("three");
        qvs_scene::write_rig_pictures("three", three, {{0, 0}, {0, 0}, {0, 0}});
        qvs_scene::prepare_rig_call(call, "three", three, 0.1);
    }
    fs::path home, work;
    qvs_scene::panorama_setup pano;
};

std::string run(qvs_scene::rig_call& call, int& code) {
    testing::internal::CaptureStdout();
    code = ZN_QVS_AutoFineTuning(&call.config, &call.output);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ExportsVersion, WritesVersionOrRefusesNull) {
    char buffer[9];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(ZN_QVS_AutoFineTuningVersion(buffer), exported_code(tuning_code::ok));
    EXPECT_STREQ(buffer, "V1.1.3");
    EXPECT_EQ(buffer[7], 'x');  // seven bytes written, no more
    EXPECT_EQ(ZN_QVS_AutoFineTuningVersion(nullptr), exported_code(tuning_code::missing_record));
}

TEST_F(Exports, MissingRecordsAndRejectedInput) {
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, ".", pano, 0.1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZN_QVS_AutoFineTuning(nullptr, &call.output), exported_code(tuning_code::missing_record));
    EXPECT_EQ(ZN_QVS_AutoFineTuning(&call.config, nullptr), exported_code(tuning_code::missing_record));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Input config ERROR! \nInput config ERROR! \n");

    call.config.dScaleRatio = 1.5;
    call.output.stAdjust[0] = {7, 8, 9};
    int code = 0;
    EXPECT_EQ(run(call, code),
              "dScaleRatio range is [0.1,1.0], which dScaleRatio is: 1.5\nAuto Fine Funing input check Error!\n");
    EXPECT_EQ(code, exported_code(tuning_code::rejected_config));
    EXPECT_EQ(call.output.stAdjust[0].s32Yaw, 7);  // nothing touched
    EXPECT_EQ(call.config.dScaleRatio, 1.5);       // the caller's record is not changed
}

TEST_F(Exports, FailingStepsReturnTheirCodes) {
    int code = 0;
    {
        qvs_scene::rig_call call;
        qvs_scene::prepare_rig_call(call, ".", pano, 0.1);
        call.config.stLutInput.fStitchDistance = 0;
        const std::string out = run(call, code);
        EXPECT_EQ(code, exported_code(tuning_code::tables_refused));
        EXPECT_NE(out.find("Originanl Lut Generate Error, Error code:5\n"), std::string::npos) << out;
    }
    {
        qvs_scene::rig_call call;
        qvs_scene::prepare_rig_call(call, ".", pano, 0.1);
        call.prefix = "./no_such_picture_";
        call.config.pcImagePrefix = call.prefix.c_str();
        const std::string out = run(call, code);
        EXPECT_EQ(code, exported_code(tuning_code::picture_not_read));
        EXPECT_NE(out.find("can't open .\\tmp\\Ori_lut_0.bin\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Error opening input video 0, exit\nQVS Stitch Error, Error code:8\n"), std::string::npos)
            << out;
    }
    {
        // 2048 x 0.1 = 204 columns: the stitch model's canvas minimum refuses it.
        qvs_scene::rig_call call;
        qvs_scene::panorama_setup narrow = pano;
        narrow.width = 2048;
        qvs_scene::prepare_rig_call(call, ".", narrow, 0.1);
        const std::string out = run(call, code);
        EXPECT_EQ(code, exported_code(tuning_code::stitch_config_rejected));
        EXPECT_NE(out.find("stDstSize.u32Width=204,  stDstSize.u32Height=361 \n Input config ERROR! \nQVS Stitch "
                           "Error, Error code:4\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(Exports, OneSensorTuningWritesTablesAndDebugFiles) {
    fs::create_directories("tmp");
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, ".", pano, 0.1);
    for (int i = 0; i < 8; ++i) call.output.stAdjust[i] = {11, 12, 13};
    int code = -9;
    const std::string out = run(call, code);
    ASSERT_EQ(code, exported_code(tuning_code::ok)) << out;
    // The only sensor is the reference; entries of sensors not named keep the caller's values.
    EXPECT_EQ(call.output.stAdjust[0].s32Yaw, 0);
    EXPECT_EQ(call.output.stAdjust[0].s32Pitch, 0);
    EXPECT_EQ(call.output.stAdjust[0].s32Roll, 0);
    EXPECT_EQ(call.output.stAdjust[1].s32Yaw, 11);
    // The corrected table (zero correction) equals the uncorrected one, and both are on disk.
    for (const char* name : {"tmp/Ori_lut_0.bin", "tmp/AutoFT_lut_0.bin"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_EQ(fs::file_size(name), 4194304u) << name;
    }
    std::ifstream ori("tmp/Ori_lut_0.bin", std::ios::binary);
    std::vector<uint64_t> words(QVS_LUT_WORDS);
    ori.read(reinterpret_cast<char*>(words.data()), 4194304);
    EXPECT_EQ(words, call.tables[0]);
    size_t weighted = 0;
    for (uint64_t w : call.tables[0]) weighted += (w & 0x3FF) != 0;
    EXPECT_GT(weighted, 10000u);
    EXPECT_TRUE(fs::exists("tmp/transform_0.jpg"));
}

// The sensors are rendered side by side; still only the first failing one (in sensor order)
// speaks and decides, and the sensors that rendered say nothing.
TEST_F(Exports, FirstFailingSensorAloneReportsAsInSensorOrder) {
    qvs_scene::rig_call call;
    three_sensor_call(call);
    fs::remove(call.prefix + "1.jpg");
    fs::remove(call.prefix + "2.jpg");
    int code = 0;
    const std::string out = run(call, code);
    EXPECT_EQ(code, exported_code(tuning_code::picture_not_read));
    const std::string told = "Error opening input video 0, exit\nQVS Stitch Error, Error code:8\n";
    ASSERT_GE(out.size(), told.size()) << out;
    EXPECT_EQ(out.substr(out.size() - told.size()), told) << out;
    EXPECT_EQ(out.find("Error opening input video"), out.size() - told.size()) << out;
}

// Tables are written, sensors rendered and overlaps matched beside other work; the messages still
// come in the order of the steps: the first tables, every overlap in order, the corrected tables.
TEST_F(Exports, MessagesKeepTheOrderOfTheSteps) {
    qvs_scene::rig_call call;
    three_sensor_call(call);
    call.config.u32MaxMatchOffset = 0;  // no match is close enough: every overlap says so
    int code = -9;
    const std::string out = run(call, code);  // no "tmp" folder: no table can be written
    EXPECT_EQ(code, exported_code(tuning_code::ok)) << out;
    const std::string no_match = "points matches less than 2\n";
    EXPECT_EQ(out,
              "can't open .\\tmp\\Ori_lut_0.bin\ncan't open .\\tmp\\Ori_lut_1.bin\ncan't open .\\tmp\\Ori_lut_2.bin\n" +
                  no_match + "Too few feature point matches in overlap Num:0\n" + no_match +
                  "Too few feature point matches in overlap Num:1\ncan't open .\\tmp\\AutoFT_lut_0.bin\ncan't open "
                  ".\\tmp\\AutoFT_lut_1.bin\ncan't open .\\tmp\\AutoFT_lut_2.bin\n");
}

// Each way the two exports fail, with the number callers have always seen for it: this table pins
// them. Two sensors, so that the joint tuning renders too; pictures are only read where named.
TEST_F(Exports, EveryFailingPathKeepsItsNumber) {
    qvs_scene::panorama_setup two = pano;
    two.sensors = 2;
    fs::create_directories("two");
    qvs_scene::write_rig_pictures("two", two, {{0, 0}, {0, 0}});
    std::vector<char> bad_lens(QVS_LUT_TEXT_BYTES, 0), no_sensor(QVS_LUT_TEXT_BYTES, 0);
    const std::string lens = "Width:3840 Height:2160 Lens:3 Hfov:90\n";
    std::copy(lens.begin(), lens.end(), bad_lens.begin());
    const auto text = [](std::vector<char>& t) { return uint64_t(reinterpret_cast<uintptr_t>(t.data())); };
    struct path_case {
        const char* name;
        std::function<void(qvs_scene::rig_call&)> change;
        int chain, joint;  // ZN_QVS_AutoFineTuning, ZN_QVS_AutoFineTuningJoint
    };
    const std::vector<path_case> cases = {
        {"scale ratio out of range", [](qvs_scene::rig_call& c) { c.config.dScaleRatio = 1.5; }, -1, -1},
        {"not the system's calibration text",
         [](qvs_scene::rig_call& c) { c.config.stLutInput.enType = QVS_TYPE_PTGUI; }, -1, -1},
        {"camera order out of range", [](qvs_scene::rig_call& c) { c.config.stCamStatus[1].u32CamOrder = 2; }, -1, -1},
        {"calibration with a bad lens",
         [&](qvs_scene::rig_call& c) { c.config.stLutInput.u64FileInputVirAddr = text(bad_lens); }, 3, 3},
        {"calibration without sensors",
         [&](qvs_scene::rig_call& c) { c.config.stLutInput.u64FileInputVirAddr = text(no_sensor); }, 5, 5},
        {"stitching distance refused", [](qvs_scene::rig_call& c) { c.config.stLutInput.fStitchDistance = 0; }, 5, 5},
        // 2048 x 0.1 = 204 columns: the stitch model's canvas minimum refuses it (the joint tuning
        // asks the stitch model before it makes any table).
        {"canvas too narrow", [](qvs_scene::rig_call& c) { c.config.stQvsStitchConfig.stDstSize.u32Width = 2048; }, 4,
         4},
        {"pictures missing",
         [](qvs_scene::rig_call& c) {
             c.prefix = "./no_such_picture_";
             c.config.pcImagePrefix = c.prefix.c_str();
         },
         8, 8},
    };
    for (const path_case& k : cases) {
        SCOPED_TRACE(k.name);
        qvs_scene::rig_call chain, joint;
        qvs_scene::prepare_rig_call(chain, "two", two, 0.1);
        qvs_scene::prepare_rig_call(joint, "two", two, 0.1);
        k.change(chain);
        k.change(joint);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ZN_QVS_AutoFineTuning(&chain.config, &chain.output), k.chain);
        EXPECT_EQ(ZN_QVS_AutoFineTuningJoint(&joint.config, &joint.output), k.joint);
        testing::internal::GetCapturedStdout();
    }
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, "two", two, 0.1);
    testing::internal::CaptureStdout();
    for (auto* tune : {&ZN_QVS_AutoFineTuning, &ZN_QVS_AutoFineTuningJoint}) {
        EXPECT_EQ(tune(nullptr, &call.output), -1);
        EXPECT_EQ(tune(&call.config, nullptr), -1);
    }
    testing::internal::GetCapturedStdout();
}
