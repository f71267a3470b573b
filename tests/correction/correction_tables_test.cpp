// Tables of the correction window: device kind by channel count, work mode from the combos, the
// shared settings file read and written by both windows without loss, the text helpers.
#include "correction_formats.h"
#include "../platform/peak_memory.h"
#include "correction_fixture.h"
#include "correction_template.h"
#include "hostile_settings.h"
#include "os/files.h"
#include "settings_numbers.h"

using namespace qvs::ui;

namespace {
using correction_tables = correction_fixture;
}

TEST_F(correction_tables, device_kind_by_enabled_channel_count) {
    struct case_t {
        int channels;
        bool big, small;
        int big41, big81, cur_channel, rows, columns, step;
    } cases[] = {
        {1, false, true, 0, 0, 1, 8, 5, 100},
        {2, true, false, 1, 0, 2, 4, 3, 2},
        {3, true, false, 0, 1, 2, 8, 3, 2},
        {4, false, false, 0, 0, -1, 8, 5, 2},  // no layout: the channels are listed, nothing more
    };
    point_settings_at_camera();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        camera.preset_device_kind(c.channels);
        CMiradelDlg dlg;
        open(dlg);
        driver user(dlg);
        ui.clear_transcript();
        ASSERT_TRUE(user.click(cor::idc_login));
        EXPECT_EQ(dlg.combo_count(cor::idc_channel), c.channels);
        EXPECT_EQ(dlg.m_session.kind.big, c.big);
        EXPECT_EQ(dlg.m_session.kind.small, c.small);
        EXPECT_EQ(dlg.m_session.kind.big41, c.big41);
        EXPECT_EQ(dlg.m_session.kind.big81, c.big81);
        EXPECT_EQ(dlg.m_session.current_channel, c.cur_channel);
        EXPECT_EQ(dlg.list_item_count(cor::idc_sensor_list), c.rows);
        EXPECT_EQ(dlg.list_column_count(cor::idc_sensor_list), c.columns);
        EXPECT_EQ(dlg.m_sensors.step, c.step);
        if (c.cur_channel == -1) {
            // The live view that login starts asks for a channel first.
            ASSERT_FALSE(ui.transcript().empty());
            EXPECT_EQ(ui.transcript().back().text, "Please select a channel first.");
            EXPECT_EQ(dlg.m_play.playing, 0);
        } else {
            EXPECT_EQ(dlg.m_play.playing, 1);
        }
        user.close();
        EXPECT_EQ(camera.session_count(), 0);
    }
}

TEST_F(correction_tables, work_mode_from_the_stitching_combos) {
    struct case_t {
        int chan_item, mode_item, channel, mode;
    } cases[] = {
        {0, 0, 2, 2},  {0, 0, 3, 3}, {1, 0, 2, 0}, {2, 0, 3, 1}, {0, 1, 2, 10},
        {0, 1, 3, 11}, {1, 1, 3, 8}, {2, 1, 2, 9}, {0, 0, 1, 2},  // Internal Joint on channel 1 keeps the mode the
                                                                  // window was made with
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chan_item) + "/" + std::to_string(c.mode_item) + " ch" +
                     std::to_string(c.channel));
        CMiradelDlg dlg;
        open(dlg);
        for (int t : {179, 180, 181}) dlg.combo_add(cor::idc_joint_chan, GetUiText(t));
        for (int t : {182, 183}) dlg.combo_add(cor::idc_joint_mode, GetUiText(t));
        dlg.combo_set_cur_sel(cor::idc_joint_chan, c.chan_item);
        dlg.combo_set_cur_sel(cor::idc_joint_mode, c.mode_item);
        dlg.m_session.current_channel = c.channel;
        ASSERT_TRUE(dlg.ApplyStitchingMode());
        EXPECT_EQ(dlg.m_nWorkMode, c.mode);
        EXPECT_EQ(slurp(folder + "file/work_mode.txt"), std::to_string(c.mode) + "\r\n");
    }
    CMiradelDlg dlg;
    open(dlg);
    EXPECT_FALSE(dlg.ApplyStitchingMode());  // no mode chosen: nothing written
}

TEST_F(correction_tables, config_ini_is_shared_by_both_windows_without_loss) {
    const std::string path = ConfigIniPath();
    // The main window writes first: its seven lines; the correction window adds its two.
    LoginSettings main;
    main.address = "127.0.0.1";
    main.port = 8123;
    main.user = "tech";
    main.password = "s3cret";
    main.start_channel = 2;
    main.channel_count = 3;
    main.capture_group = 17;
    ASSERT_TRUE(WriteLoginSettings(path, main));

    CorrectionSettings mine;
    ASSERT_TRUE(ReadCorrectionSettings(path, mine));
    EXPECT_EQ(mine.address, "127.0.0.1");
    EXPECT_EQ(mine.port, 8123);
    EXPECT_EQ(mine.password, "s3cret");
    EXPECT_EQ(mine.threshold, "10");
    EXPECT_EQ(mine.client_type, "0-基线版本");
    mine.threshold = "25";
    mine.client_type = "3-定制版本3";
    mine.user = "admin2";
    ASSERT_TRUE(WriteCorrectionSettings(path, mine));

    LoginSettings again;
    ASSERT_TRUE(ReadLoginSettings(path, again));
    EXPECT_EQ(again.user, "admin2");
    EXPECT_EQ(again.start_channel, 2);
    EXPECT_EQ(again.channel_count, 3);
    EXPECT_EQ(again.capture_group, 17);
    again.capture_group = 5;
    ASSERT_TRUE(WriteLoginSettings(path, again));

    CorrectionSettings read_back;
    ASSERT_TRUE(ReadCorrectionSettings(path, read_back));
    EXPECT_EQ(read_back.threshold, "25");
    EXPECT_EQ(read_back.client_type, "3-定制版本3");
    EXPECT_EQ(read_back.password, "s3cret");

    const std::string text = slurp(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);  // the password line is protected
    EXPECT_NE(text.find("\r\n2\r\n3\r\n5\r\n25\r\n3-定制版本3\r\n"), std::string::npos) << text;

    // A file with only the shared lines gets the main window's defaults in its lines 5 to 7.
    spill(path, "10.0.0.2\r\n8000\r\nadmin\r\n\r\n");
    ASSERT_TRUE(WriteCorrectionSettings(path, read_back));
    LoginSettings defaults;
    ASSERT_TRUE(ReadLoginSettings(path, defaults));
    EXPECT_EQ(defaults.start_channel, 1);
    EXPECT_EQ(defaults.channel_count, 4);
    EXPECT_EQ(defaults.capture_group, 1);
}

// The port line is read as the main window reads it: a number no int holds or one outside
// 1..65535 gives the default with a log line, and the default (never the bad text or a wrapped
// value) is what goes back into the file.
TEST_F(correction_tables, port_out_of_range_falls_back_with_a_log_line) {
    std::vector<std::string> traces;
    qvs::os::set_debug_sink([&](const std::string& t) { traces.push_back(t); });
    const struct {
        const char* line;
        int port;
    } cases[] = {
        {"99999999999999", 8000}, {"70000", 8000}, {"-1", 8000}, {"0", 8000}, {"65535", 65535}, {" 8123 x", 8123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        spill(ConfigIniPath(), std::string("10.0.0.2\r\n") + c.line + "\r\nadmin\r\n\r\n");
        traces.clear();
        CorrectionSettings s;
        s.port = 1234;
        ASSERT_TRUE(ReadCorrectionSettings(ConfigIniPath(), s));
        EXPECT_EQ(s.port, c.port);
        if (c.port == 8000) {
            EXPECT_EQ(traces, std::vector<std::string>{std::string("Config.ini: port ") + c.line +
                                                       " is out of range, using 8000."});
        }
        ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
        EXPECT_EQ(slurp(ConfigIniPath()).rfind("10.0.0.2\r\n" + std::to_string(c.port) + "\r\nadmin\r\n", 0), 0u);
    }
    // Area values are read by the same reader: one no int holds keeps the area's value.
    spill(folder + "RectConfig.ini", "Rect1\r\n99999999999\r\n-5\r\n1000\r\n636\r\n");
    AreaRect areas[4];
    DefaultAreaRects(areas);
    ASSERT_TRUE(ReadRectConfig(folder + "RectConfig.ini", areas));
    EXPECT_EQ(areas[0].top, 800);
    EXPECT_EQ(areas[0].left, -5);
    EXPECT_EQ(areas[0].bottom, 1000);
    EXPECT_EQ(areas[0].right, 636);
    qvs::os::set_debug_sink([](const std::string&) {});
}

// The colour-cast threshold: whole numbers 1 to 255 only. Read from the file like the port (a
// line the window would refuse gives the default with a log line); a refused value is never
// written, nor is a refused port: the file keeps its line.
TEST_F(correction_tables, threshold_and_port_the_window_refuses_stay_out_of_the_file) {
    const struct {
        const char* text;
        int value;  // 0: refused
    } entered[] = {{"", 0},    {"  ", 0},          {"0", 0},   {"-5", 0}, {"+5", 0},    {"1e2", 0},
                   {"256", 0}, {"99999999999", 0}, {"12x", 0}, {"1", 1},  {"255", 255}, {" 12 ", 12}};
    for (const auto& c : entered) {
        int v = -1;
        EXPECT_EQ(ParseColourThreshold(c.text, v), c.value != 0) << "\"" << c.text << "\"";
        if (c.value != 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }

    std::vector<std::string> traces;
    qvs::os::set_debug_sink([&](const std::string& t) { traces.push_back(t); });
    const struct {
        const char* line;
        const char* threshold;
    } stored[] = {{"", "10"}, {"abc", "10"}, {"0", "10"}, {"300", "10"}, {"25", "25"}};
    for (const auto& c : stored) {
        SCOPED_TRACE(c.line);
        spill(ConfigIniPath(), std::string("10.0.0.2\r\n8123\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n") + c.line + "\r\nx\r\n");
        traces.clear();
        CorrectionSettings s;
        ASSERT_TRUE(ReadCorrectionSettings(ConfigIniPath(), s));
        EXPECT_EQ(s.threshold, c.threshold);
        EXPECT_EQ(traces.size(), std::string(c.threshold) == c.line ? 0u : 1u);
    }
    qvs::os::set_debug_sink([](const std::string&) {});

    CorrectionSettings s;
    ASSERT_TRUE(ReadCorrectionSettings(ConfigIniPath(), s));  // threshold 25, port 8123
    s.threshold = "";
    s.port = 99999;
    s.user = "tech";
    ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(ConfigIniPath(), lines));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "8123");
    EXPECT_EQ(lines[2], "tech") << "the other values are written";
    EXPECT_EQ(lines[7], "25");
    // A new file gets the defaults in their place.
    std::filesystem::remove(ConfigIniPath());
    ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    ASSERT_TRUE(ReadTextLines(ConfigIniPath(), lines));
    EXPECT_EQ(lines[1], "8000");
    EXPECT_EQ(lines[7], "10");
}

// Settings files nobody could have written for the window: 64 MiB of line ends (which cost 33
// times the file, and 128 MiB ran out of memory with nothing to catch it) and a FIFO (which held
// the window's start for ever). Each is refused within a second and a bounded memory, and the
// window opens with its defaults as for a file it cannot read; the colour-check areas' file too.
TEST_F(correction_tables, hostile_settings_files_are_refused_when_the_window_opens) {
    const std::string config = ConfigIniPath(), areas = folder + "RectConfig.ini";
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "64 MiB of line ends");
        for (const std::string& path : {config, areas})
            ASSERT_TRUE(fifo ? hostile_settings::make_fifo(path) : hostile_settings::write_filled(path, 64u << 20));
        peak_memory::growth memory;
        CMiradelDlg dlg;
        const auto took = hostile_settings::timed_with_fifo_watchdog({config, areas}, [&] { open(dlg); });
        EXPECT_LT(took.count(), 1000);
        if (memory.available()) {
            EXPECT_LT(memory.kib(), 256 * 1024);
        }
        EXPECT_EQ(dlg.m_session.address, DefaultDeviceAddress());
        EXPECT_EQ(dlg.m_session.port, 8000u);
        EXPECT_EQ(dlg.m_colour.areas[0], "Area1:436,800,636,1000");
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadTextLines(config, lines)) << "the defaults are written";
        EXPECT_EQ(lines.size(), 9u);
        ASSERT_TRUE(ReadTextLines(areas, lines));
        EXPECT_EQ(lines.size(), 20u);
    }
    // Nor is the text of a bounded file read past its bound as the file grows.
    std::string text;
    ASSERT_TRUE(hostile_settings::write_filled(config, kLargestSettingsFile + 1, 'x'));
    EXPECT_FALSE(qvs::os::read_small_file(config, kLargestSettingsFile, text));
    ASSERT_TRUE(hostile_settings::write_filled(config, kLargestSettingsFile, 'x'));
    EXPECT_TRUE(qvs::os::read_small_file(config, kLargestSettingsFile, text));
    EXPECT_EQ(text.size(), kLargestSettingsFile);
}

TEST_F(correction_tables, missing_settings_files_are_made_with_their_defaults) {
    CMiradelDlg dlg;
    open(dlg);
    CorrectionSettings s;
    ASSERT_TRUE(ReadCorrectionSettings(ConfigIniPath(), s));
    EXPECT_EQ(s.port, 8000);
    EXPECT_EQ(s.user, "admin");
    EXPECT_EQ(s.threshold, "10");
    EXPECT_EQ(s.client_type, "0-基线版本");
    EXPECT_EQ(dlg.m_colour.areas[0], "Area1:436,800,636,1000");
    EXPECT_EQ(dlg.m_colour.areas[3], "Area4:3564,800,3744,1000");
    EXPECT_EQ(slurp(folder + "RectConfig.ini").substr(0, 28), "Rect1\r\n800\r\n436\r\n1000\r\n636\r\n");
    EXPECT_TRUE(ui.transcript().empty());  // the default client type is a known edition
}

TEST_F(correction_tables, unknown_client_type_is_reported) {
    CorrectionSettings s;
    s.client_type = "99-nothing";
    ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    CMiradelDlg dlg;
    open(dlg);
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text, " ClientType  is Error!");
}

TEST_F(correction_tables, version_and_date_texts) {
    EXPECT_EQ(FormatDeviceVersion(0x00050003, 0x00130301), "V5.3build 190301");
    EXPECT_EQ(FormatDeviceVersion(0x05050000, 0x00130301), "V5.5.0build 190301");
    EXPECT_EQ(BuildDateText("Mar 13 2019"), "20190313");
    EXPECT_EQ(BuildDateText("Dec  4 2026"), "20261204");
}

TEST_F(correction_tables, maximise_and_restore_move_the_video_area) {
    CMiradelDlg dlg;
    open(dlg);
    const rect initial = dlg.item_rect(cor::idc_video);
    dlg.dispatch_size(2, 1400, 900);
    const rect big = dlg.item_rect(cor::idc_video);
    EXPECT_EQ(big.right, 1400 - 20);
    EXPECT_EQ(big.bottom, initial.top + (big.right - initial.left) * 225 / 512);
    dlg.dispatch_size(0, 800, 600);
    EXPECT_EQ(dlg.item_rect(cor::idc_video), initial);
    EXPECT_EQ(dlg.state(cor::idc_tilt_up).tool_tip, "Move up image.");
    EXPECT_EQ(dlg.state(cor::idc_reset_all).tool_tip, "Clear all image movement data.");
}
