// Device discovery for the correction window: the window's own copy of the discovery callback
// hands each device event to this window, which logs in afresh when its own device comes back.
#include <memory>
#include <string>

#include "correction_template.h"
#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "miradel_dlg.h"
#include "trevasc_app.h"

using namespace qvs::ui;

void CorrectionDiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* /*user*/) {
    if (!device) return;
    auto block = std::make_unique<DiscoveryDeviceBlock>();
    FillDiscoveryBlock(*device, *block);
    // The window stops discovery before it clears its handle, so the handle outlives every event.
    if (CMiradelDlg* wnd = g_hCorrectionWnd)
        wnd->send_message(WM_DISCOVERY_DEVICE, reinterpret_cast<std::uintptr_t>(block.get()), 0);
}

void CMiradelDlg::OnRefreshDiscovery() {
    enable_item(cor::idc_refresh, false);
    theApp.m_discovery.Restart(CorrectionDiscoveryCallback);
    enable_item(cor::idc_refresh, true);
}

void CMiradelDlg::StopDiscovery() {
    m_bClosing = 1;
    theApp.m_discovery.Stop();
}

std::intptr_t CMiradelDlg::OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t /*lparam*/) {
    const auto* block = reinterpret_cast<const DiscoveryDeviceBlock*>(wparam);
    if (!block || m_bClosing) return 0;
    // Only the device of the current login is logged in to again.
    if (!DiscoverySession::OwnDeviceReturned(window_text(), m_strSerial, *block)) return 0;
    m_strSerial = block_text(block->szSerialNumber);
    m_strVersion = block_text(block->szSoftwareVersion);
    m_strDevType = block_text(block->szDeviceType);
    m_strIP = block_text(block->szIPv4Address);
    m_nPort = block->dwSdkPort;
    if (m_bPlaying) {
        OnLiveView();
        OnLogin();
    } else if (m_bLogin) {
        OnLogin();
    }
    m_nCurChannel = combo_cur_sel(cor::idc_channel) + 1;
    m_bRelogin = 1;
    OnLogin();  // starts live view after a successful login
    m_bRelogin = 0;
    SaveConfigIni();
    update_data(false);
    return 0;
}
