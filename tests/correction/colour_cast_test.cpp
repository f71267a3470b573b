// Channel capture with its growing buffer, colour-cast detection and correction against the
// emulated camera's cast sensors, and the mouse over the live view.
#include <opencv2/imgcodecs.hpp>

#include "correction_fixture.h"
#include "crafted_jpeg.h"
#include "correction_template.h"
#include "file_size_limit.h"
#include "file_transfer.h"
#include "orvenlink/orvenlink_capture.h"
#include "os/files.h"
#include "plv_ports.h"
#include "ui_format.h"

using namespace qvs::ui;

namespace {

struct colour_cast : correction_fixture {
    void log_in(CMiradelDlg& dlg) { log_in_three_channel(dlg); }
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
    const longer_reply_wait full_size_render;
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
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), FormatText(GetUiText(132), path.c_str()));
    EXPECT_TRUE(ui.transcript().empty());

    ASSERT_TRUE(dlg.CaptureChannelPicture(1, path, 2));
    EXPECT_EQ(calls_of("capture_channel")[1].body.substr(10, 2), "01");

    // A channel the device lacks: the device's error, the old file gone.
    EXPECT_FALSE(dlg.CaptureChannelPicture(0, path, 7));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(ui.transcript().size(), 1u);
    // In the window's words, what failed and then why, with no call name.
    EXPECT_EQ(
        ui.transcript()[0].text.rfind("Capturing the channel's picture failed.\nThe camera refused the request: ", 0),
        0u)
        << ui.transcript()[0].text;
    EXPECT_NE(ui.transcript()[0].text.find("(error code 4)"), std::string::npos) << ui.transcript()[0].text;
    EXPECT_EQ(ui.transcript()[0].text.find("ORV_"), std::string::npos);
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), ui.transcript()[0].text);

    // A file that cannot be created fails the capture.
    EXPECT_FALSE(dlg.CaptureChannelPicture(0, folder + "no/such/folder/pic.jpg", 2));
    ASSERT_EQ(ui.transcript().size(), 2u);
    EXPECT_EQ(ui.transcript()[1].text, GetUiText(128));
}

TEST_F(colour_cast, a_picture_not_wholly_written_fails_and_leaves_no_file) {
    CMiradelDlg dlg;
    log_in(dlg);
    // Files of this process may hold 4 KiB: the picture's write comes up short.
    file_size_limit limit(4096);
    ASSERT_TRUE(limit.in_force());
    const std::string path = folder + "short.jpg";
    const bool ok = dlg.CaptureChannelPicture(0, path, 2);
    limit.lift();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(dlg.m_nCaptureBufferSize, kCaptureBufferStart);
}

TEST_F(colour_cast, capture_buffer_grows_to_ten_mebibytes_then_starts_small_again) {
    CMiradelDlg dlg;
    log_in(dlg);
    const longer_reply_wait slow_sender;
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
        EXPECT_EQ(dlg.m_nCaptureBufferSize, kCaptureBufferStart);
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

namespace {

std::string unhex_body(const std::string& text) {
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

}  // namespace

TEST(colour_statistics, truncated_means_threshold_and_clipping) {
    // Worked by hand: the threshold compares every two of red, green and blue with "less than".
    struct row {
        std::int32_t r, g, b;
        int threshold;
        bool clean;
    };
    for (const row& c : {row{130, 124, 121, 10, true}, row{131, 124, 121, 10, false}, row{100, 100, 100, 0, false},
                         row{100, 100, 110, 10, false}, row{100, 109, 100, 10, true}}) {
        const std::int32_t colour[3] = {c.r, c.g, c.b};
        EXPECT_EQ(ColourWithinThreshold(colour, c.threshold), c.clean) << c.r << " " << c.g << " " << c.b;
    }
    // A red sum of 599 over 60 pixels: 59 pixels of 10 and one of 9 give the truncated mean 9.
    cv::Mat pic(10, 20, CV_8UC3, cv::Scalar(3, 200, 10));
    pic.at<cv::Vec3b>(2, 5)[2] = 9;
    std::int32_t colour[3];
    ASSERT_TRUE(AreaMeanColour(pic, AreaRect{0, 0, 6, 10}, colour));
    EXPECT_EQ(colour[0], 9);
    EXPECT_EQ(colour[1], 200);
    EXPECT_EQ(colour[2], 3);
    // An area reaching past the picture averages only its pixels on the picture.
    pic(cv::Rect(10, 0, 10, 10)).setTo(cv::Scalar(50, 60, 70));
    ASSERT_TRUE(AreaMeanColour(pic, AreaRect{10, 5, 4096, 1800}, colour));
    EXPECT_EQ(colour[0], 70);
    EXPECT_EQ(colour[2], 50);
    ASSERT_TRUE(AreaMeanColour(pic, AreaRect{-2147483647 - 1, -7, 2147483647, 2147483647}, colour));
    // Empty, inverted or wholly outside: no pixels, zeros.
    for (const AreaRect& a : {AreaRect{5, 5, 5, 9}, AreaRect{8, 2, 3, 9}, AreaRect{436, 800, 636, 1000},
                              AreaRect{-2147483647 - 1, 0, 2147483647, -5}}) {
        EXPECT_FALSE(AreaMeanColour(pic, a, colour));
        EXPECT_EQ(colour[0] + colour[1] + colour[2], 0);
    }
}

TEST_F(colour_cast, detection_reads_grey_pictures_as_colour_and_empty_areas_as_cast) {
    CMiradelDlg dlg;
    open(dlg);
    const std::string grey = folder + "grey.jpg";
    ASSERT_TRUE(cv::imwrite(grey, cv::Mat(200, 300, CV_8UC1, cv::Scalar(128))));
    std::int32_t colour[3];
    EXPECT_TRUE(dlg.DetectColorCast(grey, AreaRect{10, 10, 100, 100}, 10, colour));
    EXPECT_EQ(colour[0], colour[1]);
    EXPECT_NEAR(colour[0], 128, 1);
    // The default areas lie beyond this small picture: no pixels, a cast, no division by zero.
    EXPECT_FALSE(dlg.DetectColorCast(grey, AreaRect{436, 800, 636, 1000}, 10, colour));
    EXPECT_EQ(colour[0] + colour[1] + colour[2], 0);
    EXPECT_FALSE(dlg.DetectColorCast(folder + "missing.jpg", AreaRect{0, 0, 10, 10}, 10, colour));
    // A picture beyond a camera's bounds is not decoded: it reads as no picture.
    const std::vector<std::uint8_t> bomb = crafted_jpeg::scan_bomb(3000);
    ASSERT_TRUE(qvs::os::write_file(folder + "bomb.jpg", std::string(bomb.begin(), bomb.end())));
    EXPECT_FALSE(dlg.DetectColorCast(folder + "bomb.jpg", AreaRect{0, 0, 10, 10}, 10, colour));
    ASSERT_EQ(ui.transcript().size(), 2u);
    EXPECT_EQ(ui.transcript()[0].text, GetUiText(145));
    EXPECT_EQ(ui.transcript()[1].text, GetUiText(145));
}

TEST_F(colour_cast, recognise_correct_recognise_restore_closes_the_loop) {
    CMiradelDlg dlg;
    log_in(dlg);
    const longer_reply_wait full_size_render;
    driver user(dlg);
    camera.sensors().set_colour_cast(2, 1.35, 1.0, 0.95);
    EXPECT_FALSE(dlg.is_item_enabled(1100));
    ASSERT_TRUE(user.click(cor::idc_color_switch));
    EXPECT_TRUE(dlg.m_colour.on);
    EXPECT_EQ(dlg.item_text(cor::idc_color_switch), GetUiText(139));
    for (int id : {1091, 1095, 1100, 1101, 1107, 1109}) EXPECT_TRUE(dlg.is_item_enabled(id)) << id;

    ASSERT_TRUE(user.click(1100));
    ASSERT_TRUE(ui.transcript().empty()) << ui.transcript()[0].text;
    EXPECT_TRUE(std::filesystem::exists(folder + "color/colorCheck.jpg"));
    const bool expected_cast[4] = {false, true, false, false};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dlg.m_colour.area_cast[k], expected_cast[k]) << k;
    EXPECT_GT(dlg.m_colour.area_colour[1][0] - dlg.m_colour.area_colour[1][2], 10);
    // The marks: a red ball for area 2, green ones for the others (the centre pixel tells).
    const int marks[4] = {1099, 1103, 1104, 1105};
    for (int k = 0; k < 4; ++k) {
        const auto ball = dlg.state(marks[k]).picture;
        ASSERT_TRUE(ball && ball->width == 16) << k;
        const std::uint32_t p = ball->pixels[8 * 16 + 8];
        EXPECT_EQ(((p >> 16) & 0xff) > 150, expected_cast[k]) << k;
        EXPECT_EQ(((p >> 8) & 0xff) > 150, !expected_cast[k]) << k;
    }
    std::int32_t measured[4][3];
    std::memcpy(measured, dlg.m_colour.area_colour, sizeof measured);

    camera.clear_calls();
    ASSERT_TRUE(user.click(1101));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text, GetUiText(151));
    std::vector<std::string> records;
    for (const auto& c : calls_of("std_control")) records.push_back(unhex_body(c.body));
    ASSERT_EQ(records.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(records[k][4], 4) << k;      // adjustment kind: colour
        EXPECT_EQ(records[k][5], k + 1) << k;  // sensor k + 1 on channel 2
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(static_cast<unsigned char>(records[k][12 + c]), measured[k][c]) << k << " " << c;
    }

    ui.clear_transcript();
    ASSERT_TRUE(user.click(1100));
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(dlg.m_colour.area_cast[k]) << k;
    // Nothing left to correct.
    camera.clear_calls();
    ASSERT_TRUE(user.click(1101));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(126));
    EXPECT_TRUE(calls_of("std_control").empty());

    ASSERT_TRUE(user.click(1109));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(146));
    const auto restore = calls_of("std_control");
    ASSERT_EQ(restore.size(), 4u);
    for (const auto& c : restore) EXPECT_EQ(unhex_body(c.body).substr(12, 3), std::string(3, '\0'));
    EXPECT_EQ(camera.sensors().get(2).red, 0);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(dlg.m_colour.area_cast[k]);

    // Switching off disables the group again.
    ASSERT_TRUE(user.click(cor::idc_color_switch));
    EXPECT_FALSE(dlg.m_colour.on);
    EXPECT_FALSE(dlg.is_item_enabled(1100));
}

TEST_F(colour_cast, correction_reports_failed_commands_and_needs_a_detection) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    ASSERT_TRUE(user.click(cor::idc_color_switch));
    // Before any detection every area is cast but has no colour: nothing is sent.
    camera.clear_calls();
    ASSERT_TRUE(user.click(1101));
    EXPECT_EQ(ui.transcript().back().text, GetUiText(154));
    EXPECT_TRUE(calls_of("std_control").empty());

    ASSERT_TRUE(user.click(1100));
    dlg.m_colour.area_cast[0] = true;  // as though area 1 had a cast
    qvs::emulator::fault f;
    f.error_number = 23;
    f.count = 2;
    camera.inject_fault("std_control", f);
    ui.clear_transcript();
    ASSERT_TRUE(user.click(1101));
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text, "Color cast correction failed for sensor 1, 2.");
    EXPECT_EQ(calls_of("std_control").size(), 4u);

    camera.inject_fault("std_control", f);
    ASSERT_TRUE(user.click(1109));
    EXPECT_EQ(ui.transcript().back().text, "Correction restoring failed for sensor 1, 2.");
}

TEST_F(colour_cast, a_drag_sets_the_picked_area_with_the_check_on_and_zooms_without_it) {
    CMiradelDlg dlg;
    log_in(dlg);
    driver user(dlg);
    ASSERT_TRUE(wait_for([&] { return dlg.m_play.play_port.load() != -1; }));
    const rect r = dlg.item_rect(cor::idc_video);
    auto at = [&](double fx, double fy) {
        return std::make_pair(r.left + int(r.width() * fx), r.top + int(r.height() * fy));
    };
    auto units = [&](std::pair<int, int> p) {
        return std::make_pair(int((p.first - r.left) * 4096.0 / r.width()),
                              int((p.second - r.top) * 1800.0 / r.height()));
    };
    auto drag = [&](std::pair<int, int> a, std::pair<int, int> b) {
        ASSERT_TRUE(user.mouse(mouse_event::left_down, a.first, a.second));
        ASSERT_TRUE(user.mouse(mouse_event::move, b.first, b.second));
        ASSERT_TRUE(user.mouse(mouse_event::left_up, b.first, b.second));
    };
    const auto a = at(0.30, 0.40), b = at(0.45, 0.60);
    const auto fa = units(a), fb = units(b);

    ASSERT_TRUE(user.click(cor::idc_color_switch));
    ASSERT_TRUE(user.click(1092));
    EXPECT_EQ(dlg.item_text(1092), GetUiText(118));
    for (int id : {1091, 1093, 1094, 1100, 1101, 1102}) EXPECT_FALSE(dlg.is_item_enabled(id)) << id;
    // A rectangle in sensor 1's quarter does not fit area 2: nothing changes.
    const AreaRect before = dlg.m_colour.area_rect[1];
    drag(at(0.05, 0.4), at(0.2, 0.6));
    EXPECT_EQ(dlg.m_colour.area_rect[1].left, before.left);
    drag(a, b);
    EXPECT_EQ(dlg.m_colour.area_rect[1].left, fa.first);
    EXPECT_EQ(dlg.m_colour.area_rect[1].top, fa.second);
    EXPECT_EQ(dlg.m_colour.area_rect[1].right, fb.first);
    EXPECT_EQ(dlg.m_colour.area_rect[1].bottom, fb.second);
    const std::string text = FormatText("Area2:%d,%d,%d,%d", fa.first, fa.second, fb.first, fb.second);
    EXPECT_EQ(dlg.item_text(1096), text);
    // With the check on the picture is never zoomed.
    PLV_RECT shown{};
    EXPECT_FALSE(plyvora::display_region(dlg.m_play.play_port, shown));

    ASSERT_TRUE(user.click(1092));
    EXPECT_EQ(dlg.item_text(1092), GetUiText(117));
    for (int id : {1091, 1093, 1094, 1100, 1101, 1102}) EXPECT_TRUE(dlg.is_item_enabled(id)) << id;
    AreaRect stored[4];
    ASSERT_TRUE(ReadRectConfig(folder + "RectConfig.ini", stored));
    EXPECT_EQ(stored[1].left, fa.first);
    EXPECT_EQ(stored[1].bottom, fb.second);
    EXPECT_EQ(stored[0].left, dlg.m_colour.area_rect[0].left);

    // Check off: the same drag zooms the play layer's picture to the rectangle; a right click undoes it.
    ASSERT_TRUE(user.click(cor::idc_color_switch));
    drag(a, b);
    ASSERT_TRUE(wait_for([&] { return plyvora::display_region(dlg.m_play.play_port, shown); }));
    EXPECT_EQ(shown.left, fa.first);
    EXPECT_EQ(shown.top, fa.second);
    EXPECT_EQ(shown.right, fb.first);
    EXPECT_EQ(shown.bottom, fb.second);
    EXPECT_EQ(dlg.m_colour.area_rect[1].left, fa.first);
    ASSERT_TRUE(user.mouse(mouse_event::right_down, a.first, a.second));
    EXPECT_TRUE(wait_for([&] { return !plyvora::display_region(dlg.m_play.play_port, shown); }));
    user.close();
}

TEST_F(colour_cast, a_stored_picture_is_tested_without_a_login) {
    CMiradelDlg dlg;
    open(dlg);
    driver user(dlg);
    // A 4096 x 1800 picture, grey but for a blue tint under area 3.
    cv::Mat pic(1800, 4096, CV_8UC3, cv::Scalar(120, 120, 120));
    pic(cv::Rect(2588, 800, 200, 200)).setTo(cv::Scalar(160, 118, 115));
    const std::string path = folder + "stored.jpg";
    ASSERT_TRUE(cv::imwrite(path, pic));
    dlg.show_item(1106, true);
    dlg.enable_item(1106, true);
    ui.answer_file_dialog(path);
    ASSERT_TRUE(user.click(1106));
    const bool expected_cast[4] = {false, false, true, false};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dlg.m_colour.area_cast[k], expected_cast[k]) << k;
    EXPECT_NEAR(dlg.m_colour.area_colour[2][2], 160, 2);
    EXPECT_NEAR(dlg.m_colour.area_colour[0][0], 120, 2);
    // A cancelled file dialog leaves the results cleared.
    ui.answer_file_dialog(std::nullopt);
    ASSERT_TRUE(user.click(1106));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(dlg.m_colour.area_cast[k]);
    EXPECT_EQ(dlg.m_colour.area_colour[2][2], 0);
}
