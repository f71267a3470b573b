/*
 * Runs the single discovery listener that the windows share and carries each device event from the
 * library's thread to a window. Restart and Stop drive the library and set m_bStarted and
 * m_bStopping, which Deliver reads to give up re-sending a block a window put off. On the
 * interface thread, the quiet-time members let a window act on its device's return, or ask about
 * another place, once per m_returnQuiet.
 */
#include "discovery_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "login_settings.h"
#include "os/debug_output.h"
#include "qvs_ui/backend.h"
#include "qvs_ui/dialog.h"
#include "settings_numbers.h"
#include "ui_format.h"
#include "work_files.h"

namespace {

constexpr int kDefaultDiscoveryPort = 37020;
constexpr auto kHandAgainEvery = std::chrono::milliseconds(200);

void TraceDiscoveryEvent(const std::string& prefix, const DiscoveryDeviceBlock& block) {
    switch (block.dwEvent) {
        case LOKAR_EVENT_UPDATE: qvs::os::debug_output(prefix + "LOKAR_UPDATE"); break;
        case LOKAR_EVENT_REMOVE: qvs::os::debug_output(prefix + "LOKAR_DEC:" + RecordText(block.szDeviceName)); break;
        case LOKAR_EVENT_RESTART: qvs::os::debug_output(prefix + "LOKAR_RESTART"); break;
        case LOKAR_EVENT_UPDATE_FAIL: qvs::os::debug_output(prefix + "LOKAR_UPDATEFAIL"); break;
        default: qvs::os::debug_output(prefix + "LOKAR:unknow result!\n"); break;
    }
}

}  // namespace

// Assumes ConfigIniPath ends with the login settings file name: that many characters are cut from
// its end and the discovery file name is put in their place, in the same folder.
std::string DiscoveryIniPath() {
    std::string path = ConfigIniPath();
    return path.substr(0, path.size() - std::strlen(work_files::kLoginSettings)) + work_files::kDiscoverySettings;
}

int ReadDiscoveryPort() {
    std::string text;
    if (!ReadSettingsText(DiscoveryIniPath(), text)) return kDefaultDiscoveryPort;
    std::istringstream in(text);
    long port = 0;
    // Only the first whitespace-separated number counts, and it must lie within 1..65535: "8000"
    // gives 8000, while "70000", "0" or "abc" give 37020.
    if (in >> port && port > 0 && port <= 65535) return static_cast<int>(port);
    return kDefaultDiscoveryPort;
}

void DiscoverySession::Restart(LOKAR_CALLBACK callback) {
    // The listener is stopped with m_bStopping set, so a Deliver loop re-sending a put-off event
    // ends instead of holding up the stop.
    if (m_bStarted) {
        m_bStopping = true;
        LOKAR_Stop();
        m_bStopping = false;
    }
    // While LOKAR_Stop waits, the hook pumps the interface backend, so a listener blocked in its
    // message to a window gets it handled and can finish.
    LOKAR_SetStopWaitHook([] {
        if (qvs::ui::has_backend()) qvs::ui::current_backend().pump();
    });
    LOKAR_SetListenPort(ReadDiscoveryPort());
    if (LOKAR_Start_V30(callback, nullptr, nullptr)) m_bStarted = true;
}

void DiscoverySession::Stop() {
    if (m_bStarted) {
        m_bStopping = true;
        LOKAR_Stop();
        m_bStopping = false;
        m_bStarted = false;
    }
}

void DiscoverySession::KeepDevice(const std::string& serial, const std::string& address, unsigned port) {
    // Serial, address and port are joined with newlines into one key, and an empty serial gives an
    // empty key whatever the place. A repeated call with the same values returns before reaching
    // the library.
    const std::string kept = serial.empty() ? std::string() : serial + '\n' + address + '\n' + std::to_string(port);
    if (kept == m_kept) return;
    m_kept = kept;
    LOKAR_KeepDevice(serial.c_str(), address.c_str(), port);
}

void DiscoverySession::Deliver(const std::function<qvs::ui::dialog*()>& target, const DiscoveryDeviceBlock& block) {
    const auto wparam = reinterpret_cast<std::uintptr_t>(&block);
    std::intptr_t handed = 0;
    // target is asked again each round, so a window that has gone away (null) ends delivery. The
    // second parameter is 0 the first time and kDiscoveryHandedAgain on each repeat, 200 ms apart.
    while (!m_bStopping) {
        qvs::ui::dialog* wnd = target();
        if (!wnd || wnd->send_message(WM_DISCOVERY_DEVICE, wparam, handed) != kDiscoveryPutOff) return;
        handed = kDiscoveryHandedAgain;
        std::this_thread::sleep_for(kHandAgainEvery);
    }
}

bool DiscoverySession::ReturnTooSoon(const std::string& window_title) const {
    // With a 10 s quiet time, a return handled at t makes an add at t+3 s too soon, while one at
    // t+10 s is accepted; before any return is handled, nothing is too soon.
    if (!m_anyReturn || std::chrono::steady_clock::now() - m_lastReturn >= m_returnQuiet) return false;
    qvs::os::debug_output("[" + window_title + "]LOKAR_ADD: too soon after the last return, ignored");
    return true;
}

bool DiscoverySession::QuestionTooSoon(const std::string& window_title) const {
    if (!m_anyQuestion || std::chrono::steady_clock::now() - m_lastQuestion >= m_returnQuiet) return false;
    qvs::os::debug_output("[" + window_title + "]LOKAR_ADD: too soon after the last return, ignored");
    return true;
}

void DiscoverySession::ReturnHandled() {
    m_lastReturn = std::chrono::steady_clock::now();
    m_anyReturn = true;
}

void DiscoverySession::QuestionHandled() {
    m_lastQuestion = std::chrono::steady_clock::now();
    m_anyQuestion = true;
}

bool DiscoverySession::LoginAddress(const std::string& address, std::uint32_t port) {
    in_addr parsed{};
    // inet_pton returns 1 only for a dotted IPv4 address, and port 0 or anything above 65535 is
    // refused before that test.
    return port >= 1 && port <= 65535 && ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

bool DiscoverySession::SamePlace(const DiscoveryDeviceBlock& block, const std::string& address, std::uint32_t port) {
    return RecordText(block.szIPv4Address) == address && block.dwSdkPort == port;
}

bool DiscoverySession::LoginInUse() { return qvs::ui::running_workers() > 0; }

bool DiscoverySession::OwnDeviceReturned(const std::string& window_title, const std::string& serial,
                                         const DiscoveryDeviceBlock& block, bool handed_again) {
    const std::string prefix = "[" + window_title + "]";
    // A non-add event never counts as a return, and its trace is written only on the first
    // hand-over.
    if (block.dwEvent != LOKAR_EVENT_ADD) {
        if (!handed_again) TraceDiscoveryEvent(prefix, block);
        return false;
    }
    if (!handed_again) qvs::os::debug_output(prefix + "LOKAR_ADD:" + RecordText(block.szDeviceName));
    return !serial.empty() && RecordText(block.szSerialNumber) == serial;
}

namespace {

// Copies at most min(S, D - 1) bytes, stopping at the first zero, then terminates. A 32-byte
// source into a 24-byte field keeps at most 23 bytes.
template <std::size_t D, std::size_t S>
void copy_text(char (&to)[D], const char (&from)[S]) {
    const std::size_t n = strnlen(from, std::min(S, D - 1));
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

void FillDiscoveryBlock(const LOKAR_DEVICE_INFO& d, DiscoveryDeviceBlock& b) {
    // Zeroing first leaves the padding and the unused tail of each text field zero.
    std::memset(&b, 0, sizeof b);
    copy_text(b.szProtocol, d.szProtocol);
    copy_text(b.szDeviceName, d.szDeviceName);
    copy_text(b.szIPv4Address, d.szIPv4Address);
    copy_text(b.szIPv4Mask, d.szIPv4Mask);
    copy_text(b.szIPv4Gateway, d.szIPv4Gateway);
    copy_text(b.szSerialNumber, d.szSerialNumber);
    copy_text(b.szMacAddress, d.szMacAddress);
    copy_text(b.szSoftwareVersion, d.szSoftwareVersion);
    b.dwSdkPort = d.dwSdkPort;
    b.dwHttpPort = d.dwHttpPort;
    b.dwChannels = d.dwChannels;
    b.dwLifetimeMs = d.dwLifetimeMs;
    copy_text(b.szDspVersion, d.szDspVersion);
    copy_text(b.szBootTime, d.szBootTime);
    copy_text(b.szDeviceType, d.szDeviceType);
    copy_text(b.szIPv6Address, d.szIPv6Address);
    copy_text(b.szIPv6Gateway, d.szIPv6Gateway);
    b.byActivated = d.byActivated;
    b.byDhcp = d.byDhcp;
    b.byIPv6Prefix = d.byIPv6Prefix;
    b.byWorkMode = d.byWorkMode;
    b.wHttpPort = d.wHttpPort;
    b.wSdkPort = d.wSdkPort;
    copy_text(b.szOemInfo, d.szOemInfo);
    b.wChannels = d.wChannels;
    b.dwEvent = d.dwEvent;
}
