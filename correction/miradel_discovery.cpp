// Device discovery for the correction window: the window's own copy of the discovery callback
// hands each device event to this window, which logs in afresh when its own device comes back.
#include <memory>
#include <string>

#include "correction_template.h"
#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "miradel_dlg.h"
#include "os/debug_output.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

void CorrectionDiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* /*user*/) {
    if (!device) return;
    auto block = std::make_unique<DiscoveryDeviceBlock>();
    FillDiscoveryBlock(*device, *block);
    // The window stops discovery before it clears its handle, so the handle outlives every event.
    theApp.m_discovery.Deliver([]() -> dialog* { return g_hCorrectionWnd; }, *block);
}

void CMiradelDlg::OnRefreshDiscovery() {
    enable_item(cor::idc_refresh, false);
    theApp.m_discovery.KeepDevice(m_session.serial, m_session.address, m_session.port);
    theApp.m_discovery.Restart(CorrectionDiscoveryCallback);
    enable_item(cor::idc_refresh, true);
}

void CMiradelDlg::StopDiscovery() {
    m_bClosing = 1;
    theApp.m_discovery.Stop();
}

std::intptr_t CMiradelDlg::OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t lparam) {
    const auto* block = reinterpret_cast<const DiscoveryDeviceBlock*>(wparam);
    // A window that closes after the running correction logs in nowhere any more.
    if (!block || m_bClosing || m_bCloseAfterRun) return 0;
    const bool again = lparam == kDiscoveryHandedAgain;
    // The device worked with keeps its place in the discovery table (the serial follows the login).
    theApp.m_discovery.KeepDevice(m_session.serial, m_session.address, m_session.port);
    // Only the device of the current login is logged in to again, and not after the user logged
    // out: that stands until the user logs in.
    if (!DiscoverySession::OwnDeviceReturned(window_text(), m_session.serial, *block, again)) return 0;
    if (m_session.logged_out_by_user) return 0;
    // Never under a running correction: the login again waits until it has ended.
    if (DiscoverySession::LoginInUse() || AutoCorrectionRunning()) {
        if (!again) qvs::os::debug_output("[" + window_text() + "]LOKAR_ADD: login again after the running job");
        return kDiscoveryPutOff;
    }
    // One question at a time, and no login again or question for every announcement that comes.
    // An event the window put off for a job is no repeat.
    if (m_bAskingToFollow) return 0;
    // Anyone on the machine can announce any address for this serial, and the stored user name
    // and password go wherever the window logs in: the device announced at another place than the
    // login's is a question (followed only when the user says so), never a login again; the
    // camera's own return at its place comes as its own event.
    const std::string address = RecordText(block->szIPv4Address);
    const std::uint32_t port = block->dwSdkPort;
    const bool follow = !DiscoverySession::SamePlace(*block, m_session.address, m_session.port);
    if (follow) {
        if (!DiscoverySession::LoginAddress(address, port) ||
            (!again && theApp.m_discovery.QuestionTooSoon(window_text())))
            return 0;
        m_bAskingToFollow = 1;
        const bool agreed =
            message_box(FormatUiText<ui_text::device_moved_question>(m_session.serial.c_str(), address.c_str(), port),
                        {}, mb_yes_no | mb_icon_question) == id_yes;
        m_bAskingToFollow = 0;
        theApp.m_discovery.QuestionHandled();
        // The window may have begun to close, or a job to run, while the question was open.
        if (!agreed || m_bClosing || m_bCloseAfterRun) return 0;
        if (DiscoverySession::LoginInUse() || AutoCorrectionRunning()) return kDiscoveryPutOff;
    } else if (!again && theApp.m_discovery.ReturnTooSoon(window_text())) {
        return 0;
    }
    // Where the window logged in before: a login at the announced place that fails goes back to it.
    const std::string kept_serial = m_session.serial, kept_version = m_session.version, kept_type = m_session.dev_type,
                      kept_address = m_session.address;
    const unsigned kept_port = m_session.port;
    if (follow) {
        m_session.serial = RecordText(block->szSerialNumber);
        m_session.version = RecordText(block->szSoftwareVersion);
        m_session.dev_type = RecordText(block->szDeviceType);
        m_session.address = address;
        m_session.port = port;
    }
    ++m_bProgramLogout;
    if (m_play.playing) {
        OnLiveView();
        OnLogin();
    } else if (m_session.logged_in) {
        OnLogin();
    }
    --m_bProgramLogout;
    m_session.current_channel = combo_cur_sel(cor::idc_channel) + 1;
    m_session.relogin = 1;
    OnLogin();  // starts live view after a successful login
    m_session.relogin = 0;
    if (!m_session.logged_in) {
        m_session.serial = kept_serial;
        m_session.version = kept_version;
        m_session.dev_type = kept_type;
        m_session.address = kept_address;
        m_session.port = kept_port;
    }
    SaveConfigIni();
    update_data(false);
    theApp.m_discovery.ReturnHandled();
    return 0;
}
