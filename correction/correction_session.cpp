// The correction window's device session: login (with a new device's activation), the device's
// identity and its channel table.
#include "correction_session.h"

#include "qvs_ui/dialog.h"
#include "settings_numbers.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

CorrectionSession::CorrectionSession(qvs::ui::dialog& window, Host& host) : window_(window), host_(host) {}

bool CorrectionSession::LoginDevice() {
    if (!relogin && !window_.update_data(true)) return false;
    // A re-login takes its port from an announcement, not the field: it is checked here as well.
    if (port < static_cast<unsigned>(kLowestPort) || port > static_cast<unsigned>(kHighestPort)) {
        window_.message_box(FormatUiText<ui_text::enter_integer_between>(kLowestPort, kHighestPort));
        return false;
    }
    return LoginToDevice(window_, device, address, static_cast<std::uint16_t>(port), user, password,
                         GetUiText(ui_text::activate_failed));
}

void CorrectionSession::ReadDeviceConfig() {
    DeviceIdentity identity;
    std::string trace;
    const bool read = ReadDeviceIdentity(device, identity, trace);
    if (!trace.empty()) host_.DialogTrace(trace);
    if (!read) return;
    dev_type = identity.type;
    version = identity.version;
    serial = identity.serial;
    // No flood of announcements makes the device logged in to, at its place, new again.
    theApp.m_discovery.KeepDevice(serial, address, port);
}

void CorrectionSession::ReadChannelConfig() { ReadChannelTable(device); }
