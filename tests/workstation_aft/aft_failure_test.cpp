// Each way the fine tuning stops before it has corrections, driven through the emulated camera:
// the text shown, what was fetched, and that nothing reached the camera or the table files.
#include "aft_fixture.h"
#include "cable_relay.h"
#include "file_transfer.h"
#include "qvsfile_owner.h"
#include "scene_rig.h"
#include "stitch_numbers.h"
#include "tar_writer.h"
#include "tuning_verdict.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

using namespace qvs::ui;

namespace {

const char* const kRigCalibration =
    R"({"PanoramaCalibration":{"Rotation":{"FOVX":36000,"FOVY":16000,"yaw":0,"pitch":0,"roll":0,)"
    R"("accurary":"hight","centerX":4080,"centerY":1808}}})";

class fine_tuning_failure : public debug_page_fixture {
protected:
    void SetUp() override {
        debug_page_fixture::SetUp();
        emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"mode":"debug"}})");
    }

    // The synthetic rig's calibration text, as the camera keeps it (CR LF).
    static std::string rig_text() {
        const std::string lf = qvs_scene::calibration_text(qvs_scene::make_rig(qvs_scene::panorama_setup{}));
        std::string crlf;
        for (char c : lf) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }

    void expect_nothing_sent() {
        for (const auto& r : requests("PUT")) EXPECT_EQ(r.find("/corrections"), std::string::npos) << r;
        EXPECT_FALSE(any_table_file());
    }
};

}  // namespace

// The camera's stitching values are taken only as whole numbers inside their ranges.
TEST(stitch_numbers, bad_values_are_refused_and_logged) {
    struct number_case {
        const char* what;
        StitchParameters params;
        bool ok;
        StitchNumbers numbers;
    } cases[] = {
        {"the rig's", {"36000", "16000", "0", "0", "0", "hight", "4080", "1808"}, true, {36000, 16000, 4080, 1808}},
        {"the bounds", {"1", "18000", "", "", "", "", " 0 ", "3616"}, true, {1, 18000, 0, 3616}},
        {"not a number", {"36000", "16000", "0", "0", "0", "hight", "abc", "1808"}, false, {}},
        {"a number followed by text", {"9000x", "16000", "0", "0", "0", "hight", "4080", "1808"}, false, {}},
        {"beyond an int", {"36000", "99999999999", "0", "0", "0", "hight", "4080", "1808"}, false, {}},
        {"a full turn and more", {"36001", "16000", "0", "0", "0", "hight", "4080", "1808"}, false, {}},
        {"no field of view", {"0", "16000", "0", "0", "0", "hight", "4080", "1808"}, false, {}},
        {"centre left of the panorama", {"36000", "16000", "0", "0", "0", "hight", "-1", "1808"}, false, {}},
        {"centre below the panorama", {"36000", "16000", "0", "0", "0", "hight", "4080", "3617"}, false, {}},
        {"seven values", {"36000", "16000", "0", "0", "0", "hight", "4080"}, false, {}},
    };
    for (const number_case& c : cases) {
        StitchNumbers numbers;
        EXPECT_EQ(ReadStitchNumbers(c.params, numbers), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(numbers.fov_x, c.numbers.fov_x) << c.what;
            EXPECT_EQ(numbers.fov_y, c.numbers.fov_y) << c.what;
            EXPECT_EQ(numbers.centre_x, c.numbers.centre_x) << c.what;
            EXPECT_EQ(numbers.centre_y, c.numbers.centre_y) << c.what;
        }
    }
}

TEST_F(fine_tuning_failure, standard_work_mode_offers_the_debug_mode_and_starts_nothing) {
    for (int answer : {id_no, id_yes}) {
        SCOPED_TRACE(answer);
        emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"mode":"standard"}})");
        login_through_window();
        ui_.answer_message_box(answer);
        ui_.answer_message_box(id_yes);  // the main window's reboot question
        ASSERT_TRUE(user().click(res::idc_aft));
        EXPECT_EQ(running_workers(), 0);
        const auto shown = ui_.transcript();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0].text,
                  "To conduct AFT operation, you should change the work mode to Debug. Change the work mode now?");
        EXPECT_EQ(shown[0].caption, "Inquiry");
        EXPECT_EQ(shown[0].type, unsigned(mb_yes_no | mb_icon_information));
        EXPECT_EQ(downloads_of(33), 0u);
        expect_nothing_sent();
        if (answer == id_no) {
            EXPECT_EQ(shown.size(), 1u);
            EXPECT_TRUE(page().is_item_enabled(res::idc_aft));
            EXPECT_EQ(doc_string(doc_path("/mode"), {"PanoramaMode", "mode"}), "standard");
            EXPECT_EQ(emu_.count_calls("reboot"), 0u);
        } else {
            // Yes: the main window switches the camera to debug, reboots it and logs out.
            EXPECT_EQ(doc_string(doc_path("/mode"), {"PanoramaMode", "mode"}), "debug");
            EXPECT_EQ(emu_.count_calls("reboot"), 1u);
            EXPECT_EQ(dlg_->m_bLoggedIn, 0);
            EXPECT_EQ(g_DeviceSession.lLoginID, -1);
        }
    }
}

TEST_F(fine_tuning_failure, stops_with_its_text_at_each_step) {
    struct failure_case {
        const char* name;
        std::function<void(qvs::emulator::camera_emulator&)> arrange;
        int distance;
        std::string text;          // status and box
        std::size_t calibrations;  // downloads of the factory calibration
    };
    const std::vector<failure_case> cases = {
        {"archive refused",
         [](qvs::emulator::camera_emulator& camera) {
             camera.inject_fault("download_start", {qvs::emulator::fault::error, 23, 1});
         },
         5, "Getting the tar file of calibration picture failed.", 0},
        {"seven stitching values",
         [](qvs::emulator::camera_emulator& camera) {
             camera.set_document(doc_path("/calibration"),
                                 R"({"PanoramaCalibration":{"Rotation":{"FOVX":36000,"FOVY":16000,"yaw":0,"pitch":0,)"
                                 R"("roll":0,"accurary":"hight","centerX":4080}}})");
         },
         5, "The number of parameters to adjust is abnormal.", 0},
        {"a stitching value outside its range",
         [](qvs::emulator::camera_emulator& camera) {
             camera.set_document(doc_path("/calibration"),
                                 R"({"PanoramaCalibration":{"Rotation":{"FOVX":36001,"FOVY":16000,"yaw":0,"pitch":0,)"
                                 R"("roll":0,"accurary":"hight","centerX":4080,"centerY":-1}}})");
         },
         5, "The number of parameters to adjust is abnormal.", 0},
        {"factory calibration refused",
         [](qvs::emulator::camera_emulator& camera) {
             camera.set_transfer_script(31, {{3, 0}});
             camera.set_download_content(31, rig_text());
         },
         5, "Getting the file of factory calibration failed.", 1},
        {"calibration text without model lines",
         [](qvs::emulator::camera_emulator& camera) {
             // The camera lines alone: the text ends after the last sensor's "Hfov:" line.
             const std::string text = rig_text();
             const auto end = text.find("\r\n", text.find("Hfov:", text.rfind("Width:"))) + 2;
             camera.set_download_content(31, text.substr(0, end));
         },
         5, "Auto Fine Tuning (AFT) failed. Returning result failed when executing AFT algorithm. Error code: 5\n", 1},
        {"stitching distance below 1 m",
         [](qvs::emulator::camera_emulator& camera) { camera.set_download_content(31, rig_text()); }, 0,
         "Auto Fine Tuning (AFT) failed. Returning result failed when executing AFT algorithm. Error code: 5\n", 1},
        // An archive of its end blocks only (10240 zero bytes) holds no picture: no capture to tune.
        {"archive without pictures",
         [](qvs::emulator::camera_emulator& camera) { camera.set_download_content(33, std::string(10240, '\0')); }, 5,
         "Extracting file failed. Renaming picture failed.\nThe picture archive holds 0 of the 4 sensor pictures: the "
         "pictures of the last capture stay.",
         0},
        // Last: the blank archive stays the camera's for the cases after it.
        {"pictures of blank walls: the joint tuning measures no seam and says why",
         [](qvs::emulator::camera_emulator& camera) {
             camera.set_download_content(31, rig_text());
             std::vector<uchar> grey;
             cv::imencode(".jpg", cv::Mat(2160, 3840, CV_8UC3, cv::Scalar(128, 128, 128)), grey);
             std::vector<qvs::emulator::tar_member> members(4);
             for (int i = 0; i < 4; ++i) {
                 members[size_t(i)].name = "qvs_chan_" + std::to_string(i) + ".jpg";
                 members[size_t(i)].content.assign(grey.begin(), grey.end());
             }
             camera.set_download_content(33, qvs::emulator::build_tar(members));
         },
         5,
         "Auto Fine Tuning failed: no seam kept enough matches to be measured (error code -3). No corrections were "
         "sent; the camera keeps its previous corrections.",
         1},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu_.clear_faults();
        emu_.set_transfer_script(31, {});
        emu_.set_document(doc_path("/calibration"), kRigCalibration);
        c.arrange(emu_);
        ASSERT_NO_FATAL_FAILURE(open_and_login(c.distance));
        ASSERT_NO_FATAL_FAILURE(run_tuning());
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(boxes(), std::vector<std::string>{c.text});
        EXPECT_EQ(downloads_of(31), c.calibrations);
        expect_nothing_sent();
        const auto lines = debug_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Welcome to QVS AutoFineTuning V1.1.3 \n"), lines.end());
        // The page is ready for the next attempt.
        EXPECT_TRUE(page().is_item_enabled(res::idc_aft));
        qvs::os::clear_folder_files("qvsfile");
    }
}

// A calibration text that would not fit the buffer with its closing zero is refused whole
// instead of cut: a cut number still parses, into wrong tables and corrections.
TEST_F(fine_tuning_failure, a_calibration_text_too_long_for_the_buffer_is_refused) {
    const std::string text = rig_text();
    std::string fits = text, too_long = text;
    // Line ends are counted as the text-mode read gives them: one character each.
    std::size_t lf_length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) lf_length += !(text[i] == '\r' && text[i + 1] == '\n');
    fits.append(10239 - lf_length - 1, ' ').append("\r\n");
    too_long = fits;
    too_long.insert(too_long.size() - 2, " ");
    for (const std::string* served : {&too_long, &fits}) {
        SCOPED_TRACE(served == &fits ? "10239 characters" : "10240 characters");
        emu_.set_download_content(31, *served);
        open_and_login(0);  // a distance the library refuses at once, past the read
        qvs::os::delete_file("log/run.txt");
        ASSERT_NO_FATAL_FAILURE(run_tuning());
        const bool read = served == &fits;
        EXPECT_EQ(logged("call ZN_QVS_AutoFineTuningJoint begin"), read);
        if (!read) {
            EXPECT_EQ(boxes(), std::vector<std::string>{"read .cal file error!\n"});
        }
        expect_nothing_sent();
    }
}

// The user page's capture and the tuning both rewrite "qvsfile": a tuning started while a capture
// holds the folder waits for another press and touches nothing.
TEST_F(fine_tuning_failure, waits_its_turn_for_the_working_folder) {
    ASSERT_NO_FATAL_FAILURE(open_and_login(5));
    ASSERT_TRUE(ClaimQvsfileFolder("user capture"));
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    ReleaseQvsfileFolder();
    const std::string busy =
        "The folder qvsfile is in use by the user capture; start the fine tuning again when it has finished.";
    EXPECT_EQ(boxes(), std::vector<std::string>{busy});
    EXPECT_EQ(status(), busy);
    EXPECT_EQ(downloads_of(33), 0u);
    expect_nothing_sent();
    EXPECT_EQ(QvsfileFolderOwner(), "");
}

// The camera gone between the pictures and the stitching values: one box that says so, not the
// request's raw failure followed by a miscount of the values.
TEST_F(fine_tuning_failure, a_camera_lost_after_the_pictures_is_named_once) {
    emu_.set_document(doc_path("/calibration"), kRigCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login(5));
    // Only the stitching values' request: the modes before it still answer.
    emu_.refuse_dorvex("/calibration?format", 10);
    ui_.clear_transcript();
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    const std::string text = "Reading the stitching values from the camera failed.\n"
                             "The camera did not answer: Receiving from the device timed out. (error code 10)";
    EXPECT_EQ(boxes(), std::vector<std::string>{text});
    EXPECT_EQ(status(), text);
    expect_nothing_sent();
}

// What the library printed and returned decides whether a run's corrections may reach the camera:
// a run that measured no seam, or left a sensor without a measured seam, is refused with the
// lines that say why; a seam left out of a wrapping panorama whose sensors are all solved is not.
TEST(tuning_verdict, a_run_that_measured_nothing_is_refused_with_its_reason_lines) {
    const std::string seam_ok = "Joint fine tuning seam 0 (camera 0 - camera 1): matches kept 80, residual RMS 0.0100 "
                                "degree, passes 2";
    auto seam_out = [](int s) {
        return "Joint fine tuning seam " + std::to_string(s) + " (camera " + std::to_string(s) + " - camera " +
               std::to_string((s + 1) % 4) + "): too few matches (3), left out";
    };
    auto unsolved = [](int c) {
        return "Joint fine tuning camera " + std::to_string(c) + ": no seam left, correction kept at zero";
    };
    auto overlap = [](int j) { return "Too few feature point matches in overlap Num:" + std::to_string(j); };
    const std::string no_seam = "no seam kept enough matches to be measured";
    const std::string sensor = "a sensor has no measured seam joining it to the sensor at position 0";
    struct verdict_case {
        const char* what;
        bool joint;
        int result;
        std::vector<std::string> lines;
        std::string reason;  // empty: sent
        std::string first_line;
    } cases[] = {
        {"joint, every seam left out",
         true,
         0,
         {seam_out(0), seam_out(1), seam_out(2), seam_out(3), unsolved(1), unsolved(2), unsolved(3)},
         no_seam,
         seam_out(0)},
        {"joint, one sensor unsolved",
         true,
         0,
         {seam_ok, seam_out(1), seam_out(2), seam_ok, unsolved(2)},
         sensor,
         unsolved(2)},
        {"joint, one seam of the ring left out", true, 0, {seam_ok, seam_ok, seam_out(2), seam_ok}, "", ""},
        {"joint, all measured", true, 0, {seam_ok, seam_ok, seam_ok, seam_ok}, "", ""},
        {"joint, named: no seam", true, -3, {"something"}, no_seam, "something"},
        {"joint, named: too near",
         true,
         -5,
         {},
         "the scene is too near: its parallax cannot be told from a turn of a "
         "sensor",
         ""},
        {"joint, named: repeating", true, -6, {}, "the scene repeats finer than the matching can tell apart", ""},
        {"joint, the library's own failure", true, 5, {}, "", ""},
        {"offsets, every overlap unmatched", false, 0, {overlap(0), overlap(1), overlap(2)}, no_seam, overlap(0)},
        {"offsets, one overlap unmatched", false, 0, {overlap(1)}, sensor, overlap(1)},
        {"offsets, all matched", false, 0, {"Fine Tuning done"}, "", ""},
    };
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.what);
        const TuningVerdict v = JudgeTuningResult(c.joint, c.result, 4, c.lines);
        EXPECT_EQ(v.refused, !c.reason.empty());
        EXPECT_EQ(v.reason, c.reason);
        if (v.refused) {
            // The Chinese window's box is Chinese throughout: no English word in it.
            const int language = g_nLanguage;
            g_nLanguage = 0;
            const std::string chinese = TuningRefusedText(c.result, v);
            g_nLanguage = language;
            EXPECT_EQ(std::count_if(chinese.begin(), chinese.end(),
                                    [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }),
                      0)
                << chinese;
        }
        if (!c.first_line.empty()) {
            ASSERT_FALSE(v.lines.empty());
            EXPECT_EQ(v.lines.front(), c.first_line);
            // The box says why in one line; the library's lines stay in the run log.
            EXPECT_EQ(TuningRefusedText(c.result, v).find('\n'), std::string::npos);
        }
    }
}

// Four plain pictures (a capped lens): the tuning runs, measures nothing and says so in a box;
// nothing reaches the camera, which keeps its corrections and gets its calibration mode back.
TEST_F(fine_tuning_failure, four_plain_pictures_fail_send_nothing_and_restore_the_mode) {
    std::vector<qvs::emulator::tar_member> members;
    for (int i = 0; i < 4; ++i) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", cv::Mat(2160, 3840, CV_8UC3, cv::Scalar(30, 30, 30)), jpeg);
        members.push_back({qvs::emulator::tar_member::regular, "qvs_chan_" + std::to_string(i) + ".jpg",
                           std::string(jpeg.begin(), jpeg.end()), ""});
    }
    for (const char* method : {"joint", "offsets"}) {
        SCOPED_TRACE(method);
        std::ofstream(cwd_.path() + "/aft.ini", std::ios::binary) << "20\r\n0.2\r\n" << method << "\r\n";
        emu_.set_document(doc_path("/calibration"), kRigCalibration);
        emu_.set_document(doc_path("/calibration/mode"), R"({"PanoramaCalibrationMode":{"mode":"client"}})");
        const std::string before = emu_.document(doc_path("/corrections"));
        emu_.set_download_content(33, qvs::emulator::build_tar(members));
        emu_.set_download_content(31, rig_text());
        ASSERT_NO_FATAL_FAILURE(open_and_login(5));
        ASSERT_NO_FATAL_FAILURE(run_tuning());
        ASSERT_EQ(boxes().size(), 1u) << ::testing::PrintToString(boxes());
        // The joint export names the failure itself (-3); the offsets one returns 0 with every overlap unmatched.
        const std::string failed = std::string("Auto Fine Tuning failed: no seam kept enough matches to be measured") +
                                   (std::string(method) == "joint" ? " (error code -3)" : "") +
                                   ". No corrections were sent; the camera keeps its previous corrections.";
        // One line in the box; the lines that say which seams were left out are in the run log.
        EXPECT_EQ(boxes()[0], failed);
        bool logged = false;
        for (const std::string& line : log_lines()) logged = logged || line.find("left out") != std::string::npos;
        EXPECT_TRUE(logged) << "the lines that say why are not in the run log";
        EXPECT_EQ(status(), boxes()[0]);
        expect_nothing_sent();
        EXPECT_EQ(emu_.document(doc_path("/corrections")), before);
        // Switched to factory for the run, and back.
        std::size_t mode_puts = 0;
        for (const auto& r : requests("PUT")) mode_puts += r.find("/calibration/mode") != std::string::npos;
        EXPECT_EQ(mode_puts, 2u);
        EXPECT_EQ(doc_string(doc_path("/calibration/mode"), {"PanoramaCalibrationMode", "mode"}), "client");
        EXPECT_EQ(dlg_->m_pageUser.combo_cur_sel(1131), 1) << "the user page shows the mode the camera is in";
        qvs::os::clear_folder_files("qvsfile");
    }
}

// A tuning that fails at any step after it switched the camera to factory calibration puts the
// camera back in the client mode it found.
TEST_F(fine_tuning_failure, a_failed_step_restores_the_calibration_mode) {
    emu_.set_document(doc_path("/calibration"), kRigCalibration);
    emu_.set_document(doc_path("/calibration/mode"), R"({"PanoramaCalibrationMode":{"mode":"client"}})");
    emu_.inject_fault("download_start", {qvs::emulator::fault::error, 23, 1});
    ASSERT_NO_FATAL_FAILURE(open_and_login(5));
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    EXPECT_EQ(boxes(), std::vector<std::string>{"Getting the tar file of calibration picture failed."});
    EXPECT_EQ(doc_string(doc_path("/calibration/mode"), {"PanoramaCalibrationMode", "mode"}), "client");
    EXPECT_TRUE(logged("Auto Fine Tuning sent no corrections: the calibration mode is client again, as the tuning "
                       "found it."));
}

// The camera's cable pulled while the tuning fetches its pictures (after it switched the camera to
// factory mode): one box naming the step and that the camera did not answer, with the mode it could
// not put back, and never a request's raw failure or a second box; nothing sent.
TEST_F(fine_tuning_failure, a_camera_lost_during_the_pictures_is_named_in_one_box) {
    emu_.set_document(doc_path("/calibration"), kRigCalibration);
    // The picture archive never ends: the cable is pulled while it is being fetched.
    emu_.set_transfer_script(33, {{ORV_TRANSFER_PROGRESS, 50}});
    cable_relay relay(emu_.port());
    ASSERT_NO_FATAL_FAILURE(open_and_login(5, relay.port()));
    struct timeout_back {
        ~timeout_back() { SetSdkReceiveTimeout(10000); }
    } back;
    ASSERT_TRUE(user().click(res::idc_aft));
    ASSERT_TRUE(ui_.pump_until(
        [this] { return emu_.count_calls("download_state") > 0 || qvs::ui::running_workers() == 0; }, 60000));
    ASSERT_GT(emu_.count_calls("download_state"), 0u) << "the tuning ended before its pictures";
    // From now on each request waits a second for an answer, not the window's ten.
    ASSERT_TRUE(SetSdkReceiveTimeout(1000));
    relay.pull();
    ASSERT_TRUE(ui_.pump_until([] { return qvs::ui::running_workers() == 0; }, 60000));
    while (ui_.pump()) {
    }
    const std::string text = "Getting the tar file of calibration picture failed.\n"
                             "The camera did not answer: Receiving from the device timed out. (error code 10)\n"
                             "Setting the calibration mode back to client failed: the camera stays in factory mode.";
    EXPECT_EQ(boxes(), std::vector<std::string>{text});
    EXPECT_EQ(status(), text);
    EXPECT_EQ(doc_string(doc_path("/calibration/mode"), {"PanoramaCalibrationMode", "mode"}), "factory")
        << "the switch the tuning made";
    expect_nothing_sent();
    EXPECT_TRUE(page().is_item_enabled(res::idc_aft));
}
