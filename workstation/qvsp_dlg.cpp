#include "qvsp_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "device_session.h"
#include "dialog_templates.h"
#include "discovery_block.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "orvenlink/session_notice.h"
#include "resource_ids.h"
#include "qvs_ui/backend.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "ui_string_table.h"
#include "work_files.h"

using namespace qvs::ui;

CQVSPDlg* g_pMainDlg = nullptr;
std::atomic<qvs::ui::dialog*> g_hMainWnd{nullptr};
int g_bGuideOverlayOff = 0;
float g_fGuideScale[4] = {0.0f, 0.0f, 0.0f, 0.0f};

namespace {

// The main window's controls that talk to the camera.
constexpr int kMainCameraControls[] = {res::idc_login,
                                       res::idc_live_view,
                                       res::idc_preview_channel,
                                       res::idc_capture,
                                       res::idc_capture_panorama,
                                       res::idc_video_mode,
                                       res::idc_distance,
                                       res::idc_save,
                                       res::idc_work_mode};

// Commands that only move the focus or follow typing act on nothing.
bool acts(notify n) { return n != notify::set_focus && n != notify::edit_change; }
}  // namespace

std::string BuildWindowTitle(const char* title_text, const char* build_date, const char* build_time) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month_name[16] = {0};
    int day = 0, year = 0;
    std::sscanf(build_date, "%15s%d%d", month_name, &day, &year);
    int month = 13;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month_name, months[i]) == 0) {
            month = i + 1;
            break;
        }
    char title[512];
    std::snprintf(title, sizeof title, "%s build %d-%02d-%02d %s", title_text, year, month, day, build_time);
    return title;
}

CQVSPDlg::CQVSPDlg(dialog* /*parent: the main window has none*/)
    : dialog(res::main_dialog_template()), m_pageFactory(this), m_pageUser(this), m_pageDebug(this) {
    m_strAddress = DefaultDeviceAddress();
    m_nCurChannel = m_nStartChannel;
    g_pMainDlg = this;
    g_bGuideOverlayOff = 1;
    on_command(res::idc_tab, notify::tab_sel_change, [this] { OnTabSelChange(); });
    on_command(res::idc_login, notify::clicked, [this] { OnLogin(); });
    on_command(res::idc_live_view, notify::clicked, [this] { OnLiveView(); });
    on_command(res::idc_preview_channel, notify::sel_change, [this] { OnPreviewChannelChange(); });
    on_command(res::idc_save, notify::clicked, [this] { OnSave(); });
    on_command(res::idc_work_mode, notify::sel_change, [this] { OnWorkModeChange(); });
    on_command(res::idc_capture_channel, notify::sel_change, [this] { OnCaptureChannelChange(); });
    on_command(res::idc_capture, notify::clicked, [this] { OnCapture(); });
    on_command(res::idc_capture_list, notify::list_click, [this] { OnCaptureListClick(); });
    on_command(res::idc_clear_all, notify::clicked, [this] { OnClearAllPictures(); });
    on_command(res::idc_capture_panorama, notify::clicked, [this] { OnCapturePanorama(); });
    on_command(res::idc_refresh_discovery, notify::clicked, [this] { OnRefreshDiscovery(); });
    on_command(res::idc_open_browser, notify::clicked, [this] { OnOpenBrowser(); });
    on_timer([this](int id) {
        if (id == kPreviewWatchTimer) WatchPreview();
    });
    on_message(WM_DISCOVERY_DEVICE, [this](std::uintptr_t w, std::intptr_t l) { return OnDiscoveryMessage(w, l); });
    const int preview_ids[4] = {res::idc_preview_1, res::idc_preview_2, res::idc_preview_3, res::idc_preview_4};
    for (int i = 0; i < 4; ++i) m_wndPreview[i] = {this, preview_ids[i]};
    // While a job runs on the camera, nothing else may reach it: not through a control enabled by
    // accident, a key or a handler calling another's.
    for (const auto& set : CameraControls()) {
        dialog* owner = set.first;
        const std::vector<int> ids = set.second;
        owner->set_command_gate([this, ids](int id, notify n) {
            if (!JobRunning() || !acts(n) || std::find(ids.begin(), ids.end(), id) == ids.end()) return true;
            LogLine("Control %d refused: a job is still running on the camera.", id);
            return false;
        });
    }
}

std::vector<std::pair<dialog*, std::vector<int>>> CQVSPDlg::CameraControls() {
    return {{this, std::vector<int>(std::begin(kMainCameraControls), std::end(kMainCameraControls))},
            {&m_pageFactory, m_pageFactory.CameraControls()},
            {&m_pageUser, m_pageUser.CameraControls()},
            {&m_pageDebug, m_pageDebug.CameraControls()}};
}

CQVSPDlg::~CQVSPDlg() {
    // The discovery callback sends to this window: it ends first.
    StopDiscovery();
    // Play threads paint into this window: they end, and the device is logged out, before it goes.
    CloseDeviceSession();
    if (g_hMainWnd.load() == this) g_hMainWnd = nullptr;
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
    if (has_backend()) current_backend().set_held_input_dropped_notice(nullptr);
    orvenlink::set_invalid_login_notice(nullptr);
}

namespace {
// Heard on the thread of the refused call; the window acts on its own thread.
void main_login_no_longer_valid(std::int32_t login_id) {
    // A refusal of a login already left (the window logged in afresh meanwhile) changes nothing.
    if (has_backend())
        current_backend().post([login_id] {
            if (g_pMainDlg && login_id != -1 && login_id == g_DeviceSession.lLoginID) g_pMainDlg->LoginNoLongerValid();
        });
}
}  // namespace

void CQVSPDlg::LoginNoLongerValid() {
    // A job under way ends by its own failure, and Log out waits for it; a login under way has
    // its own answer.
    if (!m_bLoggedIn || m_bLoggingIn || JobRunning()) return;
    OnLogin();
}

void CQVSPDlg::do_data_exchange(data_exchange& dx) {
    dx.integer(res::idc_port, m_nPort);
    dx.range(res::idc_port, m_nPort, kLowestPort, kHighestPort);
    dx.text(res::idc_address, m_strAddress);
    dx.text(res::idc_user, m_strUser);
    dx.text(res::idc_password, m_strPassword);
    dx.text(res::idc_serial, m_strSerial);
    dx.text(res::idc_version, m_strVersion);
    dx.integer(res::idc_start_channel, m_nStartChannel);
    dx.integer(res::idc_channel_count, m_nChannelCount);
    dx.control(res::idc_preview_channel);
    dx.control(res::idc_capture_list);
    dx.control(res::idc_preview_1);
    dx.control(res::idc_preview_2);
    dx.control(res::idc_preview_3);
    dx.control(res::idc_preview_4);
    dx.control(res::idc_capture_channel);
    dx.integer(res::idc_capture_group, m_nCaptureGroup);
    dx.range(res::idc_capture_group, m_nCaptureGroup, 1, 100);
    dx.number(res::idc_distance, m_fPjDis);
    dx.control(res::idc_video_mode);
    dx.control(res::idc_tab);
    dx.selection_index(res::idc_work_mode, m_nWorkMode);
    dx.control(res::idc_work_mode);
}

bool CQVSPDlg::on_init_dialog() {
    dialog::on_init_dialog();

    set_window_text(BuildWindowTitle(GetUiText(ui_text::main_window_title), __DATE__, __TIME__));
    // Clicks and keys given while a request waited that the window's change made stale are said to
    // be ignored, once, below what the status line of the page shown said last.
    if (has_backend())
        current_backend().set_held_input_dropped_notice([this] {
            dialog* page = m_nCurTab >= 0 && m_nCurTab < m_nPageCount ? m_pages[m_nCurTab] : nullptr;
            if (page && !(page->has_control(res::idc_status) && page->is_window_visible())) page = nullptr;
            const std::string said = page ? page->item_text(res::idc_status) : std::string();
            ShowStatusLine(GetUiText(ui_text::held_input_ignored), [&](const std::string& notice) {
                if (page) page->set_item_text(res::idc_status, said.empty() ? notice : said + "\n" + notice);
            });
        });

    orvenlink::set_invalid_login_notice(&main_login_no_longer_valid);

    static const std::pair<ui_text, int> captions[] = {
        {ui_text::login, res::idc_login},
        {ui_text::live_view, res::idc_live_view},
        {ui_text::refresh, res::idc_refresh_discovery},
        {ui_text::device_ip, res::idc_address_label},
        {ui_text::port, res::idc_port_label},
        {ui_text::user_name, res::idc_user_label},
        {ui_text::password, res::idc_password_label},
        {ui_text::live_view_channel, res::idc_preview_channel_label},
        {ui_text::open_ie, res::idc_open_browser},
        {ui_text::video_output_mode, res::idc_video_mode_label},
        {ui_text::best_stitching_distance_m, res::idc_distance_label},
        {ui_text::save_distance, res::idc_save},
        {ui_text::work_mode, res::idc_work_mode_label},
        {ui_text::refresh_lokar, res::idc_refresh_discovery},
        {ui_text::serial_number, res::idc_serial_label},
        {ui_text::version, res::idc_version_label},
    };
    for (const auto& c : captions) set_item_text(c.second, GetUiText(c.first));

    if (g_nLanguage != 0) {
        show_item(res::idc_refresh_discovery, false);
        show_item(res::idc_open_browser, false);
    }

    list_set_ext_style(res::idc_capture_list,
                       list_ext_style(res::idc_capture_list) | lvx_full_row_select | lvx_grid_lines);
    list_insert_column(res::idc_capture_list, 0, {GetUiText(ui_text::capture_list_channel), column_align::center, 60});
    list_insert_column(res::idc_capture_list, 1, {GetUiText(ui_text::capture_list_number), column_align::center, 60});
    list_insert_column(res::idc_capture_list, 2, {GetUiText(ui_text::capture_list_expected), column_align::center, 60});
    list_insert_column(res::idc_capture_list, 3, {GetUiText(ui_text::capture_list_captured), column_align::center, 60});
    list_insert_column(res::idc_capture_list, 4, {GetUiText(ui_text::delete_column), column_align::center, 45});
    list_insert_column(res::idc_capture_list, 5, {GetUiText(ui_text::clear_column), column_align::center, 45});

    combo_reset(res::idc_capture_channel);
    combo_reset(res::idc_video_mode);
    for (ui_text text : {ui_text::panorama_eptz, ui_text::panorama, ui_text::original, ui_text::divided_panorama})
        combo_add(res::idc_video_mode, GetUiText(text));
    combo_set_cur_sel(res::idc_video_mode, -1);
    m_nVideoOutputMode = -1;

    LoadConfigIni();

    g_hMainWnd = this;

    update_data(false);

    m_rcWindow1 = item_rect(res::idc_preview_1);
    m_rcPreviewArea = item_rect(res::idc_preview_area);
    const rect window2 = item_rect(res::idc_preview_2);
    g_fGuideScale[0] = static_cast<float>(m_rcWindow1.width()) / 3840.0f;
    g_fGuideScale[1] = static_cast<float>(m_rcWindow1.height()) / 2160.0f;
    g_fGuideScale[2] = static_cast<float>(window2.width()) / 3840.0f;
    g_fGuideScale[3] = static_cast<float>(window2.height()) / 2160.0f;

    FillGuidePointDefaults();
    LoadPointConfig();
    for (auto& w : m_wndPreview) qvs::plyvora::attach_window(w);

    // Tab pages: the factory page belongs to the Chinese interface only.
    m_nPageCount = 0;
    int tab = 0;
    if (g_nLanguage == 0) {
        tab_insert_item(res::idc_tab, tab++, GetUiText(ui_text::factory_calibration_tab));
        m_pageFactory.create_child(*this, res::idc_tab);
        m_pages[m_nPageCount++] = &m_pageFactory;
    }
    tab_insert_item(res::idc_tab, tab++, GetUiText(ui_text::user_calibration));
    m_pageUser.create_child(*this, res::idc_tab);
    m_pages[m_nPageCount++] = &m_pageUser;
    tab_insert_item(res::idc_tab, tab++, GetUiText(ui_text::rd_debug));
    m_pageDebug.create_child(*this, res::idc_tab);
    m_pages[m_nPageCount++] = &m_pageDebug;

    rect page_rect = item_rect(res::idc_tab);
    page_rect.top += 20;
    for (int i = 0; i < m_nPageCount; ++i) {
        m_pages[i]->move_window(page_rect);
        m_pages[i]->show_window(i == 0);
    }
    m_nCurTab = 0;
    tab_set_cur_sel(res::idc_tab, 0);

    combo_reset(res::idc_work_mode);
    combo_add(res::idc_work_mode, GetUiText(ui_text::standard));
    combo_add(res::idc_work_mode, GetUiText(ui_text::debug));
    combo_set_cur_sel(res::idc_work_mode, -1);

    show_item(res::idc_tab, false);

    SetSdkReceiveTimeout(10000);
    return true;
}

bool CQVSPDlg::pre_translate_key(key k) {
    // Escape never closes the window.
    if (k != key::enter) return k == key::escape;
    // Logged out, Enter is the login (the default button), from whichever field.
    if (!m_bLoggedIn) return false;
    // Logged in, the default button says Log out: Enter commits the field it was pressed in (the
    // distance, with its Save) or does nothing.
    if (focus() == res::idc_distance && is_item_enabled(res::idc_save))
        dispatch_command(res::idc_save, notify::clicked);
    return true;
}

void CQVSPDlg::on_cancel() {
    if (!m_pageDebug.TuningRunning()) {
        if (!JobRunning()) {
            dialog::on_cancel();
            return;
        }
        // A capture or calibration writes to its page and shows its outcome there: the window stays
        // for it, says so, and closes when it has ended (JobEnded).
        if (!m_bCloseAfterJobs) LogLine("Close during a job on the camera: close when it has ended.");
        m_bCloseAfterJobs = 1;
        const std::string title = window_text();
        const std::string notice = GetUiText(ui_text::closing_after_job);
        if (title.find(notice) == std::string::npos)
            set_window_text(title.substr(0, title.find(" - ")) + " - " + notice);
        return;
    }
    if (!m_bCloseAfterTuning) {
        // The corrections go to the camera at the end of the tuning: closing must not let them
        // go there unseen. The window (and the tuning's last box) stays until the tuning ends.
        // While the question is up the tuning holds before its send, so "No" still means what it
        // says; once it is sending, the question offers only what is still possible.
        const bool held = m_pageDebug.HoldSend();
        const int answer = held ? message_box(GetUiText(ui_text::close_during_tuning_question),
                                              GetUiText(ui_text::inquiry), mb_yes_no_cancel | mb_icon_question)
                                : message_box(GetUiText(ui_text::close_while_sending_question),
                                              GetUiText(ui_text::inquiry), mb_ok_cancel | mb_icon_question);
        const bool close = answer == id_yes || answer == id_ok || (held && answer == id_no);
        if (held && answer == id_no) m_pageDebug.StopTuning();
        if (held) m_pageDebug.ReleaseSend();
        if (!close) {
            LogLine("Close during the fine tuning cancelled; the window stays open.");
            return;
        }
        LogLine(m_pageDebug.TuningStopRequested() ? "Close during the fine tuning: stop it, then close."
                                                  : "Close during the fine tuning: close when it has ended.");
        m_bCloseAfterTuning = 1;
    }
    // The title says so: the window is seen waiting, not stuck.
    const std::string title = window_text();
    const std::string notice = GetUiText(m_pageDebug.TuningStopRequested() ? ui_text::closing_when_tuning_stopped
                                                                           : ui_text::closing_when_tuning_ended);
    if (title.find(notice) == std::string::npos) set_window_text(title.substr(0, title.find(" - ")) + " - " + notice);
    // It may have ended while the question was open.
    if (!m_pageDebug.TuningRunning()) OnTuningEnded();
}

void CQVSPDlg::OnTuningEnded() {
    if (m_bCloseAfterTuning && !ended()) end_dialog(id_cancel);
}

void CQVSPDlg::JobStarted() {
    ++m_nRunningJobs;
    UpdateSessionControls();
}

void CQVSPDlg::JobEnded() {
    if (m_nRunningJobs > 0) --m_nRunningJobs;
    UpdateSessionControls();
    if (m_bCloseAfterJobs && m_nRunningJobs == 0 && !ended()) end_dialog(id_cancel);
}

void CQVSPDlg::PostJobEnded() {
    if (has_backend())
        current_backend().post([] {
            if (CQVSPDlg* main = g_pMainDlg) main->JobEnded();
        });
}

void CQVSPDlg::PostTuningEnded() {
    if (has_backend())
        current_backend().post([] {
            if (CQVSPDlg* main = g_pMainDlg) main->OnTuningEnded();
        });
}

void CQVSPDlg::SwitchToDebugMode() {
    combo_set_cur_sel(res::idc_work_mode, 1);
    OnWorkModeChange();
}

void CQVSPDlg::ChooseDebugMode() {
    combo_set_cur_sel(res::idc_work_mode, 1);
    dispatch_command(res::idc_work_mode, notify::sel_change);
}

void CQVSPDlg::UpdateSessionControls() {
    if (m_nRunningJobs > 0) {
        // Only what is enabled now is held, so each comes back as it was.
        for (const auto& set : CameraControls())
            for (int id : set.second)
                if (set.first->has_control(id) && set.first->is_item_enabled(id)) {
                    set.first->enable_item(id, false);
                    m_heldControls.emplace_back(set.first, id);
                }
        return;
    }
    for (const auto& held : m_heldControls) held.first->enable_item(held.second, true);
    m_heldControls.clear();
    // An entry refused meanwhile shows the camera's value again (the workers have ended: nothing
    // writes the page's values now).
    m_pageDebug.update_data(false);
}

void CQVSPDlg::UpdateLoginButton() {
    if (m_nRunningJobs == 0) {
        enable_item(res::idc_login, true);
        return;
    }
    // A job started meanwhile: the button comes back with the controls it holds.
    const std::pair<dialog*, int> login{this, res::idc_login};
    if (std::find(m_heldControls.begin(), m_heldControls.end(), login) == m_heldControls.end())
        m_heldControls.push_back(login);
}

void CQVSPDlg::OnTabSelChange() {
    if (m_nPageCount == 0) return;
    if (m_nCurTab >= 0 && m_nCurTab < m_nPageCount) m_pages[m_nCurTab]->show_window(false);
    int sel = tab_cur_sel(res::idc_tab);
    if (sel < 0 || sel >= m_nPageCount) sel = 0;
    m_nCurTab = sel;
    m_pages[m_nCurTab]->show_window(true);
    // Input held from before answers nothing on another page.
    if (has_backend()) current_backend().window_state_changed();
}

void CQVSPDlg::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) { set_item_text(res::idc_status, t); });
}

namespace {
// The main window's members that the settings file holds.
LoginSettings settings_of(const CQVSPDlg& dlg) {
    LoginSettings s;
    s.address = dlg.m_strAddress;
    s.port = dlg.m_nPort;
    s.user = dlg.m_strUser;
    s.password = dlg.m_strPassword;
    s.start_channel = dlg.m_nStartChannel;
    s.channel_count = dlg.m_nChannelCount;
    s.capture_group = dlg.m_nCaptureGroup;
    return s;
}

void apply_settings(CQVSPDlg& dlg, const LoginSettings& s) {
    dlg.m_strAddress = s.address;
    dlg.m_nPort = s.port;
    dlg.m_strUser = s.user;
    dlg.m_strPassword = s.password;
    dlg.m_nStartChannel = s.start_channel;
    dlg.m_nChannelCount = s.channel_count;
    dlg.m_nCaptureGroup = s.capture_group;
}
}  // namespace

void CQVSPDlg::LoadConfigIni() {
    LoginSettings s = settings_of(*this);
    bool read = false;
    try {
        read = ReadLoginSettings(ConfigIniPath(), s);
    } catch (const std::exception& e) {
        // The window still opens, as with a file it cannot read.
        LogLine("%s: cannot be read (%s).", work_files::kLoginSettings, e.what());
    }
    if (!read) {
        apply_settings(*this, DefaultLoginSettings());
        SaveConfigIni();
        return;
    }
    apply_settings(*this, s);
}

void CQVSPDlg::SaveConfigIni() { WriteLoginSettings(ConfigIniPath(), settings_of(*this)); }
