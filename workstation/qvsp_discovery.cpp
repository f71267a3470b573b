// Device discovery for the main window: the library's callback hands each device event to the
// window, which logs in again when its own device comes back; and the device's web page.
#include <cstring>
#include <memory>
#include <string>

#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "os/debug_output.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "url_opener.h"

using namespace qvs::ui;

void DiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* /*user*/) {
    if (!device) return;
    auto block = std::make_unique<DiscoveryDeviceBlock>();
    FillDiscoveryBlock(*device, *block);
    // The window clears its handle and stops discovery before it goes.
    theApp.m_discovery.Deliver([]() -> dialog* { return g_hMainWnd.load(); }, *block);
}

void CQVSPDlg::OnRefreshDiscovery() {
    enable_item(res::idc_refresh_discovery, false);
    theApp.m_discovery.KeepDevice(m_strSerial, m_strAddress, static_cast<unsigned>(m_nPort));
    theApp.m_discovery.Restart(DiscoveryCallback);
    enable_item(res::idc_refresh_discovery, true);
}

void CQVSPDlg::StopDiscovery() {
    m_bClosing = 1;
    if (g_hMainWnd.load() == this) g_hMainWnd = nullptr;
    theApp.m_discovery.Stop();
}

std::intptr_t CQVSPDlg::OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t lparam) {
    const auto* block = reinterpret_cast<const DiscoveryDeviceBlock*>(wparam);
    if (!block || m_bClosing) return 0;
    const bool again = lparam == kDiscoveryHandedAgain;
    // The device worked with keeps its place in the discovery table (the serial follows the login).
    theApp.m_discovery.KeepDevice(m_strSerial, m_strAddress, static_cast<unsigned>(m_nPort));
    // Only the device this window works with is logged in to again.
    if (!DiscoverySession::OwnDeviceReturned(window_text(), m_strSerial, *block, again)) return 0;
    // Never under a running tuning or capture: the login again waits until the job has ended.
    if (DiscoverySession::LoginInUse()) {
        if (!again) qvs::os::debug_output("[" + window_text() + "]LOKAR_ADD: login again after the running job");
        return kDiscoveryPutOff;
    }
    // Anyone on the machine can announce this serial at any address, and the stored user name and
    // password go wherever the window logs in: the device announced at another place than the
    // login's is a question (followed only when the user says so), never a login again at once.
    const std::string address = RecordText(block->szIPv4Address);
    const std::uint32_t port = block->dwSdkPort;
    if (m_bAskingToFollow) return 0;  // one question at a time
    const bool elsewhere = !DiscoverySession::SamePlace(*block, m_strAddress, static_cast<std::uint32_t>(m_nPort));
    if (elsewhere) {
        if (!DiscoverySession::LoginAddress(address, port) ||
            (!again && theApp.m_discovery.QuestionTooSoon(window_text())))
            return 0;
        m_bAskingToFollow = 1;
        const bool follow =
            message_box(FormatUiText<ui_text::device_moved_question>(m_strSerial.c_str(), address.c_str(), port), {},
                        mb_yes_no | mb_icon_question) == id_yes;
        m_bAskingToFollow = 0;
        theApp.m_discovery.QuestionHandled();
        // The window may have begun to close, or a job to run, while the question was open.
        if (!follow || m_bClosing) return 0;
        if (DiscoverySession::LoginInUse()) return kDiscoveryPutOff;
    } else if (!again && theApp.m_discovery.ReturnTooSoon(window_text())) {
        return 0;
    }
    if (m_bPreviewing) {
        OnLiveView();
        OnLogin();
    } else if (m_bLoggedIn) {
        OnLogin();
    }
    // The logout took the login fields into the members: the announced place goes in after it,
    // and a login there that fails goes back to where the window logged in before.
    const std::string kept_address = m_strAddress;
    const int kept_port = m_nPort;
    if (elsewhere) {
        m_strAddress = address;
        m_nPort = static_cast<int>(port);
    }
    m_nCurChannel = combo_cur_sel(res::idc_preview_channel) + 1;
    m_bReLogin = 1;
    OnLogin();
    m_bReLogin = 0;
    if (m_bLoggedIn) OnLiveView();
    if (!m_bLoggedIn) {
        m_strAddress = kept_address;
        m_nPort = kept_port;
    }
    SaveConfigIni();
    update_data(false);
    theApp.m_discovery.ReturnHandled();
    return 0;
}

std::string DeviceWebAddress(const std::string& address) {
    return "http://" + address + ":80/dispatch.asp?page=preview.asp[&slice=1]";
}

void CQVSPDlg::OnOpenBrowser() {
    update_data(true);
    if (m_strAddress.empty() || m_strUser.empty() || m_strPassword.empty()) {
        message_box(GetUiText(ui_text::enter_address_user_password));
        return;
    }
    // The page asks for the user name and password itself: they never go into the address.
    if (!OpenUrl(DeviceWebAddress(m_strAddress)))
        message_box(GetUiText(ui_text::opening_web_page_failed), GetUiText(ui_text::error_caption), mb_icon_error);
}
