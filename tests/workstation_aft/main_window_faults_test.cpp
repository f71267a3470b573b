// What a technician meets in the main window against the emulated camera, headless: a job holds
// the session (Log out and the work mode wait for its end), the page shown at login answers at
// once, and an entry the camera cannot take (a decimal distance, a value outside the camera's
// range, a port no 16 bits hold) has its box and is never sent as some other number.
#include <functional>

#include "aft_fixture.h"

using namespace qvs::ui;

namespace {

const char* const kFaultsCalibration =
    R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"FOVX":9000,"FOVY":5000,"yaw":10,"pitch":-20,)"
    R"("roll":30,"accurary":"hight","centerX":4080,"centerY":1808}}})";

constexpr int kUserPageCapture = 1144;

class main_window_faults : public debug_page_fixture {
protected:
    void SetUp() override {
        debug_page_fixture::SetUp();
        ui_.set_boxes_take_focus(true);
        emu_.set_document(doc_path("/calibration"), kFaultsCalibration);
    }

    qvs::ui::driver main() { return qvs::ui::driver(*dlg_); }

    void finish_jobs() {
        ASSERT_TRUE(ui_.pump_until([] { return running_workers() == 0; }, 60000));
        while (ui_.pump()) {
        }
    }

    std::size_t puts_to(const std::string& tail) const {
        std::size_t n = 0;
        for (const auto& r : requests("PUT")) n += r.find(tail) != std::string::npos;
        return n;
    }
};

}  // namespace

// While a page's job runs, nothing that would log out or reboot the camera under it can be used;
// everything comes back when it has ended.
TEST_F(main_window_faults, a_running_job_holds_log_out_and_the_work_mode) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    ASSERT_TRUE(main().select(res::idc_tab, 0));
    qvs::ui::driver user_page(dlg_->m_pageUser);
    ASSERT_TRUE(user_page.click(kUserPageCapture));
    EXPECT_FALSE(dlg_->is_item_enabled(res::idc_login));
    EXPECT_FALSE(main().click(res::idc_login));
    for (int id : {res::idc_work_mode, res::idc_video_mode, res::idc_save})
        EXPECT_FALSE(dlg_->is_item_enabled(id)) << id;
    main().key(key::enter);  // the default button is Log out: Enter must not get round it
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    EXPECT_GE(g_DeviceSession.lLoginID, 0);

    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    for (int id : {res::idc_login, res::idc_work_mode, res::idc_video_mode, res::idc_save})
        EXPECT_TRUE(dlg_->is_item_enabled(id)) << id;
    EXPECT_TRUE(main().click(res::idc_login));
    EXPECT_EQ(dlg_->m_bLoggedIn, 0);
}

// The page the window shows at login takes a click at once: Capture reaches the camera.
TEST_F(main_window_faults, the_page_shown_at_login_answers_its_first_click) {
    write_settings();
    dlg_ = std::make_unique<CQVSPDlg>();
    dlg_->mark_created();
    dlg_->on_init_dialog();
    ASSERT_TRUE(main().type(res::idc_password, "admin12345"));
    main().key(key::enter);
    ASSERT_EQ(dlg_->m_bLoggedIn, 1);
    emu_.clear_calls();
    qvs::ui::driver user_page(dlg_->m_pageUser);
    ASSERT_TRUE(user_page.click(kUserPageCapture));
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    EXPECT_EQ(downloads_of(DEVICE_FILE_PICTURE_ARCHIVE), 1u);
}

// Each entry the camera cannot take as shown: one box, nothing sent, and the next good entry goes.
TEST_F(main_window_faults, an_entry_the_camera_cannot_take_has_one_box_and_is_not_sent) {
    struct entry_case {
        const char* name;
        bool debug_page;  // the field is on the debug page (Save there), else the main window's
        int field;
        const char* typed;
        const char* box;  // "" when the entry goes out
        const char* sent_to;
    } cases[] = {
        {"a decimal distance", false, res::idc_distance, "2.5",
         "The best stitching distance is a whole number of metres: enter it without a decimal point.", ""},
        {"a decimal distance over 10", false, res::idc_distance, "12.5",
         "The best stitching distance is a whole number of metres: enter it without a decimal point.", ""},
        {"a whole distance", false, res::idc_distance, "25", "", "/calibration/distance"},
        {"a roll with a decimal point", true, res::idc_roll, "1.5", "Please enter an integer.", ""},
        {"a FOVX past the camera's range", true, res::idc_fovx, "999999",
         "Please enter an integer between 8000 and 10000.", ""},
        {"a FOVX below the camera's range", true, res::idc_fovx, "7999",
         "Please enter an integer between 8000 and 10000.", ""},
        {"a FOVX inside the range", true, res::idc_fovx, "9100", "", "/calibration"},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(login_through_window());
        if (c.debug_page) {
            ASSERT_TRUE(user().type(c.field, c.typed));
            ASSERT_TRUE(user().click(res::idc_save));
        } else {
            ASSERT_TRUE(main().type(c.field, c.typed));
            ASSERT_TRUE(main().click(res::idc_save));
        }
        const auto shown = boxes();
        if (*c.box) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], c.box);
            EXPECT_TRUE(requests("PUT").empty());
        } else {
            EXPECT_GE(puts_to(c.sent_to), 1u);
            for (const auto& b : shown) EXPECT_EQ(b.find("Please"), std::string::npos) << b;
        }
    }
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "FOVX"}), 9100);
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "roll"}), 30);
}

// A value the camera should never hold is logged and not taken as the camera's own: the page
// sends nothing until it has read the camera's values whole.
TEST_F(main_window_faults, a_stitching_value_outside_the_cameras_range_is_logged_and_not_sent_back) {
    emu_.set_document(doc_path("/calibration"),
                      R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"FOVX":999999,"FOVY":5000,"yaw":10,)"
                      R"("pitch":-20,"roll":30,"accurary":"hight","centerX":4080,"centerY":1808}}})");
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    EXPECT_FALSE(page().HoldsCameraValues());
    EXPECT_TRUE(logged("The camera's stitching values: FOVX 999999 is out of range 8000..10000."));
    ASSERT_TRUE(user().type(res::idc_fovx, "9100"));
    user().click(res::idc_save);
    EXPECT_TRUE(requests("PUT").empty());
}

// A port no 16 bits hold is refused with a box: no login goes to the port it would wrap to.
TEST_F(main_window_faults, a_port_outside_1_to_65535_is_refused_with_a_box) {
    for (const char* port : {"99999", "0", "-1", "4294975296"}) {
        SCOPED_TRACE(port);
        write_settings();
        dlg_.reset();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        ui_.clear_transcript();
        ASSERT_TRUE(main().type(res::idc_port, port));
        ASSERT_TRUE(main().type(res::idc_password, "admin12345"));
        ASSERT_TRUE(main().click(res::idc_login));
        EXPECT_EQ(dlg_->m_bLoggedIn, 0);
        EXPECT_EQ(emu_.session_count(), 0);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        const std::string want = std::string(port) == "4294975296" ? "Please enter an integer."
                                                                   : "Please enter an integer between 1 and 65535.";
        EXPECT_EQ(shown[0], want);
    }
}

// While the fine tuning runs, no control of the window or its pages that talks to the camera is
// usable (the stitching values, their arrows, Save and Default, the user page's mode, Upload,
// Download and Capture, live view, capture, distance), and one reached some other road is refused;
// all come back as they were when the tuning has ended.
TEST_F(main_window_faults, a_running_tuning_holds_every_control_that_talks_to_the_camera) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"mode":"debug"}})");
    // The tuning stops at its picture archive: quick, and it still runs as a job until it ends.
    emu_.inject_fault("download_start", {qvs::emulator::fault::error, 23, 1});
    const auto controls = dlg_->CameraControls();
    std::vector<std::pair<qvs::ui::dialog*, int>> enabled_before;
    for (const auto& set : controls)
        for (int id : set.second)
            if (set.first->is_item_enabled(id)) enabled_before.emplace_back(set.first, id);
    ASSERT_GT(enabled_before.size(), 30u);
    ASSERT_TRUE(user().click(res::idc_aft));
    ASSERT_TRUE(dlg_->JobRunning());
    for (const auto& c : enabled_before)
        EXPECT_FALSE(c.first->is_item_enabled(c.second)) << c.second << " still enabled during the tuning";

    // Default, an arrow, a typed FOVX, the switch and the user page's mode, as other roads give them.
    page().dispatch_command(res::idc_debug_default, notify::clicked);
    page().dispatch_command(res::idc_fovx_plus, notify::clicked);
    page().user_set_text(res::idc_fovx, "12345");
    page().dispatch_command(res::idc_fovx, notify::kill_focus);
    page().dispatch_command(res::idc_aft_switch, notify::sel_change);
    dlg_->m_pageUser.dispatch_command(1131, notify::sel_change);
    dlg_->dispatch_command(res::idc_capture, notify::clicked);
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    EXPECT_EQ(puts_to("/calibration?"), 0u) << "a stitching value reached the camera during the tuning";
    EXPECT_EQ(puts_to("/corrections"), 0u);
    EXPECT_EQ(emu_.count_calls("capture"), 0u);
    EXPECT_TRUE(logged("Control 1006 refused: a job is still running on the camera."));

    EXPECT_FALSE(dlg_->JobRunning());
    for (const auto& c : enabled_before)
        EXPECT_TRUE(c.first->is_item_enabled(c.second)) << c.second << " not back after the tuning";
    EXPECT_NE(page().item_text(res::idc_fovx), "12345") << "the refused entry still shows";
    // And they act again.
    ASSERT_TRUE(user().click(res::idc_debug_default));
    EXPECT_GT(puts_to("/calibration?"), 0u);
}

// The close box during the user page's Capture: the window stays, says so, shows the capture's
// outcome in front of itself, and closes once the capture has ended; the factory page's
// calibration is a job of the same kind.
TEST_F(main_window_faults, closing_during_a_capture_waits_for_it_and_shows_its_box_on_the_window) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    ASSERT_TRUE(main().select(res::idc_tab, 0));
    bool window_behind_box = false;
    ui_.while_next_box_open([&] { window_behind_box = !dlg_->ended(); });
    qvs::ui::driver user_page(dlg_->m_pageUser);
    ASSERT_TRUE(user_page.click(kUserPageCapture));
    main().close();
    EXPECT_FALSE(dlg_->ended()) << "the window went while the capture ran";
    EXPECT_NE(dlg_->window_text().find("Closing when the job on the camera has ended."), std::string::npos)
        << dlg_->window_text();
    main().close();  // pressed again: still waiting
    EXPECT_FALSE(dlg_->ended());
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    EXPECT_TRUE(dlg_->ended()) << "the window stayed after the capture";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], GetUiText(278));
    EXPECT_TRUE(window_behind_box) << "the capture's box showed with no window behind it";
}

// Logged in, the default button says Log out: Enter in a field never reaches it. In the distance
// field Enter saves the distance; in the user page's project field or the stitching values'
// fields it does what they do (nothing, or commit the value) and the login stays.
TEST_F(main_window_faults, enter_in_a_field_never_logs_out) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    ASSERT_TRUE(main().type(res::idc_distance, "9"));
    main().key(key::enter);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    EXPECT_EQ(puts_to("/calibration/distance"), 1u) << "Enter in the distance field did not save it";
    EXPECT_EQ(doc_int(doc_path("/calibration/distance"), {"CalibrationDistance", "distance"}), 9);
    qvs::ui::driver user_page(dlg_->m_pageUser);
    ASSERT_TRUE(main().select(res::idc_tab, 0));
    dlg_->m_pageUser.user_set_text(1127, "my_project.pto");
    dlg_->m_pageUser.user_set_focus(1127);
    user_page.key(key::enter);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    ASSERT_TRUE(main().select(res::idc_tab, 1));
    ASSERT_TRUE(user().focus(res::idc_yaw));
    user().key(key::enter);
    main().focus(res::idc_live_view);
    main().key(key::enter);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    EXPECT_GE(g_DeviceSession.lLoginID, 0);
}

// With the camera gone, each action of the main window and the user page reports in one box of its
// own: its text and, under it (or in its place for the reason), the line saying the camera did not
// answer. The request's own raw failure is never a box of its own, nothing typed is lost, and every
// list still shows what the camera holds.
TEST_F(main_window_faults, each_action_with_the_camera_gone_has_one_box_in_its_own_words) {
    constexpr int kUserPageUpload = 1129;
    constexpr int kUserPageDownload = 1130;
    constexpr int kStitchingMode = 1131;
    const std::string pto = cwd_.path() + "/project.pto";
    ASSERT_TRUE(qvs::os::write_file(pto, "# script file for ptStitcher created by ptGui\n"));
    auto user_tab = [this] { return qvs::ui::driver(dlg_->m_pageUser); };
    struct action_case {
        const char* name;
        const char* call;  // the request the camera no longer answers
        std::function<void()> press;
        const char* text;            // the action's own text, before the failure line
        const char* camera_mode;     // the calibration mode the camera holds
        const char* distance_after;  // what the distance field shows after; null: what it showed
    } cases[] = {
        {"the distance Save", "passthrough",
         [&] {
             ASSERT_TRUE(main().type(res::idc_distance, "25"));
             ASSERT_TRUE(main().click(res::idc_save));
         },
         "Saving best stitching distance failed.\n", "client", "25"},
        {"the video output mode", "passthrough",
         [&] {
             const int other = dlg_->combo_cur_sel(res::idc_video_mode) == 0 ? 1 : 0;
             ASSERT_TRUE(main().select(res::idc_video_mode, other));
             ASSERT_TRUE(main().click(res::idc_save));
         },
         "Setting video output mode failed.\n", "client", nullptr},
        {"the work mode", "passthrough", [&] { ASSERT_TRUE(main().select(res::idc_work_mode, 1)); },
         "Mode \"Debug\" setting failed.\n", "client", nullptr},
        {"the user page's Upload", "upload_start",
         [&] {
             ASSERT_TRUE(main().select(res::idc_tab, 0));
             ui_.answer_file_dialog(pto);
             ASSERT_TRUE(user_tab().click(kUserPageUpload));
         },
         "Uploading PTO file failed. ", "client", nullptr},
        {"the user page's Download", "download_start",
         [&] {
             ASSERT_TRUE(main().select(res::idc_tab, 0));
             ui_.answer_file_dialog(cwd_.path() + "/fetched.pto");
             ASSERT_TRUE(user_tab().click(kUserPageDownload));
         },
         "Downloading PTO file failed. ", "client", nullptr},
        {"the Stitching Mode to factory calibration", "passthrough",
         [&] {
             ASSERT_TRUE(main().select(res::idc_tab, 0));
             ASSERT_TRUE(user_tab().select(kStitchingMode, 0));
         },
         "Setting \"Factory Calibration\" mode failed!\n", "client", nullptr},
        // The user project's check is what finds the camera gone: no advice to upload a project.
        {"the Stitching Mode to user calibration", "download_start",
         [&] {
             ASSERT_TRUE(main().select(res::idc_tab, 0));
             ASSERT_TRUE(user_tab().select(kStitchingMode, 1));
         },
         "Setting \"User Calibration\" mode failed!\n", "factory", nullptr},
    };
    for (const action_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu_.clear_faults();
        emu_.set_document(doc_path("/calibration/mode"),
                          std::string(R"({"PanoramaCalibrationMode":{"mode":")") + c.camera_mode + "\"}}");
        ASSERT_NO_FATAL_FAILURE(login_through_window());
        const std::string distance = dlg_->item_text(res::idc_distance);
        const int video_mode = dlg_->combo_cur_sel(res::idc_video_mode);
        const int stitching_mode = std::string(c.camera_mode) == "factory" ? 0 : 1;
        ASSERT_EQ(dlg_->m_pageUser.combo_cur_sel(kStitchingMode), stitching_mode);
        emu_.inject_fault(c.call, {qvs::emulator::fault::drop, 0, -1});
        ASSERT_NO_FATAL_FAILURE(c.press());
        EXPECT_EQ(boxes(), std::vector<std::string>{std::string(c.text) + "The camera did not answer: Failed to "
                                                                          "receive from the device. (error code 9)"});
        EXPECT_EQ(dlg_->item_text(res::idc_distance), c.distance_after ? c.distance_after : distance);
        // The lists show what the camera holds, which nothing changed.
        EXPECT_EQ(dlg_->combo_cur_sel(res::idc_video_mode), video_mode);
        EXPECT_EQ(dlg_->combo_cur_sel(res::idc_work_mode), 0);
        EXPECT_EQ(dlg_->m_pageUser.combo_cur_sel(kStitchingMode), stitching_mode);
        emu_.clear_faults();
        ASSERT_TRUE(main().click(res::idc_login));  // log out: the next case logs in afresh
    }
}

// One Save that changes both the distance and the video output mode, the camera gone: the distance's
// request finds it so, the mode is not sent to wait as long again, and one box names both. What was
// typed stays in its field; with the camera back, the same Save sends both.
TEST_F(main_window_faults, a_save_of_distance_and_video_mode_with_the_camera_gone_has_one_box) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    const int video_mode = dlg_->combo_cur_sel(res::idc_video_mode);
    const int other = video_mode == 0 ? 1 : 0;
    emu_.inject_fault("passthrough", {qvs::emulator::fault::drop, 0, -1});
    ASSERT_TRUE(main().type(res::idc_distance, "25"));
    ASSERT_TRUE(main().select(res::idc_video_mode, other));
    ASSERT_TRUE(main().click(res::idc_save));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Saving best stitching distance failed.\nSetting video output mode "
                                                "failed.\nThe camera did not answer: Failed to receive from the "
                                                "device. (error code 9)"});
    EXPECT_EQ(emu_.count_calls("passthrough"), 1u) << "asked again after the camera had gone";
    EXPECT_EQ(dlg_->item_text(res::idc_distance), "25");
    EXPECT_EQ(dlg_->combo_cur_sel(res::idc_video_mode), video_mode);
    EXPECT_EQ(g_nStitchDistance.load(), 30) << "the camera still holds its distance";

    // Something else reads the fields meanwhile; the camera is back, and the same Save is made again.
    emu_.clear_faults();
    ASSERT_TRUE(main().select(res::idc_work_mode, 0));
    ui_.clear_transcript();
    ASSERT_TRUE(main().select(res::idc_video_mode, other));
    ui_.answer_message_box(id_ok);
    ui_.answer_message_box(id_no);  // no reboot
    ASSERT_TRUE(main().click(res::idc_save));
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Saving best stitching distance succeeded.",
                           "Changing video output mode requires device rebooting. Reboot the device now?"}));
    EXPECT_EQ(puts_to("/calibration/distance"), 1u);
    EXPECT_EQ(puts_to("/streamingCoding/channels/1/mode"), 1u);
    EXPECT_EQ(g_nStitchDistance.load(), 25);
}

// Both parts refused with a reason of their own: still one box, each part's text with its reason.
TEST_F(main_window_faults, a_save_whose_two_parts_are_refused_differently_has_one_box) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    const int other = dlg_->combo_cur_sel(res::idc_video_mode) == 0 ? 1 : 0;
    emu_.refuse_dorvex("PUT /DORVEX/Panorama/channels/1/calibration/distance", 12);
    emu_.refuse_dorvex("PUT /DORVEX/System/streamingCoding", 23);
    ASSERT_TRUE(main().type(res::idc_distance, "25"));
    ASSERT_TRUE(main().select(res::idc_video_mode, other));
    ASSERT_TRUE(main().click(res::idc_save));
    EXPECT_EQ(
        boxes(),
        std::vector<std::string>{
            "Saving best stitching distance failed.\nThe camera refused the request: The device refused the request. "
            "(error code 12)\nSetting video output mode failed.\nThe camera refused the request: The device does not "
            "support this operation. (error code 23)"});
}

// More actions with the camera gone, each with its own text: the live view started again (four
// windows, one request each, but one box and one wait), and the user page's capture (its step's text
// with the line saying the camera did not answer).
TEST_F(main_window_faults, the_live_view_and_the_user_capture_with_the_camera_gone_have_one_box_each) {
    struct action_case {
        const char* name;
        const char* call;  // the request the camera no longer answers
        std::function<void()> press;
        std::string box;
        std::size_t calls;  // how often the camera is asked
    } cases[] = {
        {"the live view", "play_start",
         [&] {
             ASSERT_TRUE(main().click(res::idc_live_view));  // stops it
             ASSERT_TRUE(main().click(res::idc_live_view));
         },
         "Playing failed. Error code: 9.\nError Message:Failed to receive from the device..", 1},
        {"the user page's Capture", "download_start",
         [&] {
             ASSERT_TRUE(main().select(res::idc_tab, 0));
             ASSERT_TRUE(qvs::ui::driver(dlg_->m_pageUser).click(kUserPageCapture));
             ASSERT_NO_FATAL_FAILURE(finish_jobs());
         },
         "Getting the tar file of calibration picture failed.\nThe camera did not answer: Failed to receive from "
         "the device. (error code 9)",
         1},
    };
    for (const action_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu_.clear_faults();
        ASSERT_NO_FATAL_FAILURE(login_through_window());
        emu_.inject_fault(c.call, {qvs::emulator::fault::drop, 0, -1});
        ASSERT_NO_FATAL_FAILURE(c.press());
        EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
        EXPECT_EQ(emu_.count_calls(c.call), c.calls);
        emu_.clear_faults();
        ASSERT_TRUE(main().click(res::idc_login));
    }
}

// The Stitching Mode change whose answer is lost after the change went out (the change itself, or
// its reading back): which mode the camera holds is unknown, so the list shows none, and either
// mode chosen next is sent.
TEST_F(main_window_faults, a_stitching_mode_change_lost_on_its_way_leaves_no_mode_shown) {
    constexpr int kStitchingMode = 1131;
    // The requests of the change: the mode read, the change, the mode read back.
    for (int lost : {1, 2}) {
        SCOPED_TRACE(lost == 1 ? "the change's answer lost" : "the reading back lost");
        emu_.set_document(doc_path("/calibration/mode"), R"({"PanoramaCalibrationMode":{"mode":"client"}})");
        ASSERT_NO_FATAL_FAILURE(login_through_window());
        ASSERT_TRUE(main().select(res::idc_tab, 0));
        qvs::ui::driver user_tab(dlg_->m_pageUser);
        ASSERT_EQ(dlg_->m_pageUser.combo_cur_sel(kStitchingMode), 1);
        qvs::emulator::fault f{qvs::emulator::fault::drop, 0, 1};
        f.after = lost;
        emu_.inject_fault("passthrough", f);
        ASSERT_TRUE(user_tab.select(kStitchingMode, 0));
        EXPECT_EQ(boxes(),
                  std::vector<std::string>{"Setting \"Factory Calibration\" mode failed!\nThe camera did not answer: "
                                           "Failed to receive from the device. (error code 9)"});
        EXPECT_EQ(dlg_->m_pageUser.combo_cur_sel(kStitchingMode), -1);
        EXPECT_EQ(dlg_->m_pageUser.m_nCalibrationMode, -1);

        // The camera back: choosing the mode it was left in is sent and confirmed.
        emu_.clear_faults();
        ui_.clear_transcript();
        ASSERT_TRUE(user_tab.select(kStitchingMode, 0));
        EXPECT_EQ(boxes(), std::vector<std::string>{"Mode \"Factory Calibration\" setting succeeded."});
        EXPECT_EQ(dlg_->m_pageUser.combo_cur_sel(kStitchingMode), 0);
        ASSERT_TRUE(main().click(res::idc_login));
    }
}

// Yes to the reboot after a work mode change, and the camera refuses the reboot: one box that says so
// with the camera's reason, the session kept, and no notice of a reboot that is not happening. A reboot
// the camera takes logs out and says so, as before.
TEST_F(main_window_faults, a_refused_reboot_keeps_the_login_and_says_so) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        emu_.clear_faults();
        emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"mode":"standard"}})");
        ASSERT_NO_FATAL_FAILURE(login_through_window());
        if (refused) emu_.inject_fault("reboot", {qvs::emulator::fault::error, 23, -1});
        ui_.clear_transcript();
        ui_.answer_message_box(id_yes);  // the reboot question
        ASSERT_TRUE(main().select(res::idc_work_mode, 1));
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].rfind("Setting \"Debug\" work mode succeeded.", 0), 0u) << shown[0];
        EXPECT_EQ(emu_.count_calls("reboot"), 1u);
        if (refused) {
            EXPECT_EQ(shown[1].rfind(
                          std::string(GetUiText(ui_text::reboot_failed)) + "\nThe camera refused the request: ", 0),
                      0u)
                << shown[1];
            EXPECT_EQ(dlg_->m_bLoggedIn, 1);
            EXPECT_NE(g_DeviceSession.lLoginID, -1);
            emu_.clear_faults();
            ASSERT_TRUE(main().click(res::idc_login));  // log out: the next case logs in afresh
        } else {
            EXPECT_EQ(shown[1], GetUiText(ui_text::rebooting_started));
            EXPECT_EQ(dlg_->m_bLoggedIn, 0);
        }
        emu_.finish_reboot();
        emu_.clear_calls();
    }
}

// Log out and the fine tuning clicked while R&D Save waits for a camera that has gone: the Save's
// box comes between, so neither acts; the login stays, nothing more reaches the camera, and the
// status line says once that the clicks were ignored.
TEST_F(main_window_faults, clicks_held_while_a_save_waits_are_dropped_when_its_box_comes_between) {
    ASSERT_NO_FATAL_FAILURE(login_through_window());
    emu_.inject_fault("passthrough", {qvs::emulator::fault::drop, 0, -1});
    emu_.clear_calls();
    ui_.input_during_next_wait([this] { main().click(res::idc_login); });
    ui_.input_during_next_wait([this] { user().click(res::idc_aft); });
    ASSERT_TRUE(user().click(res::idc_save));
    while (ui_.pump()) {
    }
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1) << "a held Log out acted after the box";
    EXPECT_EQ(running_workers(), 0) << "a held click started the tuning";
    EXPECT_EQ(emu_.count_calls("logout"), 0u);
    EXPECT_EQ(emu_.count_calls("passthrough"), 1u) << "a held click reached the camera";
    const std::string said = status();
    const std::string notice = GetUiText(ui_text::held_input_ignored);
    EXPECT_EQ(said.size() >= notice.size() ? said.substr(said.size() - notice.size()) : said, notice);
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << "said more than once";
    emu_.clear_faults();
}
