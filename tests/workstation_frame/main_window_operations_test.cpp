// The operations the main window carries without a control leading to them, against the emulated
// camera: each channel record switched as the camera receives it, the calibration archive as the
// camera keeps it, and a stream played in preview window 1 through the play library.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "emulated_main_window.h"
#include "orvenlink_channel_cfg.h"
#include "orvenlink_std.h"
#include "plyvora/frame_display.h"
#include "resource_ids.h"

using namespace qvs::ui;

namespace {

// Turns a hex text into bytes: each pair of characters is parsed in base 16 into one char, so
// "0a1f" gives the two bytes 0x0a and 0x1f. An odd last character is dropped because the output
// holds size / 2 bytes. std::stoi throws on a pair that is not hex. The emulator's recorded bodies
// are decoded here so they can be compared with record() byte for byte.
std::string unhex(const std::string& text) {
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

// A record of `size` bytes with its size word and one flag byte at offset 4.
std::string record(std::uint32_t size, std::uint8_t flag) {
    // The string starts zero-filled, and the size word is copied in host byte order. For example,
    // record(64, 1) is 64 bytes: the word 64 in bytes 0..3, a 1 at byte 4, and zeros after that. A
    // size below 5 would write past the string.
    std::string r(size, '\0');
    std::memcpy(&r[0], &size, 4);
    r[4] = static_cast<char>(flag);
    return r;
}

// Every test starts with the window open and logged in to the emulated camera, so each case
// exercises only the operation it names.
struct main_window_operations : emulated_main_window_fixture {
    void SetUp() override {
        emulated_main_window_fixture::SetUp();
        std::ofstream(cwd_ / "PointConfig.ini") << "[group 0]\r\n01=100,200;300,200;300,400;100,400\r\n";
        // The settings and point files are written before the window is made, so they are in place
        // when on_init_dialog runs.
        write_settings();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        // The login goes through the password field and the Enter key, as a user would do it. If
        // the camera refuses, SetUp stops the test there.
        driver(*dlg_).type(res::idc_password, "admin12345");
        driver(*dlg_).key(key::enter);
        ASSERT_EQ(dlg_->m_bLoggedIn, 1);
        // The login's message boxes and camera calls are cleared, so that boxes() and calls() in
        // the tests hold only what the tested operation produced.
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    // Matches a substring anywhere in any debug line and stops at the first hit. For example,
    // "ORV_SET_CORRIDOR_MODE FAIL.4," matches a line that carries more text after the comma.
    bool traced(const std::string& text) const {
        for (const std::string& line : debug_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(main_window_operations, each_channel_flag_reaches_the_camera_in_its_whole_record) {
    struct flag_case {
        const char* name;
        std::function<bool(CQVSPDlg&)> operation;
        std::uint32_t read, write;
        int channel;
        std::string written;  // the record as the camera receives it; empty: the call fails
        std::vector<std::string> boxes;
        std::vector<std::string> traces;
    };
    // Each flag is written as a read-modify-write of the whole channel record. The channel-9 cases
    // name a channel the emulator lacks, so each of those ends either with a message box or with a
    // FAIL trace.
    const flag_case cases[] = {
        {"on-screen display on",
         [](CQVSPDlg& d) { return d.SwitchOsdDisplay(1, true); },
         1002,
         1003,
         1,
         record(64, 1),
         {},
         {}},
        {"on-screen display off",
         [](CQVSPDlg& d) { return d.SwitchOsdDisplay(4, false); },
         1002,
         1003,
         4,
         record(64, 0),
         {},
         {}},
        {"mirror up-down",
         [](CQVSPDlg& d) { return d.SetSensorMirror(3, 2); },
         3368,
         3369,
         3,
         record(492, 2),
         {},
         {"byMirror :2", "ORV_SET_CCDPARAMCFG_EX SUCC"}},
        {"corridor mode on",
         [](CQVSPDlg& d) { return d.SetCorridorMode(2, true); },
         3354,
         3355,
         2,
         record(132, 1),
         {},
         {"byEnableCorridorMode:1", "ORV_SET_CORRIDOR_MODE SUCC"}},
        {"on-screen display of a channel the camera lacks",
         [](CQVSPDlg& d) { return d.SwitchOsdDisplay(9, true); },
         1002,
         1003,
         9,
         "",
         {"[9]GetOSDParam is error:4.\n"},
         {}},
        {"mirror of a channel the camera lacks",
         [](CQVSPDlg& d) { return d.SetSensorMirror(9, 1); },
         3368,
         3369,
         9,
         "",
         {},
         {"byMirror :1", "ORV_SET_CCDPARAMCFG_EX FAIL.4,"}},
        {"corridor mode of a channel the camera lacks",
         [](CQVSPDlg& d) { return d.SetCorridorMode(9, false); },
         3354,
         3355,
         9,
         "",
         {},
         {"byEnableCorridorMode:0", "ORV_SET_CORRIDOR_MODE FAIL.4,"}},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.clear_transcript();
        emu_.clear_calls();
        // An operation reports success exactly when a record is expected to reach the camera.
        EXPECT_EQ(c.operation(*dlg_), !c.written.empty());
        // The expected call detail is the write number and the channel joined by a blank; for the
        // first case this is "1003 1".
        const std::string detail = std::to_string(c.write) + " " + std::to_string(c.channel);
        std::vector<std::string> writes;
        // Only record_set calls are kept, each as "detail=decoded body", so a write to the wrong
        // record or channel fails the comparison.
        for (const auto& call : emu_.calls())
            if (call.call == "record_set") writes.push_back(call.detail + "=" + unhex(call.body));
        if (c.written.empty()) {
            EXPECT_TRUE(writes.empty()) << "nothing written after a failed read";
        } else {
            // Exactly one write is allowed, and it carries the full record with only the flag byte
            // changed, not the flag alone.
            EXPECT_EQ(writes, std::vector<std::string>{detail + "=" + c.written});
            EXPECT_EQ(emu_.channel_record(c.read, c.channel), c.written) << "the camera keeps it";
        }
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), c.boxes.size());
        // rfind(text, 0) == 0 tests for a prefix, so each box only has to begin with the expected
        // text.
        for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(c.boxes[i], 0), 0u) << shown[i];
        for (const std::string& t : c.traces) EXPECT_TRUE(traced(t)) << t;
    }
}

TEST_F(main_window_operations, a_calibration_archive_reaches_the_current_channel) {
    // The archive is four leading bytes followed by 50000 'z' bytes. It is written in binary mode
    // so that the upload sees exactly these bytes.
    const std::string archive = std::string("\x1f\x8b\x08\x00", 4) + std::string(50000, 'z');
    std::ofstream(cwd_ / "calibration.tar.gz", std::ios::binary) << archive;
    // The emulator plays these steps back during the next upload. The first two steps carry 40 and
    // 80, which are the progress values traced below, and the last step ends the upload.
    emu_.set_transfer_script(27, {{2, 40}, {2, 80}, {1, 100}});
    ASSERT_TRUE(dlg_->UploadCalibrationArchive("calibration.tar.gz"));
    EXPECT_EQ(emu_.uploaded_channel_content(dlg_->m_nCurChannel), archive);
    EXPECT_TRUE(traced("In uploading,progress:40"));
    EXPECT_TRUE(traced("In uploading,progress:80"));
    EXPECT_TRUE(traced("Upload successfully"));
    EXPECT_TRUE(boxes().empty());

    struct end_case {
        const char* name;
        std::vector<qvs::emulator::transfer_step> script;
        bool ok;
        const char* status;
    } ends[] = {
        {"refused by the camera", {{2, 10}, {3, 10}}, false, "Upload failed"},
        {"connection lost before the end", {{4, 60}}, false, "Network disconnect, status unknown"},
        {"connection lost at the end", {{4, 100}}, true, "Upload successfully"},
    };
    // Only the last debug line is checked, because it carries the upload's final status. A lost
    // connection counts as a success only when its step reports 100.
    for (const end_case& e : ends) {
        SCOPED_TRACE(e.name);
        emu_.set_transfer_script(27, e.script);
        EXPECT_EQ(dlg_->UploadCalibrationArchive("calibration.tar.gz"), e.ok);
        EXPECT_NE(debug_lines().back().find(e.status), std::string::npos) << debug_lines().back();
    }

    // A file that cannot be opened: the program's own text, and nothing reaches the camera.
    emu_.clear_calls();
    // A missing file stops the upload before it starts: one box with UI text 198 is shown, and no
    // upload_start call reaches the camera.
    EXPECT_FALSE(dlg_->UploadCalibrationArchive("missing.tar.gz"));
    EXPECT_EQ(boxes(), std::vector<std::string>{GetUiText(198)});
    EXPECT_EQ(emu_.count_calls("upload_start"), 0u);
}

TEST_F(main_window_operations, a_stream_plays_in_preview_window_one) {
    // The live previews stop first, so every picture of the window comes from the stream.
    ASSERT_TRUE(driver(*dlg_).click(res::idc_live_view));
    ASSERT_EQ(dlg_->m_bPreviewing, 0);
    qvs::plyvora::clear_window(dlg_->m_wndPreview[0]);
    // The frame count is taken after clearing the window, so the wait below needs two new frames
    // from this stream.
    const unsigned long before = qvs::plyvora::frames_shown(dlg_->m_wndPreview[0]);

    ORV_CLIENTINFO client{};
    client.lChannel = 2;
    // The stream is opened on channel 2 of the logged-in session, and the window is passed as the
    // callback's user data.
    const std::int32_t handle = ORV_RealPlay_V30(g_DeviceSession.lLoginID, &client, nullptr, nullptr, 1);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(ORV_SetStandardDataCallBack(handle, CQVSPDlg::PlayStreamCallback, dlg_.get()));
    const bool shown =
        ui_.pump_until([&] { return qvs::plyvora::frames_shown(dlg_->m_wndPreview[0]) >= before + 2; }, 10000);
    // The callback is removed and the stream stopped before any expectation, so a failed wait
    // still leaves no callback pointing at the window.
    ORV_SetStandardDataCallBack(handle, nullptr, nullptr);
    ORV_StopRealPlay(handle);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dlg_->has_bitmap(res::idc_preview_1));
    const bitmap b = *dlg_->state(res::idc_preview_1).picture;
    const rect r = dlg_->item_rect(res::idc_preview_1);
    // The decoded picture is scaled to the control's own rectangle.
    EXPECT_EQ(b.width, r.width());
    EXPECT_EQ(b.height, r.height());
    EXPECT_FALSE(dlg_->has_bitmap(res::idc_preview_2)) << "only window 1 plays the stream";
    EXPECT_TRUE(traced("PLV_Play ok"));
    EXPECT_TRUE(traced("PLV_InputData ok"));
    // A play port stays open while the stream plays, and CloseStreamPort sets it back to -1.
    EXPECT_NE(dlg_->m_nStreamPort.load(), -1);
    dlg_->CloseStreamPort();
    EXPECT_EQ(dlg_->m_nStreamPort.load(), -1);
}
