// The offline adjustment records of a recorded video: sums of the steps in 1/100, shown times 100
// and truncated, reset of one or all, handed to the play library on a port of their own.
#include "correction_fixture.h"
#include "correction_template.h"
#include "plv_ports.h"
#include "sensor_records.h"

using namespace qvs::ui;

namespace {

struct offline_records : correction_fixture {
    std::int32_t port = -1;
    void SetUp() override {
        correction_fixture::SetUp();
        ASSERT_TRUE(PLV_GetPort(&port));
    }
    void TearDown() override {
        PLV_FreePort(port);
        correction_fixture::TearDown();
    }
};

}  // namespace

TEST_F(offline_records, buttons_and_resets_change_the_records_and_the_list) {
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    dlg.m_play.offline = 1;
    dlg.m_play.offline_port = port;

    struct step_t {
        int button, sensor_index, step;
        int row, column;
        const char* shown;
    } steps[] = {
        {cor::idc_tilt_down, 0, 100, 0, 1, "100"},
        {cor::idc_tilt_down, 0, 100, 0, 1, "200"},  // two presses of step 100: tilt 2.0
        {cor::idc_tilt_up, 1, 2, 1, 1, "-2"},       // tilt up is -step on the video
        {cor::idc_pan_right, 2, 150, 2, 2, "-150"},
        {cor::idc_rotate_left, 3, 1, 3, 3, "-1"},  // -0.01
        {cor::idc_fov_widen, 7, 5, 7, 4, "5"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.button);
        ASSERT_TRUE(user.select(cor::idc_sensor, s.sensor_index));
        ASSERT_TRUE(user.type(cor::idc_step, std::to_string(s.step)));
        ASSERT_TRUE(user.click(s.button));
        EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, s.row, s.column), s.shown);
    }
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 2.0);
    EXPECT_EQ(dlg.m_sensors.offline_records[2].dwSensorIndex, 2u);
    EXPECT_EQ(camera.count_calls("std_control"), 0u);  // nothing reaches a device

    // A value below one hundredth's multiple never arises from whole steps; -0.01 shows as -1.
    EXPECT_TRUE(dlg.OfflineAdjustmentbySensorNo(5, 1, -1));
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 4, 2), "-1");

    // Colour is no offline kind: the record is handed on unchanged.
    EXPECT_TRUE(dlg.OfflineAdjustmentbySensorNo(1, 4, 50));
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 2.0);
    // A sensor outside 1 to 8 touches no record.
    EXPECT_FALSE(dlg.OfflineAdjustmentbySensorNo(9, 0, 100));
    EXPECT_FALSE(dlg.OfflineAdjustmentbySensorNo(0, 0, 100));

    // Reset of the selected sensor clears only its record.
    ASSERT_TRUE(user.select(cor::idc_sensor, 0));
    ASSERT_TRUE(user.click(cor::idc_reset));
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 0, 1), "0");
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 1, 1), "-2");
    // Reset all clears every record.
    ASSERT_TRUE(user.click(cor::idc_reset_all));
    for (int r = 0; r < 8; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, r, c), "0");

    // Without a play port the change is kept but the list is not redrawn.
    dlg.m_play.offline_port = -1;
    EXPECT_FALSE(dlg.OfflineAdjustmentbySensorNo(1, 0, 300));
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 3.0);
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 0, 1), "0");
}

TEST_F(offline_records, import_accepts_only_the_one_channel_kind_and_export_names_it) {
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    dlg.m_play.offline = 1;
    dlg.m_play.offline_port = port;
    std::string file = "DeviceType:SmallMiradel\r\n";
    for (int n = 1; n <= 8; ++n)
        file += "Sensor NO. " + std::to_string(n) + "\r\n" + std::to_string(n) + "\r\n-" + std::to_string(n) + "\r\n" +
                std::to_string(10 * n) + "\r\n0\r\n";
    ASSERT_TRUE(dlg.ImportSensorParameters((spill(folder + "small.dat", file), folder + "small.dat")));
    for (int n = 1; n <= 8; ++n) {
        EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[n - 1].dTilt, n / 100.0);
        EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, n - 1, 3), std::to_string(10 * n));
    }
    // Export writes the kind the video stands for and reads back the same values.
    ASSERT_TRUE(dlg.ExportSensorParameters(folder + "again.dat"));
    EXPECT_EQ(slurp(folder + "again.dat"), file);

    spill(folder + "big.dat", "DeviceType:BigMiradel81\r\n");
    EXPECT_FALSE(dlg.ImportSensorParameters(folder + "big.dat"));
    EXPECT_EQ(ui.transcript().back().caption, "Import Fail！");
}
