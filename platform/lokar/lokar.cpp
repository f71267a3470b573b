#include "lokar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "announcement.h"

namespace {

using steady = std::chrono::steady_clock;

// What the listener keeps of the devices it hears. Datagrams come from anyone on this machine, so
// each bound below holds under a flood: a hello is a few hundred bytes, a site has a few dozen
// devices, and the work per datagram does not grow with the devices kept.
constexpr std::size_t kLargestDatagram = 4096;  // larger ones are no announcement and are dropped unread
constexpr std::size_t kMostDevices = 256;       // past it the device heard longest ago is forgotten
// A device without a lifetime never counts as gone, but is forgotten (no event) after this long
// unheard, so strangers that announce once do not stay for good.
constexpr auto kForgetUnheard = std::chrono::minutes(10);
std::atomic<long long> g_forget_unheard_ms{std::chrono::milliseconds(kForgetUnheard).count()};
constexpr auto kExpiryEvery = std::chrono::milliseconds(50);

struct known_device {
    std::string datagram;  // the last hello, to tell an update from a repeat
    qvs::lokar::announcement last;
    steady::time_point heard{};
    std::chrono::milliseconds lifetime{0};
    std::list<std::string>::iterator age;  // its place in the order of hearing
};

std::mutex g_mutex;  // guards everything below but the thread's own device map
std::thread g_thread;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_listener_done{true};
bool g_running = false;
int g_port_setting = 37020;
std::atomic<int> g_bound_port{0};
std::function<void()> g_wait_hook;
// The device LOKAR_KeepDevice names (its key in the table below), with a count of its changes the
// listener looks at for each datagram (it copies the key only when that moved).
std::mutex g_kept_mutex;
std::string g_kept_key;
std::atomic<unsigned> g_kept_changes{0};

// Copies a text into a field, cut to fit, always terminated.
template <std::size_t N>
void put_text(char (&field)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::uint32_t number(const std::string& text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    return end && *end == '\0' && !text.empty() && v <= 0xFFFFFFFFul ? static_cast<std::uint32_t>(v) : 0;
}

LOKAR_DEVICE_INFO record_of(const qvs::lokar::announcement& a, std::uint32_t event) {
    LOKAR_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    put_text(r.szProtocol, "LOKAR/1");
    put_text(r.szDeviceName, a.field("name"));
    put_text(r.szIPv4Address, a.field("address"));
    put_text(r.szIPv4Mask, a.field("mask"));
    put_text(r.szIPv4Gateway, a.field("gateway"));
    put_text(r.szSerialNumber, a.field("serial"));
    put_text(r.szMacAddress, a.field("mac"));
    put_text(r.szSoftwareVersion, a.field("version"));
    put_text(r.szDeviceType, a.field("type"));
    r.dwSdkPort = number(a.field("sdk_port"));
    r.dwHttpPort = number(a.field("http_port"));
    r.dwChannels = number(a.field("channels"));
    r.dwLifetimeMs = number(a.field("lifetime_ms"));
    r.wSdkPort = static_cast<std::uint16_t>(r.dwSdkPort);
    r.wHttpPort = static_cast<std::uint16_t>(r.dwHttpPort);
    r.wChannels = static_cast<std::uint16_t>(r.dwChannels);
    r.byActivated = 1;
    r.dwEvent = event;
    return r;
}

// A device is its serial at one address and port, as the receivers see them in the record: anyone
// can announce any serial, so each place a serial is announced at is an entry of its own. A spoofed
// hello then neither takes over the camera's entry nor hides the camera's own hellos, which come
// as the camera's return whoever announced the serial first. Announcements hold no control
// characters, so a line break separates the parts.
std::string place_key(const char* serial, const char* address, std::uint32_t port) {
    return std::string(serial) + '\n' + address + '\n' + std::to_string(port);
}

std::string place_key(const LOKAR_DEVICE_INFO& r) { return place_key(r.szSerialNumber, r.szIPv4Address, r.dwSdkPort); }

int open_socket(int port, int& bound) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Short receive waits, so a stop and the devices' lifetimes are noticed promptly.
    timeval tv{0, 50000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Room for a burst of announcements while the callback runs (the system may give less).
    const int room = 1 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // announcements from this machine only
    socklen_t n = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        ::close(s);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return s;
}

// The devices heard, by serial and place, with the order they were last heard in (oldest first).
// The kept device is never the one forgotten to make room or for being unheard.
class device_table {
public:
    void keep(std::string key) { kept_ = std::move(key); }

    known_device* find(const std::string& key) {
        const auto it = devices_.find(key);
        return it == devices_.end() ? nullptr : &it->second;
    }

    // A device heard now: its record, new or moved to the end of the order.
    known_device& heard(const std::string& key, steady::time_point now) {
        auto it = devices_.find(key);
        if (it == devices_.end()) {
            if (devices_.size() >= kMostDevices) {
                auto oldest = order_.begin();
                if (*oldest == kept_ && order_.size() > 1) ++oldest;
                forget(*oldest);
            }
            order_.push_back(key);
            it = devices_.emplace(key, known_device{}).first;
            it->second.age = std::prev(order_.end());
        } else {
            order_.splice(order_.end(), order_, it->second.age);
        }
        it->second.heard = now;
        return it->second;
    }

    void forget(const std::string& key) {
        const auto it = devices_.find(key);
        if (it == devices_.end()) return;
        order_.erase(it->second.age);
        devices_.erase(it);
    }

    // A bye is the serial's, wherever it was announced: every place of it goes. True when one did.
    bool forget_serial(const std::string& serial) {
        const std::string prefix = serial + '\n';
        bool any = false;
        for (auto it = devices_.lower_bound(prefix);
             it != devices_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            order_.erase(it->second.age);
            it = devices_.erase(it);
            any = true;
        }
        return any;
    }

    // Devices past their lifetime go with their event; those without one are forgotten quietly
    // once unheard for long, the kept one aside (a place a hello without a lifetime named for the
    // kept serial is no longer the kept one, and goes too).
    template <typename Raise>
    void expire(steady::time_point now, Raise raise) {
        const std::chrono::milliseconds unheard_limit{g_forget_unheard_ms.load()};
        for (auto it = devices_.begin(); it != devices_.end();) {
            known_device& d = it->second;
            const bool gone = d.lifetime.count() > 0 && now - d.heard > d.lifetime;
            const bool stale = d.lifetime.count() == 0 && now - d.heard > unheard_limit && it->first != kept_;
            if (gone || stale) {
                if (gone) raise(d.last, LOKAR_EVENT_REMOVE);
                order_.erase(d.age);
                it = devices_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        devices_.clear();
        order_.clear();
    }

private:
    // Ordered, so the places of one serial stand together for its bye.
    std::map<std::string, known_device> devices_;
    std::list<std::string> order_;
    std::string kept_;
};

void listen_loop(int sock, LOKAR_CALLBACK callback, void* user) {
    device_table devices;
    auto raise = [&](const qvs::lokar::announcement& a, std::uint32_t event) {
        const LOKAR_DEVICE_INFO r = record_of(a, event);
        if (callback && !g_stop) callback(&r, user);
    };
    std::string buffer(kLargestDatagram + 1, '\0');
    steady::time_point next_expiry = steady::now() + kExpiryEvery;
    unsigned kept_seen = g_kept_changes.load() - 1;  // read it on the first round
    while (!g_stop) {
        // With MSG_TRUNC the datagram's whole length comes back, so an oversized one is told apart.
        const ssize_t got = ::recv(sock, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // The socket broke: open it again on the same port and start over.
            ::close(sock);
            int bound = 0;
            sock = -1;
            while (!g_stop && (sock = open_socket(g_bound_port, bound)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (sock < 0) break;
            devices.clear();
            raise(qvs::lokar::announcement{}, LOKAR_EVENT_RESTART);
            continue;
        }
        const auto now = steady::now();
        if (const unsigned changes = g_kept_changes.load(); changes != kept_seen) {
            std::lock_guard<std::mutex> lock(g_kept_mutex);
            devices.keep(g_kept_key);
            kept_seen = changes;
        }
        if (got > 0 && static_cast<std::size_t>(got) <= kLargestDatagram) {
            const std::string datagram(buffer.data(), static_cast<std::size_t>(got));
            auto a = qvs::lokar::parse_announcement(datagram);
            // The serial keys the device here and in every receiver, which sees it cut to its
            // record's field: a longer one would be another device here and the same one there.
            if (a && a->field("serial").size() >= sizeof(LOKAR_DEVICE_INFO::szSerialNumber)) a.reset();
            if (a) {
                const std::string serial = a->field("serial");
                if (!a->hello) {
                    if (devices.forget_serial(serial)) raise(*a, LOKAR_EVENT_REMOVE);
                } else {
                    const std::string key = place_key(record_of(*a, 0));
                    const bool returning = devices.find(key) == nullptr;
                    known_device& d = devices.heard(key, now);
                    const bool changed = d.datagram != datagram;
                    d.datagram = datagram;
                    d.last = *a;
                    d.lifetime = std::chrono::milliseconds(number(a->field("lifetime_ms")));
                    if (returning)
                        raise(*a, LOKAR_EVENT_ADD);
                    else if (changed)
                        raise(*a, LOKAR_EVENT_UPDATE);
                }
            }
        }
        if (now >= next_expiry) {
            devices.expire(now, raise);
            next_expiry = now + kExpiryEvery;
        }
    }
    if (sock >= 0) ::close(sock);
}

}  // namespace

int LOKAR_Start_V30(LOKAR_CALLBACK callback, void* user, void* /*reserved*/) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_running) return 0;
    int bound = 0;
    const int sock = open_socket(g_port_setting, bound);
    if (sock < 0) return 0;
    g_bound_port = bound;
    g_stop = false;
    g_listener_done = false;
    try {
        g_thread = std::thread([sock, callback, user] {
            listen_loop(sock, callback, user);
            g_listener_done = true;
        });
    } catch (...) {
        ::close(sock);
        g_listener_done = true;
        return 0;
    }
    g_running = true;
    return 1;
}

int LOKAR_Stop() {
    std::function<void()> hook;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_running) return 0;
        g_running = false;
        g_stop = true;
        hook = g_wait_hook;
        thread = std::move(g_thread);
    }
    // The listener may be inside the callback waiting for this very thread: keep serving it.
    while (!g_listener_done) {
        if (hook) hook();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (thread.joinable()) thread.join();
    return 1;
}

void LOKAR_SetListenPort(int port) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_port_setting = port;
}

int LOKAR_ListenPort() { return g_bound_port; }

void LOKAR_KeepDevice(const char* serial, const char* address, std::uint32_t port) {
    std::string key;
    if (serial && *serial) {
        // Cut as the record cuts them, so the key is the one its hellos are kept under.
        LOKAR_DEVICE_INFO r;
        std::memset(&r, 0, sizeof r);
        put_text(r.szSerialNumber, serial);
        put_text(r.szIPv4Address, address ? address : "");
        key = place_key(r.szSerialNumber, r.szIPv4Address, port);
    }
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept_key = std::move(key);
    ++g_kept_changes;
}

void LOKAR_SetStopWaitHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wait_hook = std::move(hook);
}

void LOKAR_SetForgetUnheard(int milliseconds) {
    g_forget_unheard_ms = milliseconds > 0 ? milliseconds : std::chrono::milliseconds(kForgetUnheard).count();
}
