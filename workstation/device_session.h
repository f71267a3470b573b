#pragma once
// The program-wide device session: the login and the device's channel table.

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
