#include "device_session.h"

#include <cstring>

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
