// Channel capture with its growing buffer, colour-cast detection and correction against the
// emulated camera's cast sensors, and the mouse over the live view.
#include <opencv2/imgcodecs.hpp>

#include "correction_fixture.h"
#include "correction_template.h"
#include "orvenlink/orvenlink_capture.h"

using namespace qvs::ui;

namespace {

struct colour_cast : correction_fixture {
    // Logged in to a three-channel device, live view running on channel 2.
    void log_in(CMiradelDlg& dlg) {
        camera.preset_device_kind(3);
        point_settings_at_camera();
        open(dlg);
        driver user(dlg);
        ASSERT_TRUE(user.click(cor::idc_login));
        ASSERT_TRUE(ui.transcript().empty()) << ui.transcript()[0].text;
        ASSERT_EQ(dlg.m_nCurChannel, 2);
    }
    std::vector<qvs::emulator::call_record> calls_of(const std::string& name) const {
        std::vector<qvs::emulator::call_record> out;
        for (const auto& c : camera.calls())
            if (c.call == name) out.push_back(c);
        return out;
    }
};

}  // namespace

TEST_F(colour_cast, capture_writes_the_full_size_channel_picture) {
    CMiradelDlg dlg;
    log_in(dlg);
    camera.clear_calls();
    const std::string path = folder + "pic.jpg";
    spill(path, "old");
    ASSERT_TRUE(dlg.CaptureChannelPicture(0, path, 3));
    const cv::Mat pic = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(pic.cols, 4096);
    EXPECT_EQ(pic.rows, 1800);
    const auto calls = calls_of("capture_channel");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].detail, "3");
    // The picture parameters: 255 at offset 0, the capture kind at offset 5, zeros elsewhere.
    std::string params(520, '0');
    params.replace(0, 4, "ff00");
    EXPECT_EQ(calls[0].body, params);
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), DialogText(GetUiText(132), path.c_str()));
    EXPECT_TRUE(ui.transcript().empty());

    ASSERT_TRUE(dlg.CaptureChannelPicture(1, path, 2));
    EXPECT_EQ(calls_of("capture_channel")[1].body.substr(10, 2), "01");

    // A channel the device lacks: the device's error, the old file gone.
    EXPECT_FALSE(dlg.CaptureChannelPicture(0, path, 7));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text.rfind("ORV_CapturePicture_V50 Fail.Error code:4,", 0), 0u);
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), ui.transcript()[0].text);

    // A file that cannot be created fails the capture.
    EXPECT_FALSE(dlg.CaptureChannelPicture(0, folder + "no/such/folder/pic.jpg", 2));
    ASSERT_EQ(ui.transcript().size(), 2u);
    EXPECT_EQ(ui.transcript()[1].text, GetUiText(128));
}

TEST_F(colour_cast, capture_buffer_grows_to_ten_mebibytes_then_starts_small_again) {
    CMiradelDlg dlg;
    log_in(dlg);
    const std::string path = folder + "big.jpg";
    struct row {
        std::size_t padding;
        std::size_t attempts;
        bool ok;
    };
    // 2 MiB is too small for 3 MiB; 4 MiB holds it. 9 MiB fails at 2, 4 and 8 MiB; 16 is over the limit.
    for (const row& r : {row{3u << 20, 2, true}, row{9u << 20, 3, false}, row{1u << 20, 1, true}}) {
        camera.sensors().set_capture_padding(r.padding);
        camera.clear_calls();
        ui.clear_transcript();
        EXPECT_EQ(dlg.CaptureChannelPicture(0, path, 2), r.ok) << r.padding;
        EXPECT_EQ(calls_of("capture_channel").size(), r.attempts) << r.padding;
        EXPECT_EQ(g_nCaptureBufferSize, kCaptureBufferStart);
        if (r.ok) {
            EXPECT_TRUE(ui.transcript().empty());
            EXPECT_GE(std::filesystem::file_size(path), r.padding);
            EXPECT_FALSE(cv::imread(path).empty());
        } else {
            ASSERT_EQ(ui.transcript().size(), 1u);
            EXPECT_EQ(ui.transcript()[0].text, GetUiText(167));
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}
