// Offline adjustment of a recorded video: the file plays into the video area, loops at its end,
// the sensor buttons change the records, export and import round-trip, stop frees the port.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>

#include "correction_fixture.h"
#include "correction_template.h"
#include "plv_file.h"
#include "plv_ports.h"
#include "sensor_records.h"

using namespace qvs::ui;

namespace {

// A short video of frames that differ from one another, written at test time.
std::string write_video(const std::string& folder, int frames, double fps) {
    const std::string path = folder + "clip.mp4";
    cv::VideoWriter out(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, cv::Size(64, 48));
    if (!out.isOpened()) return {};
    for (int i = 0; i < frames; ++i) {
        cv::Mat f(48, 64, CV_8UC3, cv::Scalar(20 * i % 255, 255 - 20 * i % 255, 100));
        cv::rectangle(f, cv::Rect(4 * i % 60, 10, 8, 8), cv::Scalar(255, 255, 255), cv::FILLED);
        out.write(f);
    }
    return path;
}

struct offline_playback : correction_fixture {};

// The sensor list's columns side by side all fit inside the list: none lies beyond its edge.
void expect_columns_inside_the_list(const CMiradelDlg& dlg, int columns) {
    ASSERT_EQ(dlg.list_column_count(cor::idc_sensor_list), columns);
    int width = 0;
    for (int i = 0; i < columns; ++i) width += dlg.list_column_at(cor::idc_sensor_list, i).width;
    EXPECT_LE(width, dlg.item_rect(cor::idc_sensor_list).width());
}

}  // namespace

TEST_F(offline_playback, file_mode_paces_loops_through_the_end_callback_and_stops) {
    const std::string path = write_video(folder, 6, 100);
    ASSERT_FALSE(path.empty());
    std::int32_t port = -1;
    ASSERT_TRUE(PLV_GetPort(&port));
    struct ends_t {
        std::atomic<int> count{0};
    } ends;
    ASSERT_TRUE(PLV_SetFileEndCallback(
        port,
        [](std::int32_t p, void* user) {
            ++static_cast<ends_t*>(user)->count;
            PLV_SetPlayPos(p, 0.0f);  // from the play thread, as the window's callback does
        },
        &ends));
    EXPECT_FALSE(PLV_SetPlayPos(port, 0.0f));  // nothing open yet
    EXPECT_FALSE(PLV_OpenFile(port, (folder + "missing.mp4").c_str()));
    EXPECT_EQ(PLV_GetLastError(port), PLV_FILE_OPEN_FAIL);
    ASSERT_TRUE(PLV_OpenFile(port, path.c_str()));
    EXPECT_FALSE(PLV_OpenFile(port, path.c_str()));  // one file per port
    ASSERT_TRUE(PLV_Play(port, nullptr));
    ASSERT_TRUE(wait_for([&] { return ends.count >= 2; }));
    // Looping went through the start again: more pictures than the file holds.
    EXPECT_GE(plyvora::decoded_frames(port), 12u);
    EXPECT_FALSE(PLV_SetPlayPos(port, 1.5f));
    ASSERT_TRUE(PLV_Stop(port));  // joins: nothing is shown afterwards
    const auto shown = plyvora::decoded_frames(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plyvora::decoded_frames(port), shown);
    EXPECT_TRUE(PLV_CloseFile(port));
    EXPECT_TRUE(PLV_FreePort(port));
}

TEST_F(offline_playback, a_video_plays_adjusts_round_trips_and_stops) {
    const std::string path = write_video(folder, 8, 50);
    ASSERT_FALSE(path.empty());
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    const int ports_before = plyvora::ports_in_use();

    ui.answer_file_dialog(path);
    ASSERT_TRUE(user.click(cor::idc_offline));
    ASSERT_EQ(dlg.m_play.offline, 1);
    EXPECT_EQ(ui.transcript().back().text, "Selcet a video file");
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_login));
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_export));
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_import));
    EXPECT_EQ(dlg.item_text(cor::idc_offline), GetUiText(108));
    EXPECT_EQ(dlg.item_text(cor::idc_step), "100");
    expect_columns_inside_the_list(dlg, 5);
    const int port = dlg.m_play.offline_port;
    ASSERT_NE(port, -1);
    EXPECT_EQ(plyvora::ports_in_use(), ports_before + 1);
    // The video reaches the picture area and starts again after its end.
    ASSERT_TRUE(wait_for([&] { return dlg.has_bitmap(cor::idc_video) && plyvora::decoded_frames(port) > 16; }));

    // Two presses of tilt down with step 100 on sensor 1.
    ASSERT_TRUE(user.click(cor::idc_tilt_down));
    ASSERT_TRUE(user.click(cor::idc_tilt_down));
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 2.0);
    EXPECT_EQ(dlg.m_sensors.offline_records[0].dwSensorIndex, 0u);
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 0, 1), "200");
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 0, 2), "0");

    // Export names the one-channel kind; importing it back after a reset gives the same records.
    ui.answer_file_dialog(folder + "offline");
    ASSERT_TRUE(user.click(cor::idc_export));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(134));
    const std::string exported = slurp(folder + "offline.dat");
    EXPECT_EQ(exported.substr(0, 25), "DeviceType:SmallMiradel\r\n");
    ASSERT_TRUE(user.click(cor::idc_reset_all));
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 0.0);
    ui.answer_file_dialog(folder + "offline.dat");
    ASSERT_TRUE(user.click(cor::idc_import));
    EXPECT_EQ(ui.transcript().back().text, "Import succeeded!");
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 2.0);
    EXPECT_EQ(dlg.list_item_text(cor::idc_sensor_list, 0, 1), "200");

    // Stop: the port is free, Login usable again, Export and Import off.
    ASSERT_TRUE(user.click(cor::idc_offline));
    EXPECT_EQ(dlg.m_play.offline, 0);
    EXPECT_EQ(dlg.m_play.offline_port, -1);
    EXPECT_EQ(plyvora::ports_in_use(), ports_before);
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_login));
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_export));
    // The button has its own name again, not a third one.
    EXPECT_EQ(dlg.item_text(cor::idc_offline), "OffLine Correct");
    // The records outlive the run; the list shows zeros at the next start.
    EXPECT_DOUBLE_EQ(dlg.m_sensors.offline_records[0].dTilt, 2.0);
}

TEST_F(offline_playback, a_file_that_does_not_open_frees_the_port_and_keeps_login) {
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    const int ports_before = plyvora::ports_in_use();
    spill(folder + "broken.mp4", "not a video");
    ui.answer_file_dialog(folder + "broken.mp4");
    ASSERT_TRUE(user.click(cor::idc_offline));
    EXPECT_EQ(dlg.m_play.offline, 0);
    EXPECT_EQ(dlg.m_play.offline_port, -1);
    EXPECT_EQ(plyvora::ports_in_use(), ports_before);
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_login));
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_import));
    // Cancel of the file dialog changes nothing.
    ASSERT_TRUE(user.click(cor::idc_offline));
    EXPECT_EQ(dlg.m_play.offline, 0);
}
