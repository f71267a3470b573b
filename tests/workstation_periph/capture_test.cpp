// Capture sets from the running previews: files under the device's picture folder, the list's
// count column through captures, deletions and clearing, and refused or lost captures.
#include "periph_fixture.h"

namespace {

using qvs::ui::driver;

class capture_test : public periph_fixture {
protected:
    void SetUp() override {
        periph_fixture::SetUp();
        // The capture texts are checked as the Chinese window shows them.
        ASSERT_NO_FATAL_FAILURE(open_and_login(0));
        // The template keeps the capture controls hidden; the test shows them to operate them.
        for (int id : {res::idc_capture_channel, res::idc_capture, res::idc_capture_list, res::idc_clear_all,
                       res::idc_capture_panorama})
            dlg_->show_item(id, true);
        // The template also keeps the list disabled and no login enables it.
        dlg_->enable_item(res::idc_capture_list, true);
    }

    CQVSPDlg& dlg() { return *dlg_; }
    std::string count(int row) { return dlg().list_item_text(res::idc_capture_list, row, 3); }
    static std::string pic(const std::string& name) { return "pic/123456789_1/" + name; }
};

TEST_F(capture_test, rows_follow_the_channel_set) {
    ASSERT_EQ(dlg().list_item_count(res::idc_capture_list), 7);
    const char* const channels[7] = {"1", "2", "3", "4", "1-2", "2-3", "3-4"};
    const char* const indices[7] = {"0", "1", "2", "3", "0-1", "1-2", "2-3"};
    for (int r = 0; r < 7; ++r) {
        EXPECT_EQ(dlg().list_item_text(res::idc_capture_list, r, 0), channels[r]);
        EXPECT_EQ(dlg().list_item_text(res::idc_capture_list, r, 1), indices[r]);
        EXPECT_EQ(dlg().list_item_text(res::idc_capture_list, r, 2), r < 4 ? "10" : "20");
        EXPECT_EQ(count(r), "0");
    }
}

TEST_F(capture_test, pair_captures_count_delete_and_clear) {
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 4));  // "1-2"
    EXPECT_EQ(dlg().m_nLayout, 1);
    EXPECT_EQ(dlg().m_nCaptureRow, 4);
    ASSERT_NE(dlg().m_lPlayHandle[1], -1) << "the two-window layout runs both previews";

    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    for (const char* f : {"cam0_01_0.jpg", "cam1_01_0.jpg", "cam0_01_1.jpg", "cam1_01_1.jpg"})
        EXPECT_TRUE(qvs::os::is_regular_file(pic(f))) << f;
    EXPECT_EQ(count(4), "4");
    EXPECT_EQ(dlg().item_text(res::idc_status),
              "抓取【pic\\123456789_1\\cam0_01_1.jpg 和 pic\\123456789_1\\cam1_01_1.jpg】成功");
    EXPECT_TRUE(dlg().is_item_enabled(res::idc_capture));

    // Delete removes the last pair only; No changes nothing.
    ui_.answer_message_box(qvs::ui::id_no);
    ASSERT_TRUE(driver(dlg()).list_click(res::idc_capture_list, 4, 4));
    EXPECT_EQ(count(4), "4");
    ui_.answer_message_box(qvs::ui::id_yes);
    ASSERT_TRUE(driver(dlg()).list_click(res::idc_capture_list, 4, 4));
    EXPECT_EQ(count(4), "2");
    EXPECT_FALSE(qvs::os::file_exists(pic("cam0_01_1.jpg")));
    EXPECT_FALSE(qvs::os::file_exists(pic("cam1_01_1.jpg")));
    EXPECT_TRUE(qvs::os::file_exists(pic("cam0_01_0.jpg")));
    EXPECT_EQ(dlg().item_text(res::idc_status), "删除完成！");
    const auto asked = boxes();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "是否要删除通道【1-2】最后抓拍的图片？");

    // A click on another column does nothing; Clear empties the row.
    ASSERT_TRUE(driver(dlg()).list_click(res::idc_capture_list, 4, 1));
    EXPECT_EQ(boxes().size(), 2u);
    ui_.answer_message_box(qvs::ui::id_yes);
    ASSERT_TRUE(driver(dlg()).list_click(res::idc_capture_list, 4, 5));
    EXPECT_EQ(count(4), "0");
    EXPECT_FALSE(qvs::os::file_exists(pic("cam0_01_0.jpg")));
    EXPECT_EQ(dlg().item_text(res::idc_status), "清空完成！");
    // Clear on an empty row asks nothing.
    ASSERT_TRUE(driver(dlg()).list_click(res::idc_capture_list, 4, 5));
    EXPECT_EQ(boxes().size(), 3u);
}

TEST_F(capture_test, group_and_start_channel_name_the_files) {
    // Start channel 1, capture group 2, row 2-3 with two pairs taken: the third pair is number 12.
    dlg().set_item_text(res::idc_capture_group, "2");
    dlg().m_strPicFolder = "pic\\123456789_2\\";
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 5));
    dlg().m_nCaptureCount[5] = 4;
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    EXPECT_TRUE(qvs::os::is_regular_file("pic/123456789_2/cam1_12_12.jpg"));
    EXPECT_TRUE(qvs::os::is_regular_file("pic/123456789_2/cam2_12_12.jpg"));
    EXPECT_EQ(count(5), "6");
}

TEST_F(capture_test, single_captures_and_clear_all) {
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 1));  // "2"
    EXPECT_EQ(dlg().m_nLayout, 0);
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    EXPECT_TRUE(qvs::os::is_regular_file(pic("cam1_0.jpg")));
    EXPECT_EQ(count(1), "1");
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 6));  // "3-4"
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    EXPECT_EQ(count(6), "2");

    ui_.answer_message_box(qvs::ui::id_yes);
    ASSERT_TRUE(driver(dlg()).click(res::idc_clear_all));
    for (int r = 0; r < 7; ++r) EXPECT_EQ(count(r), "0") << r;
    EXPECT_FALSE(qvs::os::file_exists(pic("cam1_0.jpg")));
    EXPECT_FALSE(qvs::os::file_exists(pic("cam2_23_0.jpg")));
    EXPECT_EQ(dlg().item_text(res::idc_status), "清空全部图片完成！");
}

TEST_F(capture_test, refused_capture_leaves_the_count) {
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 0));
    qvs::emulator::fault f;
    f.error_number = 23;
    emu_.inject_fault("capture", f);
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    EXPECT_EQ(count(0), "0");
    EXPECT_EQ(dlg().m_nCaptureCount[0], 0);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("抓图失败。23。", 0), 0u) << shown[0];
    EXPECT_EQ(dlg().item_text(res::idc_status), shown[0]);
    EXPECT_TRUE(dlg().is_item_enabled(res::idc_capture));
}

TEST_F(capture_test, without_preview_nothing_is_captured) {
    ASSERT_TRUE(driver(dlg()).select(res::idc_capture_channel, 0));
    dlg().StopPreview();
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture));
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture_panorama));
    EXPECT_EQ(boxes(), (std::vector<std::string>{GetUiText(185), GetUiText(212)}));
    EXPECT_EQ(emu_.count_calls("capture"), 0u);
}

TEST_F(capture_test, panorama_lands_in_the_result_folder) {
    // A fixed clock, so the name the test expects is the one the capture made.
    const auto fixed = qvs::os::now();
    qvs::os::set_clock([fixed] { return fixed; });
    dlg().set_item_text(res::idc_serial, "AB/C:D");
    ASSERT_TRUE(driver(dlg()).click(res::idc_capture_panorama));
    const std::string path = PanoramaPicturePath("AB/C:D");
    EXPECT_NE(path.find("\\AB_C_D\\pano_"), std::string::npos) << path;
    EXPECT_EQ(dlg().item_text(res::idc_status), "抓取【" + path + "】成功");
    EXPECT_TRUE(dlg().is_item_enabled(res::idc_capture_panorama));
    qvs::os::set_clock(nullptr);
}

}  // namespace

// A file that never appears is reported missing after 20 polls; one that appears while waiting
// ends the wait with its poll number in the log.
TEST(picture_wait, reports_missing_files_and_logs_late_ones) {
    temp_folder dir(true);
    int sleeps = 0;
    qvs::os::set_sleeper([&](int ms) {
        EXPECT_EQ(ms, 100);
        if (++sleeps == 3) qvs::os::write_file("late.jpg", "x");
    });
    std::vector<std::string> lines;
    auto previous = qvs::os::set_debug_sink([&](const std::string& t) { lines.push_back(t); });
    EXPECT_TRUE(WaitForPictureFiles({"late.jpg"}).empty());
    EXPECT_EQ(sleeps, 3);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[3]late.jpg is exist"), lines.end());
    sleeps = 0;
    EXPECT_EQ(WaitForPictureFiles({"late.jpg", "never.jpg"}), std::vector<std::string>{"never.jpg"});
    EXPECT_EQ(sleeps, 20);
    qvs::os::set_debug_sink(previous);
    qvs::os::set_sleeper(nullptr);
}
