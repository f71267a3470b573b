// The correction window's main road against an emulated camera: log in, the layout of the device
// kind, live pictures with the sensor marked, adjustment records on the wire, reset, export and
// import of the parameter file, close and log out.
#include "correction_fixture.h"
#include "correction_template.h"
#include "plv_ports.h"
#include "sensor_records.h"

using namespace qvs::ui;

namespace {

using correction_window = correction_fixture;

std::string unhex(const std::string& text) {
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

// The request records of the standard control calls the camera received, in order.
std::vector<std::string> control_records(const qvs::emulator::camera_emulator& camera, const std::string& command) {
    std::vector<std::string> out;
    for (const auto& c : camera.calls())
        if (c.call == "std_control" && c.detail == command) out.push_back(unhex(c.body));
    return out;
}

std::string column(CMiradelDlg& dlg, int row, int col) { return dlg.list_item_text(cor::idc_sensor_list, row, col); }

// True when a pixel near (x, y) of the shown picture is the overlay's green.
bool green_near(const bitmap& b, int x, int y) {
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= b.width || py >= b.height) continue;
            const std::uint32_t p = b.pixels[static_cast<std::size_t>(py) * b.width + px];
            const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, bl = p & 0xff;
            if (g > 180 && r < 90 && bl < 90) return true;
        }
    return false;
}

}  // namespace

TEST_F(correction_window, three_channel_device_main_road) {
    camera.preset_device_kind(3);
    qvs::emulator::sensor_adjustment preset;
    preset.tilt = 7;
    preset.pan = -3;
    camera.sensors().set(3, preset);
    point_settings_at_camera();

    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    EXPECT_EQ(dlg.item_text(cor::idc_login), "Login");
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_export));

    ASSERT_TRUE(user.click(cor::idc_login));
    ASSERT_TRUE(ui.transcript().empty()) << ui.transcript()[0].text;
    EXPECT_EQ(dlg.item_text(cor::idc_login), "Log out");
    EXPECT_EQ(dlg.m_session.dev_type, "QVS-BIG-8S");
    EXPECT_EQ(dlg.m_session.version, "V5.5.0build 190301");

    // The three-channel layout: channel 2 live, eight sensors of tilt and pan, no rotation or field of view.
    ASSERT_EQ(dlg.combo_count(cor::idc_channel), 3);
    EXPECT_EQ(dlg.combo_item_text(cor::idc_channel, 2), "3");
    EXPECT_EQ(dlg.combo_cur_sel(cor::idc_channel), 1);
    EXPECT_EQ(dlg.m_session.current_channel, 2);
    EXPECT_TRUE(dlg.m_session.kind.big && dlg.m_session.kind.big81 && !dlg.m_session.kind.big41 &&
                !dlg.m_session.kind.small);
    EXPECT_EQ(dlg.list_column_count(cor::idc_sensor_list), 3);
    EXPECT_EQ(dlg.list_item_count(cor::idc_sensor_list), 8);
    EXPECT_EQ(dlg.combo_count(cor::idc_sensor), 8);
    for (int id : {cor::idc_rotate_left, cor::idc_rotate_right, cor::idc_fov_widen, cor::idc_fov_narrow,
                   cor::idc_offline, cor::idc_factory_restore})
        EXPECT_FALSE(dlg.is_item_visible(id)) << id;
    for (int id : {cor::idc_auto_correct, cor::idc_progress, cor::idc_joint_chan, cor::idc_joint_mode})
        EXPECT_TRUE(dlg.is_item_visible(id)) << id;
    EXPECT_EQ(dlg.combo_count(cor::idc_joint_chan), 3);
    EXPECT_EQ(dlg.m_sensors.step, 2);
    // Sensor 3's preset read back: the tilt shown negated on a big device, the pan as read.
    EXPECT_EQ(column(dlg, 2, 1), "-7");
    EXPECT_EQ(column(dlg, 2, 2), "-3");
    EXPECT_EQ(column(dlg, 0, 1), "0");
    for (int id : {cor::idc_export, cor::idc_import, cor::idc_live_view, cor::idc_channel})
        EXPECT_TRUE(dlg.is_item_enabled(id)) << id;

    // Live view runs on channel 2 and its pictures reach the video area with the sensor circle.
    EXPECT_EQ(dlg.m_play.playing, 1);
    EXPECT_EQ(dlg.item_text(cor::idc_live_view), "Stop live view");
    // The draw callback is set once the port plays, so the very first picture may lack the circle.
    ASSERT_TRUE(wait_for([&] {
        auto pic = dlg.state(cor::idc_video).picture;
        return pic && pic->width > 0 && green_near(*pic, pic->width / 4 - pic->width / 8 - 20, pic->height / 2);
    }));
    const rect video = dlg.item_rect(cor::idc_video);
    {
        const bitmap pic = *dlg.state(cor::idc_video).picture;
        EXPECT_EQ(pic.width, video.width());
        EXPECT_EQ(pic.height, video.height());
        const int cx = pic.width / 4 - pic.width / 8, cy = pic.height / 2;
        EXPECT_TRUE(green_near(pic, cx - 20, cy));
        EXPECT_TRUE(green_near(pic, cx + 20, cy));
        EXPECT_FALSE(green_near(pic, cx + pic.width / 4, cy));
    }

    // Sensor 5 lives on channel 3: live view moves there.
    ASSERT_TRUE(user.select(cor::idc_sensor, 4));
    EXPECT_EQ(dlg.m_session.current_channel, 3);
    EXPECT_EQ(dlg.combo_cur_sel(cor::idc_channel), 2);
    EXPECT_EQ(dlg.m_sensors.sensor_slot.load(), 1);
    EXPECT_EQ(dlg.m_sensors.sensor_no.load(), 5);
    EXPECT_EQ(camera.calls().size() > 0, true);
    std::string last_stream;
    for (const auto& c : camera.calls())
        if (c.call == "stream_start") last_stream = c.detail;
    EXPECT_EQ(last_stream, "3");
    EXPECT_EQ(camera.count_calls("stream_stop"), 1u);

    // Tilt up with step 2: one 140-byte record {140, type 0, sensor 5, +2, ..., 1 at 15}.
    camera.clear_calls();
    ASSERT_TRUE(user.click(cor::idc_tilt_up));
    const auto adjust = control_records(camera, "3758");
    ASSERT_EQ(adjust.size(), 1u);
    std::string expected(140, '\0');
    expected[0] = static_cast<char>(140);
    expected[5] = 5;
    expected[8] = 2;
    expected[15] = 1;
    EXPECT_EQ(adjust[0], expected);
    EXPECT_EQ(camera.sensors().get(5).tilt, 2);
    EXPECT_EQ(column(dlg, 4, 1), "-2");
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_tilt_up));

    // Reset sends the 132-byte record and the row reads zero again.
    camera.clear_calls();
    ASSERT_TRUE(user.click(cor::idc_reset));
    const auto reset = control_records(camera, "3764");
    ASSERT_EQ(reset.size(), 1u);
    std::string expected_reset(132, '\0');
    expected_reset[0] = static_cast<char>(132);
    expected_reset[4] = 5;
    EXPECT_EQ(reset[0], expected_reset);
    EXPECT_EQ(column(dlg, 4, 1), "0");

    // Export: the header line and eight blocks of three lines, CR LF.
    ui.answer_file_dialog(folder + "params");
    ASSERT_TRUE(user.click(cor::idc_export));
    std::string want = "DeviceType:BigMiradel81\r\n";
    for (int n = 1; n <= 8; ++n)
        want += "Sensor NO. " + std::to_string(n) + "\r\n" + (n == 3 ? "-7\r\n-3\r\n" : "0\r\n0\r\n");
    EXPECT_EQ(slurp(folder + "params.dat"), want);
    ASSERT_FALSE(ui.transcript().empty());
    EXPECT_EQ(ui.transcript().back().text, "Exporting succeeded.");

    // Import an edited file: the camera's sensors end equal to it (tilt shown negated, sent back).
    std::string edited = "DeviceType:BigMiradel81\r\n";
    for (int n = 1; n <= 8; ++n)
        edited +=
            "Sensor NO. " + std::to_string(n) + "\r\n" + std::to_string(10 * n) + "\r\n" + std::to_string(-n) + "\r\n";
    spill(folder + "edited.dat", edited);
    ui.answer_file_dialog(folder + "edited.dat");
    ASSERT_TRUE(user.click(cor::idc_import));
    EXPECT_EQ(ui.transcript().back().text, "Import succeeded!");
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(camera.sensors().get(n).tilt, -10 * n) << n;
        EXPECT_EQ(camera.sensors().get(n).pan, -n) << n;
        EXPECT_EQ(column(dlg, n - 1, 1), std::to_string(10 * n)) << n;
    }
    // The most negative tilt a file can hold has no negation: it is sent as the largest one.
    std::string extreme = "DeviceType:BigMiradel81\r\n";
    for (int n = 1; n <= 8; ++n)
        extreme += "Sensor NO. " + std::to_string(n) + "\r\n" + (n == 1 ? "-2147483648" : "0") + "\r\n0\r\n";
    spill(folder + "extreme.dat", extreme);
    ui.answer_file_dialog(folder + "extreme.dat");
    ASSERT_TRUE(user.click(cor::idc_import));
    EXPECT_EQ(camera.sensors().get(1).tilt, 2147483647);

    // Close: live view stops, the port goes back, the session ends.
    user.close();
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(camera.session_count(), 0);
    EXPECT_EQ(plyvora::ports_in_use(), 0);
    EXPECT_EQ(g_hCorrectionWnd, nullptr);
}

TEST_F(correction_window, one_channel_device_layout_and_factory_restore) {
    camera.preset_device_kind(1);
    qvs::emulator::sensor_adjustment preset;
    preset.tilt = 4;
    preset.rotation = 150;
    preset.fov = -20;
    camera.sensors().set(8, preset);
    point_settings_at_camera();

    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    EXPECT_TRUE(dlg.m_session.kind.small && !dlg.m_session.kind.big);
    EXPECT_EQ(dlg.m_session.current_channel, 1);
    EXPECT_EQ(dlg.m_sensors.step, 100);
    EXPECT_EQ(dlg.list_column_count(cor::idc_sensor_list), 5);
    EXPECT_EQ(column(dlg, 7, 1), "4");
    EXPECT_EQ(column(dlg, 7, 3), "150");
    EXPECT_EQ(column(dlg, 7, 4), "-20");
    for (int id :
         {cor::idc_rotate_left, cor::idc_rotate_right, cor::idc_fov_widen, cor::idc_offline, cor::idc_factory_restore})
        EXPECT_TRUE(dlg.is_item_visible(id)) << id;
    for (int id : {cor::idc_joint_chan, cor::idc_joint_mode, cor::idc_auto_correct})
        EXPECT_FALSE(dlg.is_item_visible(id)) << id;
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_color_switch));

    // Tilt up on the one-channel device sends -step.
    ASSERT_TRUE(user.click(cor::idc_tilt_up));
    EXPECT_EQ(camera.sensors().get(1).tilt, -100);
    EXPECT_EQ(column(dlg, 0, 1), "-100");

    ASSERT_TRUE(user.click(cor::idc_factory_restore));
    ASSERT_EQ(camera.sensors().remote_commands().size(), 1u);
    EXPECT_EQ(camera.sensors().remote_commands()[0], 3420u);

    // Export from this kind: 1 + 8 x 5 lines.
    ui.answer_file_dialog(folder + "small.dat");
    ASSERT_TRUE(user.click(cor::idc_export));
    const std::string text = slurp(folder + "small.dat");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);

    // Logging out by the button ends the session and stops live view.
    ASSERT_TRUE(user.click(cor::idc_login));
    EXPECT_EQ(dlg.item_text(cor::idc_login), "Login");
    EXPECT_EQ(dlg.m_play.playing, 0);
    EXPECT_EQ(camera.session_count(), 0);
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_export));
}

TEST_F(correction_window, import_refuses_a_short_file_and_another_kind_without_touching_a_sensor) {
    camera.preset_device_kind(2);
    qvs::emulator::sensor_adjustment preset;
    preset.pan = 9;
    camera.sensors().set(2, preset);
    point_settings_at_camera();
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    ASSERT_TRUE(dlg.m_session.kind.big41);
    EXPECT_EQ(dlg.list_item_count(cor::idc_sensor_list), 4);

    struct case_t {
        std::string file;
        std::string message;
    } cases[] = {
        {"DeviceType:BigMiradel41\r\nSensor NO. 1\r\n5\r\n5\r\nSensor NO. 2\r\n5\r\n", "incomplete or damaged"},
        {"DeviceType:BigMiradel41\r\nSensor NO. 1\r\n1\r\n1\r\nSensor NO. 3\r\n1\r\n1\r\nSensor NO. 3\r\n1\r\n1\r\n"
         "Sensor NO. 4\r\n1\r\n1\r\n",
         "incomplete or damaged"},
        {"DeviceType:BigMiradel81\r\n", GetUiText(127)},
        // A value no 32-bit field holds reached the device wrapped (99999999999 as 1215752191): the
        // box names its line.
        {"DeviceType:BigMiradel41\r\nSensor NO. 1\r\n1\r\n1\r\nSensor NO. 2\r\n99999999999\r\n1\r\n"
         "Sensor NO. 3\r\n1\r\n1\r\nSensor NO. 4\r\n1\r\n1\r\n",
         "Line 6 of the parameter file " + folder +
             "bad.dat holds 99999999999, beyond the values a sensor takes "
             "(-2147483648 to 2147483647); nothing was applied."},
        {"DeviceType:BigMiradel41\r\nSensor NO. 1\r\n1\r\n1\r\nSensor NO. 2\r\n1\r\n1\r\n"
         "Sensor NO. 3\r\n1\r\n1\r\nSensor NO. 4\r\n1\r\n-2147483649\r\n",
         "Line 13 of the parameter file " + folder + "bad.dat holds -2147483649,"},
    };
    for (const auto& c : cases) {
        camera.clear_calls();
        spill(folder + "bad.dat", c.file);
        ui.answer_file_dialog(folder + "bad.dat");
        ASSERT_TRUE(user.click(cor::idc_import));
        ASSERT_FALSE(ui.transcript().empty());
        EXPECT_NE(ui.transcript().back().text.find(c.message), std::string::npos) << ui.transcript().back().text;
        EXPECT_EQ(ui.transcript().back().caption, "Import Fail！");
        EXPECT_EQ(camera.count_calls("std_control"), 0u) << c.file;
        EXPECT_EQ(camera.sensors().get(2).pan, 9);
    }
    // A sensor outside 1 to 8 touches nothing.
    camera.clear_calls();
    EXPECT_FALSE(dlg.AdjustSensor(9, 0, 1));
    EXPECT_FALSE(dlg.ResetSensor(0));
    EXPECT_EQ(camera.count_calls("std_control"), 0u);
}

TEST_F(correction_window, failures_are_reported_with_the_device_text) {
    camera.preset_device_kind(3);
    point_settings_at_camera();
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    // Without a login every device operation asks for one and sends nothing.
    EXPECT_FALSE(dlg.AdjustSensor(1, 0, 2));
    EXPECT_EQ(ui.transcript().back().text, "Log in the device first.");
    EXPECT_FALSE(dlg.RestoreFactoryDefaults());
    EXPECT_EQ(camera.count_calls("remote_control"), 0u);

    ASSERT_TRUE(user.click(cor::idc_login));
    ui.clear_transcript();
    camera.inject_fault("std_control", {qvs::emulator::fault::error, 12, 1});
    ASSERT_TRUE(user.click(cor::idc_reset));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text,
              "Resetting the sensor failed.\nThe camera refused the request: The device refused the request. (error "
              "code 12)");
    // A refused arrow press gets one box in the window's words and leaves the row as it was.
    ui.clear_transcript();
    camera.inject_fault("std_control", {qvs::emulator::fault::error, 12, 1});
    ASSERT_TRUE(user.click(cor::idc_tilt_down));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text,
              "Adjustment failed.\nThe camera refused the request: The device refused the request. (error code 12)");
    EXPECT_EQ(column(dlg, 0, 1), "0");
    EXPECT_TRUE(dlg.is_item_enabled(cor::idc_tilt_down)) << "the arrow is back for the next press";
    user.close();
}

TEST_F(correction_window, wrong_password_reports_and_stays_logged_out) {
    camera.preset_device_kind(3);
    CorrectionSettings s;
    s.address = "127.0.0.1";
    s.port = camera.port();
    s.password = "wrong";
    ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text,
              "Failed to login device. Error code: 1 .\nError Message:User name or password error..");
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_export));
    user.close();
}

// A new device activated from the correction window: a password the activation record cannot hold
// is refused before anything is sent, never cut to one the user did not type.
TEST_F(correction_window, an_activation_password_too_long_for_the_record_is_refused) {
    camera.preset_device_kind(3);
    camera.set_credentials("admin", "");
    CorrectionSettings s;
    s.address = "127.0.0.1";
    s.port = camera.port();
    s.password = std::string(124, 'p');
    ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text,
              "The password is too long to activate the device: at most 123 characters. The device was not activated.");
    EXPECT_EQ(camera.count_calls("activate"), 0u);
    EXPECT_EQ(camera.password(), "");
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    user.close();
}

// The rest of a new device's activation from the correction window: the longest password the record
// holds activates the device with exactly that password, and a refused activation says so in this
// window's own text and logs nobody in.
TEST_F(correction_window, a_new_device_is_activated_with_the_password_typed_or_the_refusal_is_shown) {
    struct {
        const char* name;
        std::string password;
        int refusal;  // the device's error number for the activation, 0 when it accepts
        const char* box;
        int logged_in;
    } cases[] = {
        {"longest password", std::string(123, 'p'), 0, nullptr, 1},
        {"refused", "first-password", 12,
         "Failed to activate device. Error code: 12 .\nError Message:The device refused the request..", 0},
    };
    camera.preset_device_kind(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_credentials("admin", "");
        camera.clear_faults();
        if (c.refusal) {
            qvs::emulator::fault refused;
            refused.error_number = c.refusal;
            camera.inject_fault("activate", refused);
        }
        CorrectionSettings s;
        s.address = "127.0.0.1";
        s.port = camera.port();
        s.password = c.password;
        ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
        ui.clear_transcript();
        CMiradelDlg dlg;
        open(dlg);
        driver user(dlg);
        ASSERT_TRUE(user.click(cor::idc_login));
        EXPECT_EQ(dlg.m_session.logged_in, c.logged_in);
        EXPECT_EQ(camera.password(), c.refusal ? "" : c.password);
        if (c.box) {
            ASSERT_FALSE(ui.transcript().empty());
            EXPECT_EQ(ui.transcript()[0].text, c.box);
        }
        user.close();
    }
    camera.clear_faults();
}

TEST_F(correction_window, a_drag_zooms_a_big_device_and_a_right_click_shows_it_whole) {
    camera.preset_device_kind(3);
    point_settings_at_camera();
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    const rect r = dlg.item_rect(cor::idc_video);
    auto circle_shown = [&] {
        auto pic = dlg.state(cor::idc_video).picture;
        if (!pic || pic->width == 0) return false;
        const int cx = pic->width / 4 - pic->width / 8, cy = pic->height / 2;
        return green_near(*pic, cx - 20, cy) || green_near(*pic, cx + 20, cy);
    };
    ASSERT_TRUE(wait_for(circle_shown));

    // Press at a quarter of the area, drag, release at the middle: that part of the frame is shown.
    const int x0 = r.left + r.width() / 4, y0 = r.top + r.height() / 4;
    const int x1 = r.left + r.width() / 2, y1 = r.top + r.height() * 3 / 4;
    dlg.dispatch_mouse(mouse_event::left_down, x0, y0);
    dlg.dispatch_mouse(mouse_event::move, x1, y1);
    dlg.dispatch_mouse(mouse_event::left_up, r.right + 5, y1);  // outside: the drag stays open
    EXPECT_FALSE(dlg.m_play.zoom.load());
    dlg.dispatch_mouse(mouse_event::left_up, x1, y1);
    ASSERT_TRUE(dlg.m_play.zoom.load());
    const AreaRect zoom = CurrentZoomRegion();
    EXPECT_EQ(zoom.left, static_cast<int>((x0 - r.left) * 4096.0 / r.width()));
    EXPECT_EQ(zoom.top, static_cast<int>((y0 - r.top) * 1800.0 / r.height()));
    EXPECT_EQ(zoom.right, static_cast<int>((x1 - r.left) * 4096.0 / r.width()));
    EXPECT_EQ(zoom.bottom, static_cast<int>((y1 - r.top) * 1800.0 / r.height()));
    // A zoomed picture carries no overlays.
    EXPECT_TRUE(wait_for([&] { return !circle_shown(); }));

    dlg.dispatch_mouse(mouse_event::right_down, x0, y0);
    EXPECT_FALSE(dlg.m_play.zoom.load());
    EXPECT_TRUE(wait_for(circle_shown));

    // A release above and left of the press clears the zoom instead of setting it.
    dlg.dispatch_mouse(mouse_event::left_down, x1, y1);
    dlg.dispatch_mouse(mouse_event::left_up, x0, y0);
    EXPECT_FALSE(dlg.m_play.zoom.load());
    user.close();
}

TEST_F(correction_window, one_channel_view_turns_with_a_drag_and_zooms_with_the_wheel) {
    camera.preset_device_kind(1);
    point_settings_at_camera();
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_login));
    ASSERT_TRUE(wait_for([&] { return dlg.m_play.play_port.load() != -1; }));
    const int port = dlg.m_play.play_port;
    const rect r = dlg.item_rect(cor::idc_video);
    const int x = r.left + 100, y = r.top + 50;
    dlg.dispatch_mouse(mouse_event::left_down, x, y);
    dlg.dispatch_mouse(mouse_event::move, x + 10, y + 4);
    dlg.dispatch_mouse(mouse_event::left_up, x + 10, y + 4);
    dlg.dispatch_mouse(mouse_event::move, x + 50, y + 50);  // no drag: no turn
    dlg.dispatch_mouse(mouse_event::wheel, x, y, 120);
    dlg.dispatch_mouse(mouse_event::wheel, x, y, 120);
    dlg.dispatch_mouse(mouse_event::wheel, x, y, -120);
    float ax = 0, ay = 0, zoom = 0;
    ASSERT_TRUE(plyvora::sr_view(port, ax, ay, zoom));
    const int h = r.height();
    EXPECT_FLOAT_EQ(ax, static_cast<float>(10 * 6.2831852 / (h * 1120 / 1088)));
    EXPECT_FLOAT_EQ(ay, static_cast<float>(4 * 6.2831852 / h));
    EXPECT_NEAR(zoom, 0.055, 1e-6);
    user.close();
}
