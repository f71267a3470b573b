// The debug page against the emulated camera: refresh, editing by field, step and Save, the
// camera's defaults, the fine-tuning switch, the corrections document and "aft.ini".
#include "aft_fixture.h"
#include "hostile_settings.h"
#include "library_lines.h"
#include "os/files.h"

#include <fstream>
#include <iostream>

using namespace qvs::ui;

namespace {

using debug_page = debug_page_fixture;

// The calibration every test starts from; the refresh test expects exactly these numbers in the
// edits, and the key spellings, "accurary" and "hight" included, are kept as the camera document
// has them, with "hight" shown as the accuracy combo's second entry.
const char* const kCalibration =
    R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"FOVX":9000,"FOVY":5000,"yaw":10,"pitch":-20,)"
    R"("roll":30,"accurary":"hight","centerX":4080,"centerY":1808}}})";

// Finds the tag "key": and replaces its value up to the next comma or closing brace, so
// calibration_with("yaw", "-400") yields ..."yaw":-400,"pitch"... The value goes in raw, so a
// string value must bring its own quotes, as "\"medium\"" does; the key must be in kCalibration.
std::string calibration_with(const std::string& key, const std::string& value) {
    std::string doc = kCalibration;
    const std::string tag = "\"" + key + "\":";
    const auto at = doc.find(tag) + tag.size();
    const auto end = doc.find_first_of(",}", at);
    return doc.replace(at, end - at, value);
}

// The result of read_file is not checked; callers only compare the text or search it, as with the
// run log's growth between two loads.
std::string read_text(const std::string& path) {
    std::string content;
    qvs::os::read_file(path, content);
    return content;
}

}  // namespace

TEST_F(debug_page, refresh_shows_the_cameras_values_ranges_and_switch) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    CWorkDebug& p = page();
    EXPECT_EQ(p.item_text(res::idc_save), "Save");
    EXPECT_EQ(p.item_text(res::idc_debug_default), "Default");
    EXPECT_EQ(p.item_text(res::idc_accuracy_label), "Accuracy");
    EXPECT_EQ(p.item_text(res::idc_stitch_group), "StitchParameter");
    // Two accuracy entries; with "hight" in the document the selection checked below is index 1,
    // "High".
    ASSERT_EQ(p.combo_count(res::idc_accuracy), 2);
    EXPECT_EQ(p.combo_item_text(res::idc_accuracy, 1), "High");
    EXPECT_EQ(p.combo_item_text(res::idc_aft_switch, 0), "Open");
    EXPECT_EQ(p.combo_item_text(res::idc_aft_switch, 1), "Close");

    // Each pair is an edit and the number kCalibration gives it, so every field must show the
    // camera's value after the login.
    const std::pair<int, int> edits[] = {{res::idc_fovx, 9000},    {res::idc_fovy, 5000}, {res::idc_yaw, 10},
                                         {res::idc_pitch, -20},    {res::idc_roll, 30},   {res::idc_center_x, 4080},
                                         {res::idc_center_y, 1808}};
    for (const auto& e : edits) EXPECT_EQ(p.item_text(e.first), std::to_string(e.second)) << e.first;
    // FOVX runs 8000..10000 and yaw -500..500; the step cases below probe the ends of these
    // ranges.
    EXPECT_EQ(p.range(res::idc_fovx_slider), std::make_pair(8000, 10000));
    EXPECT_EQ(p.range(res::idc_yaw_slider), std::make_pair(-500, 500));
    EXPECT_EQ(p.pos(res::idc_pitch_slider), -20);
    EXPECT_EQ(p.combo_cur_sel(res::idc_accuracy), 1);
    // Selection 1 is Close, and m_nAftSwitch mirrors the combo; the emulator's corrections
    // document starts with enabled "false", as the switch test below relies on.
    EXPECT_EQ(p.combo_cur_sel(res::idc_aft_switch), 1);
    EXPECT_EQ(p.m_nAftSwitch, 1);
    for (int id : {res::idc_aft, res::idc_aft_switch, res::idc_aft_group}) EXPECT_TRUE(p.is_item_visible(id)) << id;
    EXPECT_FALSE(p.is_item_visible(res::idc_debug_test));
    // Yaw, pitch and roll take a sign; the other edits are digits only.
    for (int id : {res::idc_yaw, res::idc_pitch, res::idc_roll}) EXPECT_FALSE(p.state(id).tmpl.style & cs_digits) << id;
    for (int id : {res::idc_fovx, res::idc_fovy, res::idc_center_x, res::idc_center_y})
        EXPECT_TRUE(p.state(id).tmpl.style & cs_digits) << id;
    // True only after a read that gave every value; the incomplete-read test shows the false case.
    EXPECT_TRUE(p.HoldsCameraValues());

    // Every step button shows its own 16 x 16 arrow.
    std::vector<std::vector<std::uint32_t>> seen;
    // Fourteen step buttons; each must carry a 16 x 16 picture, 256 pixels, and no two may match,
    // which the pairwise loop checks over all 91 pairs.
    for (int id : {1154, 1155, 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1067, 1068}) {
        const auto s = p.state(id);
        ASSERT_TRUE(s.picture.has_value()) << id;
        EXPECT_EQ(s.picture->width, 16);
        EXPECT_EQ(s.picture->pixels.size(), 256u);
        seen.push_back(s.picture->pixels);
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
}

TEST_F(debug_page, a_camera_without_the_enabled_switch_hides_the_fine_tuning_quietly) {
    // Variant 0 answers with a corrections document lacking "enabled"; variant 1 refuses the
    // request with code 23. Both must hide the same three controls and set m_nAftSwitch to -1.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 0)
            emu_.set_document(doc_path("/corrections"), R"({"PanoramaCorrections":{"Corrections":[]}})");
        else
            emu_.refuse_dorvex("/corrections", 23);
        ASSERT_NO_FATAL_FAILURE(open_and_login());
        for (int id : {res::idc_aft, res::idc_aft_switch, res::idc_aft_group})
            EXPECT_FALSE(page().is_item_visible(id)) << id;
        EXPECT_EQ(page().m_nAftSwitch, -1);
        // A second refresh on the same camera must still raise no box: the missing switch is not
        // an error to report.
        page().RefreshPage();
        EXPECT_TRUE(boxes().empty());
    }
}

// A read that lacks a value must not let the page's defaults reach the camera: the members stay
// as they were, and no edit sends until a complete read.
TEST_F(debug_page, an_incomplete_read_keeps_the_members_and_refuses_to_send) {
    // Drops the centerY pair, so the read misses exactly one value.
    std::string doc = kCalibration;
    doc.replace(doc.find(",\"centerY\":1808"), std::strlen(",\"centerY\":1808"), "");
    emu_.set_document(doc_path("/calibration"), doc);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // The members keep what they held before the read, 1000 and 0, rather than half the camera's
    // values, while the slider shows the capability default 9000.
    EXPECT_EQ(page().m_nFovX, 1000);
    EXPECT_EQ(page().m_nCenterY, 0);
    EXPECT_EQ(page().pos(res::idc_fovx_slider), 9000) << "the slider shows the capability default";
    EXPECT_FALSE(page().HoldsCameraValues());

    // Enter on a changed field would normally send at once; here it must be refused, with the
    // reason on the status line only, while Save also shows a box.
    ASSERT_TRUE(user().type(res::idc_fovx, "9100"));
    user().key(key::enter);
    EXPECT_TRUE(requests("PUT").empty());
    EXPECT_EQ(page().item_text(res::idc_status), "Saving failed.");
    user().click(res::idc_save);
    EXPECT_TRUE(requests("PUT").empty());
    EXPECT_EQ(boxes().back(), "Saving failed.");

    // Once the camera answers whole, the refusal refreshes the page and the next edit goes out.
    emu_.set_document(doc_path("/calibration"), kCalibration);
    // With the full document back, this Save is refused again, but its refusal re-reads the page;
    // the edit therefore shows 9000 again, not the typed 9100, and the next edit goes out.
    user().click(res::idc_save);
    EXPECT_TRUE(page().HoldsCameraValues());
    EXPECT_EQ(page().item_text(res::idc_fovx), "9000");
    ASSERT_TRUE(user().type(res::idc_fovx, "9100"));
    user().key(key::enter);
    EXPECT_EQ(requests("PUT").size(), 1u);
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "FOVX"}), 9100);
}

TEST_F(debug_page, step_buttons_stop_short_of_the_limits) {
    // Each case sets one value, presses one step button and expects either nothing sent or the
    // stepped value. Every case steps by 100, and a step is refused when it would reach or pass a
    // limit: FOVX 9950 + 100 = 10050 and 8100 - 100 = 8000 send nothing, while 9850 gives 9950 and
    // 8101 gives 8001. Yaw -400 stops at -500, roll 400 at 500.
    struct step_case {
        const char* key;
        int value;
        int button;
        int sent;  // 0: nothing is sent
    } cases[] = {
        {"FOVX", 9950, res::idc_fovx_plus, 0},
        {"FOVX", 9850, res::idc_fovx_plus, 9950},
        {"FOVX", 8100, res::idc_fovx_minus, 0},
        {"FOVX", 8101, res::idc_fovx_minus, 8001},
        {"yaw", -400, res::idc_yaw_minus, 0},
        {"yaw", -399, res::idc_yaw_minus, -499},
        {"pitch", 399, res::idc_pitch_plus, 499},
        {"roll", 400, res::idc_roll_plus, 0},
        {"centerY", 1900, res::idc_center_y_plus, 2000},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        // Each case logs in again on a document holding only its changed value.
        emu_.set_document(doc_path("/calibration"), calibration_with(c.key, std::to_string(c.value)));
        ASSERT_NO_FATAL_FAILURE(open_and_login());
        ASSERT_TRUE(user().click(c.button));
        // The button stays enabled even when the step is refused.
        EXPECT_TRUE(page().is_item_enabled(c.button));
        if (c.sent == 0) {
            EXPECT_TRUE(requests("PUT").empty());
            continue;
        }
        EXPECT_EQ(requests("PUT").size(), 1u);
        EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", c.key}), c.sent);
        EXPECT_EQ(page().item_text(res::idc_status), "Saved.");
    }
}

TEST_F(debug_page, enter_commits_the_edit_in_place_and_escape_does_nothing) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // Yaw, pitch and roll are signed.
    ASSERT_TRUE(user().type(res::idc_roll, "-120"));
    user().key(key::enter);
    EXPECT_EQ(requests("PUT").size(), 1u);
    EXPECT_EQ(page().focus(), res::idc_roll);
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "roll"}), -120);
    EXPECT_EQ(page().pos(res::idc_roll_slider), -120);
    EXPECT_FALSE(dlg_->ended());

    // Escape in the edit must not close the dialog either.
    user().key(key::escape);
    EXPECT_FALSE(dlg_->ended());
    // Leaving an edit unchanged sends nothing.
    user().focus(res::idc_yaw);
    user().focus(res::idc_pitch);
    EXPECT_EQ(requests("PUT").size(), 1u);
    // A new yaw sent when the edit loses the focus.
    user().type(res::idc_yaw, "-77");
    user().focus(res::idc_pitch);
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "yaw"}), -77);
}

TEST_F(debug_page, no_accuracy_selected_sends_low) {
    // "medium" matches no combo entry, so nothing is selected, and Save then writes "low".
    emu_.set_document(doc_path("/calibration"), calibration_with("accurary", "\"medium\""));
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    EXPECT_EQ(page().combo_cur_sel(res::idc_accuracy), -1);
    user().click(res::idc_save);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Saved."});
    EXPECT_EQ(doc_string(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "accurary"}), "low");
}

TEST_F(debug_page, a_refused_save_shows_the_cameras_values_again) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // Faults left by the login are cleared first, so only the PUT refusal with code 12 is active.
    emu_.clear_faults();
    emu_.refuse_dorvex("PUT /DORVEX/Panorama/channels/1/calibration?", 12);
    // Typing and then clicking Save makes focus leave the edit, which sends once; Save sends
    // again. Both are refused, yet one box shows, and the edit returns to the camera's 5000.
    user().type(res::idc_fovy, "5500");
    user().click(res::idc_save);
    // Leaving the edit for the button sends once, Save once more. The field left says so on the
    // status line; Save in its one box, naming what failed, with no raw request line.
    const std::string failed =
        "Saving failed.\nThe camera refused the request: The device refused the request. (error code 12)";
    EXPECT_EQ(boxes(), std::vector<std::string>{failed});
    EXPECT_EQ(page().item_text(res::idc_fovy), "5000");
    EXPECT_EQ(page().item_text(res::idc_status), failed);
}

// With the camera gone (its connections closed unanswered), Save asks once, shows one box naming
// the failure, and does not ask again for values the camera cannot give.
TEST_F(debug_page, a_save_to_a_lost_camera_shows_one_box_and_asks_once) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // Transcript and call counts are cleared so only Save's own box and requests are counted.
    ui_.clear_transcript();
    emu_.clear_calls();
    // With the drop fault, passthrough requests go unanswered; one call proves Save made no
    // read-back after the failure, and the box must not carry the raw request name.
    emu_.inject_fault("passthrough", {qvs::emulator::fault::drop, 0, -1});
    user().click(res::idc_save);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind("Saving failed.\nThe camera did not answer: ", 0), 0u) << shown[0];
    EXPECT_EQ(shown[0].find("comThroughDORVEX"), std::string::npos);
    EXPECT_EQ(emu_.count_calls("passthrough"), 1u) << "one request, no read-back";
}

// A wrong entry reported when its field was left: Save still answers, with its outcome.
TEST_F(debug_page, save_after_a_reported_entry_says_nothing_was_saved) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // "x" in roll is reported with a box when focus moves; Save afterwards still reports "Saving
    // failed." without sending anything.
    user().type(res::idc_roll, "x");
    ASSERT_TRUE(user().focus(res::idc_pitch));
    ASSERT_EQ(boxes(), std::vector<std::string>{"Please enter an integer."});
    ui_.clear_transcript();
    emu_.clear_calls();
    user().click(res::idc_save);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Saving failed."});
    EXPECT_EQ(emu_.count_calls("passthrough"), 0u) << "nothing sent";
}

TEST_F(debug_page, default_restores_the_capability_defaults) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // Default sets every field to the capability default: yaw shows 0 and the camera's pitch
    // becomes 0.
    user().click(res::idc_debug_default);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Restoring default settings succeeded."});
    EXPECT_EQ(page().item_text(res::idc_status), "Restoring default settings succeeded.");
    EXPECT_EQ(page().item_text(res::idc_yaw), "0");
    EXPECT_EQ(doc_int(doc_path("/calibration"), {"PanoramaCalibration", "Rotation", "pitch"}), 0);

    // A camera without a default for roll.
    std::string caps = emu_.document(doc_path("/calibration/capabilities"));
    // Strips roll's "@max" and "@def"; without a default for one field the whole restore is
    // refused, and no PUT goes out.
    caps.replace(caps.find("\"roll\":{\"@min\":-500,\"@max\":500,\"@def\":0}"),
                 std::strlen("\"roll\":{\"@min\":-500,\"@max\":500,\"@def\":0}"), "\"roll\":{\"@min\":-500}");
    emu_.set_document(doc_path("/calibration/capabilities"), caps);
    ui_.clear_transcript();
    emu_.clear_calls();
    user().click(res::idc_debug_default);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Getting default settings failed."});
    EXPECT_EQ(page().item_text(res::idc_status), "Getting default settings failed.");
    EXPECT_TRUE(requests("PUT").empty());

    // A camera that refuses the capabilities request: one box, naming the refusal under Default's
    // text, and nothing sent.
    emu_.refuse_dorvex("/capabilities", 23);
    ui_.clear_transcript();
    emu_.clear_calls();
    user().click(res::idc_debug_default);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Restoring default settings failed.\nThe camera refused the request: "
                                                "The device does not support this operation. (error code 23)"});
    EXPECT_TRUE(requests("PUT").empty());

    // A camera gone: the same one box, saying it did not answer.
    emu_.clear_faults();
    emu_.inject_fault("passthrough", {qvs::emulator::fault::drop, 0, -1});
    ui_.clear_transcript();
    user().click(res::idc_debug_default);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind("Restoring default settings failed.\nThe camera did not answer: ", 0), 0u) << shown[0];
}

TEST_F(debug_page, the_switch_changes_enabled_and_returns_when_the_camera_refuses) {
    // Replaces the first "false" (seven characters with its quotes) by "true", so the camera
    // starts enabled and the switch shows Open.
    std::string on = emu_.document(doc_path("/corrections"));
    on.replace(on.find("\"false\""), 7, "\"true\"");
    emu_.set_document(doc_path("/corrections"), on);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    EXPECT_EQ(page().combo_cur_sel(res::idc_aft_switch), 0);

    // Choosing Close writes enabled "false" and puts the rest of the document back, the
    // corrections list included.
    ASSERT_TRUE(user().select(res::idc_aft_switch, 1));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Setting AFT \"Close\"succeeded."});
    EXPECT_EQ(page().item_text(res::idc_status), "Setting AFT \"Close\"succeeded.");
    EXPECT_EQ(doc_string(doc_path("/corrections"), {"PanoramaCorrections", "enabled"}), "false");
    EXPECT_NE(emu_.document(doc_path("/corrections")).find("\"Corrections\""), std::string::npos)
        << "the rest of the document goes back unchanged";

    // Back to Open while the camera refuses the PUT: the selection returns to Close.
    emu_.refuse_dorvex("PUT /DORVEX/Panorama/channels/1/corrections", 12);
    ui_.clear_transcript();
    ASSERT_TRUE(user().select(res::idc_aft_switch, 0));
    EXPECT_EQ(boxes(), std::vector<std::string>{"Setting AFT \"Open\"failed."}) << "the refusal itself is not shown";
    EXPECT_EQ(page().combo_cur_sel(res::idc_aft_switch), 1);
    EXPECT_EQ(page().m_nAftSwitch, 1);

    // Selecting what is already selected sends nothing.
    emu_.clear_calls();
    user().select(res::idc_aft_switch, 1);
    EXPECT_TRUE(requests("GET").empty());
}

TEST_F(debug_page, corrections_go_out_as_four_entries_with_enabled_true) {
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // Eight rotations are given; index 5 is filled with 999s, yet the list sent must hold four
    // entries, the third carrying index 2's values with id 3.
    znQVS_ROTATION adjust[8] = {};
    adjust[2] = {120, -35, 0};
    adjust[5] = {999, 999, 999};
    ASSERT_TRUE(page().WriteAftCorrections(adjust));
    cJSON* doc = cJSON_Parse(emu_.document(doc_path("/corrections")).c_str());
    const cJSON* pc = cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCorrections");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(pc, "enabled")), "true");
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(pc, "Corrections");
    ASSERT_EQ(cJSON_GetArraySize(list), 4);
    const cJSON* third = cJSON_GetArrayItem(list, 2);
    std::vector<std::string> names;
    for (const cJSON* m = third->child; m; m = m->next) names.push_back(m->string);
    // The members of an entry must come in this order, with the id counted from 1.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "Yaw", "Pitch", "Roll", "OffsetX", "OffsetY"}));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(third, "id")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(third, "Yaw")->valueint, 120);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(third, "Pitch")->valueint, -35);
    cJSON_Delete(doc);
    // The page refreshed from the camera: the switch now shows Open.
    EXPECT_EQ(page().combo_cur_sel(res::idc_aft_switch), 0);

    // A null array is refused, and the library's complaint reaches the run log.
    EXPECT_FALSE(page().WriteAftCorrections(nullptr));
    EXPECT_NE(read_text("log/run.txt").find("dorvex_get_panorama_corrections_json NULL config"), std::string::npos);
}

TEST_F(debug_page, aft_ini_is_made_when_missing_and_its_ratio_held_to_range) {
    // No "aft.ini" yet: the load sets 7 back to the default 20, writes the defaults with the scale
    // to six decimals, and the method as "joint".
    CWorkDebug p;
    const std::string ini = cwd_ / "aft.ini";
    p.m_u32MaxOffset = 7;
    p.LoadAftIni();
    EXPECT_EQ(p.m_u32MaxOffset, 20u);
    EXPECT_EQ(p.m_dScaleRatio, 0.25);
    EXPECT_EQ(read_text(ini), "20\r\n0.250000\r\njoint\r\n");
    EXPECT_TRUE(p.m_bAftJoint);

    struct ini_case {
        const char* text;
        unsigned offset;
        double ratio;
        bool joint;
    } cases[] = {
        {"20\n3.5\n", 20, 1.0, true},
        {"20\r\n0.05\r\n", 20, 0.2, true},
        {"35\n0.5\n", 35, 0.5, true},
        {"", 20, 0.25, true},
        {"12\n", 12, 0.25, true},
        {"12\nnan\n", 12, 0.25, true},
        {"20\r\n0.5\r\noffsets\r\n", 20, 0.5, false},
        {"20\n0.5\n offsets \n", 20, 0.5, false},
        {"20\n0.5\njoint\n", 20, 0.5, true},
        // Method names are taken without regard to case.
        {"20\n0.5\nOffsets\n", 20, 0.5, false},
        {"20\n0.5\nOFFSETS\n", 20, 0.5, false},
        {"20\n0.5\nJoint\n", 20, 0.5, true},
    };
    // Before each load m_bAftJoint is set opposite to the expected result, so the assert proves
    // the load set it. The scale is held to 0.2..1 (3.5 gives 1, 0.05 gives 0.2); a missing or
    // "nan" scale gives 0.25, and the method is trimmed and matched in any case.
    for (const ini_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.text;
        p.m_bAftJoint = !c.joint;
        p.LoadAftIni();
        EXPECT_EQ(p.m_u32MaxOffset, c.offset);
        EXPECT_DOUBLE_EQ(p.m_dScaleRatio, c.ratio);
        EXPECT_EQ(p.m_bAftJoint, c.joint);
    }
    // The method is written back as it was read.
    p.m_bAftJoint = false;
    // The last case left 20 and 0.5; Save writes these back with the method chosen here.
    p.SaveAftIni();
    EXPECT_EQ(read_text(ini), "20\r\n0.500000\r\noffsets\r\n");
    const auto lines = debug_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "m_dScaleRatio:0.500000"), lines.end());
    // The debug lines gather across every load above; 35 comes from the "35\n0.5\n" case.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "m_u32MaxOffset:35"), lines.end());
}

// The first line of "aft.ini" is kept only as a whole offset inside the panorama; anything else
// is logged and gives the default.
TEST_F(debug_page, aft_ini_offset_outside_its_range_is_logged_and_defaulted) {
    CWorkDebug p;
    const std::string ini = cwd_ / "aft.ini";
    struct offset_case {
        const char* line;
        unsigned offset;
        bool logged;
    } cases[] = {
        {"35", 35, false},  {"8160", 8160, false},    {"1", 1, false},
        {"abc", 20, true},  {"0", 20, true},          {"-5", 20, true},
        {"8161", 20, true}, {"4294967316", 20, true}, {"99999999999999999999", 20, true},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.line << "\r\n0.5\r\n";
        // The log is read before and after each load, so only the lines this load added are
        // searched.
        const std::string before = read_text("log/run.txt");
        p.LoadAftIni();
        EXPECT_EQ(p.m_u32MaxOffset, c.offset);
        EXPECT_DOUBLE_EQ(p.m_dScaleRatio, 0.5);
        const std::string logged = read_text("log/run.txt").substr(before.size());
        const std::string line = std::string("aft.ini: largest offset ") + c.line + " is out of range, using 20.";
        EXPECT_EQ(logged.find(line) != std::string::npos, c.logged) << logged;
    }
}

// The second line of "aft.ini" is read as strictly as the first: a scale that is no number in C
// notation ("0,5" became 0.2 unsaid) is logged and gives the default; one outside 0.2..1 is held
// to its end, logged too. The method line names a method in any case; an unknown one is logged.
TEST_F(debug_page, aft_ini_scale_and_method_are_checked_and_logged) {
    CWorkDebug p;
    const std::string ini = cwd_ / "aft.ini";
    struct scale_case {
        const char* line;
        double scale;
        const char* logged;  // empty: nothing
    } cases[] = {
        {"0.5", 0.5, ""},
        {" 0.75 ", 0.75, ""},
        {"1", 1.0, ""},
        {"0,5", 0.25, "aft.ini: scale 0,5 is out of range, using 0.25."},
        {"0.5x", 0.25, "aft.ini: scale 0.5x is out of range, using 0.25."},
        {"", 0.25, "aft.ini: scale  is out of range, using 0.25."},
        {"nan", 0.25, "aft.ini: scale nan is out of range, using 0.25."},
        {"inf", 0.25, "aft.ini: scale inf is out of range, using 0.25."},
        {"3.5", 1.0, "aft.ini: scale 3.5 is out of range, using 1."},
        {"0.05", 0.2, "aft.ini: scale 0.05 is out of range, using 0.2."},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The method line is "offsets" each time, so m_bAftJoint must end false whatever the scale
        // line does.
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << "20\r\n" << c.line << "\r\noffsets\r\n";
        const std::string before = read_text("log/run.txt");
        p.LoadAftIni();
        EXPECT_DOUBLE_EQ(p.m_dScaleRatio, c.scale);
        EXPECT_FALSE(p.m_bAftJoint);
        const std::string logged = read_text("log/run.txt").substr(before.size());
        // An empty expectation means no "aft.ini" line at all may be logged for a good scale,
        // whitespace around it included.
        if (*c.logged) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        } else {
            EXPECT_EQ(logged.find("aft.ini"), std::string::npos) << logged;
        }
    }
    // An unknown method falls back to joint and says so in the log.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << "20\r\n0.5\r\nseams\r\n";
    const std::string before = read_text("log/run.txt");
    p.LoadAftIni();
    EXPECT_TRUE(p.m_bAftJoint);
    EXPECT_NE(read_text("log/run.txt").substr(before.size()).find("aft.ini: method seams is unknown, using joint."),
              std::string::npos);

    // Neither a FIFO (which held the tuning's start) nor megabytes are read: the defaults are
    // written in their place.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "64 MiB");
        // Either a FIFO or a 64 MiB file is put at the settings path; each load must return under
        // 1000 by the watchdog's timing, give the default offset and leave a regular file holding
        // the defaults.
        ASSERT_TRUE(fifo ? hostile_settings::make_fifo(ini) : hostile_settings::write_filled(ini, 64u << 20));
        p.m_u32MaxOffset = 7;
        const auto took = hostile_settings::timed_with_fifo_watchdog({ini}, [&] { p.LoadAftIni(); });
        EXPECT_LT(took.count(), 1000);
        EXPECT_EQ(p.m_u32MaxOffset, 20u);
        ASSERT_TRUE(qvs::os::is_regular_file(ini));
        EXPECT_EQ(read_text(ini), "20\r\n0.250000\r\njoint\r\n");
    }
}

// A worker's requests go to the login it started on: after a logout and a new login they fail
// instead of reaching whatever camera is logged in now.
TEST_F(debug_page, a_workers_requests_keep_the_login_it_started_on) {
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    // The login the worker starts on; after logout, the new login gets another id, checked below.
    const int started_on = g_DeviceSession.lLoginID;
    std::string reply;
    EXPECT_EQ(GetWorkMode(reply), "standard");
    ORV_Logout_V30(started_on);
    ORV_DEVICEINFO_V30 info{};
    g_DeviceSession.lLoginID =
        ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), "admin", "admin12345", &info);
    ASSERT_GE(g_DeviceSession.lLoginID, 0);
    ASSERT_NE(g_DeviceSession.lLoginID, started_on);
    // A no-op message box keeps the worker's failed requests from showing boxes during the scope.
    SetDeviceMessageBox([](const std::string&) {});
    {
        // Inside the scope, requests go through the old, ended login and must fail: an empty work
        // mode and a refused write.
        ScopedRequestLogin worker(started_on);
        EXPECT_EQ(GetWorkMode(reply), "");
        EXPECT_FALSE(page().WriteAftCorrections(std::vector<znQVS_ROTATION>(8).data()));
    }
    SetDeviceMessageBox(nullptr);
    EXPECT_EQ(GetWorkMode(reply), "standard");
    // The write never reached the camera: enabled is still "false".
    EXPECT_EQ(doc_string(doc_path("/corrections"), {"PanoramaCorrections", "enabled"}), "false");
}

TEST_F(debug_page, a_sliders_position_becomes_its_value_without_sending) {
    emu_.set_document(doc_path("/calibration"), kCalibration);
    ASSERT_NO_FATAL_FAILURE(open_and_login());
    CWorkDebug& p = page();
    EXPECT_EQ(p.tick_freq(res::idc_yaw_slider), 1);
    const auto puts_before = emu_.calls().size();
    // Moves the slider and calls its handler directly; result starts at 7 so the handler's 0 shows
    // it wrote it.
    p.set_pos(res::idc_yaw_slider, -250);
    long result = 7;
    p.OnSliderYaw(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p.m_nYaw, -250);
    EXPECT_EQ(p.item_text(res::idc_yaw), "-250");
    EXPECT_EQ(p.m_nPitch, -20);  // the other values stay as read
    // The member and the edit take -250 but no request is made, while the other values stay as
    // read.
    EXPECT_EQ(emu_.calls().size(), puts_before);
}

// The library's lines reach the run log whole, line ends and all, and the console gets them too.
TEST(library_lines_capture, keeps_whole_lines_and_restores_the_stream) {
    // While library_lines lives it replaces cout's buffer; its destruction must put the saved one
    // back.
    std::streambuf* const console = std::cout.rdbuf();
    std::vector<std::string> lines;
    {
        library_lines printed;
        // Lines split at line ends with "\r" removed; "unfinished" has no line end, so it is not
        // among the lines.
        std::cout << "first " << 1 << std::endl
                  << "second\r\n"
                  << "third";
        std::cout.put('\n');
        std::cout << "unfinished";
        lines = printed.lines();
        EXPECT_NE(std::cout.rdbuf(), console);
    }
    EXPECT_EQ(std::cout.rdbuf(), console);
    EXPECT_EQ(lines, (std::vector<std::string>{"first 1", "second", "third"}));
}
