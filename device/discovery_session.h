#pragma once
// The program's device discovery: one listener, shared by the main window and the sensor
// correction window. Each window starts it with its own callback and stops it before it closes;
// the application object owns the one session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "discovery_block.h"
#include "lokar.h"

// The discovery port setting: the number on the first line of "Lokar.ini" beside "Config.ini",
// 37020 when there is none.
std::string DiscoveryIniPath();
int ReadDiscoveryPort();

namespace qvs::ui {
class dialog;
}

// A window's result for an event of its own device that it puts off: a job works on its login
// now. The event is handed to it again, with kDiscoveryHandedAgain as the second parameter.
constexpr std::intptr_t kDiscoveryPutOff = 1;
constexpr std::intptr_t kDiscoveryHandedAgain = 1;

class DiscoverySession {
public:
    // (Re)starts the discovery library with a window's callback on the port of the settings; a
    // listener blocked in its message to the window is served while the stop waits for it.
    void Restart(LOKAR_CALLBACK callback);
    // Stops the listener when one was started.
    void Stop();
    // Set once the discovery library reported a successful start, cleared by Stop.
    bool IsStarted() const { return m_bStarted.load(); }

    // The device of this serial at this address and port (the one logged in to) stays in the
    // library's table however many other devices announce themselves, so only its own bye or
    // lifetime make it new again and log the window in afresh. Empty: none. Called on the
    // interface thread.
    void KeepDevice(const std::string& serial, const std::string& address, unsigned port);

    // Runs on the library's thread: sends the event's block to the window `target` names with
    // message 9000 and waits until it was handled. While the window puts the event off it is handed
    // again every 200 ms, until the window takes it, the target is gone or discovery stops.
    void Deliver(const std::function<qvs::ui::dialog*()>& target, const DiscoveryDeviceBlock& block);

    // A job works on the login now (fine tuning, picture captures, automatic correction: each
    // runs as a worker): logging in afresh would pull the session from under it.
    static bool LoginInUse();

    // How often one device's return may make a window log in again, and how often an
    // announcement of it at another place may make a window ask whether to follow it: once each,
    // and then not again until this long after that handling ended. A camera takes far longer to
    // restart; announcements that came while the window was logging in or asking are handled right
    // after it, and are dropped as repeats. The two are apart, so questions about a spoofed place
    // never hold back the camera's own return. Interface thread only.
    static constexpr std::chrono::milliseconds kReturnQuiet{10000};
    // True (and the trace "[title]LOKAR_ADD: too soon after the last return, ignored") while the
    // last return's (or question's) quiet time lasts.
    bool ReturnTooSoon(const std::string& window_title) const;
    bool QuestionTooSoon(const std::string& window_title) const;
    // The window has handled its device's return (asked its question): that quiet time starts now.
    void ReturnHandled();
    void QuestionHandled();
    // Tests that send returns one after another shorten the quiet time; either way it starts
    // with nothing handled.
    void SetReturnQuiet(std::chrono::milliseconds quiet) {
        m_returnQuiet = quiet;
        m_anyReturn = false;
        m_anyQuestion = false;
    }

    // An address and port a login can go to: a dotted IPv4 address and a port of 1..65535.
    static bool LoginAddress(const std::string& address, std::uint32_t port);
    // Whether the block announces the device at this address and port.
    static bool SamePlace(const DiscoveryDeviceBlock& block, const std::string& address, std::uint32_t port);

    // The window's handling of one event: writes its trace line (not again for an event handed
    // again) and tells whether the event announces the window's own device (by serial) coming
    // back. Any other device is never logged in to, as the stored password would go to it.
    static bool OwnDeviceReturned(const std::string& window_title, const std::string& serial,
                                  const DiscoveryDeviceBlock& block, bool handed_again = false);

private:
    // Changed on the interface thread; atomic as every flag the windows share with their threads.
    std::atomic<bool> m_bStarted{false};
    // Set while a stop waits for the listener: an event put off is not handed again.
    std::atomic<bool> m_bStopping{false};
    std::string m_kept;  // the serial and place last handed to the library (interface thread)
    std::chrono::milliseconds m_returnQuiet = kReturnQuiet;
    std::chrono::steady_clock::time_point m_lastReturn{};    // when the last return was handled
    std::chrono::steady_clock::time_point m_lastQuestion{};  // when the last question was answered
    bool m_anyReturn = false;
    bool m_anyQuestion = false;
};
