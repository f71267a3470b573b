// The factory calibration page with a scripted stand-in for the calibration program: the
// judgement of its result file, the archive, the upload, the previews afterwards and failures.
#include <sys/stat.h>

#include <fstream>

#include "periph_fixture.h"

namespace {

using qvs::ui::driver;

// Tests the factory calibration page against a shell script placed where the calibration program
// is expected. SetUp logs in with debug mode and a fixed model download, and requires the first
// preview to be running. stand_in writes the script for one run: it records its arguments, exits 9
// unless the page has placed model.cal and camera_3.jpg in qvsfile, copies a fixed calibration,
// optionally copies a result text, then exits with the chosen code. calibrate clicks, waits for
// the worker and drains messages, then checks that the button and preview are back. The tests then
// read labels, upload calls, message boxes and the dated archive folder. The explicit length keeps
// control bytes in the value, so the upload and archive comparisons check a byte-exact copy.
const std::string kFactoryCal = std::string("[factory]\nsensor=4\n\x01\x02 bytes\r\n", 26);

class factory_test : public periph_fixture {
protected:
    void SetUp() override {
        periph_fixture::SetUp();
        emu_.set_work_mode("debug");
        // Download 30 serves a fixed text so the page's model step succeeds.
        emu_.set_download_content(30, "MODEL CALIBRATION");
        ASSERT_NO_FATAL_FAILURE(open_and_login(0));
        // calibrate checks that this preview restarts, so it must be running before the test
        // starts.
        ASSERT_TRUE(dlg_->m_lPlayHandle[0] != -1);
    }

    // The stand-in (its files beside it: the page clears the working folder) writes the result text (none: no file),
    // the calibration and its arguments.
    void stand_in(const std::optional<std::string>& result, int exit_code = 0) {
        qvs::os::create_folders("QVS");
        qvs::os::write_file("QVS/expected_fac.cal", kFactoryCal);
        // Exit code 9 marks a run where the page did not prepare the model or the pictures up to
        // camera_3.
        std::string script = "#!/bin/sh\necho \"$@\" > qvsfile/args.txt\n"
                             "[ -f qvsfile/model.cal ] && [ -f qvsfile/camera_3.jpg ] || exit 9\n"
                             "cp QVS/expected_fac.cal qvsfile/fac_out.cal\n";
        // With no result the script writes no result.txt, which the page must treat as a rejected
        // result.
        if (result) {
            qvs::os::write_file("QVS/expected_result.txt", *result);
            script += "cp QVS/expected_result.txt qvsfile/result.txt\n";
        }
        // The chosen exit code lets the failure test see it reported back by the page.
        script += "exit " + std::to_string(exit_code) + "\n";
        ASSERT_TRUE(qvs::os::write_file("QVS/QVS.exe", script));
        ASSERT_EQ(::chmod("QVS/QVS.exe", 0755), 0);
    }

    void calibrate() {
        // Clearing the transcript and the call log makes boxes() and uploaded() reflect only this
        // run.
        ui_.clear_transcript();
        emu_.clear_calls();
        ASSERT_TRUE(driver(page()).click(res::idc_calibrate_upload));
        ASSERT_TRUE(ui_.pump_until([] { return qvs::ui::running_workers() == 0; }, 120000));
        // Drains queued messages so the labels and boxes are final before the checks.
        while (ui_.pump()) {
        }
        EXPECT_TRUE(page().is_item_enabled(res::idc_calibrate_upload));
        EXPECT_NE(dlg_->m_lPlayHandle[0], -1) << "the previews run again";
    }

    CWorkFactory& page() { return dlg_->m_pageFactory; }
    std::string text(int id) { return page().item_text(id); }
    std::string archive(const std::string& name) {
        // The archive folder is named after today's local date, for example result/2024-01-31/...;
        // the device folder name is used as it stands.
        char date[16] = {};
        const std::tm t = qvs::os::local_now();
        std::strftime(date, sizeof date, "%Y-%m-%d", &t);
        return std::string("result/") + date + "/QVS0820190313ABC123456789/" + name;
    }
    // True once any upload has begun since calibrate cleared the calls.
    bool uploaded() const { return emu_.count_calls("upload_start") > 0; }
};

TEST_F(factory_test, the_factory_tab_exists_in_chinese_only) {
    EXPECT_EQ(dlg_->m_nPageCount, 3);
    EXPECT_EQ(dlg_->m_pages[0], &page());
    EXPECT_EQ(text(res::idc_status), "");
}

TEST_F(factory_test, accepted_result_is_archived_and_uploaded) {
    // The result lines are read in order as the maximum reprojection error, the mean reprojection
    // error and the matched pairs.
    stand_in(std::string("0.85\n0.42\n1200\n"));
    ASSERT_NO_FATAL_FAILURE(calibrate());
    EXPECT_EQ(text(res::idc_matching_result), "角点匹配正常.");
    EXPECT_EQ(text(res::idc_calibration_quality), "标定效果最佳.");
    EXPECT_DOUBLE_EQ(page().m_dMaxReprojError, 0.85);
    EXPECT_DOUBLE_EQ(page().m_dMeanReprojError, 0.42);
    EXPECT_DOUBLE_EQ(page().m_dMatchedPairs, 1200);
    EXPECT_EQ(emu_.uploaded_content(48), kFactoryCal);
    EXPECT_EQ(text(res::idc_status), "上传拼接参数成功.");
    EXPECT_TRUE(boxes().empty());
    std::string args;
    qvs::os::read_file("qvsfile/args.txt", args);
    // The radius goes to the program in printf %f form: the default 1.5 becomes 1.500000.
    EXPECT_EQ(args, "CalProd 4 1.500000\n");
    std::string copy;
    ASSERT_TRUE(qvs::os::read_file(archive("fac_out.cal"), copy));
    EXPECT_EQ(copy, kFactoryCal);
    // The run's inputs and result file are archived beside the calibration.
    for (const char* f : {"model.cal", "result.txt", "camera_0.jpg", "camera_3.jpg"})
        EXPECT_TRUE(qvs::os::is_regular_file(archive(f))) << f;
}

TEST_F(factory_test, judgement_at_the_bounds) {
    struct judged {
        const char* result;
        bool accepted;
        const char* matching;
        const char* quality;
    };
    // The first number must lie in 0 to 20 inclusive, or matching fails. The second picks the
    // quality: up to 1.0 best, up to 2.0 satisfactory, up to 3.0 fairly good, and above 3.0 or
    // negative is rejected. Both bounds are inclusive, as 20 and 3.0 show.
    const judged cases[] = {
        {"0\n1.0\n10\n", true, "角点匹配正常.", "标定效果最佳."},
        {"5\n2.0\n10\n", true, "角点匹配正常.", "标定效果满意."},
        {"20\n3.0\n10\n", true, "角点匹配正常.", "标定效果基本较好."},
        {"5\n3.01\n10\n", false, "角点匹配正常.", "标定效果不理想."},
        {"20.5\n0.5\n10\n", false, "发生角点匹配错误.", "标定效果最佳."},
        {"-1\n0.5\n10\n", false, "发生角点匹配错误.", "标定效果最佳."},
        {"5\n-0.1\n10\n", false, "角点匹配正常.", "标定效果不理想."},
        // Results that cannot be judged: rejected, the labels left as they were reset.
        {"nan\n0.5\n10\n", false, "角点匹配结果", "标定效果"},
        {"0.5\ninf\n10\n", false, "角点匹配结果", "标定效果"},
        {"0.5\n0.5\n", false, "角点匹配结果", "标定效果"},
        {"", false, "角点匹配结果", "标定效果"},
        {"0.5\nabc\n10\n", false, "角点匹配结果", "标定效果"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case rewrites the script and runs on the same page, so the labels must reset at the
        // start of every run.
        stand_in(std::string(c.result));
        ASSERT_NO_FATAL_FAILURE(calibrate());
        EXPECT_EQ(text(res::idc_matching_result), c.matching);
        EXPECT_EQ(text(res::idc_calibration_quality), c.quality);
        EXPECT_EQ(uploaded(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(text(res::idc_status), "上传拼接参数成功.");
        } else {
            EXPECT_EQ(text(res::idc_status), "标定结果异常！");
            // Each rejection shows exactly one box, since calibrate clears the transcript first.
            ASSERT_EQ(boxes(), std::vector<std::string>{"标定结果异常！"});
            EXPECT_EQ(ui_.transcript().back().caption, "警告");
        }
    }
}

TEST_F(factory_test, missing_result_file_is_rejected) {
    stand_in(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(calibrate());
    EXPECT_FALSE(uploaded());
    EXPECT_EQ(text(res::idc_status), "标定结果异常！");
    // The quality label is reset rather than left at the best rating from a judgement.
    EXPECT_NE(text(res::idc_calibration_quality), "标定效果最佳.");
    // A rejected run leaves nothing in the archive.
    EXPECT_FALSE(qvs::os::file_exists(archive("fac_out.cal")));
}

TEST_F(factory_test, program_failure_shows_its_exit_code) {
    stand_in(std::string("0.5\n0.5\n10\n"), 3);
    ASSERT_NO_FATAL_FAILURE(calibrate());
    // The program's exit code appears in both the status and the box.
    EXPECT_EQ(text(res::idc_status), "标定失败.错误码:3");
    EXPECT_EQ(boxes(), std::vector<std::string>{"标定失败.错误码:3"});
    EXPECT_FALSE(uploaded());
}

TEST_F(factory_test, radius_goes_to_the_program) {
    stand_in(std::string("0.5\n0.5\n10\n"));
    // A radius typed into the field replaces the default in the arguments.
    page().set_item_text(res::idc_fixture_radius, "2.5");
    ASSERT_NO_FATAL_FAILURE(calibrate());
    std::string args;
    qvs::os::read_file("qvsfile/args.txt", args);
    EXPECT_EQ(args, "CalProd 4 2.500000\n");
}

TEST_F(factory_test, failed_download_ends_before_the_program) {
    stand_in(std::string("0.5\n0.5\n10\n"));
    qvs::emulator::fault f;
    f.error_number = 23;
    // Download 23 fails at its start, so the page must stop before running the program: no
    // args.txt appears.
    emu_.inject_fault("download_start", f);
    ASSERT_NO_FATAL_FAILURE(calibrate());
    EXPECT_EQ(text(res::idc_status), "获取标定图片tar文件失败！");
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/args.txt"));
    EXPECT_FALSE(uploaded());
}

TEST_F(factory_test, standard_mode_asks_to_switch_first) {
    emu_.set_work_mode("standard");
    stand_in(std::string("0.5\n0.5\n10\n"));
    ui_.clear_transcript();
    // Declining the switch must leave no worker running and the program not started.
    ui_.answer_message_box(qvs::ui::id_no);
    ASSERT_TRUE(driver(page()).click(res::idc_calibrate_upload));
    EXPECT_EQ(boxes(), std::vector<std::string>{"需要切换设备工作模式到【调试】模式才能取图标定，是否进行切换操作？"});
    EXPECT_EQ(qvs::ui::running_workers(), 0);
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/args.txt"));
}

TEST_F(factory_test, panorama_from_the_first_preview) {
    ASSERT_TRUE(driver(page()).click(res::idc_capture_panorama));
    // rfind at position 0 tests that the status starts with the capture prefix.
    EXPECT_EQ(text(res::idc_status).rfind("抓取【result\\", 0), 0u) << text(res::idc_status);
    EXPECT_TRUE(page().is_item_enabled(res::idc_capture_panorama));
    // With the preview stopped, a capture is refused with a box instead.
    dlg_->StopPreview();
    ui_.clear_transcript();
    ASSERT_TRUE(driver(page()).click(res::idc_capture_panorama));
    EXPECT_EQ(boxes(), std::vector<std::string>{"请先开启抓图通道预览！"});
}

}  // namespace
