#pragma once
// The program's device discovery: one listener, shared by the main window and the sensor
// correction window. Each window starts it with its own callback and stops it before it closes;
// the application object owns the one session.
#include <atomic>
#include <string>

#include "discovery_block.h"
#include "lokar.h"

// The discovery port setting: the number on the first line of "Lokar.ini" beside "Config.ini",
// 37020 when there is none.
std::string DiscoveryIniPath();
int ReadDiscoveryPort();

class DiscoverySession {
public:
    // (Re)starts the discovery library with a window's callback on the port of the settings; a
    // listener blocked in its message to the window is served while the stop waits for it.
    void Restart(LOKAR_CALLBACK callback);
    // Stops the listener when one was started.
    void Stop();
    // Set once the discovery library reported a successful start, cleared by Stop.
    bool IsStarted() const { return m_bStarted.load(); }

    // The window's handling of one event: writes its trace line and tells whether the event
    // announces the window's own device (by serial) coming back. Any other device is never
    // logged in to, as the stored password would go to it.
    static bool OwnDeviceReturned(const std::string& window_title, const std::string& serial,
                                  const DiscoveryDeviceBlock& block);

private:
    // Changed on the interface thread; atomic as every flag the windows share with their threads.
    std::atomic<bool> m_bStarted{false};
};
