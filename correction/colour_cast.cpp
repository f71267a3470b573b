// Colour casts between the sensors of one channel: four check areas over the channel's picture,
// their mean colours, and a correction that sends each mean to its sensor as its colour.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "colour_cast.h"

#include "correction_template.h"
#include "correction_settings.h"
#include "file_transfer.h"
#include "os/files.h"
#include "plyvora/picture_size.h"
#include "qvs_ui/backend.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

using namespace qvs::ui;

namespace {

// The marks of the areas: a green ball (no cast) or a red one (a cast), on the window's grey (a
// picture frame shows no transparency).
bitmap ball(bool cast) {
    cv::Mat img(16, 16, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    cv::circle(img, {8, 8}, 7, cast ? cv::Scalar(0, 0, 220, 255) : cv::Scalar(0, 180, 0, 255), cv::FILLED, cv::LINE_AA);
    bitmap b;
    b.width = img.cols;
    b.height = img.rows;
    b.pixels.resize(static_cast<std::size_t>(b.width) * b.height);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec4b p = img.at<cv::Vec4b>(y, x);
            b.pixels[static_cast<std::size_t>(y) * b.width + x] =
                (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
        }
    return b;
}

// The sensor that area k (0..3) covers on a channel; 0 where the channel has none for it.
int sensor_of_area(int channel, int k) { return channel == 2 ? k + 1 : channel == 3 ? k + 5 : 0; }

}  // namespace

bool AreaMeanColour(const cv::Mat& bgr, const AreaRect& area, std::int32_t colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    // Only the part of the area that lies on the picture is averaged (clipped before any width is
    // formed, so no setting can overflow it).
    const int left = std::clamp(area.left, 0, bgr.cols), right = std::clamp(area.right, 0, bgr.cols);
    const int top = std::clamp(area.top, 0, bgr.rows), bottom = std::clamp(area.bottom, 0, bgr.rows);
    if (right <= left || bottom <= top) return false;
    const cv::Rect r(left, top, right - left, bottom - top);
    const cv::Scalar sum = cv::sum(bgr(r));  // exact: at most 4096 x 1800 x 255 per channel
    const auto count = static_cast<long long>(r.area());
    colour[0] = static_cast<std::int32_t>(static_cast<long long>(sum[2]) / count);
    colour[1] = static_cast<std::int32_t>(static_cast<long long>(sum[1]) / count);
    colour[2] = static_cast<std::int32_t>(static_cast<long long>(sum[0]) / count);
    return true;
}

bool ColourWithinThreshold(const std::int32_t c[3], int threshold) {
    return std::abs(c[0] - c[2]) < threshold && std::abs(c[0] - c[1]) < threshold && std::abs(c[2] - c[1]) < threshold;
}

ColourCastPanel::ColourCastPanel(dialog& window, Host& host) : window_(window), host_(host) {}

void ColourCastPanel::SetColorCheck(bool value) { on = value; }

void ColourCastPanel::EndWithLogin() {
    if (on) {
        window_.set_item_text(cor::idc_color_switch, GetUiText(ui_text::enable_color_cast));
        SetColorCheck(false);
        EnableColorCastControls(false);
        ResetColorCastResults();
        host_.ShowWholePicture();
    }
    window_.enable_item(cor::idc_color_switch, false);
}

void ColourCastPanel::LoadRectConfig() {
    if (ReadRectConfig(CorrectionFolder() + work_files::kColourAreas, area_rect)) return;
    DefaultAreaRects(area_rect);
    SaveRectConfig();
    ShowAreas();
    window_.update_data(false);
}

void ColourCastPanel::SaveRectConfig() { WriteRectConfig(CorrectionFolder() + work_files::kColourAreas, area_rect); }

void ColourCastPanel::ShowAreas() {
    for (int k = 0; k < 4; ++k)
        areas[k] = FormatText("Area%d:%d,%d,%d,%d", k + 1, area_rect[k].left, area_rect[k].top, area_rect[k].right,
                              area_rect[k].bottom);
}

bool ColourCastPanel::DetectColorCast(const std::string& path, const AreaRect& area, int threshold,
                                      std::int32_t colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    // A JPEG is decoded only within the bounds of a camera's pictures.
    const qvs::plyvora::jpeg_shape shape = qvs::plyvora::check_jpeg_file(path);
    const bool refused = shape.size.jpeg && shape.refusal != qvs::plyvora::jpeg_refusal::none;
    if (refused) LogLine("Picture %s refused: %s", path.c_str(), qvs::plyvora::refusal_text(shape).c_str());
    // Loaded as colour: a grey picture gives three equal channels instead of red and green of zero.
    const cv::Mat picture = refused ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) {
        window_.message_box(GetUiText(ui_text::load_pictures_failed));
        return false;
    }
    const bool has_pixels = AreaMeanColour(picture, area, colour);
    if (!has_pixels)
        LogLine("Colour check: area %d,%d,%d,%d has no pixels on the %dx%d picture %s; counted as a cast.", area.left,
                area.top, area.right, area.bottom, picture.cols, picture.rows, path.c_str());
    host_.DialogTrace(FormatText("[%s]R:%d,G:%d,B:%d", path.c_str(), colour[0], colour[1], colour[2]));
    // An area without pixels has no colour to trust: it counts as a cast.
    return has_pixels && ColourWithinThreshold(colour, threshold);
}

// The threshold the detection uses, or a box naming the field when it holds none.
bool ColourCastPanel::EnteredThreshold(int& value) {
    if (ParseColourThreshold(threshold, value)) return true;
    window_.message_box(ThresholdRangeText(), {}, mb_ok | mb_icon_warning);
    window_.set_focus(cor::idc_threshold);
    return false;
}

void ColourCastPanel::DetectFourAreas(const std::string& path) {
    int limit = 0;
    if (!ParseColourThreshold(threshold, limit)) return;  // the handlers refused it already
    for (int k = 0; k < 4; ++k) {
        const bool clean = DetectColorCast(path, area_rect[k], limit, area_colour[k]);
        window_.set_bitmap(cor::idc_area_mark[k], ball(!clean));
        area_cast[k] = !clean;
        // Each mark beside its area's row, where the technician looks for the result.
        rect r = window_.item_rect(cor::idc_area_mark[k]);
        const rect row = window_.item_rect(cor::idc_area_select[k]);
        r.bottom = row.top + r.height();
        r.top = row.top;
        window_.move_item(cor::idc_area_mark[k], r);
        window_.show_item(cor::idc_area_mark[k], true);
    }
}

void ColourCastPanel::ResetColorCastResults() {
    for (int k = 0; k < 4; ++k) {
        window_.set_bitmap(cor::idc_area_mark[k], bitmap{});
        window_.show_item(cor::idc_area_mark[k], false);
        area_cast[k] = true;
        area_colour[k][0] = area_colour[k][1] = area_colour[k][2] = 0;
    }
}

void ColourCastPanel::EnableColorCastControls(bool enable) {
    for (int k = 0; k < 4; ++k) window_.enable_item(cor::idc_area_text[k], enable);
    for (int k = 0; k < 4; ++k) window_.enable_item(cor::idc_area_select[k], enable);
    for (int id : cor::idc_area_mark) window_.enable_item(id, enable);
    for (int id : {cor::idc_threshold_label, cor::idc_threshold, cor::idc_recognize, cor::idc_correct,
                   cor::idc_offline_picture, cor::idc_restore})
        window_.enable_item(id, enable);
}

bool ColourCastPanel::ColorCastControlsEnabled() const { return window_.is_item_enabled(cor::idc_correct); }

void ColourCastPanel::OnColorCastDetectSwitch() {
    if (host_.LoginId() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    if (on) {
        window_.set_item_text(cor::idc_color_switch, GetUiText(ui_text::enable_color_cast));
        SetColorCheck(false);
        EnableColorCastControls(false);
        ResetColorCastResults();
        host_.ShowWholePicture();
    } else {
        window_.set_item_text(cor::idc_color_switch, GetUiText(ui_text::disable_color_cast));
        SetColorCheck(true);
        EnableColorCastControls(true);
    }
}

void ColourCastPanel::OnColorCastDetect() {
    // What the fields show is what the detection uses, or nothing happens.
    if (!window_.update_data(true)) return;
    if (host_.CurrentChannel() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    int limit = 0;
    if (!EnteredThreshold(limit)) return;
    host_.SaveConfigIni();
    window_.enable_item(cor::idc_recognize, false);
    ResetColorCastResults();
    const std::string path = CorrectionFolder() + "color/colorCheck.jpg";
    qvs::os::create_parent_folders(path);
    host_.DialogTrace("CapturePicture Begin");
    if (!host_.CaptureChannelPicture(0, path, host_.CurrentChannel())) {
        window_.enable_item(cor::idc_recognize, true);
        return;
    }
    host_.DialogTrace("CapturePicture End");
    DetectFourAreas(path);
    window_.enable_item(cor::idc_recognize, true);
}

void ColourCastPanel::OnOfflinePictureDetect() {
    if (!window_.update_data(true)) return;
    int limit = 0;
    if (!EnteredThreshold(limit)) return;
    ResetColorCastResults();
    file_dialog_request req;
    req.open = true;
    req.filter = GetUiText(ui_text::image_filter);
    req.initial_folder = GetExeDirectory();
    req.must_exist = true;
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(&window_, req); });
    if (!chosen) return;
    DetectFourAreas(*chosen);
}

// Sends every area's colour (or zero) to its sensor; the sensors whose command failed, as text.
std::string ColourCastPanel::SendAreaColours() {
    std::string failed;
    for (int k = 0; k < 4; ++k) {
        const int sensor = sensor_of_area(host_.CurrentChannel(), k);
        if (sensor == 0) continue;
        const bool ok = host_.AdjustSensor(sensor, 4, 0);
        host_.DialogTrace(FormatText(
            ok ? "Sensor[%d]:SensorAdjustmentbySensorNo OK" : "Sensor[%d]:SensorAdjustmentbySensorNo NG", sensor));
        if (!ok) failed += (failed.empty() ? "" : ", ") + std::to_string(sensor);
    }
    return failed;
}

void ColourCastPanel::OnColorCastCorrect() {
    if (host_.CurrentChannel() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    if (std::none_of(std::begin(area_cast), std::end(area_cast), [](bool b) { return b; })) {
        window_.message_box(GetUiText(ui_text::no_color_cast_needed));
        return;
    }
    for (int k = 0; k < 4; ++k)
        if (area_colour[k][0] == 0 && area_colour[k][1] == 0 && area_colour[k][2] == 0) {
            // Nothing is sent before every area has its colour.
            window_.message_box(GetUiText(ui_text::recognize_color_cast_first));
            return;
        }
    const std::string failed = SendAreaColours();
    // A correction the device did not take is no success.
    window_.message_box(failed.empty() ? GetUiText(ui_text::color_cast_corrected)
                                       : FormatUiText<ui_text::colour_cast_failed_for_sensors>(failed.c_str()));
}

void ColourCastPanel::OnCorrectionRestore() {
    if (host_.CurrentChannel() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    ResetColorCastResults();
    const std::string failed = SendAreaColours();
    window_.message_box(failed.empty() ? GetUiText(ui_text::correction_restored)
                                       : FormatUiText<ui_text::correction_restore_failed_for_sensors>(failed.c_str()));
}

void ColourCastPanel::OnPickArea(int k) {
    const int button = cor::idc_area_select[k];
    if (window_.item_text(button) == GetUiText(ui_text::select_short)) {
        area_pick[k] = true;
        window_.set_item_text(button, GetUiText(ui_text::ok));
        for (int j = 0; j < 4; ++j)
            if (j != k) window_.enable_item(cor::idc_area_select[j], false);
        for (int id : {cor::idc_color_switch, cor::idc_recognize, cor::idc_correct}) window_.enable_item(id, false);
        return;
    }
    area_pick[k] = false;
    window_.set_item_text(button, GetUiText(ui_text::select_short));
    for (int j = 0; j < 4; ++j)
        if (j != k) window_.enable_item(cor::idc_area_select[j], true);
    for (int id : {cor::idc_color_switch, cor::idc_recognize, cor::idc_correct}) window_.enable_item(id, true);
    ResetColorCastResults();
    SaveRectConfig();
}

// A drag that ended with the colour check on: the first picked area the rectangle fits becomes it.
bool ColourCastPanel::SetPickedArea(const AreaRect& r) {
    if (!on) return false;
    const bool fits[4] = {r.right<1088, r.right<2160 && r.left> 1072, r.right<3232 && r.left> 2144, r.left> 3216};
    for (int k = 0; k < 4; ++k) {
        if (!area_pick[k] || !fits[k]) continue;
        area_rect[k] = r;
        areas[k] = FormatText("Area%d:%d,%d,%d,%d", k + 1, r.left, r.top, r.right, r.bottom);
        window_.update_data(false);
        return true;
    }
    return false;
}

void ColourCastPanel::InstallHandlers() {
    std::fill(std::begin(area_pick), std::end(area_pick), false);  // a new window picks nothing
    window_.on_command(cor::idc_color_switch, notify::clicked, [this] { OnColorCastDetectSwitch(); });
    window_.on_command(cor::idc_recognize, notify::clicked, [this] { OnColorCastDetect(); });
    window_.on_command(cor::idc_correct, notify::clicked, [this] { OnColorCastCorrect(); });
    window_.on_command(cor::idc_restore, notify::clicked, [this] { OnCorrectionRestore(); });
    window_.on_command(cor::idc_offline_picture, notify::clicked, [this] { OnOfflinePictureDetect(); });
    window_.on_command(cor::idc_area_select[0], notify::clicked, [this] { OnPickArea(0); });
    window_.on_command(cor::idc_area_select[1], notify::clicked, [this] { OnPickArea(1); });
    window_.on_command(cor::idc_area_select[2], notify::clicked, [this] { OnPickArea(2); });
    window_.on_command(cor::idc_area_select[3], notify::clicked, [this] { OnPickArea(3); });
}
