// The fine tuning from the debug page's button to the camera's corrections, against the emulated
// camera serving the synthetic rig mounted with known errors: what the camera keeps, the table
// files against the table library's own output, and each way the tuning can fail.
#include "aft_fixture.h"
#include "qvs_lut.h"
#include "rig_profile.h"
#include "scene_rig.h"
#include "trevasc_app.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace qvs::ui;

namespace {

// Mixed yaw and pitch errors of a few tenths of a degree on sensors 1 to 3 (1/100 degree).
const std::vector<std::array<double, 2>> kErrors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};

// Each sensor's picture of a scene is rendered once in this program and written again from memory:
// the corrected rig's reference sensor is the rig's own.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

// The rig's pictures, rendered once per test program.
const std::string& rig_folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvs_aft_rig_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return std::string();
        qvs::emulator::camera_emulator scratch;
        qvs::emulator::rig_profile profile;
        profile.errors = kErrors;
        std::string error;
        if (!qvs::emulator::load_rig_profile(scratch, pattern, profile, error)) return std::string();
        return pattern;
    }();
    return folder;
}

struct rig_cleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        if (!rig_folder().empty()) std::filesystem::remove_all(rig_folder(), ec);
    }
};
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new rig_cleanup);

class fine_tuning : public debug_page_fixture {
protected:
    void serve_rig(const std::string& folder = rig_folder()) {
        ASSERT_FALSE(folder.empty());
        profile_.errors = kErrors;
        std::string error;
        ASSERT_TRUE(qvs::emulator::serve_rig_folder(emu_, folder, profile_, error)) << error;
    }

    // The corrections the camera holds, by sensor index; "enabled" through `enabled`.
    std::vector<znQVS_ROTATION> corrections(std::string& enabled) const {
        std::vector<znQVS_ROTATION> out;
        cJSON* doc = cJSON_Parse(emu_.document(doc_path("/corrections")).c_str());
        const cJSON* pc = cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCorrections");
        const cJSON* e = cJSON_GetObjectItemCaseSensitive(pc, "enabled");
        enabled = cJSON_IsString(e) ? e->valuestring : "";
        int expected_id = 1;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(pc, "Corrections")) {
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, "id")->valueint, expected_id++);
            out.push_back({cJSON_GetObjectItemCaseSensitive(item, "Yaw")->valueint,
                           cJSON_GetObjectItemCaseSensitive(item, "Pitch")->valueint,
                           cJSON_GetObjectItemCaseSensitive(item, "Roll")->valueint});
        }
        cJSON_Delete(doc);
        return out;
    }

    qvs::emulator::rig_profile profile_;
};

}  // namespace

TEST_F(fine_tuning, finds_the_mounting_errors_and_the_camera_keeps_the_corrections) {
    ASSERT_NO_FATAL_FAILURE(serve_rig());
    login_through_window();
    EXPECT_EQ(g_nStitchDistance.load(), 5);
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    EXPECT_EQ(status(), "Auto Fine Tuning succeeded.");
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back(), "Auto Fine Tuning succeeded.");

    std::string enabled;
    const auto found = corrections(enabled);
    EXPECT_EQ(enabled, "true");
    ASSERT_EQ(found.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(found[i].s32Yaw, kErrors[i][0], 10) << "sensor " << i;
        EXPECT_NEAR(found[i].s32Pitch, kErrors[i][1], 10) << "sensor " << i;
        EXPECT_NEAR(found[i].s32Roll, 0, 3) << "sensor " << i;
    }
    EXPECT_EQ(doc_string(doc_path("/calibration/mode"), {"PanoramaCalibrationMode", "mode"}), "factory");
    EXPECT_EQ(dlg_->m_pageUser.combo_item_text(1131, dlg_->m_pageUser.combo_cur_sel(1131)), "Factory Calibration");
    // The page refreshed from the camera: the switch shows the corrections on.
    EXPECT_EQ(page().combo_cur_sel(res::idc_aft_switch), 0);

    // The table files are what the table library makes of the factory calibration with the
    // corrections the camera now holds.
    std::string text;
    ASSERT_TRUE(qvs::os::read_file(rig_folder() + "/calibration.cal", text));
    std::vector<char> text_buffer(QVS_LUT_TEXT_BYTES, 0);
    std::copy(text.begin(), text.end(), text_buffer.begin());
    std::vector<std::uint16_t> mask_buffer(3840 * 2160);
    znQVS_LUT_MASK mask{};
    mask.bSameMask = ZN_TRUE;
    for (int i = 0; i < 4; ++i) mask.stMaskDefine[i] = {QVS_MASK_SHAPE_RECT, 0, 0, 1920, 1080};
    mask.u64MaskVirAddr[0] = reinterpret_cast<std::uintptr_t>(mask_buffer.data());
    znQVS_LUT_INPUT input{};
    input.enType = QVS_TYPE_QVSP;
    input.u64FileInputVirAddr = reinterpret_cast<std::uintptr_t>(text_buffer.data());
    input.pstMask = &mask;
    input.fStitchDistance = 5.0f;
    input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
    input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    for (int i = 0; i < 4; ++i)
        input.stFineTuningCfg.stAdjust[i] = {ZN_TRUE, found[i].s32Yaw, found[i].s32Pitch, found[i].s32Roll, 0, 0};
    std::vector<std::vector<std::uint64_t>> tables(4, std::vector<std::uint64_t>(QVS_LUT_WORDS));
    std::uint64_t addresses[8] = {};
    for (int i = 0; i < 4; ++i) addresses[i] = reinterpret_cast<std::uintptr_t>(tables[i].data());
    ASSERT_EQ(ZN_QVS_LutGenerate(input, addresses), 0);
    for (int i = 0; i < 4; ++i) {
        std::string file;
        ASSERT_TRUE(qvs::os::read_file("qvsfile/lut_ft_" + std::to_string(i) + ".bin", file)) << i;
        ASSERT_EQ(file.size(), 4194304u) << i;
        EXPECT_EQ(std::memcmp(file.data(), tables[i].data(), file.size()), 0) << "table " << i;
    }

    // The joint method by default, its per-seam lines in the run log.
    EXPECT_TRUE(logged("call ZN_QVS_AutoFineTuningJoint begin"));
    EXPECT_TRUE(logged("call ZN_QVS_AutoFineTuningJoint end:0"));
    const auto lines = log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Joint fine tuning seam 3 (camera 3 - camera 0): matches kept ", 0) == 0;
    }));
    EXPECT_TRUE(logged("stLutInput_FT.stFineTuningCfg.stAdjust[2].s32Pitch\t = " + std::to_string(found[2].s32Pitch)));
    std::string ini;
    qvs::os::read_file(cwd_ / "aft.ini", ini);
    EXPECT_EQ(ini, "20\r\n0.250000\r\njoint\r\n");

    // Pictures of the rig as the corrections fix it need no further correction.
    temp_folder corrected;
    qvs::emulator::rig_profile fixed = profile_;
    fixed.errors = qvs::emulator::residual_errors(emu_, profile_);
    std::string error;
    ASSERT_TRUE(qvs::emulator::load_rig_profile(emu_, corrected.path(), fixed, error)) << error;
    ASSERT_NO_FATAL_FAILURE(open_and_login(5));
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    EXPECT_EQ(status(), "Auto Fine Tuning succeeded.");
    const auto again = corrections(enabled);
    ASSERT_EQ(again.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(again[i].s32Yaw, 0, 10) << "sensor " << i;
        EXPECT_NEAR(again[i].s32Pitch, 0, 10) << "sensor " << i;
    }
}

// After a good tuning the tables are kept whatever else fails: a table file that cannot be
// written is named in the status and the others are written; a camera that refuses the
// corrections leaves the tables written and says so.
TEST_F(fine_tuning, tables_are_kept_when_a_file_or_the_camera_refuses) {
    ASSERT_NO_FATAL_FAILURE(serve_rig());
    qvs::os::create_folders("qvsfile/lut_ft_2.bin");  // a folder where the file should go
    emu_.refuse_dorvex("PUT /DORVEX/Panorama/channels/1/corrections", 12);
    ASSERT_NO_FATAL_FAILURE(open_and_login(5));
    ASSERT_NO_FATAL_FAILURE(run_tuning());
    const std::string text =
        "Auto Fine Tuning failed. Writing AFT parameters to the device failed. Writing qvsfile\\lut_ft_2.bin failed.";
    EXPECT_EQ(status(), text);
    EXPECT_EQ(boxes().back(), text);
    for (int i : {0, 1, 3}) EXPECT_EQ(qvs::os::file_size("qvsfile/lut_ft_" + std::to_string(i) + ".bin"), 4194304) << i;
    EXPECT_TRUE(qvs::os::is_folder("qvsfile/lut_ft_2.bin"));
    EXPECT_TRUE(logged("Writing qvsfile\\lut_ft_2.bin failed."));
    std::string enabled;
    corrections(enabled);
    EXPECT_EQ(enabled, "false") << "the camera kept its old corrections";
}

// Closing the main window while a tuning runs waits for the tuning: it ends as it would have,
// before the window and its pages go.
TEST_F(fine_tuning, closing_the_window_waits_for_the_running_tuning) {
    ASSERT_NO_FATAL_FAILURE(serve_rig());
    write_settings();
    bool started = false;
    ui_.script([](qvs::ui::dialog& main) {
        qvs::ui::driver(main).type(res::idc_password, "admin12345");
        qvs::ui::driver(main).key(key::enter);
    });
    ui_.script([&started](qvs::ui::dialog& main) {
        auto& window = static_cast<CQVSPDlg&>(main);
        qvs::ui::driver(main).select(res::idc_tab, 1);
        started = qvs::ui::driver(window.m_pageDebug).click(res::idc_aft) && running_workers() == 1;
        main.dispatch_close();  // the close box, at once
    });
    theApp.InitInstance();
    EXPECT_TRUE(started);
    EXPECT_EQ(running_workers(), 0);
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back(), "Auto Fine Tuning succeeded.");
    std::string enabled;
    corrections(enabled);
    EXPECT_EQ(enabled, "true");
    EXPECT_EQ(emu_.session_count(), 0) << "logged out once the tuning had ended";
}

// "No" to the close question answered only after the tuning library has ended: the tuning waited
// at its send for the answer, so it stops there, sends nothing and says so in the log.
TEST_F(fine_tuning, a_late_no_to_the_close_question_still_stops_the_send) {
    ASSERT_NO_FATAL_FAILURE(serve_rig());
    write_settings();
    bool started = false, held = false;
    ui_.script([](qvs::ui::dialog& main) {
        qvs::ui::driver(main).type(res::idc_password, "admin12345");
        qvs::ui::driver(main).key(key::enter);
    });
    ui_.script([&](qvs::ui::dialog& main) {
        auto& window = static_cast<CQVSPDlg&>(main);
        qvs::ui::driver(main).select(res::idc_tab, 1);
        started = qvs::ui::driver(window.m_pageDebug).click(res::idc_aft) && running_workers() == 1;
        // The technician leaves the question up until the tuning has its corrections.
        ui_.while_next_box_open([&] {
            // Generous: the wait ends as soon as the tuning holds, and a loaded machine is slow.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(400);
            while (!(held = logged("Auto Fine Tuning waits for the answer to the close question before sending.")) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        ui_.answer_message_box(id_no);
        main.dispatch_close();
    });
    theApp.InitInstance();
    EXPECT_TRUE(started);
    EXPECT_TRUE(held) << "the tuning never reached its send while the question was up";
    EXPECT_EQ(running_workers(), 0);
    for (const auto& r : requests("PUT")) EXPECT_EQ(r.find("/corrections"), std::string::npos) << r;
    EXPECT_FALSE(any_table_file());
    EXPECT_TRUE(logged("Auto Fine Tuning stopped as the window closes; no corrections were sent to the camera."));
    for (const auto& b : boxes()) EXPECT_NE(b, "Auto Fine Tuning succeeded.");
    // The tuning switched the camera to factory calibration; stopped, it put back the mode it found.
    EXPECT_EQ(doc_string(doc_path("/calibration/mode"), {"PanoramaCalibrationMode", "mode"}), "client");
}
