/*
 * Logs in to a device through the ORV SDK, first activating it when the SDK reports it not
 * activated, and stores the login ID and the channel counts in a DeviceSession. ReadDeviceIdentity
 * and ReadChannelTable then read configuration records through that login. ReadDeviceIdentity
 * needs lLoginID other than -1, and ReadChannelTable builds its slots from the counts and first
 * channel numbers the login stored. Each text copied into the session's fixed arrays is cut one
 * byte short of the array, so it stays zero-terminated.
 */
#include "device_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device_access.h"
#include "orvenlink.h"
#include "qvs_ui/dialog.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

ChannelEntry::ChannelEntry() : nChannel(-1), nUnused1(0), nUnused2(2), bEnabled(0) {
    std::memset(szName, 0, sizeof szName);
    std::memset(szUnused, 0, sizeof szUnused);
    std::memset(byConfig, 0, sizeof byConfig);
}

DeviceSession::DeviceSession()
    : lLoginID(-1), nAnalogChannels(-1), nFirstAnalogChannel(0), nIpChannels(0), nReserved(-1), bIpConfigRead(0) {
    // nFirstIpChannel is left for the login to set (zero in the static instance).
    std::memset(szSerial, 0, sizeof szSerial);
}

DeviceSession g_DeviceSession;

// Splits the build date into year, month and day, and uses the three-part form when the top
// version byte is nonzero. For example, version 0x01020003 with build date 0x00170405 gives
// "V1.2.3build 230405", while version 0x00050002 gives "V5.2build 230405".
std::string FormatDeviceVersion(unsigned version, unsigned build_date) {
    const int year = static_cast<int>((build_date >> 16) & 0xFFFF);
    const int month = static_cast<int>((build_date >> 8) & 0xFF);
    const int day = static_cast<int>(build_date & 0xFF);
    if ((version >> 24) & 0xFF)
        return FormatText("V%d.%d.%dbuild %02d%02d%02d", static_cast<int>((version >> 24) & 0xFF),
                          static_cast<int>((version >> 16) & 0xFF), static_cast<int>(version & 0xFFFF), year, month,
                          day);
    return FormatText("V%d.%dbuild %02d%02d%02d", static_cast<int>((version >> 16) & 0xFFFF),
                      static_cast<int>(version & 0xFFFF), year, month, day);
}

bool LoginToDevice(qvs::ui::dialog& window, DeviceSession& session, const std::string& address, std::uint16_t port,
                   const std::string& user, const std::string& password, const char* activation_failed_format) {
    ORV_DEVICEINFO_V30 info;
    auto login = [&] {
        std::memset(&info, 0, sizeof info);
        return ORV_Login_V30(address.c_str(), port, user.c_str(), password.c_str(), &info);
    };
    auto refused = [&] {
        const int error = static_cast<int>(ORV_GetLastError());
        window.message_box(FormatUiText<ui_text::login_failed>(error, SdkErrorMessage().c_str()));
        return false;
    };
    std::int32_t id = login();
    if (id == -1) {
        // Only a device reporting ORV_NOT_ACTIVATED is activated; any other failure shows the
        // login box and returns false.
        if (ORV_GetLastError() != ORV_NOT_ACTIVATED) return refused();
        ORV_ACTIVATECFG activation;
        std::memset(&activation, 0, sizeof activation);
        activation.dwSize = sizeof activation;
        // A password the record cannot hold whole would activate the device with a cut one the user
        // never typed: refuse it before anything is sent.
        if (password.size() >= sizeof activation.sPassword) {
            window.message_box(FormatUiText<ui_text::password_too_long_to_activate>(
                static_cast<int>(sizeof activation.sPassword - 1)));
            return false;
        }
        // The record was zeroed and the password is at least one byte shorter than sPassword, so
        // the copy always leaves a terminating zero.
        std::memcpy(activation.sPassword, password.data(), password.size());
        if (!ORV_ActivateDevice(address.c_str(), port, &activation)) {
            window.message_box(
                FormatText(activation_failed_format, static_cast<int>(ORV_GetLastError()), SdkErrorMessage().c_str()));
            return false;
        }
        // The activated device is logged in to again with the same user and password; a failure
        // here shows the ordinary login box.
        id = login();
        if (id == -1) return refused();
    }
    session.lLoginID = id;
    session.nAnalogChannels = info.byChanNum;
    session.nFirstAnalogChannel = info.byStartChan;
    session.nIpChannels = info.byIPChanNum;
    session.nFirstIpChannel = info.byStartDChan;
    return true;
}

bool ReadDeviceIdentity(DeviceSession& session, DeviceIdentity& identity, std::string& trace) {
    // The trace is emptied first, so a session that is not logged in returns false with no trace
    // line.
    trace.clear();
    if (session.lLoginID == -1) return false;
    ORV_DEVICECFG_V40 cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.dwSize = sizeof cfg;
    std::uint32_t returned = 0;
    if (!ORV_GetDVRConfig(session.lLoginID, ORV_GET_DEVICECFG_V40, -1, &cfg, sizeof cfg, &returned)) {
        trace = FormatText("ORV_GET_DEVICECFG_V40 FAIL,code:%d,errmsg:%s", static_cast<int>(ORV_GetLastError()),
                           SdkLogMessage().c_str());
        return false;
    }
    trace = "ORV_GET_DEVICECFG_V40 SUCC";
    // The type text stands in the reserved bytes, from byte 140 to the record's end.
    constexpr std::size_t kTypeAt = 140;
    identity.type = RecordText(reinterpret_cast<const char*>(&cfg) + kTypeAt, sizeof cfg - kTypeAt);
    identity.version = FormatDeviceVersion(cfg.dwSoftwareVersion, cfg.dwSoftwareBuildDate);
    identity.serial = RecordText(cfg.sSerialNumber);
    identity.name = RecordText(cfg.sDVRName);
    // The serial is cleared and refilled with at most sizeof szSerial - 1 bytes, so a longer
    // serial from the record is cut but still ends in a zero.
    std::memset(session.szSerial, 0, sizeof session.szSerial);
    std::memcpy(session.szSerial, identity.serial.data(),
                std::min(identity.serial.size(), sizeof session.szSerial - 1));
    return true;
}

void ReadChannelTable(DeviceSession& session) {
    // The IP configuration record is read into a zeroed byte buffer and picked apart by offset;
    // bIpConfigRead keeps whether that read succeeded.
    std::vector<std::uint8_t> rec(ORV_IPPARACFG_V40_SIZE, 0);
    std::uint32_t returned = 0;
    session.bIpConfigRead = ORV_GetDVRConfig(session.lLoginID, ORV_GET_IPPARACFG_V40, 0, rec.data(),
                                             static_cast<std::uint32_t>(rec.size()), &returned);
    auto set_name = [](ChannelEntry& e, const std::string& name) {
        std::memset(e.szName, 0, sizeof e.szName);
        std::memcpy(e.szName, name.data(), std::min(name.size(), sizeof e.szName - 1));
    };
    const int sensors = session.nAnalogChannels;
    const int first = session.nFirstAnalogChannel;
    // Slots below nAnalogChannels get channel i + nFirstAnalogChannel; 4 channels starting at 1
    // give slots 0..3 channels 1..4 named camera1..camera4, or channel-1..channel-4 all enabled
    // when the record was not read. The other slots get channel -1, no name and no enable, and a
    // count of -1 clears all 32.
    for (int i = 0; i < 32; ++i) {
        ChannelEntry& e = session.ChannelTable[i];
        if (i < sensors) {
            const int channel = i + first;
            set_name(e, FormatText(session.bIpConfigRead ? "camera%d" : "channel-%d", channel));
            e.nChannel = channel;
            e.bEnabled = session.bIpConfigRead ? (rec[ORV_IPPARACFG_ANALOG_ENABLE + i] != 0) : 1;
        } else {
            set_name(e, "");
            e.nChannel = -1;
            e.bEnabled = 0;
        }
    }
    // Without the record, slots 32..63 are not touched.
    if (!session.bIpConfigRead) return;
    std::uint32_t first_ip = 0;
    // memcpy reads the four bytes whatever the alignment of the offset, in host byte order.
    std::memcpy(&first_ip, rec.data() + ORV_IPPARACFG_FIRST_IP_CHANNEL, 4);
    for (int i = 0; i < 32; ++i) {
        ChannelEntry& e = session.ChannelTable[32 + i];
        // IP slot i reads its enable byte at ORV_IPPARACFG_IP_ENABLE + ORV_IPPARACFG_IP_STRIDE *
        // i. With a first IP channel of 33, an enabled slot 0 gets channel 33 and the name "IP
        // Camera 1".
        if (rec[ORV_IPPARACFG_IP_ENABLE + ORV_IPPARACFG_IP_STRIDE * static_cast<std::size_t>(i)] != 0) {
            e.bEnabled = 1;
            e.nChannel = i + static_cast<int>(first_ip);
            set_name(e, FormatText("IP Camera %d", i + 1));
        } else {
            e.bEnabled = 0;
            e.nChannel = -1;
        }
    }
}
