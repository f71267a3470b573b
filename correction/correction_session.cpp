// The correction window's device session: login (with a new device's activation), the device's
// identity and its channel table.
#include "correction_session.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "correction_text.h"
#include "orvenlink/orvenlink.h"
#include "qvs_ui/dialog.h"
#include "settings_numbers.h"
#include "trevasc_app.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

namespace {

// A fixed-size text field of a device record, cut at its end when the zero is missing.
std::string bounded_text(const void* field, std::size_t size) {
    const char* p = static_cast<const char*>(field);
    return std::string(p, strnlen(p, size));
}

}  // namespace

std::string FormatVersionText(std::uint32_t v, std::uint32_t b) {
    if (v < 0x1000000)
        return DialogText("V%u.%ubuild %02u%02u%02u", v >> 16, v & 0xffff, b >> 16, (b >> 8) & 0xff, b & 0xff);
    return DialogText("V%u.%u.%ubuild %02u%02u%02u", v >> 24, (v >> 16) & 0xff, v & 0xffff, b >> 16, (b >> 8) & 0xff,
                      b & 0xff);
}

CorrectionSession::CorrectionSession(qvs::ui::dialog& window, Host& host) : window_(window), host_(host) {}

bool CorrectionSession::LoginDevice() {
    if (!relogin && !window_.update_data(true)) return false;
    // A re-login takes its port from an announcement, not the field: it is checked here as well.
    if (port < static_cast<unsigned>(kLowestPort) || port > static_cast<unsigned>(kHighestPort)) {
        window_.message_box(FormatUiText<ui_text::enter_integer_between>(kLowestPort, kHighestPort));
        return false;
    }
    ORV_DEVICEINFO_V30 info;
    std::memset(&info, 0, sizeof info);
    const auto port16 = static_cast<std::uint16_t>(port);
    std::int32_t id = ORV_Login_V30(address.c_str(), port16, user.c_str(), password.c_str(), &info);
    if (id == -1) {
        const std::uint32_t code = ORV_GetLastError();
        if (code != ORV_NOT_ACTIVATED) {
            window_.message_box(FormatUiText<ui_text::login_failed>(static_cast<int>(code), ORV_GetErrorMsg()));
            return false;
        }
        ORV_ACTIVATECFG act;
        std::memset(&act, 0, sizeof act);
        act.dwSize = sizeof act;
        // A password the record cannot hold whole would activate the device with a cut one the user
        // never typed: refuse it before anything is sent, as the main window does.
        if (password.size() >= sizeof act.sPassword) {
            window_.message_box(DialogText("The password is too long to activate the device: at most %d characters. "
                                           "The device was not activated.",
                                           static_cast<int>(sizeof act.sPassword - 1)));
            return false;
        }
        std::memcpy(act.sPassword, password.data(), password.size());
        if (!ORV_ActivateDevice(address.c_str(), port16, &act)) {
            window_.message_box(
                FormatUiText<ui_text::activate_failed>(static_cast<int>(ORV_GetLastError()), ORV_GetErrorMsg()));
            return false;
        }
        std::memset(&info, 0, sizeof info);
        id = ORV_Login_V30(address.c_str(), port16, user.c_str(), password.c_str(), &info);
        if (id == -1) {
            window_.message_box(
                FormatUiText<ui_text::login_failed>(static_cast<int>(ORV_GetLastError()), ORV_GetErrorMsg()));
            return false;
        }
    }
    device.lLoginID = id;
    device.nAnalogChannels = info.byChanNum;
    device.nFirstAnalogChannel = info.byStartChan;
    device.nIpChannels = info.byIPChanNum;
    device.nFirstIpChannel = info.byStartDChan;
    return true;
}

void CorrectionSession::ReadDeviceConfig() {
    if (device.lLoginID == -1) return;
    ORV_DEVICECFG_V40 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    std::uint32_t returned = 0;
    if (ORV_GetDVRConfig(device.lLoginID, ORV_GET_DEVICECFG_V40, -1, &rec, sizeof rec, &returned)) {
        host_.DialogTrace("ORV_GET_DEVICECFG_V40 SUCC");
        const auto* raw = reinterpret_cast<const char*>(&rec);
        dev_type = bounded_text(raw + 140, sizeof rec - 140);
        version = FormatVersionText(rec.dwSoftwareVersion, rec.dwSoftwareBuildDate);
        serial = bounded_text(rec.sSerialNumber, sizeof rec.sSerialNumber);
        theApp.m_discovery.KeepDevice(serial);  // no flood of announcements makes it new again
    } else {
        host_.DialogTrace(
            DialogText("ORV_GET_DEVICECFG_V40 FAIL,code:%u,errmsg:%s", ORV_GetLastError(), ORV_GetErrorMsg()));
    }
}

void CorrectionSession::ReadChannelConfig() {
    std::vector<std::uint8_t> rec(ORV_IPPARACFG_V40_SIZE, 0);
    std::uint32_t returned = 0;
    const ORV_BOOL ok = ORV_GetDVRConfig(device.lLoginID, ORV_GET_IPPARACFG_V40, 0, rec.data(),
                                         static_cast<std::uint32_t>(rec.size()), &returned);
    device.bIpConfigRead = ok;
    DeviceSession& s = device;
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
