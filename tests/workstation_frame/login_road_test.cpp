// The workstation's main road against the camera emulator on loopback, headless: log in, watch the
// four sensors, save the distance, switch the work mode, move user projects and fetch the pictures;
// and the error paths the device's faults lead to.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "camera_emulator.h"
#include "tar_writer.h"
#include "device_session.h"
#include "dorvex.h"
#include "frame_fixture.h"
#include "json_path.h"
#include "orvenlink.h"
#include "orvenlink/preview_sink.h"
#include "preview_frames.h"
#include "qvsfile_owner.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "trevasc_app.h"

namespace fs = std::filesystem;
using namespace qvs::ui;

namespace {

// The serial the emulator reports after login; the tests compare the serial field with it and
// build the result folder's path and file names from it.
constexpr const char* kSerial = "QVS0820190313ABC123456789";

// Each test gets its own camera emulator on loopback, a settings file that points the program at
// it, and the fixture's fresh folder as the working directory, so every file the program writes
// stays inside that folder.
struct login_road : frame_fixture {
    qvs::emulator::camera_emulator emu;
    std::string old_cwd;

    void SetUp() override {
        // The base set-up runs first: it sets the settings folder that ConfigIniPath below depends
        // on and installs the headless backend.
        frame_fixture::SetUp();
        ASSERT_TRUE(emu.start());
        // If getcwd fails, old_cwd stays empty and TearDown does not try to change back.
        char cwd[4096];
        old_cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";
        // The program's relative folders (qvsfile, result, pic) land in the test's own folder.
        ASSERT_EQ(::chdir(folder.c_str()), 0);
        // The emulator must already be started here, because only then does emu.port() give the
        // port to write into the settings.
        LoginSettings s = DefaultLoginSettings();
        s.address = "127.0.0.1";
        s.port = emu.port();
        ASSERT_TRUE(WriteLoginSettings(ConfigIniPath(), s));
        ORV_Init();
        // The previews in these tests run at this interval. The pump_until waits below count
        // frames shown, so they depend on how fast frames come.
        orvenlink::set_preview_frame_interval(20);
    }
    void TearDown() override {
        // The old directory comes back before the base TearDown removes the folder, so the process
        // is not left working in a removed directory.
        if (!old_cwd.empty()) (void)::chdir(old_cwd.c_str());
        // The link library is cleaned up while the emulator still runs; the emulator stops after
        // that.
        ORV_Cleanup();
        emu.stop();
        // These global paths are cleared so the next test starts without paths left over from this
        // test's folder.
        g_strLogPath.clear();
        g_strResultPath.clear();
        frame_fixture::TearDown();
    }

    // Initialises the dialog without a real window. It is marked created before on_init_dialog
    // runs.
    void open(CQVSPDlg& dlg) {
        dlg.mark_created();
        dlg.on_init_dialog();
    }
    // Types the password and presses Enter, which presses the default Login button. The result is
    // the dialog's logged-in flag, not the box that was shown. The default password is the one the
    // emulator accepts, as the wrong-password test shows.
    bool log_in(CQVSPDlg& dlg, const std::string& password = "admin12345") {
        driver(dlg).type(res::idc_password, password);
        driver(dlg).key(key::enter);
        return dlg.m_bLoggedIn != 0;
    }
    // The texts of every message box shown so far, oldest first, taken from the backend's
    // transcript. The tests read back() for the latest box.
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const auto& e : ui.transcript())
            if (e.what == transcript_entry::kind::message_box) out.push_back(e.text);
        return out;
    }
    // True when any box so far had exactly this text.
    bool saw_box(const std::string& text) {
        for (const auto& b : boxes())
            if (b == text) return true;
        return false;
    }
};

// The colour at a point of a control's picture, as r, g, b.
std::array<int, 3> colour_at(const control_state& s, int x, int y) {
    // Pixels are stored row by row, so the point (x, y) is at index y * width + x.
    const std::uint32_t p = s.picture->pixels[static_cast<std::size_t>(y * s.picture->width + x)];
    // Each pixel is packed as 0x00RRGGBB. For example, 0x00FF8000 gives {255, 128, 0}.
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// The members of a plain tar archive, by name.
std::map<std::string, std::string> tar_members(const std::string& tar) {
    // A later member with the same name replaces an earlier one in the map.
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    // Each member starts with a 512-byte header. The loop ends at the first header that begins
    // with a zero byte, which is the end block, or when less than a whole header is left.
    while (at + 512 <= tar.size() && tar[at] != '\0') {
        const std::string name(tar.c_str() + at);
        // The member's size is 12 octal digits at offset 124 of the header.
        const std::size_t size = std::strtoul(std::string(tar, at + 124, 12).c_str(), nullptr, 8);
        out[name] = tar.substr(at + 512, size);
        // The data is padded to whole 512-byte blocks. A size of 1000 takes 1024 bytes, so the
        // next header is 1536 bytes on.
        at += 512 + (size + 511) / 512 * 512;
    }
    return out;
}

std::string today() {
    // "YYYY-MM-DD" takes 10 characters plus the terminating zero, which fits in 16.
    char date[16];
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

}  // namespace

// Everything after login is read from the dialog and from the program's globals, and then compared
// with what the emulator serves.
TEST_F(login_road, log_in_watch_four_sensors_save_distance_and_switch_work_mode) {
    CQVSPDlg dlg;
    open(dlg);
    // If login fails, the latest box is printed to explain why. The check against empty avoids
    // calling back() on no boxes.
    ASSERT_TRUE(log_in(dlg)) << (boxes().empty() ? "" : boxes().back());

    EXPECT_EQ(dlg.item_text(res::idc_serial), kSerial);
    EXPECT_EQ(dlg.item_text(res::idc_version), "V5.5.0build 190301");
    EXPECT_EQ(dlg.item_text(res::idc_login), "Log out");
    EXPECT_EQ(dlg.combo_count(res::idc_preview_channel), 4);
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_preview_channel), 0);
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_video_mode), 2) << "the emulator reports mode 3, Original";
    EXPECT_EQ(dlg.m_nLayout, 2);
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_work_mode), 0);
    EXPECT_FLOAT_EQ(dlg.m_fPjDis, 30.0f);
    EXPECT_EQ(g_nStitchDistance.load(), 30);
    EXPECT_EQ(g_nCalibCapMin[0], 1);
    EXPECT_EQ(g_nCalibCapMax[0], 100);
    EXPECT_TRUE(dlg.is_item_visible(res::idc_tab));
    EXPECT_FALSE(dlg.is_item_enabled(res::idc_address));
    EXPECT_TRUE(dlg.is_item_enabled(res::idc_save));
    // The capture list: four channels and three pairs.
    ASSERT_EQ(dlg.list_item_count(res::idc_capture_list), 7);
    EXPECT_EQ(dlg.list_item_text(res::idc_capture_list, 4, 0), "1-2");
    EXPECT_EQ(dlg.list_item_text(res::idc_capture_list, 4, 1), "0-1");
    EXPECT_EQ(dlg.list_item_text(res::idc_capture_list, 4, 2), "20");
    EXPECT_EQ(dlg.combo_count(res::idc_capture_channel), 7);
    // The folder is kept with backslashes, as the program builds it.
    EXPECT_EQ(dlg.m_strPicFolder, "pic\\123456789_1\\");
    // The result file and the run log of this login, named by date and serial.
    const std::string device_folder = folder + "result/" + today() + "/" + kSerial + "/";
    EXPECT_TRUE(fs::exists(device_folder + "result_" + kSerial + ".txt"));
    EXPECT_TRUE(fs::exists(device_folder + "log_" + kSerial + ".txt"));
    // The result file of this login holds the window's title text.
    EXPECT_NE(read_file(device_folder + "result_" + kSerial + ".txt").find(dlg.window_text()), std::string::npos);

    // Each preview window shows decoded pictures of its own channel, and they keep coming.
    const int windows[4] = {res::idc_preview_1, res::idc_preview_2, res::idc_preview_3, res::idc_preview_4};
    // Waits until every preview has shown at least three frames. Checking a single frame would not
    // show that pictures keep coming.
    ASSERT_TRUE(ui.pump_until([&] {
        for (int i = 0; i < 4; ++i)
            if (qvs::plyvora::frames_shown(dlg.m_wndPreview[i]) < 3) return false;
        return true;
    })) << "the previews do not run";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Each decoded picture is scaled to its control's size. Window i shows channel i + 1, so
        // its corner pixel must be within 30 of that channel's colour in each component.
        const control_state s = dlg.state(windows[i]);
        ASSERT_TRUE(s.picture.has_value());
        const rect r = dlg.item_rect(windows[i]);
        EXPECT_EQ(s.picture->width, r.width());
        EXPECT_EQ(s.picture->height, r.height());
        const auto want = qvs::emulator::preview_channel_colour(1 + i);
        const auto got = colour_at(s, 2, 2);
        EXPECT_NEAR(got[0], want.r, 30);
        EXPECT_NEAR(got[1], want.g, 30);
        EXPECT_NEAR(got[2], want.b, 30);
        EXPECT_GE(emu.frames_served(1 + i), 3u);
    }

    // Save with the distance 6 reaches the device's document.
    ASSERT_TRUE(driver(dlg).type(res::idc_distance, "6"));
    ASSERT_TRUE(driver(dlg).click(res::idc_save));
    EXPECT_EQ(boxes().back(), "Saving best stitching distance succeeded.");
    std::string distance;
    ASSERT_TRUE(GetJsonValue(emu.document("/DORVEX/Panorama/channels/1/calibration/distance"),
                             {"CalibrationDistance", "distance"}, JSON_KIND_DOUBLE, distance));
    EXPECT_EQ(std::stod(distance), 6.0);
    EXPECT_EQ(g_nStitchDistance.load(), 6);
    // Saving the distance alone does not reboot: a reboot goes with a change of the video mode.
    EXPECT_EQ(emu.count_calls("reboot"), 0u) << "the video mode did not change";

    // "Debug" work mode, Yes to the reboot: the device reboots and the window logs out.
    emu.set_reboot_down_time(60000);
    // The answer is queued before the selection, because the reboot question is asked while the
    // selection is being handled.
    ui.answer_message_box(id_yes);
    ASSERT_TRUE(driver(dlg).select(res::idc_work_mode, 1));
    EXPECT_NE(emu.document("/DORVEX/Panorama/channels/1/mode").find("debug"), std::string::npos);
    EXPECT_EQ(emu.count_calls("reboot"), 1u);
    EXPECT_EQ(boxes().back(), "Rebooting started. Login the device again after rebooting finishes.");
    EXPECT_EQ(dlg.m_bLoggedIn, 0);
    EXPECT_EQ(dlg.item_text(res::idc_login), "Login");
    EXPECT_FALSE(dlg.is_item_visible(res::idc_tab));
    // After the logout the distance field is reset to "0", and every preview window drops its
    // picture.
    EXPECT_EQ(dlg.item_text(res::idc_distance), "0");
    for (int id : windows) EXPECT_FALSE(dlg.has_bitmap(id)) << "a stopped preview keeps no picture";

    // While the device is down a login fails; once it is back it works again.
    EXPECT_TRUE(emu.rebooting());
    EXPECT_FALSE(log_in(dlg));
    // rfind with position 0 tests for a prefix, because the error code in the box is not fixed.
    EXPECT_EQ(boxes().back().rfind("Failed to login device. Error code:", 0), 0u) << boxes().back();
    emu.finish_reboot();
    EXPECT_TRUE(log_in(dlg));
    // After the new login the work mode shows Debug again, because the device kept the mode it was
    // given.
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_work_mode), 1);
}

TEST_F(login_road, user_page_captures_pictures_and_round_trips_a_project) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    CWorkUser& page = dlg.m_pageUser;
    // The page's mode choice follows the device: index 1 stands for the emulator's client
    // calibration mode.
    EXPECT_EQ(page.combo_cur_sel(1131), 1) << "the emulator's calibration mode is client";

    // Capture: the four pictures come out of the camera's archive byte for byte.
    ASSERT_TRUE(driver(page).click(1144));
    // The capture runs on a worker. The wait ends when no worker runs and the Capture button is
    // enabled again, and only then is the result box in place.
    ASSERT_TRUE(ui.pump_until([&] { return running_workers() == 0 && page.is_item_enabled(1144); }, 30000));
    EXPECT_EQ(boxes().back(), "Capture succeeded. The picture is saved in the folder named “qvsfile”.");
    const auto members = tar_members(qvs::emulator::camera_emulator::default_picture_archive());
    // Archive member qvs_chan_i.jpg must become qvsfile/camera_i.jpg with the same bytes.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "qvs_chan_" + std::to_string(i) + ".jpg";
        ASSERT_EQ(members.count(name), 1u);
        EXPECT_EQ(read_file(folder + "qvsfile/camera_" + std::to_string(i) + ".jpg"), members.at(name));
    }

    // A project goes up and comes back as it was.
    const std::string project = "# script file for ptStitcher created by ptGui\r\np w8160 h3616 f2 v360\r\n# mine\r\n";
    write_file(folder + "mine.pto", project);
    // The file dialog's answer is queued before the click that opens the dialog.
    ui.answer_file_dialog(folder + "mine.pto");
    ASSERT_TRUE(driver(page).click(1129));
    EXPECT_EQ(boxes().back(), "Uploading PTO file succeeded.");
    EXPECT_EQ(emu.uploaded_content(47), project);
    // After the upload, the page's text field shows the chosen path.
    EXPECT_EQ(page.item_text(1127), folder + "mine.pto");

    // The name is given without an extension; the download saves it as back.pto.
    ui.answer_file_dialog(folder + "back");
    ASSERT_TRUE(driver(page).click(1130));
    EXPECT_EQ(boxes().back(), "Downloading PTO file succeeded.");
    EXPECT_EQ(read_file(folder + "back.pto"), project) << "the name gets .pto appended";
    EXPECT_TRUE(page.is_item_enabled(1130));

    // A download that fails leaves its text in the field and no file behind.
    emu.set_transfer_script(32, {{2, 40}, {3, 40}});
    ui.answer_file_dialog(folder + "failed.pto");
    ASSERT_TRUE(driver(page).click(1130));
    EXPECT_EQ(boxes().back().rfind("Downloading PTO file failed.", 0), 0u) << boxes().back();
    // The failure text also goes into the page's text field, and no partial file is kept.
    EXPECT_EQ(page.item_text(1127), boxes().back());
    EXPECT_FALSE(fs::exists(folder + "failed.pto"));

    // The file dialogs speak the window's language: the English window's titles and filters as
    // they always were, the Chinese window's in Chinese.
    auto last_dialog = [&] {
        transcript_entry last;
        for (const auto& e : ui.transcript())
            if (e.what == transcript_entry::kind::file_dialog) last = e;
        return std::make_pair(last.text, last.caption);
    };
    using shown = std::pair<std::string, std::string>;
    EXPECT_EQ(last_dialog(), shown("Download PTO file", "PTO Files (*.pto)|*.pto|All Files (*.*)|*.*||"));
    // Puts the language back even if an ASSERT ends the test early.
    struct language_kept {
        int saved = g_nLanguage;
        ~language_kept() { g_nLanguage = saved; }
    } kept;
    g_nLanguage = 0;
    // A cancelled dialog (nullopt) transfers nothing. Only the title and the filter of each dialog
    // are checked.
    ui.answer_file_dialog(std::nullopt);
    ASSERT_TRUE(driver(page).click(1129));
    // The upload filters have spaces around the bars and the download filters do not. The test
    // pins both texts exactly.
    EXPECT_EQ(last_dialog(), shown("上传PTO文件", "PTO文件 (*.pto) |*.pto| 所有文件 (*.*) |*.*||"));
    ui.answer_file_dialog(std::nullopt);
    ASSERT_TRUE(driver(page).click(1130));
    EXPECT_EQ(last_dialog(), shown("下载PTO文件", "PTO文件 (*.pto)|*.pto|所有文件 (*.*)|*.*||"));
    g_nLanguage = 1;
    ui.answer_file_dialog(std::nullopt);
    ASSERT_TRUE(driver(page).click(1129));
    EXPECT_EQ(last_dialog(), shown("Upload PTO file", "PTO Files (*.pto) |*.pto| All Files (*.*) |*.*||"));
}

// An archive that holds no picture (10240 zero bytes: only its end blocks), or fewer than the four,
// is no capture: the page says the extraction failed and how many pictures came, and the pictures
// of the last capture stay. A whole archive replaces them afterwards.
TEST_F(login_road, user_page_capture_without_every_picture_fails_and_keeps_the_last_pictures) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    CWorkUser& page = dlg.m_pageUser;
    // The three-picture archive is made from the default archive's first three members, with their
    // bytes unchanged.
    std::map<std::string, std::string> members = tar_members(qvs::emulator::camera_emulator::default_picture_archive());
    std::vector<qvs::emulator::tar_member> three;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "qvs_chan_" + std::to_string(i) + ".jpg";
        three.push_back({qvs::emulator::tar_member::regular, name, members.at(name), ""});
    }
    struct Case {
        const char* what;
        std::string archive;
        int pictures;
    } cases[] = {{"no picture", std::string(10240, '\0'), 0}, {"three pictures", qvs::emulator::build_tar(three), 3}};
    // create_directories returns false when the folder already exists, so an existing folder
    // counts as success too.
    ASSERT_TRUE(fs::create_directories(folder + "qvsfile") || fs::is_directory(folder + "qvsfile"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes "last" into all four files again, so each case checks only its own
        // capture.
        for (int i = 0; i < 4; ++i) write_file(folder + "qvsfile/camera_" + std::to_string(i) + ".jpg", "last");
        emu.set_download_content(33, c.archive);
        ASSERT_TRUE(driver(page).click(1144));
        ASSERT_TRUE(ui.pump_until([&] { return running_workers() == 0 && page.is_item_enabled(1144); }, 30000));
        // The box names how many of the four pictures the archive held: 0 for the zero archive, 3
        // for the other.
        EXPECT_EQ(boxes().back(), "Extracting file failed. Renaming picture failed.\nThe picture archive holds " +
                                      std::to_string(c.pictures) +
                                      " of the 4 sensor pictures: the pictures of the last capture stay.");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(read_file(folder + "qvsfile/camera_" + std::to_string(i) + ".jpg"), "last");
    }
    // With the whole archive back, the next capture must replace the kept files. The fourth
    // picture shows that the replacement came from this archive.
    emu.set_download_content(33, qvs::emulator::camera_emulator::default_picture_archive());
    ASSERT_TRUE(driver(page).click(1144));
    ASSERT_TRUE(ui.pump_until([&] { return running_workers() == 0 && page.is_item_enabled(1144); }, 30000));
    EXPECT_EQ(boxes().back(), "Capture succeeded. The picture is saved in the folder named “qvsfile”.");
    EXPECT_EQ(read_file(folder + "qvsfile/camera_3.jpg"), members.at("qvs_chan_3.jpg"));
}

TEST_F(login_road, refusals_of_the_device_leave_the_window_as_it_was) {
    CQVSPDlg dlg;
    open(dlg);
    // A refused login must leave the settings file byte for byte as it was.
    const std::string settings_before = read_file(ConfigIniPath());

    // A wrong password: text 56 with the device's error, nothing read or written.
    EXPECT_FALSE(log_in(dlg, "wrong"));
    EXPECT_EQ(boxes().back(), "Failed to login device. Error code: 1 .\nError Message:User name or password error..");
    EXPECT_EQ(read_file(ConfigIniPath()), settings_before);
    EXPECT_FALSE(fs::exists(folder + "result"));
    EXPECT_EQ(dlg.item_text(res::idc_serial), "");
    // A login ID of -1 means no session was opened.
    EXPECT_EQ(g_DeviceSession.lLoginID, -1);

    // A new device whose activation is refused.
    emu.set_credentials("admin", "");
    qvs::emulator::fault refused;
    // The error number of the fault shows up in the box together with the device's message for it.
    refused.error_number = 12;
    emu.inject_fault("activate", refused);
    EXPECT_FALSE(log_in(dlg, "first-password"));
    EXPECT_EQ(boxes().back(), "Activation failed! Error code: 12.\nError Message:The device refused the request..");
    // The fault is cleared so that the activation further down can succeed.
    emu.clear_faults();

    // A password the activation record cannot hold is refused before anything is sent.
    emu.clear_calls();
    EXPECT_FALSE(log_in(dlg, std::string(124, 'p')));
    EXPECT_NE(boxes().back().find("too long"), std::string::npos) << boxes().back();
    EXPECT_EQ(emu.count_calls("activate"), 0u);
    // The device still has no password: the long password was refused before any request was sent.
    EXPECT_EQ(emu.password(), "");

    // The first password activates the device and logs in with it.
    ASSERT_TRUE(log_in(dlg, "first-password"));
    EXPECT_EQ(emu.password(), "first-password");

    // A refused change of the video output mode: one box naming the refusal, and the shown mode
    // goes back.
    emu.refuse_dorvex("PUT /DORVEX/System/streamingCoding", 12);
    ASSERT_TRUE(driver(dlg).select(res::idc_video_mode, 0));
    // The boxes are counted before Save, so the next check proves that exactly one box was added.
    const std::size_t shown = boxes().size();
    ASSERT_TRUE(driver(dlg).click(res::idc_save));
    EXPECT_EQ(boxes().size(), shown + 1);
    EXPECT_EQ(boxes().back(),
              "Setting video output mode failed.\nThe camera refused the request: The device refused the request. "
              "(error code 12)");
    // The choice goes back to index 2, the emulator's mode 3, and the device's document still
    // holds mode 3.
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_video_mode), 2);
    EXPECT_NE(emu.document("/DORVEX/System/streamingCoding/channels/1/mode").find("\"mode\":3"), std::string::npos);
    EXPECT_EQ(emu.count_calls("reboot"), 0u);
}

// Runs the program's own start and end instead of the fixture's dialog, and closes the window
// while all four previews play.
TEST_F(login_road, closing_the_window_with_previews_running_ends_cleanly) {
    std::atomic<bool> pictures{false};
    // The scripts act, in the order given, on the windows InitInstance shows. The first logs in;
    // the second waits for frames in the fourth preview and then closes the main window.
    ui.script([&](dialog& d) {
        driver(d).type(res::idc_password, "admin12345");
        driver(d).key(key::enter);
    });
    ui.script([&](dialog& d) {
        auto& main = static_cast<CQVSPDlg&>(d);
        pictures = ui.pump_until([&] { return qvs::plyvora::frames_shown(main.m_wndPreview[3]) >= 2; });
        driver(d).close();
    });
    // The test expects InitInstance to return false once the window has closed, and ExitInstance
    // to return 0.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_EQ(theApp.ExitInstance(), 0);
    EXPECT_TRUE(pictures);
    // After exit, the global main dialog pointer is cleared and no session is left on the
    // emulator.
    EXPECT_EQ(g_pMainDlg, nullptr);
    EXPECT_EQ(emu.session_count(), 0) << "the window logged out before it went";
    // Initialised again so that TearDown's ORV_Cleanup follows an init after the program's
    // ExitInstance has run.
    ORV_Init();
}

TEST(device_texts, version_text_and_serial_folder_key) {
    // The build number is read one byte at a time: 0x00130301 gives 0x13, 0x03, 0x01, that is 19,
    // 03, 01, and so "190301"; 0x00140C1F gives 20, 12, 31.
    EXPECT_EQ(FormatDeviceVersion(0x05050000u, 0x00130301u), "V5.5.0build 190301");
    EXPECT_EQ(FormatDeviceVersion(0x00030002u, 0x00140C1Fu), "V3.2build 201231");
    // The cases fix the key: it has at most nine characters, "1234567890" keeps its last nine, and
    // a serial with no digit gives an empty key.
    const std::pair<const char*, const char*> keys[] = {
        {"ABC123456789XY", "123456789"},
        {"ABC1234567890A1", "234567890"},
        {"12345", "12345"},
        {"A", ""},
        {"", ""},
        {"9", "9"},
        {"12345678\xC3\xA9", "12345678"},  // a UTF-8 letter counts as above "9" as other letters do
    };
    for (const auto& k : keys) EXPECT_EQ(SerialFolderKey(k.first), k.second) << k.first;
}

TEST(device_texts, stitch_distance_truncates_and_saturates) {
    // Values are cut toward zero, out-of-range values saturate at the int limits, and NaN gives 0.
    EXPECT_EQ(StitchDistanceMetres(2.7f), 2);
    EXPECT_EQ(StitchDistanceMetres(0.8f), 0);
    EXPECT_EQ(StitchDistanceMetres(-2.7f), -2);
    EXPECT_EQ(StitchDistanceMetres(1e20f), INT_MAX);
    EXPECT_EQ(StitchDistanceMetres(-1e20f), INT_MIN);
    EXPECT_EQ(StitchDistanceMetres(std::nanf("")), 0);
}

TEST(point_config, lines_fill_the_guide_table_and_missing_groups_keep_defaults) {
    // The parser accepts spaces around numbers and separators, accepts both CRLF and LF, and
    // treats a line that is not a number as 0.
    const std::string text = "[first]\r\n"
                             "01=100,200;300,200;300,400;100,400\r\n"
                             "02 = 1 , 2 ; 3 , 4\n"
                             "03=-5,+6,x7,99999999999,-99999999999\n"
                             "\n"  // an empty line counts as a point line here: all zeros
                             "05=\n";
    // The stream is opened read-only, so the buffer behind the const_cast is never written.
    std::FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    // The defaults are filled first, so the groups the file leaves out keep them.
    FillGuidePointDefaults();
    ParsePointConfig(f);
    std::fclose(f);
    // Each guide line holds 16 numbers, eight points. A line that gives four points leaves the
    // rest at zero.
    const int want0[16] = {100, 200, 300, 200, 300, 400, 100, 400, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < 16; ++j) EXPECT_EQ(g_nGuidePoints[0][j], want0[j]) << j;
    EXPECT_EQ(g_nGuidePoints[1][0], 1);
    EXPECT_EQ(g_nGuidePoints[1][3], 4);
    EXPECT_EQ(g_nGuidePoints[2][0], -5);
    EXPECT_EQ(g_nGuidePoints[2][1], 6);
    EXPECT_EQ(g_nGuidePoints[2][2], 0);
    // 99999999999 is beyond int, so it saturates to INT_MAX, and its negative to INT_MIN.
    EXPECT_EQ(g_nGuidePoints[2][3], INT_MAX);
    EXPECT_EQ(g_nGuidePoints[2][4], INT_MIN);
    for (int l = 3; l < 10; ++l) EXPECT_EQ(g_nGuidePoints[l][0], 0) << "line " << l << " is missing or empty";
    EXPECT_EQ(g_nGuidePoints[10][0], 11 * 1 * 2) << "group 1 is not in the file: defaults stay";
    EXPECT_EQ(g_nGuidePoints[69][15], 70 * 16 * 2);
}

TEST_F(login_road, mode_5_shows_one_window_on_channel_2_and_saves_mode_6) {
    // Mode 5 is put on every channel before the login, so it is what the dialog reads.
    for (int ch = 1; ch <= 4; ++ch)
        emu.set_document("/DORVEX/System/streamingCoding/channels/" + std::to_string(ch) + "/mode",
                         R"({"mode":5,"codingTrackNum":1})");
    // The emulator accepts "debug" as a work mode and refuses "fast".
    ASSERT_TRUE(emu.set_work_mode("debug"));
    EXPECT_FALSE(emu.set_work_mode("fast"));
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    ASSERT_EQ(dlg.combo_count(res::idc_video_mode), 2);
    EXPECT_EQ(dlg.combo_item_text(res::idc_video_mode, 0), "800W_Panorama");
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_video_mode), 0);
    // In this mode the program switches to channel 2 and to layout 0, a single preview window that
    // fills the whole preview area.
    EXPECT_EQ(dlg.m_nCurChannel, 2);
    EXPECT_EQ(g_nDorvexChannel, 2);
    EXPECT_EQ(dlg.m_nLayout, 0);
    EXPECT_EQ(dlg.combo_cur_sel(res::idc_work_mode), 1) << "the camera started in debug mode";
    EXPECT_EQ(dlg.item_rect(res::idc_preview_1), dlg.item_rect(res::idc_preview_area));
    EXPECT_FALSE(dlg.is_item_visible(res::idc_preview_2));
    // One preview, of channel 2, filling the whole area.
    ASSERT_TRUE(ui.pump_until([&] { return qvs::plyvora::frames_shown(dlg.m_wndPreview[0]) >= 2; }));
    // Only the first window plays; the second window's play handle stays -1.
    EXPECT_EQ(dlg.m_lPlayHandle[1], -1);
    const control_state s = dlg.state(res::idc_preview_1);
    ASSERT_TRUE(s.picture.has_value());
    EXPECT_EQ(s.picture->width, dlg.item_rect(res::idc_preview_area).width());
    const auto want = qvs::emulator::preview_channel_colour(2);
    // Only the green component is checked against channel 2's colour.
    EXPECT_NEAR(colour_at(s, 2, 2)[1], want.g, 30);

    // The second item is mode 6; No to the reboot keeps the login with the new mode on the device.
    ASSERT_TRUE(driver(dlg).select(res::idc_video_mode, 1));
    // The answer No is queued before Save asks for the reboot, so the program stays logged in.
    ui.answer_message_box(id_no);
    ASSERT_TRUE(driver(dlg).click(res::idc_save));
    std::string mode;
    ASSERT_TRUE(
        GetJsonValue(emu.document("/DORVEX/System/streamingCoding/channels/2/mode"), {"mode"}, JSON_KIND_INT, mode));
    EXPECT_EQ(mode, "6");
    EXPECT_EQ(dlg.m_nVideoOutputMode, 6);
    EXPECT_EQ(dlg.m_bLoggedIn, 1);
    EXPECT_EQ(emu.count_calls("reboot"), 0u);
}

TEST_F(login_road, a_distance_outside_the_limits_is_refused_and_nothing_sent) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    emu.clear_calls();
    ASSERT_TRUE(driver(dlg).type(res::idc_distance, "101"));
    ASSERT_TRUE(driver(dlg).click(res::idc_save));
    // 101 is outside 1 to 100, so the field goes back to the last saved distance.
    EXPECT_EQ(boxes().back(), "Best stitching distance from input data is abnormal! Correct range1-100.");
    EXPECT_FLOAT_EQ(dlg.m_fPjDis, 30.0f);
    EXPECT_EQ(dlg.item_text(res::idc_distance), "30");
    // The call record was emptied after the login, so no call since then may carry a PUT.
    for (const auto& c : emu.calls()) EXPECT_EQ(c.detail.find("PUT"), std::string::npos) << c.detail;
}

TEST_F(login_road, capture_waits_its_turn_for_the_working_folder) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    fs::create_directories(folder + "qvsfile");
    write_file(folder + "qvsfile/camera_0.jpg", "kept");
    // The folder is claimed for another run. It is released only after the capture has finished,
    // so the claim lasts while the capture tries to run.
    ASSERT_TRUE(ClaimQvsfileFolder("fine tuning"));
    emu.clear_calls();
    ASSERT_TRUE(driver(dlg.m_pageUser).click(1144));
    ASSERT_TRUE(ui.pump_until([&] { return running_workers() == 0 && dlg.m_pageUser.is_item_enabled(1144); }));
    ReleaseQvsfileFolder();
    EXPECT_NE(boxes().back().find("in use by the fine tuning"), std::string::npos) << boxes().back();
    // The capture stops before any download starts, and the other run's file stays as it was.
    EXPECT_EQ(emu.count_calls("download_start"), 0u);
    EXPECT_EQ(read_file(folder + "qvsfile/camera_0.jpg"), "kept") << "the other run's files stay";
}

// Live View stops and starts the layout's windows; on channel 2 the four windows show channels 2 to
// 5, and the emulated camera has no channel 5: that window alone fails with its box.
TEST_F(login_road, live_view_follows_the_channel_and_reports_a_window_that_cannot_play) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    // The login started the previews, so the first click on Live View stops them all.
    ASSERT_TRUE(driver(dlg).click(res::idc_live_view));
    EXPECT_EQ(dlg.m_bPreviewing, 0);
    EXPECT_EQ(dlg.item_text(res::idc_live_view), "Live View");
    for (int h : dlg.m_lPlayHandle) EXPECT_EQ(h, -1);

    // The preview-channel choice (a control nothing shows) puts channel 2 into window 1 alone.
    dlg.user_set_selection(res::idc_preview_channel, 1);
    // The selection is set and its change is dispatched by hand, because the driver clicks only
    // controls that are shown.
    dlg.dispatch_command(res::idc_preview_channel, notify::sel_change);
    EXPECT_EQ(dlg.m_nCurChannel, 2);
    EXPECT_EQ(g_nDorvexChannel, 2);
    EXPECT_NE(dlg.m_lPlayHandle[0], -1);
    EXPECT_EQ(dlg.m_lPlayHandle[1], -1);

    ASSERT_TRUE(driver(dlg).click(res::idc_live_view));  // stops window 1
    // The transcript is emptied, so boxes() below counts only the boxes of this start.
    ui.clear_transcript();
    ASSERT_TRUE(driver(dlg).click(res::idc_live_view));  // the four-window layout from channel 2
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Playing failed. Error code: 4.\nError Message:Channel number error..");
    // The fourth window would play channel 5. It alone fails, and the previews count as running.
    EXPECT_EQ(dlg.m_lPlayHandle[3], -1);
    EXPECT_EQ(dlg.m_bPreviewing, 1);
    EXPECT_EQ(dlg.item_text(res::idc_live_view), "Stop live view");
    const int windows[3] = {res::idc_preview_1, res::idc_preview_2, res::idc_preview_3};
    // The first three windows must show frames and a picture, each in the colour of channels 2, 3
    // and 4 in turn.
    ASSERT_TRUE(ui.pump_until([&] {
        for (int i = 0; i < 3; ++i)
            if (qvs::plyvora::frames_shown(dlg.m_wndPreview[i]) < 2 || !dlg.has_bitmap(windows[i])) return false;
        return true;
    }));
    for (int i = 0; i < 3; ++i) {
        const auto want = qvs::emulator::preview_channel_colour(2 + i);
        const auto got = colour_at(dlg.state(windows[i]), 2, 2);
        EXPECT_NEAR(got[0], want.r, 30) << i;
        EXPECT_NEAR(got[2], want.b, 30) << i;
    }
    EXPECT_FALSE(dlg.has_bitmap(res::idc_preview_4));
}

TEST_F(login_road, calibration_mode_changes_only_when_the_camera_confirms) {
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_TRUE(log_in(dlg));
    CWorkUser& page = dlg.m_pageUser;
    ASSERT_EQ(page.combo_cur_sel(1131), 1);

    // The switch to factory calibration needs no project, so it succeeds at once.
    ASSERT_TRUE(driver(page).select(1131, 0));
    EXPECT_EQ(boxes().back(), "Mode \"Factory Calibration\" setting succeeded.");
    EXPECT_NE(emu.document("/DORVEX/Panorama/channels/1/calibration/mode").find("factory"), std::string::npos);

    // No user project on the camera: the box with the transfer's message, back to factory, nothing set.
    emu.set_transfer_script(32, {{3, 0}});
    // The call record is emptied, so the PUT check covers only this failed switch.
    emu.clear_calls();
    ASSERT_TRUE(driver(page).select(1131, 1));
    EXPECT_EQ(boxes().back().rfind("Downloading PTO file failed. Download failed.\n Execute ptgui", 0), 0u)
        << boxes().back();
    EXPECT_EQ(page.combo_cur_sel(1131), 0);
    for (const auto& c : emu.calls()) EXPECT_EQ(c.detail.find("PUT"), std::string::npos) << c.detail;
    // The probe download leaves no temporary project behind, whether it fails or succeeds.
    EXPECT_FALSE(fs::exists(folder + "tmp20181025.pto"));

    // With a project: the probe download comes and goes, the mode is set and confirmed.
    emu.set_transfer_script(32, {});
    ASSERT_TRUE(driver(page).select(1131, 1));
    EXPECT_EQ(boxes().back(), "Mode \"User Calibration\" setting succeeded.");
    EXPECT_FALSE(fs::exists(folder + "tmp20181025.pto"));

    // A refused change: one box, the fixed failure text with the refusal under it, and the previous
    // selection.
    emu.refuse_dorvex("PUT /DORVEX/Panorama/channels/1/calibration/mode", 12);
    // The boxes are counted first, to prove that the refusal adds exactly one box.
    const std::size_t shown = boxes().size();
    ASSERT_TRUE(driver(page).select(1131, 0));
    EXPECT_EQ(boxes().size(), shown + 1);
    EXPECT_EQ(boxes().back(),
              "Setting \"Factory Calibration\" mode failed!\nThe camera refused the request: The device refused the "
              "request. (error code 12)");
    EXPECT_EQ(page.combo_cur_sel(1131), 1);
}
