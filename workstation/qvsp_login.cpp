// The main window's device session: login and logout, the device's records and the channel lists.
#include <cstring>

#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/paths.h"
#include "qvs_ui/backend.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

namespace {

constexpr const char* kLogPathFormat = "result\\%s\\%s\\log_%s.txt";
constexpr const char* kResultPathFormat = "result\\%s\\%s\\result_%s.txt";
constexpr const char* kPictureFolderFormat = "pic\\%s_%d\\";

// Controls a login makes usable and a logout takes away, and the login fields the other way round.
constexpr int kSessionControls[] = {
    res::idc_live_view, res::idc_preview_channel, res::idc_capture_channel, res::idc_capture,
    res::idc_clear_all, res::idc_video_mode,      res::idc_distance,        res::idc_save,
    res::idc_work_mode, res::idc_capture_panorama};
constexpr int kLoginFields[] = {res::idc_address, res::idc_port, res::idc_user, res::idc_password};
constexpr int kCaptureSetFields[] = {res::idc_start_channel, res::idc_channel_count, res::idc_capture_group};

// Capture-list rows the seven capture counts can hold: four single channels and three pairs.
constexpr int kMaxCaptureChannels = 4;

}  // namespace

std::string SerialFolderKey(const std::string& serial) {
    // Bytes compare as unsigned: UTF-8 bytes count as "above 9" like letters.
    auto above_nine = [](char c) { return static_cast<unsigned char>(c) > static_cast<unsigned char>('9'); };
    std::string s = serial;
    while (!s.empty() && above_nine(s.back())) s.pop_back();
    if (s.size() >= 2 && above_nine(s[s.size() - 2])) s.resize(s.size() - 2);
    return s.size() > 9 ? s.substr(s.size() - 9) : s;
}

bool CQVSPDlg::LoginDevice() {
    // The fields' check already refused it; a port set another way is not cut to 16 bits either.
    if (!IsValidPort(m_nPort)) {
        LogLine("Login refused: port %d is outside %d..%d.", m_nPort, kLowestPort, kHighestPort);
        return false;
    }
    return LoginToDevice(*this, g_DeviceSession, m_strAddress, static_cast<std::uint16_t>(m_nPort), m_strUser,
                         m_strPassword, GetUiText(ui_text::activation_failed_code));
}

void CQVSPDlg::ReadDeviceConfig() {
    DeviceIdentity identity;
    std::string trace;
    const bool read = ReadDeviceIdentity(g_DeviceSession, identity, trace);
    if (!trace.empty()) qvs::os::debug_output(trace);
    if (!read) return;
    m_strVersion = identity.version;
    m_strSerial = identity.serial;
    m_strDeviceName = identity.name;
    // No flood of announcements makes the device logged in to, at its place, new again.
    theApp.m_discovery.KeepDevice(m_strSerial, m_strAddress, static_cast<unsigned>(m_nPort));
}

void CQVSPDlg::ReadChannelConfig() { ReadChannelTable(g_DeviceSession); }

void CQVSPDlg::FillChannelLists() {
    combo_reset(res::idc_preview_channel);
    combo_reset(res::idc_capture_channel);
    for (int i = 0; i < 64; ++i)
        if (g_DeviceSession.ChannelTable[i].bEnabled) combo_add(res::idc_preview_channel, FormatText("%d", i + 1));
    if (m_nStartChannel >= 1 && m_nStartChannel + m_nChannelCount - 2 < combo_count(res::idc_preview_channel)) {
        combo_set_cur_sel(res::idc_preview_channel, m_nStartChannel - 1);
        m_nCurChannel = m_nStartChannel;
        BuildCaptureRows();
    }
    update_data(false);
}

void CQVSPDlg::BuildCaptureRows() {
    const int s = m_nStartChannel;
    // The seven capture counts hold four single channels and three pairs; a larger set gets the rows
    // of its first four channels.
    const int n = std::min(m_nChannelCount, kMaxCaptureChannels);
    list_delete_all(res::idc_capture_list);
    combo_reset(res::idc_capture_channel);
    int row = 0;
    auto add_row = [&](const std::string& channel, const std::string& index, const char* expected) {
        list_insert_item(res::idc_capture_list, row, channel);
        list_set_item_text(res::idc_capture_list, row, 1, index);
        list_set_item_text(res::idc_capture_list, row, 2, expected);
        list_set_item_text(res::idc_capture_list, row, 3, "0");
        list_set_item_text(res::idc_capture_list, row, 4, GetUiText(ui_text::delete_column));
        list_set_item_text(res::idc_capture_list, row, 5, GetUiText(ui_text::clear_column));
        combo_add(res::idc_capture_channel, channel);
        ++row;
    };
    for (int i = 0; i < n; ++i) add_row(FormatText("%d", s + i), FormatText("%d", i), "10");
    for (int i = 0; i + 1 < n; ++i) add_row(FormatText("%d-%d", s + i, s + i + 1), FormatText("%d-%d", i, i + 1), "20");
    combo_set_cur_sel(res::idc_capture_channel, 0);
    for (int& c : m_nCaptureCount) c = 0;
    m_nLayout = 2;
    m_nCaptureRow = 0;
}

void CQVSPDlg::OnLogin() {
    if (m_bLoggedIn) {
        // Log out is disabled while a job runs; Enter or another road must not get round that.
        if (JobRunning()) {
            LogLine("Log out refused: a job is still running on the camera.");
            return;
        }
        update_data(true);
        // Every live window stops, also when the previewing flag was cleared by one stopped window
        // while others ran.
        StopPreview();
        ORV_Logout_V30(g_DeviceSession.lLoginID);
        set_item_text(res::idc_login, GetUiText(ui_text::login));
        for (int id : kSessionControls) enable_item(id, false);
        combo_set_cur_sel(res::idc_video_mode, -1);
        combo_set_cur_sel(res::idc_work_mode, -1);
        set_item_text(res::idc_distance, "0");
        for (int id : kLoginFields) enable_item(id, true);
        for (int id : kCaptureSetFields) enable_item(id, true);
        combo_reset(res::idc_preview_channel);
        g_DeviceSession.lLoginID = -1;
        m_nCurChannel = m_nStartChannel;
        m_bLoggedIn = 0;
        // Input held from the logged-in window acts on nothing of the logged-out one.
        if (has_backend()) current_backend().window_state_changed();
        show_item(res::idc_tab, false);
        ShowLoggedOutDevice();
        return;
    }

    // A second click while a login runs is ignored: the button is disabled meanwhile, and enabled
    // again only once the window is back in its loop, after the clicks queued while it was blocked.
    if (m_bLoggingIn) return;
    m_bLoggingIn = 1;
    enable_item(res::idc_login, false);
    struct login_ends {
        CQVSPDlg& dlg;
        ~login_ends() {
            dlg.m_bLoggingIn = 0;
            CQVSPDlg* window = &dlg;
            if (!has_backend()) {
                window->UpdateLoginButton();
                return;
            }
            current_backend().after_queued_input([window] {
                if (g_pMainDlg == window) window->UpdateLoginButton();
            });
        }
    } ends{*this};
    // A wrong entry has had its box: no login with the number the field does not show.
    if (!m_bReLogin && !update_data(true)) return;
    if (!LoginDevice()) return;
    ReadDeviceConfig();
    ReadChannelConfig();
    FillChannelLists();

    char date[16] = {};
    const std::tm today = qvs::os::local_now();
    std::strftime(date, sizeof date, "%Y-%m-%d", &today);
    g_strLogPath = BuildDeviceFilePath(kLogPathFormat, date, m_strSerial);
    g_strResultPath = BuildDeviceFilePath(kResultPathFormat, date, m_strSerial);
    AppendLogFile(g_strResultPath, window_text());

    ReadCalibrationCapabilities();

    m_nVideoOutputMode = GetVideoOutputMode();
    const int mode = m_nVideoOutputMode;
    if (mode >= 1 && mode <= 4) {
        combo_reset(res::idc_video_mode);
        for (ui_text text : {ui_text::panorama_eptz, ui_text::panorama, ui_text::original, ui_text::divided_panorama})
            combo_add(res::idc_video_mode, GetUiText(text));
        combo_set_cur_sel(res::idc_video_mode, mode - 1);
        m_nCurChannel = 1;
        m_bModeSet = 0;
        if (mode <= 2) {
            m_nLayout = 0;
            move_item(res::idc_preview_1, m_rcPreviewArea);
        } else {
            m_nLayout = 2;
            move_item(res::idc_preview_1, m_rcWindow1);
        }
    } else if (mode == 5 || mode == 6) {
        combo_reset(res::idc_video_mode);
        for (ui_text text : {ui_text::panorama_800w, ui_text::panorama_3200w})
            combo_add(res::idc_video_mode, GetUiText(text));
        combo_set_cur_sel(res::idc_video_mode, mode - 5);
        m_nCurChannel = 2;
        m_bModeSet = 1;
        m_nLayout = 0;
        move_item(res::idc_preview_1, m_rcPreviewArea);
    }
    g_nDorvexChannel = m_nCurChannel;
    // Window 1 over the whole area covers the other three; they are hidden so no toolkit draws them
    // over it.
    const bool whole_area = item_rect(res::idc_preview_1) == m_rcPreviewArea;
    for (int id : {res::idc_preview_2, res::idc_preview_3, res::idc_preview_4}) show_item(id, !whole_area);

    m_fPjDis = GetStitchingDistance();
    m_fCameraDistance = m_fPjDis;
    g_nStitchDistance = StitchDistanceMetres(m_fPjDis);

    std::string reply;
    const std::string work_mode = GetWorkMode(reply);
    m_nWorkMode = work_mode == "standard" ? 0 : work_mode == "debug" ? 1 : -1;
    combo_set_cur_sel(res::idc_work_mode, m_nWorkMode);

    if (g_nLanguage == 0) m_pageFactory.RefreshPage();
    m_pageUser.RefreshPage();
    m_pageDebug.RefreshPage();

    m_strPicFolder = FormatText(kPictureFolderFormat,
                                qvs::os::clean_path_component(SerialFolderKey(m_strSerial)).c_str(), m_nCaptureGroup);

    for (int id : kSessionControls) enable_item(id, true);
    for (int id : kLoginFields) enable_item(id, false);
    for (int id : kCaptureSetFields) enable_item(id, false);

    SaveConfigIni();
    set_item_text(res::idc_login, GetUiText(ui_text::log_out));
    m_bLoggedIn = 1;
    if (has_backend()) current_backend().window_state_changed();
    if (!m_bPreviewing) StartPreview();
    update_data(false);
    show_item(res::idc_tab, true);
}

void CQVSPDlg::ShowLoggedOutDevice() {
    // The window shows no device any more, as before the first login: no serial, version or
    // status of the camera just left, the four preview windows in their own places, and the video
    // output modes a login starts from.
    m_strSerial.clear();
    m_strVersion.clear();
    m_strDeviceName.clear();
    set_item_text(res::idc_serial, "");
    set_item_text(res::idc_version, "");
    set_item_text(res::idc_status, "");
    combo_reset(res::idc_video_mode);
    for (ui_text text : {ui_text::panorama_eptz, ui_text::panorama, ui_text::original, ui_text::divided_panorama})
        combo_add(res::idc_video_mode, GetUiText(text));
    combo_set_cur_sel(res::idc_video_mode, -1);
    m_bModeSet = 0;
    move_item(res::idc_preview_1, m_rcWindow1);
    for (int id : {res::idc_preview_2, res::idc_preview_3, res::idc_preview_4}) show_item(id, true);
    for (auto& w : m_wndPreview) qvs::plyvora::clear_window(w);
}

void CQVSPDlg::CloseDeviceSession() {
    // Every play thread ends before the windows they paint into can go.
    StopPreview();
    CloseStreamPort();
    for (auto& w : m_wndPreview) qvs::plyvora::detach_window(w);
    if (g_DeviceSession.lLoginID != -1) {
        ORV_Logout_V30(g_DeviceSession.lLoginID);
        g_DeviceSession.lLoginID = -1;
    }
    m_bLoggedIn = 0;
    if (g_hMainWnd.load() == this) g_hMainWnd = nullptr;
}
