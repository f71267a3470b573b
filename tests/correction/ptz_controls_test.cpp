// The correction window's PTZ buttons, switches, lens commands, resolution and channel choices
// against the emulated camera.
#include "correction_fixture.h"
#include "correction_template.h"
#include "ui_format.h"

using namespace qvs::ui;

namespace {

struct ptz_controls : correction_fixture {
    // Logs in to the three-channel camera, then shows and enables each listed control, because the
    // group starts hidden and a hidden or disabled control would not take the driver's presses.
    void log_in(CMiradelDlg& dlg) {
        log_in_three_channel(dlg);
        // The group is created hidden; show it as a window that uses it would.
        for (int id : {1005, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1033, 1034,
                       1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1068, 1070, 1071, 1072}) {
            dlg.show_item(id, true);
            dlg.enable_item(id, true);
        }
    }
    // Collects the detail strings of every recorded emulator call with this name, in call order,
    // so a test can compare the exact sequence of commands sent.
    std::vector<std::string> details(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& c : camera.calls())
            if (c.call == name) out.push_back(c.detail);
        return out;
    }
};

}  // namespace

TEST_F(ptz_controls, buttons_act_while_held_with_or_without_speed) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    camera.clear_calls();
    // One held button: the speed combo item to select, the control to press, and the detail
    // expected on press and on release.
    struct row {
        int speed_item;
        int control;
        std::string start, stop;
    };
    // Each detail reads as command, then 0 on press or 1 on release, then the selected speed item;
    // for example speed item 3 on control 1033 gives "25 0 3" and then "25 1 3".
    for (const row& r : {row{0, 1033, "25 0 0", "25 1 0"}, row{3, 1033, "25 0 3", "25 1 3"},
                         row{0, 1021, "21 0 0", "21 1 0"}, row{7, 1028, "16 0 7", "16 1 7"}}) {
        ASSERT_TRUE(user.select(cor::idc_ptz_speed, r.speed_item));
        // Cleared after the speed choice, so only the press and release of this row are counted.
        camera.clear_calls();
        ASSERT_TRUE(user.press(r.control));
        EXPECT_EQ(details("ptz"), std::vector<std::string>{r.start}) << r.control;
        ASSERT_TRUE(user.release(r.control));
        EXPECT_EQ(details("ptz"), (std::vector<std::string>{r.start, r.stop})) << r.control;
    }
    EXPECT_TRUE(ui.transcript().empty());
    // A refused command, with a speed and without: one box of what failed and why, no call names.
    qvs::emulator::fault f;
    f.count = 2;
    camera.inject_fault("ptz", f);
    const std::size_t boxes_before = ui.transcript().size();
    ASSERT_TRUE(user.press(1019));
    ASSERT_TRUE(user.select(cor::idc_ptz_speed, 0));
    ASSERT_TRUE(user.release(1019));
    ASSERT_EQ(ui.transcript().size(), boxes_before + 2);
    for (std::size_t i = boxes_before; i < ui.transcript().size(); ++i) {
        const std::string text = ui.transcript()[i].text;
        // rfind at position 0 checks that the text starts with this heading.
        EXPECT_EQ(text.rfind("PTZ Operation Fail!\n", 0), 0u) << text;
        EXPECT_NE(text.find("(error code "), std::string::npos) << text;
        EXPECT_EQ(text.find("ORV_"), std::string::npos) << text;
    }

    // A second window numbers its buttons from 0 again: the same button sends the same command.
    CMiradelDlg second;
    // The second window's buttons must carry the same indices as the first's, so index 10 is
    // control 1033 and maps to command 25 in both.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(second.m_ptz.buttons[i].m_nIndex, dlg.m_ptz.buttons[i].m_nIndex);
    EXPECT_EQ(second.m_ptz.buttons[10].m_nControl, 1033);
    EXPECT_EQ(PtzCommandOfButton(second.m_ptz.buttons[10].m_nIndex), 25);

    // Without live view nothing is sent.
    ASSERT_TRUE(user.click(cor::idc_live_view));
    ASSERT_EQ(dlg.m_play.play_handle.load(), -1);
    camera.clear_calls();
    ASSERT_TRUE(user.press(1019));
    ASSERT_TRUE(user.release(1019));
    ASSERT_TRUE(user.click(1037));
    EXPECT_TRUE(details("ptz").empty());
    // The light switch also stays off, so a click without live view changes no state.
    EXPECT_EQ(dlg.m_ptz.light, 0);
}

TEST_F(ptz_controls, switches_flip_their_state_and_caption) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    camera.clear_calls();
    // Each click of 1037 toggles the light between 1 and 0 and swaps the caption between the two
    // texts.
    ASSERT_TRUE(user.click(1037));
    EXPECT_EQ(dlg.m_ptz.light, 1);
    EXPECT_EQ(dlg.item_text(1037), GetUiText(30));
    ASSERT_TRUE(user.click(1037));
    EXPECT_EQ(dlg.m_ptz.light, 0);
    EXPECT_EQ(dlg.item_text(1037), GetUiText(32));
    ASSERT_TRUE(user.click(1043));
    EXPECT_EQ(dlg.item_text(1043), GetUiText(30));
    ASSERT_TRUE(user.select(cor::idc_ptz_speed, 4));
    ASSERT_TRUE(user.click(cor::idc_ptz_auto));
    ASSERT_TRUE(user.click(cor::idc_ptz_auto));
    // The light sends command 2 with start and then stop, 1043 sends one start of command 7, and
    // the two auto clicks send command 29 with the selected speed item 4.
    EXPECT_EQ(details("ptz"), (std::vector<std::string>{"2 0 0", "2 1 0", "7 0 0", "29 0 4", "29 1 4"}));
    EXPECT_EQ(dlg.m_ptz.auto_turn, 0);
}

TEST_F(ptz_controls, lens_commands_and_their_failures) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    camera.clear_calls();
    // The two lens commands succeed silently; only restore config shows a box on success.
    ASSERT_TRUE(user.click(1071));
    ASSERT_TRUE(user.click(1070));
    EXPECT_TRUE(ui.transcript().empty());
    ASSERT_TRUE(user.click(1072));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(78));
    EXPECT_EQ(details("focus_one_push"), std::vector<std::string>{"2"});
    EXPECT_EQ(details("reset_lens"), std::vector<std::string>{"2"});
    EXPECT_EQ(details("restore_config").size(), 1u);

    qvs::emulator::fault f;
    f.error_number = 23;
    f.count = 1;
    for (const auto& c : {std::make_pair("focus_one_push", 1071), std::make_pair("reset_lens", 1070),
                          std::make_pair("restore_config", 1072)}) {
        camera.inject_fault(c.first, f);
        ASSERT_TRUE(user.click(c.second));
        // Each button has its own failure text, which is filled in with the SDK's error message.
        const int text = c.second == 1071 ? 76 : c.second == 1070 ? 79 : 77;
        EXPECT_EQ(ui.transcript().back().text, FormatText(GetUiText(text), ORV_GetErrorMsg())) << c.first;
    }
}

TEST_F(ptz_controls, resolution_writes_the_compression_record_and_channel_moves_live_view) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    dlg.combo_add(cor::idc_resolution, "1080P");
    dlg.combo_add(cor::idc_resolution, "4K");
    // The item data is 0x113; only its low byte, 0x113 & 0xFF = 0x13, is written into the record
    // and kept as the resolution.
    dlg.combo_set_item_data(cor::idc_resolution, 1, 0x113);  // only the low byte is the index
    std::string record = camera.sensors().compression(2);
    // Byte 40 is marked so the test can see that every byte except byte 5 goes back unchanged.
    record[40] = 9;  // the rest of the record goes back as read
    camera.sensors().set_compression(2, record);
    camera.clear_calls();
    ASSERT_TRUE(user.select(cor::idc_resolution, 1));
    EXPECT_TRUE(ui.transcript().empty());
    record[5] = 0x13;
    EXPECT_EQ(camera.sensors().compression(2), record);
    EXPECT_EQ(dlg.m_ptz.resolution, 0x13);

    qvs::emulator::fault f;
    f.count = 1;
    // When the read fails, nothing is written and the read-failure box shows.
    camera.inject_fault("compression_get", f);
    camera.clear_calls();
    ASSERT_TRUE(user.select(cor::idc_resolution, 0));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(73));
    EXPECT_TRUE(details("compression_set").empty());
    // When the write fails, its own box shows and the stored resolution stays 0x13 from the
    // earlier success.
    camera.inject_fault("compression_set", f);
    ASSERT_TRUE(user.select(cor::idc_resolution, 0));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(74));
    EXPECT_EQ(dlg.m_ptz.resolution, 0x13);

    // The channel combo: another channel restarts live view there; the same channel changes nothing.
    camera.clear_calls();
    // Combo item 2 is channel 3: live view stops once and restarts on that channel.
    ASSERT_TRUE(user.select(cor::idc_channel, 2));
    EXPECT_EQ(dlg.m_session.current_channel, 3);
    EXPECT_EQ(details("stream_start"), std::vector<std::string>{"3"});
    EXPECT_EQ(details("stream_stop").size(), 1u);
    // Selecting the channel already shown starts no second stream.
    ASSERT_TRUE(user.select(cor::idc_channel, 2));
    EXPECT_EQ(details("stream_start").size(), 1u);
    user.close();
}
