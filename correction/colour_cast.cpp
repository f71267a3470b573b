// Colour casts between the sensors of one channel: four check areas over the channel's picture,
// their mean colours, and a correction that sends each mean to its sensor as its colour.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "correction_template.h"
#include "file_transfer.h"
#include "miradel_dlg.h"
#include "os/files.h"
#include "plyvora/picture_size.h"
#include "qvs_ui/backend.h"
#include "run_log.h"
#include "ui_string_table.h"

using namespace qvs::ui;

bool g_bAreaCast[4] = {true, true, true, true};
bool g_bAreaPick[4] = {false, false, false, false};
std::int32_t g_areaColor[4][3] = {};

namespace {

constexpr int kAreaText = 1095, kAreaButton = 1091, kThresholdLabel = 1108;
constexpr int kRecognize = 1100, kCorrect = 1101, kOfflinePicture = 1106, kRestore = 1109;
constexpr int kAreaMark[4] = {1099, 1103, 1104, 1105};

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

bool CMiradelDlg::DetectColorCast(const std::string& path, const AreaRect& area, int threshold,
                                  std::int32_t colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    // A JPEG is decoded only within the bounds of a camera's pictures.
    const qvs::plyvora::jpeg_shape shape = qvs::plyvora::check_jpeg_file(path);
    const bool refused = shape.size.jpeg && shape.refusal != qvs::plyvora::jpeg_refusal::none;
    if (refused) LogLine("Picture %s refused: %s", path.c_str(), qvs::plyvora::refusal_text(shape).c_str());
    // Loaded as colour: a grey picture gives three equal channels instead of red and green of zero.
    const cv::Mat picture = refused ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) {
        message_box(GetUiText(145));
        return false;
    }
    const bool has_pixels = AreaMeanColour(picture, area, colour);
    if (!has_pixels)
        LogLine("Colour check: area %d,%d,%d,%d has no pixels on the %dx%d picture %s; counted as a cast.", area.left,
                area.top, area.right, area.bottom, picture.cols, picture.rows, path.c_str());
    DialogTrace(DialogText("[%s]R:%d,G:%d,B:%d", path.c_str(), colour[0], colour[1], colour[2]));
    // An area without pixels has no colour to trust: it counts as a cast.
    return has_pixels && ColourWithinThreshold(colour, threshold);
}

namespace {

// The threshold the detection uses, or a box naming the field when it holds none.
bool entered_threshold(CMiradelDlg& dlg, int& threshold) {
    if (ParseColourThreshold(dlg.m_strThreshold, threshold)) return true;
    dlg.message_box(kThresholdRangeText, {}, mb_ok | mb_icon_warning);
    dlg.set_focus(cor::idc_threshold);
    return false;
}

}  // namespace

void CMiradelDlg::DetectFourAreas(const std::string& path) {
    int threshold = 0;
    if (!ParseColourThreshold(m_strThreshold, threshold)) return;  // the handlers refused it already
    for (int k = 0; k < 4; ++k) {
        const bool clean = DetectColorCast(path, g_rcArea[k], threshold, g_areaColor[k]);
        set_bitmap(kAreaMark[k], ball(!clean));
        g_bAreaCast[k] = !clean;
        // Each mark beside its area's row, where the technician looks for the result.
        rect r = item_rect(kAreaMark[k]);
        const rect row = item_rect(kAreaButton + k);
        r.bottom = row.top + r.height();
        r.top = row.top;
        move_item(kAreaMark[k], r);
        show_item(kAreaMark[k], true);
    }
}

void CMiradelDlg::ResetColorCastResults() {
    for (int k = 0; k < 4; ++k) {
        set_bitmap(kAreaMark[k], bitmap{});
        show_item(kAreaMark[k], false);
        g_bAreaCast[k] = true;
        g_areaColor[k][0] = g_areaColor[k][1] = g_areaColor[k][2] = 0;
    }
}

void CMiradelDlg::EnableColorCastControls(bool enable) {
    for (int k = 0; k < 4; ++k) enable_item(kAreaText + k, enable);
    for (int k = 0; k < 4; ++k) enable_item(kAreaButton + k, enable);
    for (int id : kAreaMark) enable_item(id, enable);
    for (int id : {kThresholdLabel, cor::idc_threshold, kRecognize, kCorrect, kOfflinePicture, kRestore})
        enable_item(id, enable);
}

void CMiradelDlg::OnColorCastDetectSwitch() {
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return;
    }
    if (m_bColorCheck) {
        set_item_text(cor::idc_color_switch, GetUiText(124));
        SetColorCheck(false);
        EnableColorCastControls(false);
        ResetColorCastResults();
        g_bZoom = false;
    } else {
        set_item_text(cor::idc_color_switch, GetUiText(139));
        SetColorCheck(true);
        EnableColorCastControls(true);
    }
}

void CMiradelDlg::OnColorCastDetect() {
    // What the fields show is what the detection uses, or nothing happens.
    if (!update_data(true)) return;
    if (m_nCurChannel == -1) {
        message_box(GetUiText(83));
        return;
    }
    int threshold = 0;
    if (!entered_threshold(*this, threshold)) return;
    SaveConfigIni();
    enable_item(kRecognize, false);
    ResetColorCastResults();
    const std::string path = CorrectionFolder() + "color/colorCheck.jpg";
    qvs::os::create_parent_folders(path);
    DialogTrace("CapturePicture Begin");
    if (!CaptureChannelPicture(0, path, m_nCurChannel)) {
        enable_item(kRecognize, true);
        return;
    }
    DialogTrace("CapturePicture End");
    DetectFourAreas(path);
    enable_item(kRecognize, true);
}

void CMiradelDlg::OnOfflinePictureDetect() {
    if (!update_data(true)) return;
    int threshold = 0;
    if (!entered_threshold(*this, threshold)) return;
    ResetColorCastResults();
    file_dialog_request req;
    req.open = true;
    req.filter = "Image Files (*.jpg) |*.jpg| All Files (*.*) |*.*||";
    req.initial_folder = GetExeDirectory();
    req.must_exist = true;
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(this, req); });
    if (!chosen) return;
    DetectFourAreas(*chosen);
}

// Sends every area's colour (or zero) to its sensor; the sensors whose command failed, as text.
std::string CMiradelDlg::SendAreaColours() {
    std::string failed;
    for (int k = 0; k < 4; ++k) {
        const int sensor = sensor_of_area(m_nCurChannel, k);
        if (sensor == 0) continue;
        const bool ok = AdjustSensor(sensor, 4, 0);
        DialogTrace(DialogText(
            ok ? "Sensor[%d]:SensorAdjustmentbySensorNo OK" : "Sensor[%d]:SensorAdjustmentbySensorNo NG", sensor));
        if (!ok) failed += (failed.empty() ? "" : ", ") + std::to_string(sensor);
    }
    return failed;
}

void CMiradelDlg::OnColorCastCorrect() {
    if (m_nCurChannel == -1) {
        message_box(GetUiText(83));
        return;
    }
    if (std::none_of(std::begin(g_bAreaCast), std::end(g_bAreaCast), [](bool b) { return b; })) {
        message_box(GetUiText(126));
        return;
    }
    for (int k = 0; k < 4; ++k)
        if (g_areaColor[k][0] == 0 && g_areaColor[k][1] == 0 && g_areaColor[k][2] == 0) {
            // Nothing is sent before every area has its colour.
            message_box(GetUiText(154));
            return;
        }
    const std::string failed = SendAreaColours();
    // A correction the device did not take is no success.
    message_box(failed.empty() ? GetUiText(151)
                               : DialogText("Color cast correction failed for sensor %s.", failed.c_str()));
}

void CMiradelDlg::OnCorrectionRestore() {
    if (m_nCurChannel == -1) {
        message_box(GetUiText(83));
        return;
    }
    ResetColorCastResults();
    const std::string failed = SendAreaColours();
    message_box(failed.empty() ? GetUiText(146)
                               : DialogText("Correction restoring failed for sensor %s.", failed.c_str()));
}

void CMiradelDlg::OnPickArea(int k) {
    const int button = kAreaButton + k;
    if (item_text(button) == GetUiText(117)) {
        g_bAreaPick[k] = true;
        set_item_text(button, GetUiText(118));
        for (int j = 0; j < 4; ++j)
            if (j != k) enable_item(kAreaButton + j, false);
        for (int id : {cor::idc_color_switch, kRecognize, kCorrect}) enable_item(id, false);
        return;
    }
    g_bAreaPick[k] = false;
    set_item_text(button, GetUiText(117));
    for (int j = 0; j < 4; ++j)
        if (j != k) enable_item(kAreaButton + j, true);
    for (int id : {cor::idc_color_switch, kRecognize, kCorrect}) enable_item(id, true);
    ResetColorCastResults();
    SaveRectConfig();
}

// A drag that ended with the colour check on: the first picked area the rectangle fits becomes it.
bool CMiradelDlg::SetPickedArea(const AreaRect& r) {
    if (!m_bColorCheck) return false;
    const bool fits[4] = {r.right<1088, r.right<2160 && r.left> 1072, r.right<3232 && r.left> 2144, r.left> 3216};
    for (int k = 0; k < 4; ++k) {
        if (!g_bAreaPick[k] || !fits[k]) continue;
        g_rcArea[k] = r;
        m_strArea[k] = DialogText("Area%d:%d,%d,%d,%d", k + 1, r.left, r.top, r.right, r.bottom);
        update_data(false);
        return true;
    }
    return false;
}

void CMiradelDlg::InstallColorCastHandlers() {
    std::fill(std::begin(g_bAreaPick), std::end(g_bAreaPick), false);  // a new window picks nothing
    on_command(cor::idc_color_switch, notify::clicked, [this] { OnColorCastDetectSwitch(); });
    on_command(kRecognize, notify::clicked, [this] { OnColorCastDetect(); });
    on_command(kCorrect, notify::clicked, [this] { OnColorCastCorrect(); });
    on_command(kRestore, notify::clicked, [this] { OnCorrectionRestore(); });
    on_command(kOfflinePicture, notify::clicked, [this] { OnOfflinePictureDetect(); });
    on_command(kAreaButton, notify::clicked, [this] { OnPickArea1(); });
    on_command(kAreaButton + 1, notify::clicked, [this] { OnPickArea2(); });
    on_command(kAreaButton + 2, notify::clicked, [this] { OnPickArea3(); });
    on_command(kAreaButton + 3, notify::clicked, [this] { OnPickArea4(); });
}
