// The factory calibration page end to end with the real calibration program: the emulated camera
// serves rendered fixture pictures of a unit mounted with known errors and the design calibration;
// the page calibrates, accepts the result and uploads the program's factory calibration.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "fixture_scene.h"
#include "periph_fixture.h"
#include "tar_writer.h"

namespace {

// Runs the whole calibrate-and-upload path against the real calibration program. Rendered fixture
// pictures of a unit mounted with errors, plus the design calibration, are packed into the
// emulator's downloads. The real program is copied to where the page runs it. One click then goes
// through download, calibration, judgement and upload. The test checks the page's labels and
// numbers, the layout of the program's result file, and that the uploaded bytes equal the written
// calibration.
TEST_F(periph_fixture, factory_page_with_the_real_calibration_program) {
    const int width = 640, height = 360;
    fixture_scene::fixture_options options;
    options.width = width;
    options.height = height;
    // Square size scales inversely with picture width: 5.0 * 1920 / 640 = 15.0 here.
    options.square_deg = 5.0 * 1920.0 / width;
    const auto design = fixture_scene::design_rig(width, height);
    // The mounted errors scale with the square: the first is 0.3 * 15.0 = 4.5.
    const auto unit = fixture_scene::make_unit(design, 0.3 * options.square_deg, 4.0, 11);
    ASSERT_EQ(fixture_scene::write_calibration("design.cal", design, fixture_scene::design_infos(width, height)),
              qvs::model_code::ok);
    std::vector<qvs::emulator::tar_member> members;
    // Each channel is rendered with its own seed, 100 + k, so the pictures differ per channel.
    for (std::size_t k = 0; k < unit.models.size(); ++k) {
        options.seed = static_cast<unsigned>(100 + k);
        std::vector<unsigned char> jpeg;
        // Encoded at the highest JPEG quality so the rendered corners reach the program with the
        // least compression loss.
        ASSERT_TRUE(cv::imencode(".jpg", fixture_scene::render_fixture(unit.models[k], options), jpeg,
                                 {cv::IMWRITE_JPEG_QUALITY, 100}));
        qvs::emulator::tar_member m;
        m.name = "qvs_chan_" + std::to_string(k) + ".jpg";
        m.content.assign(jpeg.begin(), jpeg.end());
        members.push_back(m);
    }
    std::string model;
    ASSERT_TRUE(qvs::os::read_file("design.cal", model));
    // Download 33 serves the tar of channel pictures and download 30 serves the design calibration
    // just written.
    emu_.set_download_content(33, qvs::emulator::build_tar(members));
    emu_.set_download_content(30, model);
    // Debug mode lets the click start calibrating directly; standard mode would first ask to
    // switch.
    emu_.set_work_mode("debug");

    qvs::os::create_folders("QVS");
    // The page runs the program from QVS/QVS.exe.
    std::filesystem::copy_file(QVS_PROGRAM_PATH, "QVS/QVS.exe");

    ASSERT_NO_FATAL_FAILURE(open_and_login(0));
    CWorkFactory& page = dlg_->m_pageFactory;
    ASSERT_TRUE(qvs::ui::driver(page).click(res::idc_calibrate_upload));
    ASSERT_TRUE(ui_.pump_until([] { return qvs::ui::running_workers() == 0; }, 50000));
    // Drains the messages still queued after the worker ends, so the labels hold their final text.
    while (ui_.pump()) {
    }
    EXPECT_EQ(page.item_text(res::idc_status), "上传拼接参数成功.");
    EXPECT_EQ(page.item_text(res::idc_matching_result), "角点匹配正常.");
    EXPECT_GT(page.m_dMatchedPairs, 20.0);
    EXPECT_LT(page.m_dMeanReprojError, 1.0);
    EXPECT_EQ(page.item_text(res::idc_calibration_quality), "标定效果最佳.");
    // The page read the three numbers; the fixture's lines follow them (small pictures: the offset unjudged).
    std::string result_text;
    ASSERT_TRUE(qvs::os::read_file("qvsfile/result.txt", result_text));
    const std::size_t offset_line = result_text.find("\nUnit Offset Estimate       : ");
    ASSERT_NE(offset_line, std::string::npos) << result_text;
    // The three numbers fill the first three lines: two newlines lie before the one that starts
    // the offset line.
    EXPECT_EQ(std::count(result_text.begin(), result_text.begin() + offset_line, '\n'), 2) << result_text;
    EXPECT_NE(result_text.find(" mm, tolerance 3 mm, not judged)\nFixture Radius Estimate    : ", offset_line),
              std::string::npos)
        << result_text;
    // The radius line reports the default 1.5 that the page passes when the field is untouched.
    EXPECT_NE(result_text.find(" (given 1.5, tolerance 2 %)\n"), std::string::npos) << result_text;
    std::string written;
    ASSERT_TRUE(qvs::os::read_file("qvsfile/fac_out.cal", written));
    EXPECT_FALSE(written.empty());
    // Upload 48 must carry exactly the calibration the program wrote.
    EXPECT_EQ(emu_.uploaded_content(48), written);
    EXPECT_TRUE(boxes().empty());
    // The preview of channel 0 runs again after calibrating.
    EXPECT_NE(dlg_->m_lPlayHandle[0], -1);
}

}  // namespace
