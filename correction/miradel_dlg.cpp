#include "miradel_dlg.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "correction_formats.h"
#include "about_dlg.h"
#include "correction_template.h"
#include "discovery_block.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_std.h"
#include "orvenlink/session_notice.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "plv_ports.h"
#include "qvs_ui/backend.h"
#include "run_log.h"
#include "sensor_records.h"
#include "settings_numbers.h"
#include "startup_objects.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

using namespace qvs::ui;

CMiradelDlg* g_hCorrectionWnd = nullptr;

std::string CloseAfterRunText() { return GetUiText(ui_text::correction_still_running); }

namespace {

constexpr int kSensorCount = 8;
// What the one-channel layout shows and a big device's hides, and the other way.
constexpr int kOneChannelControls[] = {cor::idc_rotate_left, cor::idc_rotate_right, cor::idc_fov_narrow,
                                       cor::idc_fov_widen,   cor::idc_offline,      cor::idc_factory_restore};
constexpr int kBigDeviceControls[] = {cor::idc_auto_correct,     cor::idc_progress,         cor::idc_progress_count,
                                      cor::idc_progress_label,   cor::idc_joint_chan_label, cor::idc_joint_chan,
                                      cor::idc_joint_mode_label, cor::idc_joint_mode};

// The folder of the settings files and of "file\": the program's folder (tests set their own).
std::string settings_folder() { return CorrectionFolder(); }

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

}  // namespace

// ---- construction and frame

CMiradelDlg::CMiradelDlg(dialog*) : dialog(cor::correction_dialog_template()), m_hIcon(CorrectionIcon()) {
    m_session.address = DefaultDeviceAddress();
    using cor::idc_tilt_up;
    on_command(cor::idc_login, notify::clicked, [this] { OnLogin(); });
    on_command(cor::idc_refresh, notify::clicked, [this] { OnRefreshDiscovery(); });
    on_message(WM_DISCOVERY_DEVICE, [this](std::uintptr_t w, std::intptr_t l) { return OnDiscoveryMessage(w, l); });
    on_command(cor::idc_live_view, notify::clicked, [this] { OnLiveView(); });
    on_command(cor::idc_sensor, notify::sel_change, [this] { m_sensors.OnSensorChange(); });
    // Tilt and pan: on a big device up is +step; the one-channel device counts the other way.
    on_command(cor::idc_tilt_up, notify::clicked, [this] { m_sensors.OnAdjustButton(cor::idc_tilt_up, 0, +1, -1); });
    on_command(cor::idc_tilt_down, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_tilt_down, 0, -1, +1); });
    on_command(cor::idc_pan_left, notify::clicked, [this] { m_sensors.OnAdjustButton(cor::idc_pan_left, 1, +1, +1); });
    on_command(cor::idc_pan_right, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_pan_right, 1, -1, -1); });
    on_command(cor::idc_rotate_right, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_rotate_right, 2, +1, +1); });
    on_command(cor::idc_rotate_left, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_rotate_left, 2, -1, -1); });
    on_command(cor::idc_fov_widen, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_fov_widen, 3, +1, +1); });
    on_command(cor::idc_fov_narrow, notify::clicked,
               [this] { m_sensors.OnAdjustButton(cor::idc_fov_narrow, 3, -1, -1); });
    on_command(cor::idc_reset, notify::clicked, [this] { m_sensors.OnResetSensor(); });
    on_command(cor::idc_reset_all, notify::clicked, [this] { m_sensors.OnResetAllSensors(); });
    on_command(cor::idc_export, notify::clicked, [this] { m_sensors.OnExportParameters(); });
    on_command(cor::idc_import, notify::clicked, [this] { m_sensors.OnImportParameters(); });
    on_command(cor::idc_factory_restore, notify::clicked, [this] { OnFactoryRestore(); });
    m_colour.InstallHandlers();
    m_ptz.AttachButtons();
    on_command(cor::idc_ptz_auto, notify::clicked, [this] { m_ptz.OnPtzAuto(); });
    on_command(cor::idc_light, notify::clicked, [this] { m_ptz.OnLight(); });
    on_command(cor::idc_wiper, notify::clicked, [this] { m_ptz.OnWiper(); });
    on_command(cor::idc_fan, notify::clicked, [this] { m_ptz.OnFan(); });
    on_command(cor::idc_heater, notify::clicked, [this] { m_ptz.OnHeater(); });
    on_command(cor::idc_aux_1, notify::clicked, [this] { m_ptz.OnAux1(); });
    on_command(cor::idc_aux_2, notify::clicked, [this] { m_ptz.OnAux2(); });
    on_command(cor::idc_assist_focus, notify::clicked, [this] { m_ptz.OnAssistFocus(); });
    on_command(cor::idc_simple_restore, notify::clicked, [this] { m_ptz.OnSimpleRestore(); });
    on_command(cor::idc_lens_init, notify::clicked, [this] { m_ptz.OnLensInit(); });
    on_command(cor::idc_resolution, notify::sel_change, [this] { m_ptz.OnResolutionChange(); });
    on_command(cor::idc_channel, notify::sel_change, [this] { OnChannelChange(); });
    on_command(cor::idc_offline, notify::clicked, [this] { m_play.OnOfflineAdjust(); });
    on_command(cor::idc_auto_correct, notify::clicked, [this] { OnAutoCorrect(); });
    // While a correction runs nothing else reaches the device: a control enabled by accident, a
    // key or a handler calling another's is refused.
    set_command_gate([this](int id, notify n) {
        if (!AutoCorrectionRunning() || n == notify::set_focus || n == notify::edit_change) return true;
        DialogTrace("Control " + std::to_string(id) + " refused: the automatic correction is still running.");
        return false;
    });
    on_timer([this](int id) { OnTimer(id); });
    on_size([this](int type, int width, int height) { m_play.OnSize(type, width, height); });
    on_sys_command([this](int command) { OnSysCommand(command); });
    on_mouse([this](mouse_event e, int x, int y, int delta) {
        switch (e) {
            case mouse_event::left_down: m_play.OnLButtonDown(x, y); break;
            case mouse_event::left_up: m_play.OnLButtonUp(x, y); break;
            case mouse_event::move: m_play.OnMouseMove(x, y); break;
            case mouse_event::right_down: m_play.OnRButtonDown(x, y); break;
            case mouse_event::wheel: m_play.OnMouseWheel(delta); break;
        }
    });
}

CMiradelDlg::~CMiradelDlg() {
    // Nothing of discovery, the stream, the video or a correction run may reach a window that is
    // going away.
    StopDiscovery();
    WaitForAutoCorrection();
    m_play.StopLiveView();
    m_play.StopOfflinePlayback();
    m_play.DetachVideoArea();
    if (m_session.device.lLoginID != -1) ORV_Logout_V30(m_session.device.lLoginID);
    if (has_backend()) current_backend().set_held_input_dropped_notice(nullptr);
    orvenlink::set_invalid_login_notice(nullptr);
    if (g_hCorrectionWnd == this) g_hCorrectionWnd = nullptr;
}

void CMiradelDlg::do_data_exchange(data_exchange& dx) {
    for (int id : {cor::idc_area_mark[3], cor::idc_area_mark[2], cor::idc_area_mark[1], cor::idc_area_mark[0],
                   cor::idc_progress, cor::idc_sensor_list, cor::idc_video, cor::idc_sensor, cor::idc_channel,
                   cor::idc_resolution, cor::idc_ptz_speed, cor::idc_joint_chan, cor::idc_joint_mode})
        dx.control(id);
    dx.text(cor::idc_address, m_session.address);
    dx.integer(cor::idc_port, m_session.port);
    // The port goes to the device as 16 bits: a larger number would reach another port.
    dx.range(cor::idc_port, static_cast<int>(std::min<unsigned>(m_session.port, INT_MAX)), kLowestPort, kHighestPort);
    dx.text(cor::idc_user, m_session.user);
    dx.text(cor::idc_password, m_session.password);
    // The serial field shows the device logged in to. The serial itself outlives the login (discovery
    // knows the last device by it), so the read-only field never writes it back.
    if (!dx.saving()) {
        std::string shown = m_session.device.lLoginID != -1 ? m_session.serial : std::string();
        dx.text(cor::idc_serial, shown);
    }
    dx.text(cor::idc_version, m_session.version);
    dx.text(cor::idc_dev_type, m_session.dev_type);
    dx.integer(cor::idc_step, m_sensors.step);
    dx.range(cor::idc_step, m_sensors.step, 0, kMaxAdjustmentStep);
    for (int k = 0; k < 4; ++k) dx.text(cor::idc_area_text[k], m_colour.areas[k]);
    dx.text(cor::idc_threshold, m_colour.threshold);
    dx.selection_index(cor::idc_sensor, m_sensors.selected_index);
}

bool CMiradelDlg::pre_translate_key(key k) {
    // Escape never closes the window. Enter never reaches the default button (a hidden Refresh):
    // logged out it is the login, from whichever field; logged in it does nothing, never Log out.
    if (k == key::enter && !m_session.logged_in && is_item_visible(cor::idc_login) && is_item_enabled(cor::idc_login))
        dispatch_command(cor::idc_login, notify::clicked);
    return k == key::escape || k == key::enter;
}

void CMiradelDlg::DialogTrace(const std::string& text) const {
    qvs::os::debug_output(FormatText("【%s】:%s", g_strTitle.c_str(), text.c_str()));
}

bool CMiradelDlg::on_init_dialog() {
    dialog::on_init_dialog();
    if (*kAboutMenuText) append_system_menu(IDM_ABOUTBOX, kAboutMenuText);
    set_icon(m_hIcon);
    // The language follows the system's: Chinese for a Chinese locale, English otherwise; the
    // Chinese interface asked for on the command line is Chinese, and offers discovery.
    const char* lang = std::getenv("LANG");
    g_nLanguage = theApp.m_bChineseInterface || (lang && std::strncmp(lang, "zh", 2) == 0) ? 0 : 1;
    if (theApp.m_bChineseInterface) {
        show_item(cor::idc_refresh, true);
        enable_item(cor::idc_refresh, true);
    }
    g_strTitle = FormatText("%s V2.00 %s", GetUiText(ui_text::main_window_title), BuildDateText(__DATE__).c_str());
    set_window_text(g_strTitle);

    // Clicks and keys given while a request waited that the window's change made stale are said to
    // be ignored, once, on the status line.
    if (has_backend())
        current_backend().set_held_input_dropped_notice(
            [this] { set_item_text(cor::idc_progress_label, GetUiText(ui_text::held_input_ignored)); });

    // Heard on the thread of the refused call; the window acts on its own thread.
    // A refusal of a login already left (the window logged in afresh meanwhile) changes nothing.
    orvenlink::set_invalid_login_notice([](std::int32_t login_id) {
        if (has_backend())
            current_backend().post([login_id] {
                CMiradelDlg* window = g_hCorrectionWnd;
                if (window && login_id != -1 && login_id == window->m_session.device.lLoginID)
                    window->LoginNoLongerValid();
            });
    });

    m_colour.ResetColorCastResults();
    const std::pair<int, int> pictures[] = {
        {cor::idc_tilt_up, 0},     {cor::idc_tilt_down, 1},    {cor::idc_pan_left, 2},  {cor::idc_pan_right, 3},
        {cor::idc_rotate_left, 4}, {cor::idc_rotate_right, 5}, {cor::idc_fov_widen, 6}, {cor::idc_fov_narrow, 7}};
    for (const auto& p : pictures) set_bitmap(p.first, arrow_bitmap(p.second));

    m_play.AttachVideoArea();

    LoadConfigIni();
    ApplyClientType();
    g_hCorrectionWnd = this;

    static const std::pair<ui_text, int> captions[] = {
        {ui_text::login, cor::idc_login},
        {ui_text::live_view, cor::idc_live_view},
        {ui_text::refresh, cor::idc_refresh},
        {ui_text::device_ip, cor::idc_address_label},
        {ui_text::port, cor::idc_port_label},
        {ui_text::user_name, cor::idc_user_label},
        {ui_text::password, cor::idc_password_label},
        {ui_text::zoom, cor::idc_zoom_label},
        {ui_text::focus, cor::idc_focus_label},
        {ui_text::iris, cor::idc_iris_label},
        {ui_text::zoom_in, cor::idc_zoom_in},
        {ui_text::focus_near, cor::idc_focus_near},
        {ui_text::iris_open, cor::idc_iris_open},
        {ui_text::zoom_out, cor::idc_zoom_out},
        {ui_text::focus_far, cor::idc_focus_far},
        {ui_text::iris_close, cor::idc_iris_close},
        {ui_text::ptz, cor::idc_ptz_group},
        {ui_text::ptz_speed, cor::idc_ptz_speed_label},
        {ui_text::light, cor::idc_light},
        {ui_text::wiper, cor::idc_wiper},
        {ui_text::fan, cor::idc_fan},
        {ui_text::heater, cor::idc_heater},
        {ui_text::aux_1, cor::idc_aux_1},
        {ui_text::aux_2, cor::idc_aux_2},
        {ui_text::device_type, cor::idc_dev_type_label},
        {ui_text::version, cor::idc_version_label},
        {ui_text::serial_number, cor::idc_serial_label},
        {ui_text::resolution, cor::idc_resolution_label},
        {ui_text::channel, cor::idc_channel_label},
        {ui_text::lens_initialization, cor::idc_lens_init},
        {ui_text::auxiliary_focus, cor::idc_assist_focus},
        {ui_text::restore_config, cor::idc_simple_restore},
        {ui_text::factory_restore, cor::idc_factory_restore},
        {ui_text::sensor, cor::idc_sensor_label},
        {ui_text::adjustment_level, cor::idc_step_label},
        {ui_text::reset, cor::idc_reset},
        {ui_text::reset_all, cor::idc_reset_all},
        {ui_text::export_parameters, cor::idc_export},
        {ui_text::import_parameters, cor::idc_import},
        {ui_text::auto_correct, cor::idc_auto_correct},
        {ui_text::auto_correction_process, cor::idc_progress_label},
        {ui_text::offline_correct, cor::idc_offline},
        {ui_text::select_short, cor::idc_area_select[0]},
        {ui_text::select_short, cor::idc_area_select[1]},
        {ui_text::select_short, cor::idc_area_select[2]},
        {ui_text::select_short, cor::idc_area_select[3]},
        {ui_text::threshold, cor::idc_threshold_label},
        {ui_text::recognize, cor::idc_recognize},
        {ui_text::correction, cor::idc_correct},
        {ui_text::restore, cor::idc_restore},
        {ui_text::panorama_ptz_color_cast, cor::idc_colour_group},
        {ui_text::enable_color_cast, cor::idc_color_switch},
        {ui_text::joint_channel, cor::idc_joint_chan_label},
        {ui_text::joint_mode, cor::idc_joint_mode_label},
    };
    for (const auto& c : captions) set_item_text(c.second, GetUiText(c.first));

    combo_reset(cor::idc_ptz_speed);
    combo_add(cor::idc_ptz_speed, GetUiText(ui_text::default_speed));
    for (int i = 1; i <= 7; ++i) combo_add(cor::idc_ptz_speed, std::to_string(i));
    combo_set_cur_sel(cor::idc_ptz_speed, 5);

    combo_reset(cor::idc_sensor);
    for (int i = 1; i <= kSensorCount; ++i) combo_add(cor::idc_sensor, std::to_string(i));
    combo_set_cur_sel(cor::idc_sensor, 0);

    list_set_ext_style(cor::idc_sensor_list, lvx_full_row_select | lvx_grid_lines);
    ShowSensorColumns(*this, true);
    for (int i = 0; i < kSensorCount; ++i) list_insert_item(cor::idc_sensor_list, i, std::to_string(i + 1));

    const std::pair<int, ui_text> tips[] = {{cor::idc_rotate_left, ui_text::rotate_image_clockwise},
                                            {cor::idc_rotate_right, ui_text::rotate_image_anticlockwise},
                                            {cor::idc_tilt_up, ui_text::move_up_image},
                                            {cor::idc_tilt_down, ui_text::move_down_image},
                                            {cor::idc_pan_left, ui_text::move_left_image},
                                            {cor::idc_pan_right, ui_text::move_right_image},
                                            {cor::idc_fov_narrow, ui_text::narrow_fov},
                                            {cor::idc_fov_widen, ui_text::expand_fov},
                                            {cor::idc_reset, ui_text::clear_sensor_movement},
                                            {cor::idc_reset_all, ui_text::clear_all_movement},
                                            {cor::idc_refresh, ui_text::enable_lokar_search},
                                            {cor::idc_auto_correct, ui_text::auto_adjustment}};
    for (const auto& t : tips) set_tool_tip(t.first, GetUiText(t.second));
    set_tool_tip_options({true, 200});

    set_range(cor::idc_progress, 0, 500);
    set_pos(cor::idc_progress, 0);

    std::memset(m_sensors.offline_records, 0, sizeof m_sensors.offline_records);

    DefaultAreaRects(m_colour.area_rect);
    m_colour.LoadRectConfig();
    m_colour.ShowAreas();

    m_play.ShowPicturesInVideoArea();
    update_data(false);
    return true;
}

void CMiradelDlg::on_cancel() { OnClose(); }

namespace {

// The data exchange's refusals of a wrong entry (the port, the adjustment level) come in English;
// the window shows them in its language.
std::string in_window_language(const std::string& text) {
    if (text == "Please enter an integer.") return GetUiText(ui_text::enter_integer);
    int low = 0, high = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "Please enter an integer between %d and %d%c", &low, &high, &end) == 3 &&
        end == '.' && text == FormatText("Please enter an integer between %d and %d.", low, high))
        return FormatUiText<ui_text::enter_integer_between>(low, high);
    return text;
}

}  // namespace

int CMiradelDlg::message_box(const std::string& shown, const std::string& caption, unsigned type) {
    const std::string text = in_window_language(shown);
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
            set_window_text(g_strTitle + " - " + CloseAfterRunText());
            m_bNoticeOpen = 1;
            dialog::message_box(CloseAfterRunText(), {}, mb_ok | mb_icon_information);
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
    if (m_session.logged_in) {
        StopLiveView();
        ORV_Logout_V30(m_session.device.lLoginID);
        m_session.device.lLoginID = -1;
        m_session.logged_in = 0;
    }
    g_hCorrectionWnd = nullptr;
    end_dialog(id_cancel);
}

void CMiradelDlg::OnChannelChange() {
    update_data(true);
    const int n = combo_cur_sel(cor::idc_channel) + 1;
    if (n == m_session.current_channel) {
        set_focus(cor::idc_video);
        return;
    }
    if (m_colour.on) m_colour.ResetColorCastResults();
    m_play.zoom = false;
    m_session.current_channel = n;
    if (m_play.playing) StopLiveView();
    StartLiveView(n);
    SaveConfigIni();
    set_focus(cor::idc_video);
    update_data(false);
}

// ---- settings files

// The window's members that "Config.ini" holds, one mapping both ways.
CorrectionSettings CMiradelDlg::SettingsOfMembers() const {
    CorrectionSettings s;
    s.address = m_session.address;
    s.port = static_cast<int>(m_session.port);
    s.user = m_session.user;
    s.password = m_session.password;
    s.threshold = m_colour.threshold;
    s.client_type = m_strClientType;
    return s;
}

void CMiradelDlg::ApplySettings(const CorrectionSettings& s) {
    m_session.address = s.address;
    m_session.port = static_cast<unsigned>(s.port);
    m_session.user = s.user;
    m_session.password = s.password;
    m_colour.threshold = s.threshold;
    m_strClientType = s.client_type;
}

void CMiradelDlg::LoadConfigIni() {
    CorrectionSettings s = SettingsOfMembers();
    bool read = false;
    try {
        read = ReadCorrectionSettings(ConfigIniPath(), s);
    } catch (const std::exception& e) {
        // The window still opens, as with a file it cannot read.
        LogLine("%s: cannot be read (%s).", work_files::kLoginSettings, e.what());
    }
    if (!read) {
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

bool CMiradelDlg::SaveWorkMode(int mode) { return WriteWorkMode(settings_folder() + "file/work_mode.txt", mode); }

// ---- login and device kind

void CMiradelDlg::OnLogin() {
    if (!m_session.logged_in) {
        // A second click while the login runs is ignored: the button is disabled meanwhile and
        // enabled again only once the window is back in its loop, after the clicks queued while
        // it was blocked.
        if (m_bLoggingIn) return;
        m_bLoggingIn = 1;
        enable_item(cor::idc_login, false);
        struct login_ends {
            CMiradelDlg& dlg;
            ~login_ends() {
                dlg.m_bLoggingIn = 0;
                CMiradelDlg* window = &dlg;
                if (!has_backend()) {
                    window->enable_item(cor::idc_login, true);
                    return;
                }
                current_backend().after_queued_input([window] {
                    if (g_hCorrectionWnd == window && !AutoCorrectionRunning())
                        window->enable_item(cor::idc_login, true);
                });
            }
        } ends{*this};
        if (!m_session.LoginDevice()) return;
        m_session.ReadDeviceConfig();
        m_session.ReadChannelConfig();
        ApplyDeviceKind();
        m_session.logged_in = 1;
        m_session.logged_out_by_user = false;
        // Input held during the login acts on nothing of the logged-in window.
        if (has_backend()) current_backend().window_state_changed();
        EnableDeviceControls(true);
        SaveConfigIni();
        set_item_text(cor::idc_login, GetUiText(ui_text::log_out));
        m_session.channel2_corrected = m_session.channel3_corrected = 0;
        if (!m_play.playing) OnLiveView();
        return;
    }
    if (m_play.playing) StopLiveView();
    ORV_Logout_V30(m_session.device.lLoginID);
    set_item_text(cor::idc_login, GetUiText(ui_text::login));
    combo_reset(cor::idc_channel);
    m_session.device.lLoginID = -1;
    m_session.current_channel = -1;
    m_session.logged_in = 0;
    m_session.logged_out_by_user = m_bProgramLogout == 0;
    if (has_backend()) current_backend().window_state_changed();
    EnableDeviceControls(false);
    ShowOpeningLayout();
    // The members the controls show belong to the interface thread (a run's restore logs out too).
    if (has_backend())
        current_backend().send([this] { ShowLoggedOutDevice(); });
    else
        ShowLoggedOutDevice();
}

void CMiradelDlg::LoginNoLongerValid() {
    if (!m_session.logged_in || m_bLoggingIn || AutoCorrectionRunning()) return;
    OnLogin();
    set_item_text(cor::idc_progress_label, std::string(GetUiText(ui_text::login_no_longer_valid)) + ".");
}

void CMiradelDlg::ShowLoggedOutDevice() {
    m_session.dev_type.clear();
    m_session.version.clear();
    set_item_text(cor::idc_dev_type, "");
    set_item_text(cor::idc_version, "");
    set_item_text(cor::idc_serial, "");
    m_sensors.ClearValues();
}

void CMiradelDlg::ShowOpeningLayout() {
    // Logged out, the window looks as it opened: OffLine Correct (a video needs no device) and
    // Factory Restore in their place again, no big device's run controls over them.
    for (int id : kOneChannelControls) show_item(id, !find_control(tmpl(), id)->hidden);
    for (int id : kBigDeviceControls) show_item(id, !find_control(tmpl(), id)->hidden);
    ShowSensorColumns(*this, true);
}

void CMiradelDlg::EnableDeviceControls(bool logged_in) {
    for (int id : {cor::idc_export, cor::idc_import, cor::idc_live_view, cor::idc_channel, cor::idc_auto_correct})
        enable_item(id, logged_in);
    // The adjustment buttons also serve an offline adjustment of a video, which only the
    // one-channel layout offers; after a big device's logout they could only complain.
    const bool adjust = logged_in || !m_session.kind.big;
    for (int id : {cor::idc_tilt_up, cor::idc_tilt_down, cor::idc_pan_left, cor::idc_pan_right, cor::idc_rotate_left,
                   cor::idc_rotate_right, cor::idc_fov_narrow, cor::idc_fov_widen, cor::idc_reset, cor::idc_reset_all})
        enable_item(id, adjust);
    if (logged_in)
        enable_item(cor::idc_color_switch, m_session.kind.big);
    else
        m_colour.EndWithLogin();
}

void CMiradelDlg::ApplyDeviceKind() {
    combo_reset(cor::idc_channel);
    for (int i = 0; i < 64; ++i)
        if (m_session.device.ChannelTable[i].bEnabled) combo_add(cor::idc_channel, std::to_string(i + 1));
    const int count = combo_count(cor::idc_channel);
    // What a big device (two or three channels) shows and a one-channel device hides, and the other way.
    auto lay_out = [this](bool big) {
        for (int id : kOneChannelControls) show_item(id, !big);
        for (int id : kBigDeviceControls) show_item(id, big);
        enable_item(cor::idc_color_switch, big);
        m_session.kind.big = big;
        m_session.kind.small = !big;
    };
    if (count == 2 || count == 3) {
        const bool eight = count == 3;
        combo_set_cur_sel(cor::idc_channel, 1);
        m_session.current_channel = 2;
        lay_out(true);
        m_session.kind.big41 = eight ? 0 : 1;
        m_session.kind.big81 = eight ? 1 : 0;
        m_sensors.ListSensors(eight ? 8 : 4);
        combo_reset(cor::idc_joint_chan);
        combo_add(cor::idc_joint_chan, GetUiText(ui_text::internal_joint));
        if (eight) {
            combo_add(cor::idc_joint_chan, GetUiText(ui_text::joint_2_3));
            combo_add(cor::idc_joint_chan, GetUiText(ui_text::joint_3_2));
        }
        combo_set_cur_sel(cor::idc_joint_chan, 0);
        combo_reset(cor::idc_joint_mode);
        combo_add(cor::idc_joint_mode, GetUiText(ui_text::simple));
        combo_add(cor::idc_joint_mode, GetUiText(ui_text::advanced));
        combo_set_cur_sel(cor::idc_joint_mode, 0);
        ShowSensorColumns(*this, false);
        m_sensors.ReadBack(eight ? 8 : 4);
        combo_set_cur_sel(cor::idc_sensor, 0);
        m_sensors.step = 2;
    } else if (count == 1) {
        combo_set_cur_sel(cor::idc_channel, 0);
        m_session.current_channel = 1;
        lay_out(false);
        m_session.kind.big41 = m_session.kind.big81 = 0;
        m_sensors.ListSensors(8);
        ShowSensorColumns(*this, true);
        m_sensors.ReadBack(8);
        combo_set_cur_sel(cor::idc_sensor, 0);
        m_sensors.step = 100;
    }
    m_sensors.selected_index = combo_cur_sel(cor::idc_sensor);
    m_sensors.sensor_no = 1;
    m_sensors.sensor_slot = 1;
    update_data(false);
}

void CMiradelDlg::ShowWholePicture() { m_play.zoom = false; }

void CMiradelDlg::ShowSensorChannel(int channel) {
    if (m_session.current_channel == channel) return;
    if (m_colour.on) m_colour.ResetColorCastResults();
    m_play.zoom = false;
    m_session.current_channel = channel;
    combo_set_cur_sel(cor::idc_channel, m_session.current_channel - 1);
    if (m_play.playing) StopLiveView();
    StartLiveView(m_session.current_channel);
}

// ---- work modes, client type, factory restore

bool CMiradelDlg::ApplyStitchingMode() {
    const int ci = combo_cur_sel(cor::idc_joint_chan), mi = combo_cur_sel(cor::idc_joint_mode);
    const std::string chan = ci >= 0 ? combo_item_text(cor::idc_joint_chan, ci) : std::string();
    const std::string mode = mi >= 0 ? combo_item_text(cor::idc_joint_mode, mi) : std::string();
    int base;
    if (mode == GetUiText(ui_text::simple))
        base = 0;
    else if (mode == GetUiText(ui_text::advanced))
        base = 8;
    else
        return false;
    if (chan == GetUiText(ui_text::internal_joint)) {
        if (m_session.current_channel == 2) m_nWorkMode = base + 2;
        if (m_session.current_channel == 3) m_nWorkMode = base + 3;
    } else if (chan == GetUiText(ui_text::joint_2_3)) {
        m_nWorkMode = base + 0;
    } else if (chan == GetUiText(ui_text::joint_3_2)) {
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
        ClientEditionCode(edition, cfg.byClientCode);
    else
        message_box(GetUiText(ui_text::client_type_error));
    ORV_SetSDKLocalConfig(&cfg);
}

bool CMiradelDlg::RestoreFactoryDefaults() {
    if (m_session.device.lLoginID == -1) {
        message_box(GetUiText(ui_text::log_in_first));
        return false;
    }
    FactoryRestoreRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.dwCommand = 1;
    if (ORV_RemoteControl(m_session.device.lLoginID, ORV_REMOTE_FACTORY_RESTORE, &rec, sizeof rec)) {
        DialogTrace(GetUiText(ui_text::factory_restore_succeeded));
        return true;
    }
    DialogTrace(FormatUiText<ui_text::factory_restore_failed>(ORV_GetErrorMsg()));
    return false;
}

void CMiradelDlg::OnFactoryRestore() { RestoreFactoryDefaults(); }
