// The correction window's device session: where and as whom it logs in, the device's identity,
// its login and channels, and the channel the window works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "device_session.h"

namespace qvs::ui {
class dialog;
}

// The kind of device the login found, which lays the window out: a big device (two channels with
// four sensors on channel 2, or three with eight on channels 2 and 3) or a one-channel device.
struct DeviceKind {
    bool big = false, small = false;
    int big41 = 0, big81 = 0;
};

class CorrectionSession {
public:
    // What the session needs of its window beyond the window's controls.
    class Host {
    public:
        virtual void DialogTrace(const std::string& text) const = 0;

    protected:
        ~Host() = default;
    };

    CorrectionSession(qvs::ui::dialog& window, Host& host);
    CorrectionSession(const CorrectionSession&) = delete;
    CorrectionSession& operator=(const CorrectionSession&) = delete;

    // Logs in at the address and port (activating a device that has no password yet); the
    // fields are read first unless this is a login again after an announcement.
    bool LoginDevice();
    // The device's type, version and serial.
    void ReadDeviceConfig();
    // The channel table: analog channels, then the enabled IP channels.
    void ReadChannelConfig();

    std::atomic<int> logged_in{0};  // also changed by the correction run's logout
    DeviceSession device;           // the login and the channel table
    int current_channel = -1;       // 1-based; -1 before a login
    int relogin = 0;                // a login again after the device announced itself
    // The user pressed Log out: the device's announcements log nobody in until the user logs in.
    std::atomic<bool> logged_out_by_user{false};
    std::string address;
    unsigned port = 8000;
    std::string user = "admin";
    std::string password;
    std::string serial;
    std::string version;
    std::string dev_type;
    DeviceKind kind;  // set by the window's layout after each login
    // The channels of a big device the automatic correction finished in this login.
    int channel2_corrected = 0, channel3_corrected = 0;

private:
    qvs::ui::dialog& window_;
    Host& host_;
};
