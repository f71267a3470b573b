#include "miradel_dlg.h"

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "about_dlg.h"
#include "correction_template.h"
#include "discovery_block.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_std.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "plv_ports.h"
#include "qvs_ui/backend.h"
#include "sensor_records.h"
#include "settings_numbers.h"
#include "startup_objects.h"
#include "trevasc_app.h"
#include "ui_string_table.h"

using namespace qvs::ui;

bool g_bBigDevice = false, g_bSmallDevice = false;
int g_bBig41 = 0, g_bBig81 = 0;
std::atomic<int> g_nSensorSlot{1};
std::atomic<int> g_nPlayPort{-1};
std::atomic<int> g_nOfflinePort{-1};
OfflineSensorAdjustment g_offlineSensor[8];
CMiradelDlg* g_hCorrectionWnd = nullptr;
AreaRect g_rcArea[4];
std::atomic<bool> g_bZoom{false};

namespace {
std::string vformat_text(const char* fmt, va_list ap) {
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}
}  // namespace

std::string DialogText(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_text(fmt, ap);
    va_end(ap);
    return text;
}

std::string CorrectionFolder() {
    std::string path = ConfigIniPath();
    return path.substr(0, path.size() - std::strlen("Config.ini"));
}

int g_bChannel2Corrected = 0, g_bChannel3Corrected = 0;
const char* const kCloseAfterRunText =
    "The automatic correction is still running: the window closes when it has ended.";

namespace {

std::atomic<int> g_nLiveChannel{-1};  // channel of the running live view, read by the stream thread
std::atomic<bool> g_bColorCheckOn{false};
std::mutex g_viewMutex;  // guards the view rectangles the stream and UI threads share
rect g_rcVideo;
PLV_RECT g_rcZoom{0, 0, 0, 0};
bool g_bDragging = false;  // UI thread only
struct point {
    int x = 0, y = 0;
    bool operator!=(const point& o) const { return x != o.x || y != o.y; }
};
point g_ptDragAnchor, g_ptDragCurrent;            // relative to the video area; guarded by g_viewMutex
point g_ptLastMouse, g_ptMouse;                   // client pixels, UI thread only
std::atomic<CMiradelDlg*> g_liveWindow{nullptr};  // the window pictures are shown in

constexpr std::uint32_t kStreamBufferSize = 4194304;
constexpr int kSensorCount = 8;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat_text(fmt, ap);
    va_end(ap);
    return text;
}

// A fixed-size text field of a device record, cut at its end when the zero is missing.
std::string bounded_text(const void* field, std::size_t size) {
    const char* p = static_cast<const char*>(field);
    return std::string(p, strnlen(p, size));
}

// The folder of the settings files and of "file\": the program's folder (tests set their own).
std::string settings_folder() { return CorrectionFolder(); }

void* video_window(CMiradelDlg* dlg) { return dlg; }

PLV_PEN pen_of(const GuidePen& p) {
    return PLV_PEN{p.width, static_cast<std::uint32_t>(p.red) | (static_cast<std::uint32_t>(p.green) << 8) |
                                (static_cast<std::uint32_t>(p.blue) << 16)};
}

// ---- pictures of the adjustment buttons, drawn once
bitmap arrow_bitmap(int kind) {
    cv::Mat img(20, 20, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    const cv::Scalar ink(60, 60, 60, 255);
    switch (kind) {
        case 0:  // up
            cv::arrowedLine(img, {10, 16}, {10, 3}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
        case 1:  // down
            cv::arrowedLine(img, {10, 3}, {10, 16}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
        case 2:  // left
            cv::arrowedLine(img, {16, 10}, {3, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
        case 3:  // right
            cv::arrowedLine(img, {3, 10}, {16, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
        case 4:  // clockwise
            cv::ellipse(img, {10, 10}, {6, 6}, 0, 180, 450, ink, 2, cv::LINE_AA);
            cv::arrowedLine(img, {10, 4}, {14, 4}, ink, 2, cv::LINE_AA, 0, 0.8);
            break;
        case 5:  // anticlockwise
            cv::ellipse(img, {10, 10}, {6, 6}, 0, 90, 360, ink, 2, cv::LINE_AA);
            cv::arrowedLine(img, {10, 4}, {6, 4}, ink, 2, cv::LINE_AA, 0, 0.8);
            break;
        case 6:  // outward
            cv::arrowedLine(img, {9, 10}, {2, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            cv::arrowedLine(img, {11, 10}, {18, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
        default:  // inward
            cv::arrowedLine(img, {1, 10}, {8, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            cv::arrowedLine(img, {19, 10}, {12, 10}, ink, 2, cv::LINE_AA, 0, 0.4);
            break;
    }
    bitmap b;
    b.width = img.cols;
    b.height = img.rows;
    b.pixels.assign(reinterpret_cast<const std::uint32_t*>(img.ptr()),
                    reinterpret_cast<const std::uint32_t*>(img.ptr()) + img.total());
    return b;
}

// ---- play-library callbacks (stream and decode threads)

void DrawOverlayCallback(std::int32_t, PLV_DC* dc, void* user) {
    if (auto* dlg = static_cast<CMiradelDlg*>(user)) dlg->DrawOverlay(dc);
}

void ClosePlayPort() {
    const int port = g_nPlayPort.exchange(-1);
    if (port == -1) return;
    if (!PLV_Stop(port) && g_hCorrectionWnd)
        g_hCorrectionWnd->DialogTrace(format("PLV_Stop error:%u", PLV_GetLastError(port)));
    PLV_CloseStream(port);
    PLV_FreePort(port);
}

void OpenPlayPort(CMiradelDlg* dlg, const std::uint8_t* head, std::uint32_t size, bool sr) {
    // A new stream header while a port is open: the old port is freed before a new one is taken.
    ClosePlayPort();
    std::int32_t port = -1;
    if (!PLV_GetPort(&port)) {
        dlg->DialogTrace("PLV_GetPort error: no free port");
        return;
    }
    PLV_SetStreamOpenMode(port, PLV_STREAM_REALTIME);
    PLV_OpenStream(port, head, size, kStreamBufferSize);
    if (sr) {
        dlg->DialogTrace(PLV_SetDecodeEngineEx(port, 1)
                             ? std::string("PLV_SetDecodeEngineEx ok")
                             : format("PLV_SetDecodeEngineEx error :%u", PLV_GetLastError(port)));
        PLV_SR_START_CONFIG cfg{};
        cfg.byEnable = 1;
        cfg.dwView = 1;
        cfg.dwDisplay = 1;
        dlg->DialogTrace(PLV_SR_SetConfig(port, PLV_SR_START, &cfg)
                             ? std::string("PLV_SR_SetConfig ok")
                             : format("PLV_SR_SetConfig error :%u", PLV_GetLastError(port)));
        PLV_SetDisplayBuf(port, 6);
    }
    dlg->DialogTrace(PLV_Play(port, video_window(dlg)) ? std::string("PLV_Play ok")
                                                       : format("PLV_Play error :%u", PLV_GetLastError(port)));
    g_nPlayPort = port;
}

void LiveDataCallback(std::int32_t, std::uint32_t type, std::uint8_t* buffer, std::uint32_t length, void* user) {
    auto* dlg = static_cast<CMiradelDlg*>(user);
    if (type == ORV_SYSHEAD) {
        OpenPlayPort(dlg, buffer, length, false);
        return;
    }
    if (type != ORV_STREAMDATA) return;
    const int port = g_nPlayPort;
    if (port == -1) return;
    if (!PLV_InputData(port, buffer, length))
        dlg->DialogTrace(format("PLV_InputData error :%u", PLV_GetLastError(port)));
    if (g_bZoom && !g_bColorCheckOn) {
        PLV_RECT zoom;
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            zoom = g_rcZoom;
        }
        PLV_SetDisplayRegion(port, 0, &zoom, video_window(dlg), 1);
        PLV_RegisterDrawFun(port, nullptr, nullptr);  // no overlays on a zoomed picture
    } else {
        PLV_SetDisplayRegion(port, 0, nullptr, video_window(dlg), 1);
        if (g_nLiveChannel != 1) PLV_RegisterDrawFun(port, DrawOverlayCallback, dlg);
    }
}

void LiveDataCallbackSR(std::int32_t, std::uint32_t type, std::uint8_t* buffer, std::uint32_t length, void* user) {
    auto* dlg = static_cast<CMiradelDlg*>(user);
    if (type == ORV_SYSHEAD) {
        OpenPlayPort(dlg, buffer, length, true);
    } else if (type == ORV_STREAMDATA) {
        const int port = g_nPlayPort;
        if (port != -1) PLV_InputData(port, buffer, length);
    }
}

// ---- client editions
constexpr int kEditionCount = 23;

std::string edition_name(int i) {
    if (i == 0) return "0-基线版本";
    return format("%d-定制版本%d", i, i);
}

// The edition's 128-byte code, made at run time so the table of codes stays out of the program's data.
void edition_code(int i, std::uint8_t out[128]) {
    std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(i * 2654435761u);
    for (int k = 0; k < 128; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[k] = static_cast<std::uint8_t>(x);
    }
}

}  // namespace

// ---- helpers

std::string FormatVersionText(std::uint32_t v, std::uint32_t b) {
    if (v < 0x1000000)
        return format("V%u.%ubuild %02u%02u%02u", v >> 16, v & 0xffff, b >> 16, (b >> 8) & 0xff, b & 0xff);
    return format("V%u.%u.%ubuild %02u%02u%02u", v >> 24, (v >> 16) & 0xff, v & 0xffff, b >> 16, (b >> 8) & 0xff,
                  b & 0xff);
}

std::string BuildDateText(const char* build_date) {
    char month[16] = {0};
    int day = 0, year = 0;
    std::sscanf(build_date, "%15s %d %d", month, &day, &year);
    const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* at = month[0] ? std::strstr(months, month) : nullptr;
    const int m = at ? static_cast<int>(at - months) / 3 + 1 : 0;
    return format("%d%02d%02d", year, m, day);
}

int ClientEditionIndex(const std::string& name) {
    for (int i = 0; i < kEditionCount; ++i)
        if (edition_name(i) == name) return i;
    return -1;
}

// ---- construction and frame

CMiradelDlg::CMiradelDlg(dialog*) : dialog(cor::correction_dialog_template()), m_hIcon(CorrectionIcon()) {
    m_strIP = DefaultDeviceAddress();
    using cor::idc_tilt_up;
    on_command(cor::idc_login, notify::clicked, [this] { OnLogin(); });
    on_command(cor::idc_refresh, notify::clicked, [this] { OnRefreshDiscovery(); });
    on_message(WM_DISCOVERY_DEVICE, [this](std::uintptr_t w, std::intptr_t l) { return OnDiscoveryMessage(w, l); });
    on_command(cor::idc_live_view, notify::clicked, [this] { OnLiveView(); });
    on_command(cor::idc_sensor, notify::sel_change, [this] { OnSensorChange(); });
    // Tilt and pan: on a big device up is +step; the one-channel device counts the other way.
    on_command(cor::idc_tilt_up, notify::clicked, [this] { OnAdjustButton(cor::idc_tilt_up, 0, +1, -1); });
    on_command(cor::idc_tilt_down, notify::clicked, [this] { OnAdjustButton(cor::idc_tilt_down, 0, -1, +1); });
    on_command(cor::idc_pan_left, notify::clicked, [this] { OnAdjustButton(cor::idc_pan_left, 1, +1, +1); });
    on_command(cor::idc_pan_right, notify::clicked, [this] { OnAdjustButton(cor::idc_pan_right, 1, -1, -1); });
    on_command(cor::idc_rotate_right, notify::clicked, [this] { OnAdjustButton(cor::idc_rotate_right, 2, +1, +1); });
    on_command(cor::idc_rotate_left, notify::clicked, [this] { OnAdjustButton(cor::idc_rotate_left, 2, -1, -1); });
    on_command(cor::idc_fov_widen, notify::clicked, [this] { OnAdjustButton(cor::idc_fov_widen, 3, +1, +1); });
    on_command(cor::idc_fov_narrow, notify::clicked, [this] { OnAdjustButton(cor::idc_fov_narrow, 3, -1, -1); });
    on_command(cor::idc_reset, notify::clicked, [this] { OnResetSensor(); });
    on_command(cor::idc_reset_all, notify::clicked, [this] { OnResetAllSensors(); });
    on_command(cor::idc_export, notify::clicked, [this] { OnExportParameters(); });
    on_command(cor::idc_import, notify::clicked, [this] { OnImportParameters(); });
    on_command(cor::idc_factory_restore, notify::clicked, [this] { OnFactoryRestore(); });
    InstallColorCastHandlers();
    InstallPtzHandlers();
    on_command(cor::idc_offline, notify::clicked, [this] { OnOfflineAdjust(); });
    on_command(cor::idc_auto_correct, notify::clicked, [this] { OnAutoCorrect(); });
    on_timer([this](int id) { OnTimer(id); });
    on_size([this](int type, int width, int height) { OnSize(type, width, height); });
    on_sys_command([this](int command) { OnSysCommand(command); });
    on_mouse([this](mouse_event e, int x, int y, int delta) {
        switch (e) {
            case mouse_event::left_down: OnLButtonDown(x, y); break;
            case mouse_event::left_up: OnLButtonUp(x, y); break;
            case mouse_event::move: OnMouseMove(x, y); break;
            case mouse_event::right_down: OnRButtonDown(x, y); break;
            case mouse_event::wheel: OnMouseWheel(delta); break;
        }
    });
}

CMiradelDlg::~CMiradelDlg() {
    // Nothing of discovery, the stream, the video or a correction run may reach a window that is
    // going away.
    StopDiscovery();
    WaitForAutoCorrection();
    StopLiveView();
    StopOfflinePlayback();
    if (g_liveWindow == this) {
        plyvora::set_display_sink(nullptr);
        plyvora::set_window_size_query(nullptr);
        g_liveWindow = nullptr;
    }
    if (m_deviceSession.lLoginID != -1) ORV_Logout_V30(m_deviceSession.lLoginID);
    if (g_hCorrectionWnd == this) g_hCorrectionWnd = nullptr;
}

void CMiradelDlg::do_data_exchange(data_exchange& dx) {
    for (int id : {1105, 1104, 1103, 1099, cor::idc_progress, cor::idc_sensor_list, cor::idc_video, cor::idc_sensor,
                   cor::idc_channel, cor::idc_resolution, cor::idc_ptz_speed, cor::idc_joint_chan, cor::idc_joint_mode})
        dx.control(id);
    dx.text(cor::idc_address, m_strIP);
    dx.integer(cor::idc_port, m_nPort);
    // The port goes to the device as 16 bits: a larger number would reach another port.
    dx.range(cor::idc_port, static_cast<int>(std::min<unsigned>(m_nPort, INT_MAX)), kLowestPort, kHighestPort);
    dx.text(cor::idc_user, m_strUser);
    dx.text(cor::idc_password, m_strPassword);
    // The serial field shows the device logged in to. The serial itself outlives the login (discovery
    // knows the last device by it), so the read-only field never writes it back.
    if (!dx.saving()) {
        std::string shown = m_deviceSession.lLoginID != -1 ? m_strSerial : std::string();
        dx.text(cor::idc_serial, shown);
    }
    dx.text(cor::idc_version, m_strVersion);
    dx.text(cor::idc_dev_type, m_strDevType);
    dx.integer(cor::idc_step, m_nStep);
    dx.range(cor::idc_step, m_nStep, 0, kMaxAdjustmentStep);
    for (int k = 0; k < 4; ++k) dx.text(1095 + k, m_strArea[k]);
    dx.text(cor::idc_threshold, m_strThreshold);
    dx.selection_index(cor::idc_sensor, m_nSensorIndex);
}

bool CMiradelDlg::pre_translate_key(key k) { return k == key::escape; }

void CMiradelDlg::DialogTrace(const std::string& text) const {
    qvs::os::debug_output(format("【%s】:%s", g_strTitle.c_str(), text.c_str()));
}

bool CMiradelDlg::on_init_dialog() {
    dialog::on_init_dialog();
    if (*kAboutMenuText) append_system_menu(IDM_ABOUTBOX, kAboutMenuText);
    set_icon(m_hIcon);
    // The language follows the system's: Chinese for a Chinese locale, English otherwise.
    const char* lang = std::getenv("LANG");
    g_nLanguage = lang && std::strncmp(lang, "zh", 2) == 0 ? 0 : 1;
    g_strTitle = format("%s V2.00 %s", GetUiText(222), BuildDateText(__DATE__).c_str());
    set_window_text(g_strTitle);

    ResetColorCastResults();
    const std::pair<int, int> pictures[] = {
        {cor::idc_tilt_up, 0},     {cor::idc_tilt_down, 1},    {cor::idc_pan_left, 2},  {cor::idc_pan_right, 3},
        {cor::idc_rotate_left, 4}, {cor::idc_rotate_right, 5}, {cor::idc_fov_widen, 6}, {cor::idc_fov_narrow, 7}};
    for (const auto& p : pictures) set_bitmap(p.first, arrow_bitmap(p.second));

    m_rcVideo = item_rect(cor::idc_video);
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_rcVideo = m_rcVideo;
    }
    m_bInitDone = 1;

    LoadConfigIni();
    ApplyClientType();
    g_hCorrectionWnd = this;

    static const std::pair<int, int> captions[] = {
        {1, cor::idc_login},
        {2, cor::idc_live_view},
        {3, cor::idc_refresh},
        {4, 1059},
        {5, 1062},
        {6, 1064},
        {7, 1065},
        {8, 1501},
        {9, 1502},
        {10, 1503},
        {11, 1023},
        {12, 1024},
        {13, 1025},
        {14, 1026},
        {15, 1027},
        {16, 1028},
        {17, 1049},
        {19, 1076},
        {32, 1037},
        {33, 1038},
        {34, 1039},
        {35, 1040},
        {36, 1041},
        {37, 1043},
        {41, 1060},
        {42, 1063},
        {43, 1061},
        {44, 1066},
        {45, 1067},
        {46, 1070},
        {47, 1071},
        {48, 1072},
        {50, 1016},
        {84, 1077},
        {85, 1079},
        {86, 1047},
        {87, 1058},
        {112, 1089},
        {113, 1090},
        {114, 1048},
        {115, 1087},
        {116, 1015},
        {117, 1091},
        {117, 1092},
        {117, 1093},
        {117, 1094},
        {119, 1108},
        {120, 1100},
        {121, 1101},
        {122, 1109},
        {123, 1110},
        {124, 1102},
        {177, 1081},
        {178, 1111},
    };
    for (const auto& c : captions) set_item_text(c.second, GetUiText(c.first));

    combo_reset(cor::idc_ptz_speed);
    combo_add(cor::idc_ptz_speed, "默认");
    for (int i = 1; i <= 7; ++i) combo_add(cor::idc_ptz_speed, std::to_string(i));
    combo_set_cur_sel(cor::idc_ptz_speed, 5);

    combo_reset(cor::idc_sensor);
    for (int i = 1; i <= kSensorCount; ++i) combo_add(cor::idc_sensor, std::to_string(i));
    combo_set_cur_sel(cor::idc_sensor, 0);

    list_set_ext_style(cor::idc_sensor_list, lvx_full_row_select | lvx_grid_lines);
    const std::pair<int, int> columns[] = {{84, 65}, {88, 45}, {89, 45}, {90, 55}, {91, 60}};
    for (int i = 0; i < 5; ++i)
        list_insert_column(cor::idc_sensor_list, i,
                           {GetUiText(columns[i].first), column_align::center, columns[i].second});
    for (int i = 0; i < kSensorCount; ++i) list_insert_item(cor::idc_sensor_list, i, std::to_string(i + 1));

    const std::pair<int, int> tips[] = {
        {cor::idc_rotate_left, 95}, {cor::idc_rotate_right, 96}, {cor::idc_tilt_up, 97},
        {cor::idc_tilt_down, 98},   {cor::idc_pan_left, 99},     {cor::idc_pan_right, 100},
        {cor::idc_fov_narrow, 101}, {cor::idc_fov_widen, 102},   {cor::idc_reset, 103},
        {cor::idc_reset_all, 104},  {cor::idc_refresh, 105},     {cor::idc_auto_correct, 106}};
    for (const auto& t : tips) set_tool_tip(t.first, GetUiText(t.second));
    set_tool_tip_options({true, 200});

    set_range(cor::idc_progress, 0, 500);
    set_pos(cor::idc_progress, 0);

    std::memset(g_offlineSensor, 0, sizeof g_offlineSensor);

    DefaultAreaRects(g_rcArea);
    LoadRectConfig();
    for (int k = 0; k < 4; ++k)
        m_strArea[k] = format("Area%d:%d,%d,%d,%d", k + 1, g_rcArea[k].left, g_rcArea[k].top, g_rcArea[k].right,
                              g_rcArea[k].bottom);

    // Decoded pictures go to the video static of this window, scaled to it.
    g_liveWindow = this;
    plyvora::set_window_size_query([](void* window, int& w, int& h) {
        CMiradelDlg* dlg = g_liveWindow;
        if (!dlg || window != video_window(dlg)) return false;
        const rect r = dlg->item_rect(cor::idc_video);
        w = r.width();
        h = r.height();
        return true;
    });
    plyvora::set_display_sink([](void* window, const plyvora::picture& pic) {
        CMiradelDlg* dlg = g_liveWindow;
        if (!dlg || window != video_window(dlg)) return;
        bitmap b;
        b.width = pic.width;
        b.height = pic.height;
        b.pixels.assign(pic.pixels, pic.pixels + static_cast<std::size_t>(pic.width) * pic.height);
        dlg->set_bitmap(cor::idc_video, b);
    });

    update_data(false);
    return true;
}

void CMiradelDlg::SetColorCheck(bool on) {
    m_bColorCheck = on;
    g_bColorCheckOn = on;
}

void CMiradelDlg::on_cancel() { OnClose(); }

int CMiradelDlg::message_box(const std::string& text, const std::string& caption, unsigned type) {
    if (!has_backend()) return dialog::message_box(text, caption, type);
    int answer = id_cancel;
    // Decided on the interface thread, where the notice opens and closes.
    current_backend().send([&] {
        if (m_bNoticeOpen) {
            // The notice has said its piece and the title bar keeps saying it: the run's own box
            // (a question it waits for, or its outcome) shows alone.
            m_bNoticeOpen = 0;
            close_message_boxes();
        }
        answer = dialog::message_box(text, caption, type);
    });
    return answer;
}

void CMiradelDlg::OnClose() {
    // A correction run writes to this window to its end: the window closes after it, and says so
    // at once rather than seeming to ignore the close box.
    if (AutoCorrectionRunning()) {
        if (!m_bCloseAfterRun) {
            m_bCloseAfterRun = 1;
            set_window_text(g_strTitle + " - " + kCloseAfterRunText);
            m_bNoticeOpen = 1;
            dialog::message_box(kCloseAfterRunText, {}, mb_ok | mb_icon_information);
            m_bNoticeOpen = 0;
        }
        // The run may have ended, and the window closed, while the notice was up.
        if (ended() || AutoCorrectionRunning()) return;
    }
    // Nothing of the window stays: a notice still unanswered goes at once.
    m_bNoticeOpen = 0;
    close_message_boxes();
    // Discovery ends first: a listener waiting on this window is served, its event ignored.
    StopDiscovery();
    WaitForAutoCorrection();
    if (m_bLogin) {
        StopLiveView();
        ORV_Logout_V30(m_deviceSession.lLoginID);
        m_deviceSession.lLoginID = -1;
        m_bLogin = 0;
    }
    g_hCorrectionWnd = nullptr;
    end_dialog(id_cancel);
}

void CMiradelDlg::OnSize(int type, int width, int) {
    if (!m_bInitDone) return;
    g_bZoom = false;
    if (type == 0) {
        MoveVideoWindow(m_rcVideo);
    } else if (type == 2) {
        rect r = m_rcVideo;
        r.right = (width > 0 ? width : client_rect().right) - 20;
        r.bottom = m_rcVideo.top + (r.right - m_rcVideo.left) * 225 / 512;
        MoveVideoWindow(r);
    }
}

void CMiradelDlg::MoveVideoWindow(const rect& r) {
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_rcVideo = r;
    }
    DialogTrace(format("rect.top:%d,left:%d,bot:%d,right:%d", r.top, r.left, r.bottom, r.right));
    move_item(cor::idc_video, r);
}

// ---- settings files

// The window's members that "Config.ini" holds, one mapping both ways.
CorrectionSettings CMiradelDlg::SettingsOfMembers() const {
    CorrectionSettings s;
    s.address = m_strIP;
    s.port = static_cast<int>(m_nPort);
    s.user = m_strUser;
    s.password = m_strPassword;
    s.threshold = m_strThreshold;
    s.client_type = m_strClientType;
    return s;
}

void CMiradelDlg::ApplySettings(const CorrectionSettings& s) {
    m_strIP = s.address;
    m_nPort = static_cast<unsigned>(s.port);
    m_strUser = s.user;
    m_strPassword = s.password;
    m_strThreshold = s.threshold;
    m_strClientType = s.client_type;
}

void CMiradelDlg::LoadConfigIni() {
    CorrectionSettings s = SettingsOfMembers();
    if (!ReadCorrectionSettings(ConfigIniPath(), s)) {
        CorrectionSettings defaults;
        defaults.address = DefaultDeviceAddress();
        defaults.client_type = m_strClientType;
        ApplySettings(defaults);
        SaveConfigIni();
        return;
    }
    ApplySettings(s);
    qvs::os::debug_output(m_strClientType);
}

void CMiradelDlg::SaveConfigIni() { WriteCorrectionSettings(ConfigIniPath(), SettingsOfMembers()); }

void CMiradelDlg::LoadRectConfig() {
    if (ReadRectConfig(settings_folder() + "RectConfig.ini", g_rcArea)) return;
    DefaultAreaRects(g_rcArea);
    SaveRectConfig();
    for (int k = 0; k < 4; ++k)
        m_strArea[k] = format("Area%d:%d,%d,%d,%d", k + 1, g_rcArea[k].left, g_rcArea[k].top, g_rcArea[k].right,
                              g_rcArea[k].bottom);
    update_data(false);
}

void CMiradelDlg::SaveRectConfig() { WriteRectConfig(settings_folder() + "RectConfig.ini", g_rcArea); }

bool CMiradelDlg::SaveWorkMode(int mode) { return WriteWorkMode(settings_folder() + "file/work_mode.txt", mode); }

// ---- login and device kind

void CMiradelDlg::OnLogin() {
    if (!m_bLogin) {
        if (!LoginDevice()) return;
        ReadDeviceConfig();
        ReadChannelConfig();
        ApplyDeviceKind();
        m_bLogin = 1;
        EnableDeviceControls(true);
        SaveConfigIni();
        set_item_text(cor::idc_login, GetUiText(53));
        g_bChannel2Corrected = g_bChannel3Corrected = 0;
        if (!m_bPlaying) OnLiveView();
        return;
    }
    if (m_bPlaying) StopLiveView();
    ORV_Logout_V30(m_deviceSession.lLoginID);
    set_item_text(cor::idc_login, GetUiText(1));
    combo_reset(cor::idc_channel);
    m_deviceSession.lLoginID = -1;
    m_nCurChannel = -1;
    m_bLogin = 0;
    EnableDeviceControls(false);
    // The members the controls show belong to the interface thread (a run's restore logs out too).
    if (has_backend())
        current_backend().send([this] { ShowLoggedOutDevice(); });
    else
        ShowLoggedOutDevice();
}

void CMiradelDlg::ShowLoggedOutDevice() {
    m_strDevType.clear();
    m_strVersion.clear();
    set_item_text(cor::idc_dev_type, "");
    set_item_text(cor::idc_version, "");
    set_item_text(cor::idc_serial, "");
    const int rows = list_item_count(cor::idc_sensor_list), columns = list_column_count(cor::idc_sensor_list);
    for (int r = 0; r < rows; ++r)
        for (int c = 1; c < columns; ++c) list_set_item_text(cor::idc_sensor_list, r, c, "");
}

void CMiradelDlg::EnableDeviceControls(bool logged_in) {
    for (int id : {cor::idc_export, cor::idc_import, cor::idc_live_view, cor::idc_channel, cor::idc_auto_correct})
        enable_item(id, logged_in);
    // The adjustment buttons also serve an offline adjustment of a video, which only the
    // one-channel layout offers; after a big device's logout they could only complain.
    const bool adjust = logged_in || !g_bBigDevice;
    for (int id : {cor::idc_tilt_up, cor::idc_tilt_down, cor::idc_pan_left, cor::idc_pan_right, cor::idc_reset,
                   cor::idc_reset_all})
        enable_item(id, adjust);
    if (logged_in) {
        enable_item(cor::idc_color_switch, g_bBigDevice);
        return;
    }
    // The colour check works on the device's live picture: it ends with the login.
    if (m_bColorCheck) {
        set_item_text(cor::idc_color_switch, GetUiText(124));
        SetColorCheck(false);
        EnableColorCastControls(false);
        ResetColorCastResults();
        g_bZoom = false;
    }
    enable_item(cor::idc_color_switch, false);
}

bool CMiradelDlg::LoginDevice() {
    if (!m_bRelogin && !update_data(true)) return false;
    // A re-login takes its port from an announcement, not the field: it is checked here as well.
    if (m_nPort < static_cast<unsigned>(kLowestPort) || m_nPort > static_cast<unsigned>(kHighestPort)) {
        message_box(format("Please enter an integer between %d and %d.", kLowestPort, kHighestPort));
        return false;
    }
    ORV_DEVICEINFO_V30 info;
    std::memset(&info, 0, sizeof info);
    const auto port = static_cast<std::uint16_t>(m_nPort);
    std::int32_t id = ORV_Login_V30(m_strIP.c_str(), port, m_strUser.c_str(), m_strPassword.c_str(), &info);
    if (id == -1) {
        const std::uint32_t code = ORV_GetLastError();
        if (code != ORV_NOT_ACTIVATED) {
            message_box(format(GetUiText(56), code, ORV_GetErrorMsg()));
            return false;
        }
        ORV_ACTIVATECFG act;
        std::memset(&act, 0, sizeof act);
        act.dwSize = sizeof act;
        std::strncpy(act.sPassword, m_strPassword.c_str(), 123);
        if (!ORV_ActivateDevice(m_strIP.c_str(), port, &act)) {
            message_box(format(GetUiText(55), ORV_GetLastError(), ORV_GetErrorMsg()));
            return false;
        }
        std::memset(&info, 0, sizeof info);
        id = ORV_Login_V30(m_strIP.c_str(), port, m_strUser.c_str(), m_strPassword.c_str(), &info);
        if (id == -1) {
            message_box(format(GetUiText(56), ORV_GetLastError(), ORV_GetErrorMsg()));
            return false;
        }
    }
    m_deviceSession.lLoginID = id;
    m_deviceSession.nAnalogChannels = info.byChanNum;
    m_deviceSession.nFirstAnalogChannel = info.byStartChan;
    m_deviceSession.nIpChannels = info.byIPChanNum;
    m_deviceSession.nFirstIpChannel = info.byStartDChan;
    return true;
}

void CMiradelDlg::ReadDeviceConfig() {
    if (m_deviceSession.lLoginID == -1) return;
    ORV_DEVICECFG_V40 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    std::uint32_t returned = 0;
    if (ORV_GetDVRConfig(m_deviceSession.lLoginID, ORV_GET_DEVICECFG_V40, -1, &rec, sizeof rec, &returned)) {
        DialogTrace("ORV_GET_DEVICECFG_V40 SUCC");
        const auto* raw = reinterpret_cast<const char*>(&rec);
        m_strDevType = bounded_text(raw + 140, sizeof rec - 140);
        m_strVersion = FormatVersionText(rec.dwSoftwareVersion, rec.dwSoftwareBuildDate);
        m_strSerial = bounded_text(rec.sSerialNumber, sizeof rec.sSerialNumber);
        theApp.m_discovery.KeepDevice(m_strSerial);  // no flood of announcements makes it new again
    } else {
        DialogTrace(format("ORV_GET_DEVICECFG_V40 FAIL,code:%u,errmsg:%s", ORV_GetLastError(), ORV_GetErrorMsg()));
    }
}

void CMiradelDlg::ReadChannelConfig() {
    std::vector<std::uint8_t> rec(ORV_IPPARACFG_V40_SIZE, 0);
    std::uint32_t returned = 0;
    const ORV_BOOL ok = ORV_GetDVRConfig(m_deviceSession.lLoginID, ORV_GET_IPPARACFG_V40, 0, rec.data(),
                                         static_cast<std::uint32_t>(rec.size()), &returned);
    m_deviceSession.bIpConfigRead = ok;
    DeviceSession& s = m_deviceSession;
    for (int i = 0; i < 32; ++i) {
        ChannelEntry& e = s.ChannelTable[i];
        if (i < s.nAnalogChannels) {
            const int number = i + s.nFirstAnalogChannel;
            std::snprintf(e.szName, sizeof e.szName, ok ? "camera%d" : "channel-%d", number);
            e.nChannel = number;
            e.bEnabled = ok ? rec[ORV_IPPARACFG_ANALOG_ENABLE + i] != 0 : 1;
        } else {
            e.nChannel = -1;
            e.bEnabled = 0;
            e.szName[0] = '\0';
        }
    }
    if (!ok) return;
    std::uint32_t first_ip = 0;
    std::memcpy(&first_ip, rec.data() + ORV_IPPARACFG_FIRST_IP_CHANNEL, 4);
    for (int i = 0; i < 32; ++i) {
        ChannelEntry& e = s.ChannelTable[32 + i];
        if (rec[ORV_IPPARACFG_IP_ENABLE + ORV_IPPARACFG_IP_STRIDE * i]) {
            e.bEnabled = 1;
            e.nChannel = i + static_cast<int>(first_ip);
            std::snprintf(e.szName, sizeof e.szName, "IP Camera %d", i + 1);
        } else {
            e.bEnabled = 0;
            e.nChannel = -1;
        }
    }
}

void CMiradelDlg::ApplyDeviceKind() {
    combo_reset(cor::idc_channel);
    for (int i = 0; i < 64; ++i)
        if (m_deviceSession.ChannelTable[i].bEnabled) combo_add(cor::idc_channel, std::to_string(i + 1));
    const int count = combo_count(cor::idc_channel);
    auto refill_sensors = [this](int n) {
        list_delete_all(cor::idc_sensor_list);
        combo_reset(cor::idc_sensor);
        for (int i = 0; i < n; ++i) {
            list_insert_item(cor::idc_sensor_list, i, std::to_string(i + 1));
            combo_add(cor::idc_sensor, std::to_string(i + 1));
        }
    };
    auto read_back = [this](int n) {
        for (int s = 1; s <= n; ++s)
            if (!ReadSensorAdjustment(s)) break;
    };
    // What a big device (two or three channels) shows and a one-channel device hides, and the other way.
    auto lay_out = [this](bool big) {
        for (int id : {cor::idc_rotate_left, cor::idc_rotate_right, cor::idc_fov_narrow, cor::idc_fov_widen,
                       cor::idc_offline, cor::idc_factory_restore})
            show_item(id, !big);
        for (int id : {cor::idc_auto_correct, cor::idc_progress, cor::idc_progress_count, cor::idc_progress_label,
                       cor::idc_joint_chan_label, cor::idc_joint_chan, cor::idc_joint_mode_label, cor::idc_joint_mode})
            show_item(id, big);
        enable_item(cor::idc_color_switch, big);
        g_bBigDevice = big;
        g_bSmallDevice = !big;
    };
    if (count == 2 || count == 3) {
        const bool eight = count == 3;
        combo_set_cur_sel(cor::idc_channel, 1);
        m_nCurChannel = 2;
        lay_out(true);
        g_bBig41 = eight ? 0 : 1;
        g_bBig81 = eight ? 1 : 0;
        refill_sensors(eight ? 8 : 4);
        combo_reset(cor::idc_joint_chan);
        combo_add(cor::idc_joint_chan, GetUiText(179));
        if (eight) {
            combo_add(cor::idc_joint_chan, GetUiText(180));
            combo_add(cor::idc_joint_chan, GetUiText(181));
        }
        combo_set_cur_sel(cor::idc_joint_chan, 0);
        combo_reset(cor::idc_joint_mode);
        combo_add(cor::idc_joint_mode, GetUiText(182));
        combo_add(cor::idc_joint_mode, GetUiText(183));
        combo_set_cur_sel(cor::idc_joint_mode, 0);
        if (list_column_count(cor::idc_sensor_list) > 4) {
            list_delete_column(cor::idc_sensor_list, 4);
            list_delete_column(cor::idc_sensor_list, 3);
        }
        read_back(eight ? 8 : 4);
        combo_set_cur_sel(cor::idc_sensor, 0);
        m_nStep = 2;
    } else if (count == 1) {
        combo_set_cur_sel(cor::idc_channel, 0);
        m_nCurChannel = 1;
        lay_out(false);
        g_bBig41 = g_bBig81 = 0;
        refill_sensors(8);
        if (list_column_count(cor::idc_sensor_list) < 4) {
            list_insert_column(cor::idc_sensor_list, 3, {GetUiText(90), column_align::center, 50});
            list_insert_column(cor::idc_sensor_list, 4, {GetUiText(91), column_align::center, 60});
        }
        read_back(8);
        combo_set_cur_sel(cor::idc_sensor, 0);
        m_nStep = 100;
    }
    m_nSensorIndex = combo_cur_sel(cor::idc_sensor);
    m_nSensorNo = 1;
    g_nSensorSlot = 1;
    update_data(false);
}

// ---- live view

void CMiradelDlg::OnLiveView() {
    if (m_nCurChannel == -1) {
        message_box(GetUiText(59));
        return;
    }
    if (m_bPlaying)
        StopLiveView();
    else
        StartLiveView(m_nCurChannel);
}

int CMiradelDlg::StartLiveView(int channel) {
    ORV_CLIENTINFO client;
    std::memset(&client, 0, sizeof client);
    client.lChannel = channel;
    g_nLiveChannel = channel;
    const std::int32_t handle = ORV_RealPlay_V30(m_deviceSession.lLoginID, &client, nullptr, nullptr, 1);
    if (handle == -1) {
        const std::uint32_t code = ORV_GetLastError();
        const std::string text = ORV_GetErrorMsg();
        m_lPlayHandle = -1;
        message_box(format(GetUiText(57), code, text.c_str()));
        return 0;
    }
    m_lPlayHandle = handle;
    ORV_SetStandardDataCallBack(handle, g_bSmallDevice ? LiveDataCallbackSR : LiveDataCallback, this);
    m_bPlaying = 1;
    set_item_text(cor::idc_live_view, GetUiText(58));
    return 1;
}

void CMiradelDlg::StopLiveView() {
    const int handle = m_lPlayHandle.exchange(-1);
    if (handle == -1) return;
    // The callback is detached and the stream stopped before the port goes, so no callback
    // uses a freed port.
    ORV_SetStandardDataCallBack(handle, nullptr, nullptr);
    ORV_StopRealPlay(handle);
    ClosePlayPort();
    m_bPlaying = 0;
    set_item_text(cor::idc_live_view, GetUiText(2));
    set_bitmap(cor::idc_video, bitmap{});
}

void CMiradelDlg::DrawSensorNumber(PLV_DC* dc) {
    const int w = PLV_DC_Width(dc), h = PLV_DC_Height(dc);
    // The selected sensor: a green circle with its number over its quarter of the picture.
    const int cx = (w / 4) * g_nSensorSlot - w / 8, cy = h / 2;
    PLV_PEN old = PLV_DC_SelectPen(dc, pen_of(g_penSensor));
    PLV_DC_Arc(dc, cx - 20, cy - 20, cx + 20, cy + 20, cx - 20, cy, cx - 20, cy);
    PLV_DC_TextOut(dc, cx - 4, cy - 8, std::to_string(m_nSensorNo.load()).c_str());
    PLV_DC_SelectPen(dc, old);
}

void CMiradelDlg::DrawOverlay(PLV_DC* dc) {
    const int w = PLV_DC_Width(dc), h = PLV_DC_Height(dc);
    DrawSensorNumber(dc);
    PLV_PEN old;
    point anchor, current;
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        anchor = g_ptDragAnchor;
        current = g_ptDragCurrent;
    }
    if (current != anchor) {
        old = PLV_DC_SelectPen(dc, pen_of(g_penArea));
        PLV_DC_Rectangle(dc, std::min(anchor.x, current.x), std::min(anchor.y, current.y),
                         std::max(anchor.x, current.x), std::max(anchor.y, current.y));
        PLV_DC_SelectPen(dc, old);
    }
    if (g_bColorCheckOn) {
        old = PLV_DC_SelectPen(dc, pen_of(g_penArea));
        const float sx = w / 4096.0f, sy = h / 1800.0f;
        for (const AreaRect& a : g_rcArea)
            PLV_DC_Rectangle(dc, static_cast<int>(a.left * sx), static_cast<int>(a.top * sy),
                             static_cast<int>(a.right * sx), static_cast<int>(a.bottom * sy));
        PLV_DC_SelectPen(dc, old);
    }
}

// ---- mouse over the video area

namespace {

rect video_rect() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_rcVideo;
}

bool inside(const rect& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

// A client point in the 4096 x 1800 frame units of the video area, truncated toward zero.
point frame_units(const rect& r, int x, int y) {
    const double w = std::max(1, r.width()), h = std::max(1, r.height());
    return point{static_cast<int>((x - r.left) * 4096.0 / w), static_cast<int>((y - r.top) * 1800.0 / h)};
}

}  // namespace

AreaRect CurrentZoomRegion() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return AreaRect{g_rcZoom.left, g_rcZoom.top, g_rcZoom.right, g_rcZoom.bottom};
}

void CMiradelDlg::OnLButtonDown(int x, int y) {
    const rect r = video_rect();
    if (!inside(r, x, y)) return;
    if (m_bOfflineAdjust || g_bSmallDevice) {
        g_ptLastMouse = point{x, y};
        g_bDragging = true;
    }
    if (g_bBigDevice && m_nCurChannel != 1) {
        g_bDragging = true;
        const point f = frame_units(r, x, y);
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_ptDragAnchor = g_ptDragCurrent = point{x - r.left, y - r.top};
            g_rcZoom.left = f.x;
            g_rcZoom.top = f.y;
        }
        DialogTrace(format("VideoRect.top:%d,VideoRect.left:%d", f.y, f.x));
        g_bZoom = false;
    }
}

void CMiradelDlg::OnMouseMove(int x, int y) {
    if (g_bBigDevice && g_bDragging) {
        const rect r = video_rect();
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_ptDragCurrent = point{x - r.left, y - r.top};
    }
    const int port = m_bOfflineAdjust ? g_nOfflinePort.load() : g_nPlayPort.load();
    if ((m_bOfflineAdjust || g_bSmallDevice) && g_bDragging && port != -1) {
        g_ptMouse = point{x, y};
        const rect r = item_rect(cor::idc_video);
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_rcVideo = r;
        }
        const int dx = x - g_ptLastMouse.x, dy = y - g_ptLastMouse.y;
        const int h = std::max(1, r.height());
        DialogTrace(format("nMoveWidth :%d nMoveHeight:%d", dx, dy));
        DialogTrace(format("ViewRect.Width :%d ViewRect.Height:%d", r.width(), r.height()));
        PLV_SR_TRANSFORM_ELEMENT element{0, 0, 0, 0};
        element.fAxisX = static_cast<float>(dx * 6.2831852 / std::max(1, h * 1120 / 1088));
        element.fAxisY = static_cast<float>(dy * 6.2831852 / h);
        DialogTrace(format("fAxisX :%f fAxisY:%f", element.fAxisX, element.fAxisY));
        PLV_SR_TRANSFORM transform{&element, 0};
        if (!PLV_SR_Rotate(port, &transform)) DialogTrace("PLV_SR_Rotate error:");
    }
    g_ptLastMouse = point{x, y};
}

void CMiradelDlg::OnLButtonUp(int x, int y) {
    const rect r = video_rect();
    if (!inside(r, x, y)) return;  // a release outside leaves the drag open
    if (m_bOfflineAdjust || g_bSmallDevice) g_bDragging = false;
    if (g_bBigDevice && m_nCurChannel != 1) {
        g_bDragging = false;
        const point f = frame_units(r, x, y);
        bool zoom;
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_ptDragAnchor = g_ptDragCurrent;  // the rubber band goes
            g_rcZoom.right = f.x;
            g_rcZoom.bottom = f.y;
            zoom = g_rcZoom.top < g_rcZoom.bottom && g_rcZoom.left < g_rcZoom.right;
        }
        DialogTrace(format("VideoRect.bottom:%d,VideoRect.right:%d", f.y, f.x));
        g_bZoom = zoom;
        if (zoom) SetPickedArea(CurrentZoomRegion());
    }
}

void CMiradelDlg::OnRButtonDown(int x, int y) {
    if (inside(video_rect(), x, y) && g_bBigDevice) g_bZoom = false;
}

void CMiradelDlg::OnMouseWheel(int delta) {
    if (!(m_bOfflineAdjust || g_bSmallDevice)) return;
    set_focus(cor::idc_video);
    const int port = m_bOfflineAdjust ? g_nOfflinePort.load() : g_nPlayPort.load();
    if (port == -1) return;
    PLV_SR_TRANSFORM_ELEMENT element{0, 0, 0, 0};
    element.fValue = static_cast<float>(m_nWheelStep * (delta > 0 ? 0.055 : -0.055));
    DialogTrace(format("m_stSRTrans.pTransformElement->fValue:%f ", element.fValue));
    PLV_SR_TRANSFORM transform{&element, 0};
    if (!PLV_SR_Rotate(port, &transform)) DialogTrace("PLV_SR_Rotate error:");
}

// ---- sensor adjustment

bool CMiradelDlg::AdjustSensor(int sensor, int type, int value) {
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return false;
    }
    // A sensor number outside the device's eight touches nothing.
    if (sensor < 1 || sensor > kSensorCount) return false;
    SensorAdjustRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.byType = static_cast<std::uint8_t>(type);
    rec.bySensorNo = static_cast<std::uint8_t>(sensor);
    rec.nValue = value;
    rec.byFixed = 1;
    if (type == 4) {
        // The colour is the mean of the sensor's check area in the last detection (zero after a reset).
        const int k = m_nCurChannel == 2 ? sensor - 1 : m_nCurChannel == 3 ? sensor - 5 : -1;
        if (k >= 0 && k < 4) {
            rec.byRed = static_cast<std::uint8_t>(std::clamp(g_areaColor[k][0], 0, 255));
            rec.byGreen = static_cast<std::uint8_t>(std::clamp(g_areaColor[k][1], 0, 255));
            rec.byBlue = static_cast<std::uint8_t>(std::clamp(g_areaColor[k][2], 0, 255));
        }
    }
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONTROL env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &rec;
    env.dwCondSize = sizeof rec;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    return ORV_STDControl(m_deviceSession.lLoginID, ORV_STD_SENSOR_ADJUST, &env) != 0;
}

bool CMiradelDlg::ResetSensor(int sensor) {
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return false;
    }
    if (sensor < 1 || sensor > kSensorCount) return false;
    DialogTrace(format("bySensorNo:%d", sensor));
    SensorResetRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.bySensorNo = static_cast<std::uint8_t>(sensor);
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONTROL env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &rec;
    env.dwCondSize = sizeof rec;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    if (ORV_STDControl(m_deviceSession.lLoginID, ORV_STD_SENSOR_RESET, &env)) {
        ReadSensorAdjustment(sensor);
        return true;
    }
    const std::uint32_t code = ORV_GetLastError();
    const std::string msg = ORV_GetErrorMsg();
    DialogTrace(status.data());
    message_box(format(GetUiText(93), code, msg.c_str(), status.data()));
    return false;
}

bool CMiradelDlg::ReadSensorAdjustment(int sensor) {
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return false;
    }
    if (sensor < 1 || sensor > kSensorCount) return false;
    DialogTrace(format("【GetSensorAdjustmentDatabySensorNo】bySensorNo:%d", sensor));
    std::uint32_t cond = static_cast<std::uint32_t>(sensor);
    SensorAdjustInfo info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONFIG env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &cond;
    env.dwCondSize = sizeof cond;
    env.lpOutBuffer = &info;
    env.dwOutSize = sizeof info;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    if (!ORV_GetSTDConfig(m_deviceSession.lLoginID, ORV_STD_SENSOR_READ, &env)) {
        const std::uint32_t code = ORV_GetLastError();
        const std::string msg = ORV_GetErrorMsg();
        DialogTrace(status.data());
        message_box(format(GetUiText(94), code, msg.c_str(), status.data()));
        return false;
    }
    const int row = sensor - 1;
    list_set_item_text(cor::idc_sensor_list, row, 1, std::to_string(g_bBigDevice ? -info.nTilt : info.nTilt));
    list_set_item_text(cor::idc_sensor_list, row, 2, std::to_string(info.nPan));
    if (combo_count(cor::idc_channel) == 1) {
        list_set_item_text(cor::idc_sensor_list, row, 3, std::to_string(info.nRotation));
        list_set_item_text(cor::idc_sensor_list, row, 4, std::to_string(info.nFov));
    }
    return true;
}

void CMiradelDlg::AdjustSelectedSensor(int type, int value) {
    update_data(true);
    const int sensor = combo_cur_sel(cor::idc_sensor) + 1;
    if (AdjustSensor(sensor, type, value)) ReadSensorAdjustment(sensor);
    set_focus(cor::idc_video);
}

void CMiradelDlg::OnAdjustButton(int id, int type, int big_sign, int small_sign) {
    if (!update_data(true)) return;
    if (m_nStep == 0) return;
    enable_item(id, false);
    // The recorded video counts directions as the one-channel device does.
    if (m_bOfflineAdjust) {
        OfflineAdjustSelectedSensor(type, small_sign * m_nStep);
    } else {
        AdjustSelectedSensor(type, (g_bSmallDevice ? small_sign : big_sign) * m_nStep);
        SaveConfigIni();
    }
    enable_item(id, true);
}

void CMiradelDlg::OnResetSensor() {
    update_data(true);
    enable_item(cor::idc_reset, false);
    if (m_bOfflineAdjust)
        OfflineAdjustSelectedSensor(254, 0);
    else
        ResetSensor(combo_cur_sel(cor::idc_sensor) + 1);
    enable_item(cor::idc_reset, true);
    set_focus(cor::idc_video);
}

void CMiradelDlg::OnResetAllSensors() {
    if (m_bOfflineAdjust) {
        OfflineAdjustSelectedSensor(255, 0);
        return;
    }
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return;
    }
    enable_item(cor::idc_reset_all, false);
    int first = 1, last = 8;
    if (!g_bSmallDevice) {
        update_data(true);
        if (combo_cur_sel(cor::idc_sensor) + 1 < 5)
            last = 4;
        else
            first = 5;
    }
    for (int s = first; s <= last; ++s)
        if (!ResetSensor(s)) break;
    enable_item(cor::idc_reset_all, true);
    set_focus(cor::idc_video);
}

void CMiradelDlg::OnSensorChange() {
    // The choice is read by itself: a wrong entry elsewhere (the adjustment level, say) must not
    // leave the list showing one sensor while the arrows move another.
    m_nSensorIndex = combo_cur_sel(cor::idc_sensor);
    if (m_nSensorIndex < 0) return;
    if (m_nSensorNo == m_nSensorIndex + 1) {
        set_focus(cor::idc_video);
        return;
    }
    const int sensor = m_nSensorIndex + 1;
    if (g_bBigDevice) {
        const int want = sensor <= 4 ? 2 : 3;
        if (m_nCurChannel != want) {
            if (m_bColorCheck) ResetColorCastResults();
            g_bZoom = false;
            m_nCurChannel = want;
            combo_set_cur_sel(cor::idc_channel, m_nCurChannel - 1);
            if (m_bPlaying) StopLiveView();
            StartLiveView(m_nCurChannel);
        }
    }
    m_nSensorNo = sensor;
    g_nSensorSlot = (m_nSensorIndex % 4) + 1;
    DialogTrace(format("%d", g_nSensorSlot.load()));
    set_focus(cor::idc_video);
}

// ---- parameter files

void CMiradelDlg::OnExportParameters() {
    std::string name = m_strSerial;
    std::replace(name.begin(), name.end(), '/', '_');
    // The serial comes from the device: only a plain file name may come of it.
    std::replace(name.begin(), name.end(), '\\', '_');
    if (name == "." || name == "..") name.clear();
    if (m_bOfflineAdjust) {
        const std::tm t = qvs::os::local_now();
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &t);
        name = stamp;
    }
    file_dialog_request req;
    req.open = false;
    req.title = "Export  parameters";
    req.filter = "Image Parameter Files (*.dat)|*.dat|All Files (*.*)|*.*||";
    req.initial_folder = GetExeDirectory();
    req.initial_name = name + ".dat";
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(this, req); });
    if (!chosen) return;
    std::string path = *chosen;
    if (path.find(".dat") == std::string::npos) path += ".dat";
    if (qvs::os::file_exists(path) &&
        message_box(format(GetUiText(125), path.c_str()), GetUiText(168), mb_yes_no | mb_icon_question) != id_yes)
        return;
    message_box(ExportSensorParameters(path) ? GetUiText(134) : GetUiText(135));
}

bool CMiradelDlg::ExportSensorParameters(const std::string& path) {
    std::vector<std::string> lines;
    if (g_bBig81 && !m_bOfflineAdjust)
        lines.push_back("DeviceType:BigMiradel81");
    else if (g_bBig41 && !m_bOfflineAdjust)
        lines.push_back("DeviceType:BigMiradel41");
    else
        lines.push_back("DeviceType:SmallMiradel");
    const int rows = list_item_count(cor::idc_sensor_list);
    const int columns = list_column_count(cor::idc_sensor_list);
    for (int i = 0; i < rows; ++i) {
        lines.push_back(format("Sensor NO. %d", i + 1));
        for (int j = 1; j < columns; ++j) {
            const std::string cell = list_item_text(cor::idc_sensor_list, i, j);
            lines.push_back(cell.empty() ? "0" : cell);
        }
    }
    return WriteTextLines(path, lines);
}

void CMiradelDlg::OnImportParameters() {
    file_dialog_request req;
    req.open = true;
    req.title = "Import parameters";
    req.filter = "Image Parameter Files (*.dat) |*.dat| All Files (*.*) |*.*||";
    req.initial_folder = GetExeDirectory();
    req.must_exist = true;
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(this, req); });
    if (!chosen) return;
    enable_item(cor::idc_import, false);
    if (ImportSensorParameters(*chosen)) message_box("导入成功！");
    enable_item(cor::idc_import, true);
}

bool CMiradelDlg::ImportSensorParameters(const std::string& path) {
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines) || lines.empty()) return false;
    const bool offline = m_bOfflineAdjust != 0;
    const int rows = offline ? 8 : list_item_count(cor::idc_sensor_list);
    const int columns = offline ? 5 : list_column_count(cor::idc_sensor_list);
    const std::string& kind = lines[0];
    if (offline
            ? kind != "DeviceType:SmallMiradel"
            : (kind == "DeviceType:BigMiradel81" && !g_bBig81) || (kind == "DeviceType:BigMiradel41" && !g_bBig41) ||
                  (kind == "DeviceType:SmallMiradel" && !g_bSmallDevice)) {
        message_box(GetUiText(127), "Import Fail！");
        return false;
    }
    // The whole file is checked before any sensor is reset: a short or damaged file applies nothing.
    const std::size_t per_sensor = static_cast<std::size_t>(columns);  // the "Sensor NO." line and the values
    bool whole = lines.size() >= 1 + per_sensor * static_cast<std::size_t>(rows);
    for (int n = 1; whole && n <= rows; ++n)
        whole = lines[1 + per_sensor * static_cast<std::size_t>(n - 1)] == format("Sensor NO. %d", n);
    if (!whole) {
        message_box(format("The parameter file %s is incomplete or damaged; nothing was applied.", path.c_str()),
                    "Import Fail！");
        return false;
    }
    if (offline) {
        OfflineAdjustSelectedSensor(255, 0);
        for (int n = 1; n <= rows; ++n) {
            const std::size_t base = 1 + per_sensor * static_cast<std::size_t>(n - 1) + 1;
            for (int j = 1; j <= 4; ++j) {
                const int v = std::atoi(lines[base + static_cast<std::size_t>(j - 1)].c_str());
                DialogTrace(format("%d:%d SensorAdjustmentbySensorNo Begin[%d]", n, j - 1, v));
                if (!OfflineAdjustmentbySensorNo(n, j - 1, v)) message_box(GetUiText(164));
                DialogTrace(format("%d:%d SensorAdjustmentbySensorNo End", n, j - 1));
            }
        }
        return true;
    }
    for (int n = 1; n <= rows; ++n) {
        DialogTrace(format("%d: SensorReset Begin", n));
        if (!ResetSensor(n)) {
            message_box(GetUiText(140));
            return false;
        }
        DialogTrace(format("%d: SensorReset End", n));
        const std::size_t base = 1 + per_sensor * static_cast<std::size_t>(n - 1) + 1;
        for (int j = 1; j < columns; ++j) {
            int v = std::atoi(lines[base + static_cast<std::size_t>(j - 1)].c_str());
            // The big devices count tilt the other way; the one value without a negation keeps its end.
            if (g_bBigDevice && j == 1) v = v == INT_MIN ? INT_MAX : -v;
            DialogTrace(format("%d:%d SensorAdjustmentbySensorNo Begin", n, j - 1));
            if (!AdjustSensor(n, j - 1, v)) {
                message_box(GetUiText(164));
                return false;
            }
            DialogTrace(format("%d:%d SensorAdjustmentbySensorNo End", n, j - 1));
        }
        qvs::os::sleep_ms(500);
        DialogTrace(format("%d: GetSensorAdjustmentInfo Begin", n));
        if (!ReadSensorAdjustment(n)) {
            message_box(GetUiText(163));
            return false;
        }
        DialogTrace(format("%d: GetSensorAdjustmentInfo End", n));
    }
    return true;
}

// ---- offline adjustment records

bool CMiradelDlg::OfflineAdjustSelectedSensor(int kind, int value) {
    update_data(true);
    return OfflineAdjustmentbySensorNo(combo_cur_sel(cor::idc_sensor) + 1, kind, value);
}

bool CMiradelDlg::OfflineAdjustmentbySensorNo(int sensor, int kind, int value) {
    update_data(true);
    DialogTrace("[OfflineAdjustmentbySensorNo] begin");
    // Eight records: a sensor number outside 1 to 8 changes none of them.
    if (sensor < 1 || sensor > kSensorCount) {
        DialogTrace(format("[OfflineAdjustmentbySensorNo]error sensor %d", sensor));
        return false;
    }
    const int port = g_nOfflinePort;
    const int i = sensor - 1;
    OfflineSensorAdjustment& rec = g_offlineSensor[i];
    rec.dwSensorIndex = static_cast<std::uint32_t>(i);
    bool ok = false;
    if (kind == 255) {
        for (int j = 0; j < kSensorCount; ++j) {
            OfflineSensorAdjustment& r = g_offlineSensor[j];
            r.dwSensorIndex = static_cast<std::uint32_t>(j);
            r.dTilt = r.dPan = r.dRotation = r.dFov = 0.0;
            ok = PLV_SR_SetConfig(port, PLV_SR_SENSOR_RECORD, &r) != 0;
            DialogTrace(
                ok ? format("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig [%d] ok", j)
                   : format("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig [%d] error :%u", j, PLV_GetLastError(port)));
        }
    } else {
        const double step = value / 100.0;
        switch (kind) {
            case 0: rec.dTilt += step; break;
            case 1: rec.dPan += step; break;
            case 2: rec.dRotation += step; break;
            case 3: rec.dFov += step; break;
            case 254: rec.dTilt = rec.dPan = rec.dRotation = rec.dFov = 0.0; break;
            default: DialogTrace("[OfflineAdjustmentbySensorNo]error bytype"); break;
        }
        ok = PLV_SR_SetConfig(port, PLV_SR_SENSOR_RECORD, &rec) != 0;
        DialogTrace(ok ? std::string("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig ok")
                       : format("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig error :%u", PLV_GetLastError(port)));
    }
    if (ok) {
        for (int j = 0; j < kSensorCount; ++j) {
            const OfflineSensorAdjustment& r = g_offlineSensor[j];
            const double values[4] = {r.dTilt, r.dPan, r.dRotation, r.dFov};
            for (int c = 0; c < 4; ++c)
                list_set_item_text(cor::idc_sensor_list, j, c + 1, std::to_string(static_cast<int>(values[c] * 100)));
        }
    }
    set_focus(cor::idc_video);
    return ok;
}

// ---- work modes, client type, factory restore

bool CMiradelDlg::ApplyStitchingMode() {
    const int ci = combo_cur_sel(cor::idc_joint_chan), mi = combo_cur_sel(cor::idc_joint_mode);
    const std::string chan = ci >= 0 ? combo_item_text(cor::idc_joint_chan, ci) : std::string();
    const std::string mode = mi >= 0 ? combo_item_text(cor::idc_joint_mode, mi) : std::string();
    int base;
    if (mode == GetUiText(182))
        base = 0;
    else if (mode == GetUiText(183))
        base = 8;
    else
        return false;
    if (chan == GetUiText(179)) {
        if (m_nCurChannel == 2) m_nWorkMode = base + 2;
        if (m_nCurChannel == 3) m_nWorkMode = base + 3;
    } else if (chan == GetUiText(180)) {
        m_nWorkMode = base + 0;
    } else if (chan == GetUiText(181)) {
        m_nWorkMode = base + 1;
    }
    return SaveWorkMode(m_nWorkMode);
}

void CMiradelDlg::ApplyClientType() {
    ORV_SDK_LOCAL_CONFIG cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ORV_GetSDKLocalConfig(&cfg);
    const int edition = ClientEditionIndex(m_strClientType);
    if (edition >= 0)
        edition_code(edition, cfg.byClientCode);
    else
        message_box(" ClientType  is Error!");
    ORV_SetSDKLocalConfig(&cfg);
}

bool CMiradelDlg::RestoreFactoryDefaults() {
    if (m_deviceSession.lLoginID == -1) {
        message_box(GetUiText(83));
        return false;
    }
    FactoryRestoreRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.dwCommand = 1;
    if (ORV_RemoteControl(m_deviceSession.lLoginID, ORV_REMOTE_FACTORY_RESTORE, &rec, sizeof rec)) {
        DialogTrace(GetUiText(81));
        return true;
    }
    DialogTrace(format(GetUiText(80), ORV_GetErrorMsg()));
    return false;
}

void CMiradelDlg::OnFactoryRestore() { RestoreFactoryDefaults(); }
