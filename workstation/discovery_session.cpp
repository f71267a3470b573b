/*
 * Finds the discovery settings file beside the configuration file, reads its port, and starts or
 * stops the LOKAR listener for a window. A flag tracks whether a start succeeded, so Stop calls
 * LOKAR_Stop only after a successful start. OwnDeviceReturned traces every event and reports true
 * only for an add event whose serial equals the window's serial.
 */
#include "discovery_session.h"

#include <cstring>
#include <fstream>

#include "login_settings.h"
#include "os/debug_output.h"
#include "qvs_ui/backend.h"

namespace {

constexpr int kDefaultDiscoveryPort = 37020;

void TraceDiscoveryEvent(const std::string& prefix, const DiscoveryDeviceBlock& block) {
    switch (block.dwEvent) {
        case LOKAR_EVENT_UPDATE: qvs::os::debug_output(prefix + "LOKAR_UPDATE"); break;
        case LOKAR_EVENT_REMOVE: qvs::os::debug_output(prefix + "LOKAR_DEC:" + block_text(block.szDeviceName)); break;
        case LOKAR_EVENT_RESTART: qvs::os::debug_output(prefix + "LOKAR_RESTART"); break;
        case LOKAR_EVENT_UPDATE_FAIL: qvs::os::debug_output(prefix + "LOKAR_UPDATEFAIL"); break;
        default: qvs::os::debug_output(prefix + "LOKAR:unknow result!\n"); break;
    }
}

}  // namespace

std::string DiscoveryIniPath() {
    std::string path = ConfigIniPath();
    // Cuts the length of "Config.ini" from the end of the path and appends "Lokar.ini".
    return path.substr(0, path.size() - std::strlen("Config.ini")) + "Lokar.ini";
}

int ReadDiscoveryPort() {
    std::ifstream in(DiscoveryIniPath());
    long port = 0;
    // A missing file, non-numeric text or a number outside 1..65535 gives the default port.
    if (in >> port && port > 0 && port <= 65535) return static_cast<int>(port);
    return kDefaultDiscoveryPort;
}

void DiscoverySession::Restart(LOKAR_CALLBACK callback) {
    // Stops a running listener first, so a restart never leaves two listening.
    if (m_bStarted) LOKAR_Stop();
    // While the stop waits, the hook pumps interface events, and only when a backend is installed.
    LOKAR_SetStopWaitHook([] {
        if (qvs::ui::has_backend()) qvs::ui::current_backend().pump();
    });
    LOKAR_SetListenPort(ReadDiscoveryPort());
    if (LOKAR_Start_V30(callback, nullptr, nullptr)) m_bStarted = true;
}

void DiscoverySession::Stop() {
    if (m_bStarted) {
        LOKAR_Stop();
        m_bStarted = false;
    }
}

bool DiscoverySession::OwnDeviceReturned(const std::string& window_title, const std::string& serial,
                                         const DiscoveryDeviceBlock& block) {
    const std::string prefix = "[" + window_title + "]";
    if (block.dwEvent != LOKAR_EVENT_ADD) {
        TraceDiscoveryEvent(prefix, block);
        return false;
    }
    qvs::os::debug_output(prefix + "LOKAR_ADD:" + block_text(block.szDeviceName));
    // An empty serial never matches, so no device is taken as the window's own.
    return !serial.empty() && block_text(block.szSerialNumber) == serial;
}
