#pragma once
// The program-wide device session: the login and the device's channel table, and the login both
// windows make.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvs::ui {
class dialog;
}

struct ChannelEntry {
    char szName[40];
    int nChannel;       // -1 when unused
    int nUnused1;       // 0, read by nothing
    int nUnused2;       // 2, read by nothing
    char szUnused[16];  // empty, read by nothing
    int bEnabled;
    unsigned char byConfig[784];  // the channel's configuration block (command 1042), zero until read
    ChannelEntry();
};

struct DeviceSession {
    int lLoginID;  // -1: not logged in
    int nAnalogChannels;
    int nFirstAnalogChannel;
    int nIpChannels;
    int nFirstIpChannel;  // set by the login
    int nReserved;
    int bIpConfigRead;
    char szSerial[64];
    ChannelEntry ChannelTable[64];  // 0..31 sensor channels, 32..63 IP channels
    DeviceSession();
};

// The one session of the program.
extern DeviceSession g_DeviceSession;

// "V%d.%dbuild %02d%02d%02d", or with three version parts when the top byte is set, from a version
// word and a build date word 0x00YYMMDD.
std::string FormatDeviceVersion(unsigned version, unsigned build_date);

// Logs in at the address and port, activating a device that has no password yet with the one
// given (refused with a box when the activation record cannot hold it whole, so that no device is
// activated with a password the user never typed). A failure shows its box on the window; the
// activation's box takes the window's own format of (error code, error message). On success the
// session holds the login and the device's channel counts.
bool LoginToDevice(qvs::ui::dialog& window, DeviceSession& session, const std::string& address, std::uint16_t port,
                   const std::string& user, const std::string& password, const char* activation_failed_format);

// What the device's configuration record says of it.
struct DeviceIdentity {
    std::string name;     // the device's own name
    std::string type;     // the type text the record carries in its reserved bytes
    std::string version;  // FormatDeviceVersion
    std::string serial;
};
// Reads the record of a logged-in session: the identity, the serial into the session, and
// discovery keeps the device (no flood of its announcements makes it new again). trace gets the
// debug line of the call, success or failure.
bool ReadDeviceIdentity(DeviceSession& session, DeviceIdentity& identity, std::string& trace);

// The channel table: the analog channels ("camera%d", or "channel-%d" all enabled when the IP
// configuration cannot be read), then the enabled IP channels.
void ReadChannelTable(DeviceSession& session);
