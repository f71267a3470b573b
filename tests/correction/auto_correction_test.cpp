// Automatic correction on the emulated big devices, with the stand-in stitching-test program
// copied into the program's folder: captures, the program's outputs judged, the panorama shown
// and confirmed, per-channel uploads, the factory restore, and the ways a run ends early.
#include "correction_fixture.h"
#include "correction_template.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "os/process.h"

using namespace qvs::ui;

namespace {

struct auto_correction : correction_fixture {
    void SetUp() override {
        correction_fixture::SetUp();
        const std::string tool = folder + "tessvane_full";
        spill(tool, slurp(TESSVANE_PATH));
        ::chmod(tool.c_str(), 0755);
        std::filesystem::create_directories(folder + "file");
    }

    void knobs(const std::string& text) { spill(folder + "tessvane_full.knobs", text); }

    // Logs in to a device with `channels` enabled channels and the given serial number.
    void log_in(CMiradelDlg& dlg, int channels, const std::string& serial = "QVS08/2019/ABC") {
        qvs::emulator::device_identity id;
        id.serial = serial;
        camera.set_identity(id);
        camera.preset_device_kind(channels);
        point_settings_at_camera();
        open(dlg);
        driver user(dlg);
        ASSERT_TRUE(user.click(cor::idc_login));
        ASSERT_EQ(dlg.m_session.logged_in, 1);
        ui.clear_transcript();
    }

    // Presses Auto Correct with the two stitching choices and waits for the run to end.
    void run(CMiradelDlg& dlg, int joint_chan, int joint_mode) {
        const longer_reply_wait full_size_render;  // a run captures its channels
        driver user(dlg);
        ASSERT_TRUE(user.select(cor::idc_joint_chan, joint_chan));
        ASSERT_TRUE(user.select(cor::idc_joint_mode, joint_mode));
        ASSERT_TRUE(user.click(cor::idc_auto_correct));
        ASSERT_TRUE(wait_for([] { return !CMiradelDlg::AutoCorrectionRunning(); }, 120000));
    }

    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& e : ui.transcript())
            if (e.what == transcript_entry::kind::message_box) out.push_back(e.text);
        return out;
    }

    static void expect_controls_enabled(const CMiradelDlg& dlg, bool enabled) {
        for (int id : {cor::idc_auto_correct, cor::idc_login, cor::idc_sensor, cor::idc_tilt_up, cor::idc_step,
                       cor::idc_joint_chan, cor::idc_joint_mode})
            EXPECT_EQ(dlg.is_item_enabled(id), enabled) << id;
    }
};

}  // namespace

TEST_F(auto_correction, two_channel_joint_run_uploads_each_channel_and_restores) {
    CMiradelDlg dlg;
    log_in(dlg, 3);
    ui.answer_message_box(id_ok);  // the panorama is confirmed
    run(dlg, 1, 0);                // "2 & 3 Joint", "Simple"

    EXPECT_EQ(slurp(folder + "file/work_mode.txt"), "0\r\n");
    // The pictures of channels 2 and 3 were captured and the stand-in made its outputs from them.
    EXPECT_FALSE(slurp(folder + "file/original1.jpg").empty());
    EXPECT_FALSE(slurp(folder + "file/original2.jpg").empty());
    ASSERT_FALSE(slurp(folder + "file/pano.jpg").empty());
    // The panorama went to the viewer, then the confirmation, then the final text.
    const auto t = ui.transcript();
    auto viewer = std::find_if(
        t.begin(), t.end(), [](const transcript_entry& e) { return e.what == transcript_entry::kind::open_document; });
    ASSERT_NE(viewer, t.end());
    EXPECT_EQ(viewer->text, folder + "file/pano.jpg");
    EXPECT_EQ(boxes(), (std::vector<std::string>{std::string(GetUiText(159)) + GetUiText(153), GetUiText(175)}));
    EXPECT_EQ(std::next(viewer)->caption, "Information");
    // Each archive landed on its channel byte for byte.
    EXPECT_EQ(camera.uploaded_channel_content(2), slurp(folder + "file/test_1.tar.gz"));
    EXPECT_EQ(camera.uploaded_channel_content(3), slurp(folder + "file/test_2.tar.gz"));
    EXPECT_FALSE(camera.uploaded_channel_content(2).empty());
    EXPECT_TRUE(camera.uploaded_channel_content(1).empty());
    // Both channels of the three-channel device done: restored without asking, and logged out.
    EXPECT_EQ(camera.count_calls("remote_control"), 1u);
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    EXPECT_EQ(dlg.m_session.channel2_corrected + dlg.m_session.channel3_corrected, 0);
    EXPECT_EQ(dlg.pos(cor::idc_progress), 496);
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), "CompleteRestore successful!");
    // Copies under the serial number with "/" made "_".
    const std::string keep = folder + "file/savePic/QVS08_2019_ABC/channel-all/";
    for (const char* name : {"original1.jpg", "original2.jpg", "pano.jpg"})
        EXPECT_EQ(slurp(keep + name), slurp(folder + "file/" + name)) << name;
    // Logged out by the restore: what needs no device is usable again, what needs one is not
    // (it would only complain), as after any logout.
    for (int id : {cor::idc_login, cor::idc_sensor, cor::idc_step, cor::idc_joint_chan, cor::idc_joint_mode})
        EXPECT_TRUE(dlg.is_item_enabled(id)) << id;
    for (int id : {cor::idc_auto_correct, cor::idc_live_view, cor::idc_export, cor::idc_import, cor::idc_channel,
                   cor::idc_tilt_up, cor::idc_pan_left, cor::idc_reset, cor::idc_reset_all, cor::idc_color_switch})
        EXPECT_FALSE(dlg.is_item_enabled(id)) << id;
    EXPECT_FALSE(ui.timer_active(dlg, 1122));

    // The stand-in's archive is a gzip tar the system's tar reads: it holds the captured picture.
    std::filesystem::create_directories(folder + "unpacked");
    const auto untar = qvs::os::run_program({"tar", "-xzf", folder + "file/test_2.tar.gz", "-C", folder + "unpacked"});
    ASSERT_EQ(untar.exit_code, 0);
    EXPECT_EQ(slurp(folder + "unpacked/original2.jpg"), slurp(folder + "file/original2.jpg"));
    EXPECT_EQ(slurp(folder + "unpacked/work_mode.txt"), "0\r\n");
}

// The close box during a run: the window says at once that it closes when the run has ended,
// stays (the run's boxes still show on it), and goes by itself after the run's last box.
TEST_F(auto_correction, closing_during_a_run_says_so_and_closes_at_its_end) {
    CMiradelDlg dlg;
    log_in(dlg, 3);
    const longer_reply_wait full_size_render;
    knobs("delay_ms=300\n");
    driver user(dlg);
    ASSERT_TRUE(user.select(cor::idc_joint_chan, 1));
    ui.answer_message_box(id_ok);  // the notice of the close
    ui.answer_message_box(id_ok);  // the panorama is confirmed
    ASSERT_TRUE(user.click(cor::idc_auto_correct));
    ASSERT_TRUE(CMiradelDlg::AutoCorrectionRunning());
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_login));  // no second run and no logout meanwhile
    EXPECT_FALSE(dlg.is_item_enabled(cor::idc_auto_correct));
    user.close();
    EXPECT_FALSE(dlg.ended());
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().front(), CloseAfterRunText());
    EXPECT_NE(dlg.window_text().find(CloseAfterRunText()), std::string::npos);
    user.close();  // pressed again: noticed already, no second box
    EXPECT_EQ(boxes().size(), 1u);

    ASSERT_TRUE(wait_for([&] { return dlg.ended(); }, 120000));
    EXPECT_FALSE(CMiradelDlg::AutoCorrectionRunning());
    EXPECT_EQ(boxes().back(), GetUiText(175));
    EXPECT_EQ(camera.session_count(), 0);
}

// The notice of that close left unanswered: it gives way to the run's own boxes, which show one
// at a time, and nothing of the window stays once it has gone.
TEST_F(auto_correction, an_unanswered_close_notice_gives_way_to_the_run_and_goes_with_the_window) {
    CMiradelDlg dlg;
    log_in(dlg, 3);
    const longer_reply_wait full_size_render;
    knobs("delay_ms=300\n");
    driver user(dlg);
    ASSERT_TRUE(user.select(cor::idc_joint_chan, 1));
    ASSERT_TRUE(user.click(cor::idc_auto_correct));
    ASSERT_TRUE(CMiradelDlg::AutoCorrectionRunning());
    // The technician does not answer the notice: it would stay this long (past any run's first
    // box, even under a thread checker on a busy machine) unless the window closed it.
    constexpr int kLookedAwayMs = 120000;
    ui.hold_next_message_box(kLookedAwayMs);
    const auto start = std::chrono::steady_clock::now();
    user.close();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, kLookedAwayMs) << "the notice stayed until its answer";
    ASSERT_TRUE(wait_for([&] { return dlg.ended(); }, 120000));

    std::vector<transcript_entry> shown;
    for (const auto& e : ui.transcript())
        if (e.what == transcript_entry::kind::message_box) shown.push_back(e);
    ASSERT_EQ(boxes(), (std::vector<std::string>{CloseAfterRunText(), std::string(GetUiText(159)) + GetUiText(153),
                                                 GetUiText(175)}));
    EXPECT_TRUE(shown[0].closed) << "the window took its notice away";
    for (const auto& e : shown) EXPECT_EQ(e.shown_over, 0) << "a box over another: " << e.text;
    EXPECT_FALSE(CMiradelDlg::AutoCorrectionRunning());
    EXPECT_EQ(camera.session_count(), 0);
}

TEST_F(auto_correction, runs_that_end_early) {
    struct variant_t {
        const char* name;
        const char* knobs;
        std::vector<qvs::emulator::transfer_step> upload_script;
        int joint_chan;
        int answer;              // of the confirmation
        std::vector<int> boxes;  // text ids; 0 for the panorama confirmation
        const char* status;      // a text id as a number, or the text
        bool channel2_uploaded;
    };
    const int confirm = 0;
    const variant_t variants[] = {
        {"dark corner", "verdict=10\n", {}, 1, id_ok, {161}, "Tessvane: tessvane_full exe successfully", false},
        {"verdict not a number",
         "verdict=qualified\n",
         {},
         1,
         id_ok,
         {161},
         "Tessvane: tessvane_full exe successfully",
         false},
        {"no verdict file",
         "omit=verdict\n",
         {},
         1,
         id_ok,
         {133, 161},
         "Tessvane: tessvane_full exe successfully",
         false},
        {"no panorama", "omit=pano\nexit=3\n", {}, 1, id_ok, {161}, "Tessvane: tessvane_full exe fail", false},
        {"panorama cancelled", "", {}, 1, id_cancel, {confirm, 161}, "Tessvane: tessvane_full exe successfully", false},
        {"upload fails twice", "", {{2, 10}, {3, 10}}, 1, id_ok, {confirm, 158}, "Upload failed", false},
        // One channel on the three-channel device: channel 2 marked, asked, Cancel: no restore.
        {"one channel cancelled", "", {}, 0, id_ok, {confirm, 173}, "157", true},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        CMiradelDlg dlg;
        log_in(dlg, 3);
        camera.clear_calls();
        knobs(v.knobs);
        camera.set_transfer_script(27, v.upload_script);
        ui.answer_message_box(v.answer);
        if (v.joint_chan == 0) ui.answer_message_box(id_cancel);  // the restore question
        // A failed upload attempt leaves the controls disabled while the run goes on to its retry.
        std::atomic<int> enabled_at_retry{-1};
        qvs::os::set_debug_sink([&](const std::string& line) {
            if (line.find("retry again") != std::string::npos)
                enabled_at_retry = dlg.is_item_enabled(cor::idc_auto_correct) || dlg.is_item_enabled(cor::idc_login);
        });
        run(dlg, v.joint_chan, 0);
        qvs::os::set_debug_sink([](const std::string&) {});
        EXPECT_NE(enabled_at_retry, 1);
        std::vector<std::string> expected;
        for (int id : v.boxes) expected.push_back(id ? GetUiText(id) : std::string(GetUiText(159)) + GetUiText(153));
        EXPECT_EQ(boxes(), expected);
        EXPECT_EQ(dlg.item_text(cor::idc_progress_label),
                  std::string(v.status) == "157" ? std::string(GetUiText(157)) : std::string(v.status));
        EXPECT_EQ(!camera.uploaded_channel_content(2).empty(), v.channel2_uploaded);
        EXPECT_TRUE(camera.uploaded_channel_content(3).empty());
        EXPECT_EQ(camera.count_calls("remote_control"), 0u);
        EXPECT_EQ(dlg.m_session.logged_in, 1);
        expect_controls_enabled(dlg, true);
        if (std::string(v.name) == "upload fails twice") {
            EXPECT_EQ(camera.count_calls("upload_start"), 2u);
            EXPECT_EQ(enabled_at_retry, 0);
        }
        if (v.joint_chan == 0) {
            EXPECT_EQ(dlg.m_nWorkMode, 2);
            EXPECT_EQ(dlg.m_session.channel2_corrected, 1);
            EXPECT_EQ(slurp(folder + "file/savePic/QVS08_2019_ABC/channel-2/pano.jpg"),
                      slurp(folder + "file/pano.jpg"));
        }
        ui.clear_transcript();
        dlg.OnLogin();  // log out before the next device
        std::filesystem::remove_all(folder + "file/savePic");
        std::filesystem::remove(folder + "tessvane_full.knobs");
    }
}

TEST_F(auto_correction, a_stale_archive_of_an_earlier_run_is_never_uploaded) {
    CMiradelDlg dlg;
    log_in(dlg, 3);
    dlg.m_session.current_channel = 1;  // channel 1: its archive is "file/test_0.tar.gz"
    spill(folder + "file/test_0.tar.gz", "stale archive");
    knobs("omit=test_0\n");
    ui.answer_message_box(id_ok);
    run(dlg, 0, 0);
    EXPECT_EQ(boxes().back(), GetUiText(158));
    EXPECT_TRUE(camera.uploaded_channel_content(1).empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "file/test_0.tar.gz"));
}

TEST_F(auto_correction, progress_timer_counts_to_five_hundred_and_no_further) {
    CMiradelDlg dlg;
    open(dlg);
    dlg.set_pos(cor::idc_progress, 498);
    for (int i = 0; i < 4; ++i) dlg.dispatch_timer(1122);
    EXPECT_EQ(dlg.pos(cor::idc_progress), 500);
    EXPECT_EQ(dlg.item_text(cor::idc_progress_count), "500/500");
    // Logged out: nothing starts.
    driver user(dlg);
    dlg.show_item(cor::idc_auto_correct, true);
    dlg.enable_item(cor::idc_auto_correct, true);
    ASSERT_TRUE(user.click(cor::idc_auto_correct));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(83));
    EXPECT_FALSE(CMiradelDlg::AutoCorrectionRunning());
}

TEST_F(auto_correction, a_program_that_does_not_start_reports_failure) {
    CMiradelDlg dlg;
    open(dlg);
    EXPECT_EQ(dlg.RunHiddenProcess(folder + "no_such_program", ""), -1);
    EXPECT_EQ(ReadVerdictFromFile(folder + "missing.txt"), -1);
    spill(folder + "v.txt", "101\n");
    EXPECT_EQ(ReadVerdictFromFile(folder + "v.txt"), 101);
    spill(folder + "v.txt", "x0\n");
    EXPECT_EQ(ReadVerdictFromFile(folder + "v.txt"), -2);
}

// While a run captures and uploads, the colour check (Recognize, Correction, Restore, SeL) is
// out of reach like every other control that reaches the device, and a command that comes some
// other road is refused: nothing captures or corrects beside the run.
TEST_F(auto_correction, a_run_holds_the_colour_check_and_refuses_every_command) {
    CMiradelDlg dlg;
    log_in(dlg, 3);
    const longer_reply_wait full_size_render;  // the run captures two channels
    std::vector<std::string> traced;
    std::mutex traced_lock;
    qvs::os::set_debug_sink([&](const std::string& t) {
        std::lock_guard<std::mutex> lock(traced_lock);
        traced.push_back(t);
    });
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_color_switch));
    const int colour_controls[] = {1091, 1092, 1093, 1094, 1100, 1101, 1109};
    for (int id : colour_controls) ASSERT_TRUE(dlg.is_item_enabled(id)) << id;
    knobs("delay_ms=300\n");
    ASSERT_TRUE(user.select(cor::idc_joint_chan, 1));
    ui.answer_message_box(id_ok);  // the panorama is confirmed
    ASSERT_TRUE(user.click(cor::idc_auto_correct));
    ASSERT_TRUE(CMiradelDlg::AutoCorrectionRunning());
    for (int id : colour_controls) EXPECT_FALSE(dlg.is_item_enabled(id)) << id;
    const std::size_t captures = camera.count_calls("capture_picture") + camera.count_calls("capture");
    for (int id : {1100, 1101, 1109, cor::idc_factory_restore, cor::idc_live_view}) {
        EXPECT_TRUE(dlg.dispatch_command(id, notify::clicked)) << id;
        std::lock_guard<std::mutex> lock(traced_lock);
        const std::string refused = "Control " + std::to_string(id) + " refused";
        EXPECT_NE(std::find_if(traced.begin(), traced.end(),
                               [&](const std::string& t) { return t.find(refused) != std::string::npos; }),
                  traced.end())
            << id;
    }
    EXPECT_EQ(camera.count_calls("capture_picture") + camera.count_calls("capture"), captures);
    EXPECT_EQ(camera.count_calls("remote_control"), 0u) << "a factory restore beside the run";
    ASSERT_TRUE(wait_for([] { return !CMiradelDlg::AutoCorrectionRunning(); }, 120000));
    qvs::os::set_debug_sink([](const std::string&) {});
    // The run restored the device and logged out: the check stays away, as after any logout.
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    for (int id : colour_controls) EXPECT_FALSE(dlg.is_item_enabled(id)) << id;
}
