// The device client: each call is one HTTP/1.1 request with a JSON body to
// the device, over a small pool of kept-alive connections per login.
#include "orvenlink.h"
#include "orvenlink_detail.h"
#include "device_http.h"
#include "orvenlink_channel_cfg.h"
#include "passthrough.h"
#include "preview_sink.h"
#include "request_limits.h"
#include "session_notice.h"

#include "os/blocking.h"
#include "os/files.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What each kind of reply can be; a reply past its bound fails as soon as it passes it.
constexpr std::size_t kReplyHeadLimit = 64u << 10;    // status line and header fields
// The cap for JSON control answers. In call, a reply past it becomes ORV_NETWORK_ERRORDATA rather
// than ORV_INSUFFICIENT_BUFFER, because no caller buffer is involved.
constexpr std::size_t kControlReplyLimit = 1u << 20;  // control answers are small JSON
// A picture: a JPEG of the largest picture a camera makes (well below 64 megapixels) stays
// below 64 MiB even at the best quality.
constexpr std::size_t kPictureReplyLimit = 64u << 20;
// The picture archive: one picture per sensor channel (four) with the archive's headers.
constexpr std::size_t kArchiveReplyLimit = 4 * kPictureReplyLimit + (1u << 20);
// Calibration texts, models and projects: tables of numbers.
constexpr std::size_t kTableReplyLimit = 16u << 20;

// Per thread, so a failure on one thread never overwrites the error another thread is about to
// read with ORV_GetLastError.
thread_local std::uint32_t t_last_error = ORV_NOERROR;
// The login the calling thread's last call was made on: a refusal names it.
thread_local std::int32_t t_call_login = -1;
// Atomic so set_invalid_login_notice may replace the callback while other threads are in calls;
// null means nobody is told.
std::atomic<orvenlink::invalid_login_notice> g_invalid_login_notice{nullptr};

// Every error a call reports passes through here. An ORV_INVALID_LOGIN also calls the notice with
// the login id this thread last looked up in find_login.
void note_error(std::uint32_t error) {
    t_last_error = error;
    if (error == ORV_INVALID_LOGIN)
        if (const orvenlink::invalid_login_notice notice = g_invalid_login_notice.load()) notice(t_call_login);
}

using orvenlink::detail::fail;

// The handle-returning calls report failure as -1 after recording the error, where the ORV_BOOL
// calls use fail.
std::int32_t fail_handle(std::uint32_t error) {
    note_error(error);
    return -1;
}

using orvenlink::detail::succeed;

// Set by ORV_Init and cleared by ORV_Cleanup. Only login, activation and the local configuration
// calls check it.
std::atomic<bool> g_initialised{false};
// The I/O silence limit given to every exchange, changed only through word 3 of the local
// configuration record.
std::atomic<int> g_receive_timeout_ms{5000};
std::atomic<int> g_request_deadline_ms{orvenlink::kDefaultRequestDeadlineMs};
// The whole 528-byte record as last set, returned unchanged by ORV_GetSDKLocalCfg; guarded by
// g_local_cfg_mutex.
ORV_SDK_LOCAL_CFG g_local_cfg{};
std::mutex g_local_cfg_mutex;
// Only ever holds 1 once ORV_SetCapturePictureMode succeeds; no capture path reads it.
std::atomic<std::uint32_t> g_capture_mode{0};

// One device endpoint with its idle connections.
struct endpoint {
    // Shared by every connection of this endpoint; a login, its plays and its transfers hold the
    // same endpoint through shared_ptr.
    std::string host;
    int port = 0;
    std::mutex mutex;
    // Each idle connection is paired with the thread that returned it, so take can give a thread
    // back its own connection.
    std::vector<std::pair<std::unique_ptr<orvenlink::http::connection>, std::thread::id>> idle;

    // Search order: this thread's own most recently returned connection, then the newest idle one,
    // then a fresh connection built from host and port. The lock is released before a new one is
    // constructed.
    std::unique_ptr<orvenlink::http::connection> take() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The connection this thread used last, so a thread keeps to one connection.
            for (std::size_t i = idle.size(); i-- > 0;) {
                if (idle[i].second == std::this_thread::get_id()) {
                    auto c = std::move(idle[i].first);
                    idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
                    return c;
                }
            }
            // Another thread's connection is reused rather than opening a new socket.
            if (!idle.empty()) {
                auto c = std::move(idle.back().first);
                idle.pop_back();
                return c;
            }
        }
        return std::make_unique<orvenlink::http::connection>(host, port);
    }

    // Connections come back whatever the exchange's outcome. One that failed has closed itself and
    // opens again on its next use.
    void give_back(std::unique_ptr<orvenlink::http::connection> c) {
        std::lock_guard<std::mutex> lock(mutex);
        // At most 8 idle connections are kept. A ninth is destroyed when c goes out of scope,
        // which closes its socket.
        if (idle.size() < 8) idle.emplace_back(std::move(c), std::this_thread::get_id());
    }
};

struct login_entry {
    std::shared_ptr<endpoint> device;
    // The session number the device gave in its login answer, stamped into later requests.
    int session = 0;
};

struct transfer_entry {
    std::shared_ptr<endpoint> device;
    // The transfer's handle on the device, distinct from the local handle that keys g_transfers.
    int remote = 0;
    bool upload = false;
    std::string local_path;
    // Set only for downloads; transfer_state uses it to pick the reply bound for the fetched file.
    std::uint32_t type = 0;
};

struct play_entry {
    std::shared_ptr<endpoint> device;
    // The device's own preview handle, sent with each frame request and the final play_stop.
    int remote = 0;
    void* window = nullptr;
    // Doubles as the cancel flag of the frame request under way, so stop_play does not wait for a
    // slow device.
    std::atomic<bool> stop{false};
    // Atomic so ORV_RigisterDrawFun can change the callback while play_loop is running.
    std::atomic<ORV_DRAW_CALLBACK> draw{nullptr};
    std::atomic<std::uint32_t> draw_user{0};
    std::thread thread;
};

// One mutex guards all three maps and both counters; device requests are made only after it is
// released.
std::mutex g_registry_mutex;
std::map<std::int32_t, login_entry> g_logins;
std::map<std::int32_t, transfer_entry> g_transfers;
std::map<std::int32_t, std::shared_ptr<play_entry>> g_plays;
// Login ids and handles count up from 0 separately. Plays and transfers share g_next_handle, so a
// handle is unique across both maps.
std::int32_t g_next_login = 0;
std::int32_t g_next_handle = 0;

std::mutex g_sink_mutex;
orvenlink::preview_frame_sink g_sink;
// The pause between two frame requests of a live view, at least 10 ms through
// set_preview_frame_interval.
std::atomic<int> g_frame_interval_ms{200};

// How long a live view's stop waits for the device to take note: the stop has happened whatever it
// answers, and the interface thread that stops a view is not held by a device that answers slowly.
constexpr int kStopNoticeDeadlineMs = 1000;

// What may end a request before its deadline: a cancel flag, a shorter deadline of its own (0: none).
struct request_ending {
    const std::atomic<bool>* cancel = nullptr;
    int deadline_ms = 0;
};

// One request. Returns 0 and the reply body, or the error number.
std::uint32_t post(endpoint& device, const std::string& path, const std::string& body, const char* content_type,
                   std::size_t reply_limit, std::string& reply, std::uint32_t* device_error = nullptr,
                   request_ending ending = {}) {
    // Held for the whole request, including the time spent in run_blocking.
    const qvs::os::blocking_call busy;
    reply.clear();
    namespace http = orvenlink::http;
    http::limits bounds;
    // The shorter of a request's own deadline and the global one. For example, a stop notice of
    // 1000 ms under a 500 ms global deadline gets 500 ms; with no own deadline the global one
    // applies.
    const int deadline_ms = ending.deadline_ms > 0 ? std::min(ending.deadline_ms, g_request_deadline_ms.load())
                                                   : g_request_deadline_ms.load();
    bounds.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    bounds.cancel = ending.cancel;
    bounds.connect_timeout_ms = 3000;
    bounds.io_timeout_ms = g_receive_timeout_ms.load();
    bounds.head_limit = kReplyHeadLimit;
    bounds.body_limit = reply_limit;
    http::reply res;
    // The connection is taken before the exchange and returned right after it, so two threads at
    // once use two connections.
    auto link = device.take();
    // The exchange needs nothing of this thread, so the window layer may run it on a helper while
    // its interface thread keeps the windows drawn (a device gone quiet holds it for seconds).
    http::outcome o = http::outcome::receive_failed;
    qvs::os::run_blocking([&] { o = link->post(path, body, content_type, bounds, res); });
    // Returned before the outcome is looked at, so early error returns below still pool the link.
    device.give_back(std::move(link));
    // Cancellation is reported as a receive error; callers cannot tell it from a broken reply by
    // number.
    switch (o) {
        case http::outcome::ok: break;
        case http::outcome::connect_failed: return ORV_NETWORK_FAIL_CONNECT;
        case http::outcome::send_failed: return ORV_NETWORK_SEND_ERROR;
        case http::outcome::timed_out: return ORV_NETWORK_RECV_TIMEOUT;
        case http::outcome::head_too_large: return ORV_NETWORK_ERRORDATA;
        case http::outcome::body_too_large: return ORV_INSUFFICIENT_BUFFER;
        case http::outcome::receive_failed: return ORV_NETWORK_RECV_ERROR;
        case http::outcome::cancelled: return ORV_NETWORK_RECV_ERROR;
    }
    // Moved before the status check, so the caller's reply holds the device's body even when the
    // call fails on the status.
    reply = std::move(res.body);
    if (res.status != 200) return ORV_NETWORK_ERRORDATA;
    if (device_error) {
        // Callers that ask for a device error need the X-Orv-Error field. Its value is read as
        // decimal, and text that is not a number gives 0, which counts as success.
        if (!res.has_device_error) return ORV_NETWORK_ERRORDATA;
        *device_error = static_cast<std::uint32_t>(std::strtoul(res.device_error.c_str(), nullptr, 10));
    }
    return ORV_NOERROR;
}

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A control call: the request object goes out, the answer object comes back.
// Returns 0 with the answer, or the error number (the device's own when it refused).
std::uint32_t call(endpoint& device, const char* name, cJSON* request, json_ptr& answer, request_ending ending = {}) {
    // The request is freed here in every case, so callers hand over ownership and must not free
    // it.
    char* text = cJSON_PrintUnformatted(request);
    cJSON_Delete(request);
    if (!text) return ORV_PARAMETER_ERROR;
    const std::string body = text;
    cJSON_free(text);
    std::string reply;
    const std::uint32_t e =
        post(device, std::string("/orv/") + name, body, "application/json", kControlReplyLimit, reply, nullptr, ending);
    if (e == ORV_INSUFFICIENT_BUFFER) return ORV_NETWORK_ERRORDATA;
    if (e != ORV_NOERROR) return e;
    // A body that does not parse yields null, which fails the object test below as unreadable
    // data.
    answer.reset(cJSON_ParseWithLength(reply.data(), reply.size()));
    if (!cJSON_IsObject(answer.get())) return ORV_NETWORK_ERRORDATA;
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(answer.get(), "error");
    if (!cJSON_IsNumber(error)) return ORV_NETWORK_ERRORDATA;
    // The answer's "error" number is returned as is, so the device's own refusal numbers reach the
    // caller's last error.
    return static_cast<std::uint32_t>(error->valueint);
}

// Empty when cJSON cannot print the node.
std::string print_json(const cJSON* node) {
    char* text = cJSON_PrintUnformatted(node);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

// Absent or non-numeric members give the fallback, which is 0 unless the caller passes another.
int answer_int(const json_ptr& answer, const char* name, int fallback = 0) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(answer.get(), name);
    return cJSON_IsNumber(n) ? n->valueint : fallback;
}

// An unsigned 32-bit member, truncated toward zero; 0 when absent. False when it is
// a number outside 0 .. 4294967295.
bool answer_u32(const json_ptr& answer, const char* name, std::uint32_t& out) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(answer.get(), name);
    // Set first, so an absent member leaves 0 with success. NaN fails the range test below because
    // its comparisons are false.
    out = 0;
    if (!cJSON_IsNumber(n)) return true;
    const double v = n->valuedouble;
    // Values between -1 and 0 are accepted and truncate to 0; for example -0.5 gives 0 and
    // 4294967295.9 gives 4294967295.
    if (!(v > -1.0 && v < 4294967296.0)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

std::string answer_string(const json_ptr& answer, const char* name) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(answer.get(), name);
    return cJSON_IsString(n) && n->valuestring ? n->valuestring : "";
}

// Every control request carries a session and a detail text; callers add their own members after.
cJSON* request_object(int session, const std::string& detail) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "session", session);
    cJSON_AddStringToObject(o, "detail", detail.c_str());
    return o;
}

bool find_login(std::int32_t id, login_entry& out) {
    // Recorded before the lookup, so a refusal of an unknown id still names that id to the
    // invalid-login notice.
    t_call_login = id;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_logins.find(id);
    if (it == g_logins.end()) return false;
    // A copy, so the endpoint stays alive through its shared_ptr even if another thread logs out
    // meanwhile.
    out = it->second;
    return true;
}

bool find_transfer(std::int32_t handle, transfer_entry& out) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_transfers.find(handle);
    if (it == g_transfers.end()) return false;
    out = it->second;
    return true;
}

std::shared_ptr<play_entry> find_play(std::int32_t handle) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_plays.find(handle);
    return it == g_plays.end() ? nullptr : it->second;
}

std::shared_ptr<endpoint> make_endpoint(const char* host, std::uint16_t port) {
    auto e = std::make_shared<endpoint>();
    e->host = host;
    e->port = port;
    return e;
}

// The field is zeroed and at most size − 1 bytes are copied, so it stays zero-terminated. For
// example, a 50-character name in the 40-byte name field keeps 39 characters. size must be at
// least 1.
void copy_text(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// Fetches one picture of a preview (or a transferred file: `limit`); 0 and the data, or the error number.
std::uint32_t fetch_picture(endpoint& device, const char* name, int remote, std::string& jpeg,
                            std::size_t limit = kPictureReplyLimit, const std::atomic<bool>* cancel = nullptr) {
    // The body is {"handle":remote}; a failed print leaves it empty.
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "handle", remote);
    char* text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    const std::string body = text ? text : "";
    cJSON_free(text);
    std::uint32_t device_error = 0;
    const std::uint32_t e =
        post(device, std::string("/orv/") + name, body, "application/json", limit, jpeg, &device_error, {cancel, 0});
    // A transport or status failure comes first; otherwise the device's X-Orv-Error number is the
    // result, and 0 means the data is good.
    if (e != ORV_NOERROR) return e;
    return device_error;
}

void play_loop(std::int32_t handle, std::shared_ptr<play_entry> play) {
    // Frames are requested back to back with a pause between them. A failed or empty frame is
    // skipped, and the view keeps going until stop is set.
    while (!play->stop.load()) {
        std::string jpeg;
        // The stop flag ends a frame request under way, however slowly the device sends it.
        if (fetch_picture(*play->device, "play_frame", play->remote, jpeg, kPictureReplyLimit, &play->stop) ==
                ORV_NOERROR &&
            !jpeg.empty()) {
            // The sink is copied under its mutex and called without it, so a slow sink does not
            // block set_preview_frame_sink.
            orvenlink::preview_frame_sink sink;
            {
                std::lock_guard<std::mutex> lock(g_sink_mutex);
                sink = g_sink;
            }
            if (sink) sink(handle, play->window, reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
            if (ORV_DRAW_CALLBACK draw = play->draw.load()) draw(handle, play->window, play->draw_user.load());
        }
        // The pause is taken in 10 ms slices that check stop. An interval of 200 ms is up to 20
        // slices, so a stop waits at most about 10 ms here. A failed frame also waits the full
        // interval before the next try.
        for (int waited = 0; waited < g_frame_interval_ms.load() && !play->stop.load(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The loop is stopped and joined before the device is told, so no frame request races the
// play_stop. The notice is bounded by kStopNoticeDeadlineMs, and its result is ignored.
void stop_play(const std::shared_ptr<play_entry>& play) {
    play->stop = true;
    if (play->thread.joinable()) play->thread.join();
    json_ptr answer(nullptr, &cJSON_Delete);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "handle", play->remote);
    call(*play->device, "play_stop", o, answer, {nullptr, kStopNoticeDeadlineMs});
}

// Numbers outside this list, such as a device's own refusal numbers, read as "Unknown error."
const char* error_text(std::uint32_t error) {
    switch (error) {
        case ORV_NOERROR: return "No error.";
        case ORV_PASSWORD_ERROR: return "User name or password error.";
        case ORV_NOENOUGH_PRIVILEGE: return "No permission for this operation.";
        case ORV_NOT_INITIALISED: return "The SDK is not initialised.";
        case ORV_CHANNEL_ERROR: return "Channel number error.";
        case ORV_NETWORK_FAIL_CONNECT: return "Failed to connect to the device.";
        case ORV_NETWORK_SEND_ERROR: return "Failed to send to the device.";
        case ORV_NETWORK_RECV_ERROR: return "Failed to receive from the device.";
        case ORV_NETWORK_RECV_TIMEOUT: return "Receiving from the device timed out.";
        case ORV_NETWORK_ERRORDATA: return "The data received from the device is invalid.";
        case ORV_DEVICE_REFUSED: return "The device refused the request.";
        case ORV_PARAMETER_ERROR: return "Parameter error.";
        case ORV_INVALID_LOGIN: return "The login is not valid (logged out or the device restarted).";
        case ORV_INVALID_HANDLE: return "Invalid handle.";
        case ORV_UNSUPPORTED: return "The device does not support this operation.";
        case ORV_FILE_OPEN_FAIL: return "Failed to open the local file.";
        case ORV_FILE_WRITE_FAIL: return "Failed to write the local file.";
        case ORV_INSUFFICIENT_BUFFER: return "The reply is larger than the buffer.";
        case ORV_NOT_ACTIVATED: return "The device is not activated.";
        case ORV_ALREADY_ACTIVATED: return "The device is already activated.";
        default: return "Unknown error.";
    }
}

}  // namespace

namespace orvenlink {

preview_frame_sink set_preview_frame_sink(preview_frame_sink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // The previous sink goes back to the caller, which may restore it later.
    preview_frame_sink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

// Values below 10 become 10; for example 0 gives a 10 ms pause.
void set_preview_frame_interval(int milliseconds) { g_frame_interval_ms = std::max(10, milliseconds); }

// The deadline is at least 1 ms, so the deadline arithmetic in post never sees zero or a negative
// value.
void set_request_deadline(int milliseconds) { g_request_deadline_ms = std::max(1, milliseconds); }

void set_invalid_login_notice(invalid_login_notice notice) { g_invalid_login_notice = notice; }

int request_deadline() { return g_request_deadline_ms.load(); }

}  // namespace orvenlink

ORV_BOOL ORV_Init() {
    std::lock_guard<std::mutex> lock(g_local_cfg_mutex);
    // Only the first Init after start or after Cleanup resets the local record. Its word 3 takes
    // the current receive timeout, which survives Cleanup.
    if (!g_initialised.exchange(true)) {
        std::memset(&g_local_cfg, 0, sizeof g_local_cfg);
        g_local_cfg.dwWord[3] = static_cast<std::uint32_t>(g_receive_timeout_ms.load());
    }
    return succeed();
}

void stop_all_stream_plays();  // orvenlink_std.cpp

// Plays are swapped out under the lock and stopped after it, since stopping joins threads and
// talks to devices. Logins and transfers are dropped without a word to their devices.
ORV_BOOL ORV_Cleanup() {
    std::map<std::int32_t, std::shared_ptr<play_entry>> plays;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        plays.swap(g_plays);
        g_logins.clear();
        g_transfers.clear();
    }
    for (auto& p : plays) stop_play(p.second);
    stop_all_stream_plays();
    g_initialised = false;
    return succeed();
}

// Each login builds its own endpoint and connection pool, even for a device that is already logged
// in.
std::int32_t ORV_Login_V30(const char* sDVRIP, std::uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                           ORV_DEVICEINFO_V30* lpDeviceInfo) {
    if (!g_initialised) return fail_handle(ORV_NOT_INITIALISED);
    if (!sDVRIP || !sUserName || !sPassword || !lpDeviceInfo || wDVRPort == 0) return fail_handle(ORV_PARAMETER_ERROR);
    auto device = make_endpoint(sDVRIP, wDVRPort);
    cJSON* o = request_object(0, sUserName);
    cJSON_AddStringToObject(o, "user", sUserName);
    cJSON_AddStringToObject(o, "password", sPassword);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*device, "login", o, answer);
    if (e != ORV_NOERROR) return fail_handle(e);
    std::memset(lpDeviceInfo, 0, sizeof *lpDeviceInfo);
    const std::string serial = answer_string(answer, "serial");
    // Up to 48 bytes are copied, so a 48-byte serial fills the field with no terminating zero.
    std::memcpy(lpDeviceInfo->sSerialNumber, serial.data(), std::min<std::size_t>(serial.size(), 48));
    // Counts are cut to 8 bits; for example 300 channels become 44.
    lpDeviceInfo->byChanNum = static_cast<std::uint8_t>(answer_int(answer, "channels"));
    lpDeviceInfo->byStartChan = static_cast<std::uint8_t>(answer_int(answer, "first_channel"));
    lpDeviceInfo->byIPChanNum = static_cast<std::uint8_t>(answer_int(answer, "ip_channels"));
    lpDeviceInfo->byStartDChan = static_cast<std::uint8_t>(answer_int(answer, "first_ip_channel"));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // An id is handed out only after the device accepted the login.
    const std::int32_t id = g_next_login++;
    g_logins[id] = login_entry{device, answer_int(answer, "session")};
    t_last_error = ORV_NOERROR;
    return id;
}

ORV_BOOL ORV_ActivateDevice(const char* sDVRIP, std::uint16_t wDVRPort, ORV_ACTIVATECFG* lpActivateCfg) {
    if (!g_initialised) return fail(ORV_NOT_INITIALISED);
    if (!sDVRIP || !lpActivateCfg || lpActivateCfg->dwSize != sizeof(ORV_ACTIVATECFG) || wDVRPort == 0)
        return fail(ORV_PARAMETER_ERROR);
    // Bounded by the field's 124 bytes, so a password without a zero still yields at most 124
    // characters.
    const std::string password(lpActivateCfg->sPassword,
                               strnlen(lpActivateCfg->sPassword, sizeof lpActivateCfg->sPassword));
    // A temporary endpoint; its pooled connection is freed when the call returns.
    auto device = make_endpoint(sDVRIP, wDVRPort);
    cJSON* o = request_object(0, "");
    cJSON_AddStringToObject(o, "password", password.c_str());
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*device, "activate", o, answer);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

// The login is erased before the device is told. It is gone locally even when the logout request
// fails.
ORV_BOOL ORV_Logout_V30(std::int32_t lUserID) {
    login_entry login;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = g_logins.find(lUserID);
        if (it == g_logins.end()) return fail(ORV_INVALID_LOGIN);
        login = it->second;
        g_logins.erase(it);
    }
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*login.device, "logout", request_object(login.session, ""), answer);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

std::uint32_t ORV_GetLastError() { return t_last_error; }

const char* ORV_GetErrorMsg(std::int32_t* pErrorNo) {
    if (pErrorNo) *pErrorNo = static_cast<std::int32_t>(t_last_error);
    return error_text(t_last_error);
}

namespace orvenlink::detail {
std::uint32_t get_compression_config(std::int32_t login_id, std::int32_t channel, void* out, std::uint32_t size);
std::uint32_t get_channel_record(std::int32_t login_id, std::uint32_t command, std::int32_t channel, void* out,
                                 std::uint32_t size, std::uint32_t* returned);
}  // namespace orvenlink::detail

ORV_BOOL ORV_GetDVRConfig(std::int32_t lUserID, std::uint32_t dwCommand, std::int32_t lChannel, void* lpOutBuffer,
                          std::uint32_t dwOutBufferSize, std::uint32_t* lpBytesReturned) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail(ORV_INVALID_LOGIN);
    if (!lpOutBuffer) return fail(ORV_PARAMETER_ERROR);
    // The compression record is produced by another file's helper, and 116 bytes is reported as
    // returned.
    if (dwCommand == 1040) {  // the compression record lives beside the other channel calls
        const std::uint32_t e =
            orvenlink::detail::get_compression_config(lUserID, lChannel, lpOutBuffer, dwOutBufferSize);
        if (e != ORV_NOERROR) return fail(e);
        if (lpBytesReturned) *lpBytesReturned = 116;
        return succeed();
    }
    if (dwCommand == ORV_GET_PICCFG || dwCommand == ORV_GET_CCDPARAMCFG_EX || dwCommand == ORV_GET_CORRIDOR_MODE) {
        const std::uint32_t e = orvenlink::detail::get_channel_record(lUserID, dwCommand, lChannel, lpOutBuffer,
                                                                      dwOutBufferSize, lpBytesReturned);
        return e == ORV_NOERROR ? succeed() : fail(e);
    }
    // Only two commands reach the device here. Any other fails with ORV_UNSUPPORTED before a
    // request is sent, and a short buffer fails before one too.
    std::size_t need = 0;
    if (dwCommand == ORV_GET_DEVICECFG_V40)
        need = sizeof(ORV_DEVICECFG_V40);
    else if (dwCommand == ORV_GET_IPPARACFG_V40)
        need = ORV_IPPARACFG_V40_SIZE;
    else
        return fail(ORV_UNSUPPORTED);
    if (dwOutBufferSize < need) return fail(ORV_INSUFFICIENT_BUFFER);
    cJSON* o = request_object(login.session, std::to_string(dwCommand));
    cJSON_AddNumberToObject(o, "command", dwCommand);
    cJSON_AddNumberToObject(o, "channel", lChannel);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*login.device, "config", o, answer);
    if (e != ORV_NOERROR) return fail(e);
    if (dwCommand == ORV_GET_DEVICECFG_V40) {
        // A version or build date that no unsigned 32-bit field can hold is a bad reply, not a number
        // to squeeze into one; the caller's record stays as it was.
        std::uint32_t version = 0, build_date = 0;
        if (!answer_u32(answer, "version", version) || !answer_u32(answer, "build_date", build_date))
            return fail(ORV_NETWORK_ERRORDATA);
        auto* rec = static_cast<ORV_DEVICECFG_V40*>(lpOutBuffer);
        // The record is zeroed from byte 4 on, then its size is set. Fields the answer lacks are
        // left empty.
        std::memset(reinterpret_cast<std::uint8_t*>(rec) + 4, 0, sizeof *rec - 4);
        rec->dwSize = sizeof *rec;
        copy_text(rec->sDVRName, sizeof rec->sDVRName, answer_string(answer, "name"));
        copy_text(rec->sSerialNumber, sizeof rec->sSerialNumber, answer_string(answer, "serial"));
        rec->dwSoftwareVersion = version;
        rec->dwSoftwareBuildDate = build_date;
        // The device type name stands at 140, up to the record's end.
        copy_text(reinterpret_cast<char*>(rec) + 140, sizeof *rec - 140, answer_string(answer, "device_type"));
    } else {
        auto* rec = static_cast<std::uint8_t*>(lpOutBuffer);
        std::memset(rec, 0, need);
        // Written in host byte order as a 32-bit value at byte 16.
        const auto first_ip = static_cast<std::uint32_t>(answer_int(answer, "first_ip_channel"));
        std::memcpy(rec + ORV_IPPARACFG_FIRST_IP_CHANNEL, &first_ip, 4);
        const cJSON* sensors = cJSON_GetObjectItemCaseSensitive(answer.get(), "sensor_enabled");
        const cJSON* ips = cJSON_GetObjectItemCaseSensitive(answer.get(), "ip_enabled");
        // Missing arrays or elements read as disabled. For example, IP channel 2's flag is at
        // 19032 + 2 × 496 = 20024, and the last one, at 34408, lies inside the 50792 bytes.
        for (int i = 0; i < 32; ++i) {
            const cJSON* s = cJSON_GetArrayItem(sensors, i);
            const cJSON* p = cJSON_GetArrayItem(ips, i);
            rec[ORV_IPPARACFG_ANALOG_ENABLE + i] = cJSON_IsNumber(s) && s->valueint ? 1 : 0;
            rec[ORV_IPPARACFG_IP_ENABLE + ORV_IPPARACFG_IP_STRIDE * i] = cJSON_IsNumber(p) && p->valueint ? 1 : 0;
        }
    }
    if (lpBytesReturned) *lpBytesReturned = static_cast<std::uint32_t>(need);
    return succeed();
}

// The stream data callback and its user value are ignored; frames reach the program through the
// preview frame sink.
std::int32_t ORV_RealPlay_V40(std::int32_t lUserID, ORV_PREVIEWINFO* lpPreviewInfo, ORV_REALDATA_CALLBACK, void*) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail_handle(ORV_INVALID_LOGIN);
    if (!lpPreviewInfo) return fail_handle(ORV_PARAMETER_ERROR);
    cJSON* o = request_object(login.session, std::to_string(lpPreviewInfo->lChannel));
    cJSON_AddNumberToObject(o, "channel", lpPreviewInfo->lChannel);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*login.device, "play_start", o, answer);
    if (e != ORV_NOERROR) return fail_handle(e);
    auto play = std::make_shared<play_entry>();
    play->device = login.device;
    // The device's preview handle is 0 when the answer lacks it.
    play->remote = answer_int(answer, "handle");
    play->window = lpPreviewInfo->hPlayWnd;
    std::int32_t handle;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        handle = g_next_handle++;
        g_plays[handle] = play;
    }
    // Started after registration, so the handle the loop passes to the sink is already findable by
    // other calls.
    play->thread = std::thread(play_loop, handle, play);
    t_last_error = ORV_NOERROR;
    return handle;
}

bool stop_stream_play(std::int32_t handle);  // orvenlink_std.cpp

ORV_BOOL ORV_StopRealPlay(std::int32_t lRealHandle) {
    std::shared_ptr<play_entry> play;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = g_plays.find(lRealHandle);
        if (it != g_plays.end()) {
            play = it->second;
            g_plays.erase(it);
        }
    }
    // A handle this file does not know is offered to the stream plays of orvenlink_std.cpp before
    // it counts as invalid.
    if (!play) return stop_stream_play(lRealHandle) ? succeed() : fail(ORV_INVALID_HANDLE);
    stop_play(play);
    return succeed();
}

ORV_BOOL ORV_RigisterDrawFun(std::int32_t lRealHandle, ORV_DRAW_CALLBACK fDrawFun, std::uint32_t dwUser) {
    auto play = find_play(lRealHandle);
    if (!play) return fail(ORV_INVALID_HANDLE);
    // The user value is stored before the callback. A loop that loads the new callback then also
    // sees its value, since both are sequentially consistent atomics.
    play->draw_user = dwUser;
    play->draw = fDrawFun;
    return succeed();
}

ORV_BOOL ORV_SetCapturePictureMode(std::uint32_t dwCaptureMode) {
    // Only mode 1 is accepted; anything else leaves the stored mode as it was.
    if (dwCaptureMode != 1) return fail(ORV_UNSUPPORTED);  // only JPEG pictures
    g_capture_mode = dwCaptureMode;
    return succeed();
}

ORV_BOOL ORV_CapturePicture(std::int32_t lRealHandle, const char* sPicFileName) {
    auto play = find_play(lRealHandle);
    if (!play) return fail(ORV_INVALID_HANDLE);
    if (!sPicFileName || !*sPicFileName) return fail(ORV_PARAMETER_ERROR);
    std::string jpeg;
    // The picture comes from the device by the preview's remote handle; the live view's frames are
    // not used.
    const std::uint32_t e = fetch_picture(*play->device, "capture", play->remote, jpeg);
    if (e != ORV_NOERROR) return fail(e);
    // Missing parent folders are created first; any failure to create them or to write reports
    // ORV_FILE_WRITE_FAIL.
    if (!qvs::os::create_parent_folders(sPicFileName) || !qvs::os::write_file(sPicFileName, jpeg))
        return fail(ORV_FILE_WRITE_FAIL);
    return succeed();
}

// Recording of the live stream and the abilities document are not offered by the devices this
// client serves: the calls refuse with "unsupported".
ORV_BOOL ORV_SaveRealData(std::int32_t lRealHandle, const char* sFileName) {
    // Arguments are checked first, so bad arguments report 17 rather than 23.
    if (lRealHandle < 0 || !sFileName) return fail(ORV_PARAMETER_ERROR);
    return fail(ORV_UNSUPPORTED);
}

ORV_BOOL ORV_StopSaveRealData(std::int32_t lRealHandle) {
    if (lRealHandle < 0) return fail(ORV_PARAMETER_ERROR);
    return fail(ORV_UNSUPPORTED);
}

ORV_BOOL ORV_GetDeviceAbility(std::int32_t lUserID, std::uint32_t, const void*, std::uint32_t, void* lpOutBuffer,
                              std::uint32_t dwOutLength) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail(ORV_INVALID_LOGIN);
    // The login and buffer are checked before the refusal, matching the error order of the other
    // calls.
    if (!lpOutBuffer || dwOutLength == 0) return fail(ORV_PARAMETER_ERROR);
    return fail(ORV_UNSUPPORTED);
}

ORV_BOOL ORV_RebootDVR(std::int32_t lUserID) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail(ORV_INVALID_LOGIN);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*login.device, "reboot", request_object(login.session, ""), answer);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

namespace orvenlink {

ORV_BOOL std_xml_config(std::int32_t login_id, const std::string& line, const std::string& body,
                        std::size_t reply_limit, std::string& reply) {
    login_entry login;
    if (!find_login(login_id, login)) return fail(ORV_INVALID_LOGIN);
    // The request is posted with the session, the request line as detail, and the body. The
    // device's X-Orv-Error number decides success.
    if (line.empty()) return fail(ORV_PARAMETER_ERROR);
    cJSON* o = request_object(login.session, line);
    cJSON_AddStringToObject(o, "body", body.c_str());
    char* text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (!text) return fail(ORV_PARAMETER_ERROR);
    const std::string request = text;
    cJSON_free(text);
    std::uint32_t device_error = 0;
    const std::uint32_t e =
        post(*login.device, "/orv/passthrough", request, "application/json", reply_limit, reply, &device_error);
    if (e != ORV_NOERROR) return fail(e);
    if (device_error != ORV_NOERROR) return fail(device_error);
    return succeed();
}

}  // namespace orvenlink

ORV_BOOL ORV_STDXMLConfig(std::int32_t lUserID, ORV_XML_CONFIG_INPUT* in, ORV_XML_CONFIG_OUTPUT* out) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail(ORV_INVALID_LOGIN);
    // Both records must carry their own size, and the output buffer must have room for at least
    // the terminating zero.
    if (!in || !out || in->dwSize != sizeof *in || out->dwSize != sizeof *out || !in->lpRequestUrl ||
        in->dwRequestUrlLen == 0 || !out->lpOutBuffer || out->dwOutBufferSize == 0)
        return fail(ORV_PARAMETER_ERROR);
    if (in->dwInBufferSize > 0 && !in->lpInBuffer) return fail(ORV_PARAMETER_ERROR);
    // The request line is taken by its given length, not by its terminating zero.
    const std::string line(static_cast<const char*>(in->lpRequestUrl), in->dwRequestUrlLen);
    const std::string body =
        in->dwInBufferSize ? std::string(static_cast<const char*>(in->lpInBuffer), in->dwInBufferSize) : std::string();
    std::string reply;
    // The reply must fit with its terminating zero; a larger one is refused, never cut.
    if (!orvenlink::std_xml_config(lUserID, line, body, out->dwOutBufferSize - 1, reply)) return 0;
    std::memcpy(out->lpOutBuffer, reply.data(), reply.size());
    // reply.size() is at most dwOutBufferSize − 1, so the zero always lands inside the buffer.
    static_cast<char*>(out->lpOutBuffer)[reply.size()] = '\0';
    out->dwReturnedXMLSize = static_cast<std::uint32_t>(reply.size());
    return succeed();
}

namespace {

std::int32_t start_upload(std::int32_t lUserID, std::uint32_t dwUploadType, const char* sFileName,
                          const std::string& extra_query) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail_handle(ORV_INVALID_LOGIN);
    if (!sFileName) return fail_handle(ORV_PARAMETER_ERROR);
    std::string content;
    // The whole file is read into memory and sent as the raw request body; the parameters travel
    // in the query string.
    if (!qvs::os::read_file(sFileName, content)) return fail_handle(ORV_FILE_OPEN_FAIL);
    const std::string path = "/orv/upload_start?raw=1&session=" + std::to_string(login.session) +
                             "&type=" + std::to_string(dwUploadType) + "&detail=" + std::to_string(dwUploadType) +
                             extra_query;
    std::string reply;
    std::uint32_t device_error = 0;
    std::uint32_t e =
        post(*login.device, path, content, "application/octet-stream", kControlReplyLimit, reply, &device_error);
    if (e == ORV_NOERROR) e = device_error;
    // An oversized answer to an upload is unreadable data, not a buffer the caller could enlarge.
    if (e != ORV_NOERROR) return fail_handle(e == ORV_INSUFFICIENT_BUFFER ? ORV_NETWORK_ERRORDATA : e);
    // The handle must be a number in the answer; a body that does not parse fails the same way.
    json_ptr answer(cJSON_ParseWithLength(reply.data(), reply.size()), &cJSON_Delete);
    const cJSON* h = cJSON_GetObjectItemCaseSensitive(answer.get(), "handle");
    if (!cJSON_IsNumber(h)) return fail_handle(ORV_NETWORK_ERRORDATA);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const std::int32_t handle = g_next_handle++;
    g_transfers[handle] = transfer_entry{login.device, h->valueint, true, sFileName};
    t_last_error = ORV_NOERROR;
    return handle;
}

}  // namespace

// The in-buffer is ignored; only the type and the file name matter.
std::int32_t ORV_UploadFile(std::int32_t lUserID, std::uint32_t dwUploadType, void*, std::uint32_t,
                            const char* sFileName) {
    return start_upload(lUserID, dwUploadType, sFileName, "");
}

std::int32_t ORV_UploadFile_V40(std::int32_t lUserID, std::uint32_t dwUploadType, void* lpInBuffer,
                                std::uint32_t dwInBufferSize, const char* sFileName, void*, std::uint32_t) {
    // The parameter record names its size first and the target channel after it.
    if (!lpInBuffer || dwInBufferSize < sizeof(ORV_UPLOAD_PARAM) ||
        static_cast<const ORV_UPLOAD_PARAM*>(lpInBuffer)->dwSize != sizeof(ORV_UPLOAD_PARAM))
        return fail_handle(ORV_PARAMETER_ERROR);
    // The channel is appended to the query; for example, channel 3 adds "&channel=3".
    const auto* param = static_cast<const ORV_UPLOAD_PARAM*>(lpInBuffer);
    return start_upload(lUserID, dwUploadType, sFileName, "&channel=" + std::to_string(param->dwChannel));
}

namespace {

// A handle of the other kind, for example a download handle given to ORV_GetUploadState, is an
// invalid handle.
std::int32_t transfer_state(std::int32_t handle, bool upload, std::uint32_t* progress) {
    transfer_entry t;
    if (!find_transfer(handle, t) || t.upload != upload) return fail_handle(ORV_INVALID_HANDLE);
    cJSON* o = request_object(0, "");
    cJSON_AddNumberToObject(o, "handle", t.remote);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*t.device, upload ? "upload_state" : "download_state", o, answer);
    if (e != ORV_NOERROR) return fail_handle(e);
    // -1 when the answer has no state; missing progress reads as 0.
    std::int32_t state = answer_int(answer, "state", -1);
    const int pct = answer_int(answer, "progress");
    if (progress) *progress = static_cast<std::uint32_t>(pct);
    // For example, state 4 with progress 100 is done, while state 4 with progress 80 is returned
    // as 4 without fetching.
    const bool done = state == ORV_TRANSFER_DONE || (state == ORV_TRANSFER_DISCONNECTED && pct == 100);
    // Every state query that finds a download done fetches the whole file again and rewrites the
    // local file.
    if (!upload && done) {
        // The file is complete on the device: fetch it and write it in one piece.
        std::string data;
        // Archives get 269484032 bytes; any other download type gets 16 MiB.
        const std::size_t limit = t.type == ORV_DOWNLOAD_PICTURE_ARCHIVE ? kArchiveReplyLimit : kTableReplyLimit;
        const std::uint32_t fe = fetch_picture(*t.device, "download_data", t.remote, data, limit);
        if (fe != ORV_NOERROR) {
            t_last_error = fe;
            // A fetch failure is reported as the FAILED state, with its cause in the last error,
            // rather than as -1.
            return ORV_TRANSFER_FAILED;
        }
        if (!qvs::os::create_parent_folders(t.local_path) || !qvs::os::write_file(t.local_path, data)) {
            t_last_error = ORV_FILE_WRITE_FAIL;
            return ORV_TRANSFER_FAILED;
        }
    }
    t_last_error = ORV_NOERROR;
    // Any other state is passed through as the device gave it.
    return state;
}

// The handle is removed before the device is told, so it is invalid afterwards even if the notice
// fails.
ORV_BOOL close_transfer(std::int32_t handle, bool upload) {
    transfer_entry t;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = g_transfers.find(handle);
        if (it == g_transfers.end() || it->second.upload != upload) return fail(ORV_INVALID_HANDLE);
        t = it->second;
        g_transfers.erase(it);
    }
    cJSON* o = request_object(0, "");
    cJSON_AddNumberToObject(o, "handle", t.remote);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*t.device, upload ? "upload_close" : "download_stop", o, answer);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

}  // namespace

std::int32_t ORV_GetUploadState(std::int32_t lUploadHandle, std::uint32_t* pProgress) {
    return transfer_state(lUploadHandle, true, pProgress);
}

ORV_BOOL ORV_UploadClose(std::int32_t lUploadHandle) { return close_transfer(lUploadHandle, true); }

std::int32_t ORV_StartDownload(std::int32_t lUserID, std::uint32_t dwDownloadType, void*, std::uint32_t,
                               const char* sFileName) {
    login_entry login;
    if (!find_login(lUserID, login)) return fail_handle(ORV_INVALID_LOGIN);
    if (!sFileName || !*sFileName) return fail_handle(ORV_PARAMETER_ERROR);
    cJSON* o = request_object(login.session, std::to_string(dwDownloadType));
    cJSON_AddNumberToObject(o, "type", dwDownloadType);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = call(*login.device, "download_start", o, answer);
    if (e != ORV_NOERROR) return fail_handle(e);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const std::int32_t handle = g_next_handle++;
    // The download type is kept for transfer_state to choose the reply bound; a missing device
    // handle becomes 0.
    g_transfers[handle] = transfer_entry{login.device, answer_int(answer, "handle"), false, sFileName, dwDownloadType};
    t_last_error = ORV_NOERROR;
    return handle;
}

std::int32_t ORV_GetDownloadState(std::int32_t lDownloadHandle, std::uint32_t* pProgress) {
    return transfer_state(lDownloadHandle, false, pProgress);
}

ORV_BOOL ORV_StopDownload(std::int32_t lDownloadHandle) { return close_transfer(lDownloadHandle, false); }

// The caller's buffer must hold the full 528 bytes, because the whole record is copied.
ORV_BOOL ORV_GetSDKLocalCfg(std::uint32_t enumType, void* lpOutBuff) {
    if (!g_initialised) return fail(ORV_NOT_INITIALISED);
    if (enumType != ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT) return fail(ORV_UNSUPPORTED);
    if (!lpOutBuff) return fail(ORV_PARAMETER_ERROR);
    std::lock_guard<std::mutex> lock(g_local_cfg_mutex);
    std::memcpy(lpOutBuff, &g_local_cfg, sizeof g_local_cfg);
    return succeed();
}

ORV_BOOL ORV_SetSDKLocalCfg(std::uint32_t enumType, const void* lpInBuff) {
    if (!g_initialised) return fail(ORV_NOT_INITIALISED);
    if (enumType != ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT) return fail(ORV_UNSUPPORTED);
    if (!lpInBuff) return fail(ORV_PARAMETER_ERROR);
    std::lock_guard<std::mutex> lock(g_local_cfg_mutex);
    // The whole record is kept as given, but only word 3 has any effect.
    std::memcpy(&g_local_cfg, lpInBuff, sizeof g_local_cfg);
    const std::uint32_t ms = g_local_cfg.dwWord[3];
    // 0 restores 5000 ms, and larger values are capped at 600000 ms. For example, 700000 gives
    // 600000, which fits in an int before the cast. The stored record keeps the raw value.
    g_receive_timeout_ms = ms == 0 ? 5000 : static_cast<int>(std::min<std::uint32_t>(ms, 600000));
    return succeed();
}

// Hooks for the calls that live in files of their own (orvenlink_std.cpp).
namespace orvenlink::detail {

// The login's device with the request stamped with its session; false (the request freed) when
// the login is unknown.
bool stamp_session(std::int32_t login_id, cJSON* request, login_entry& login) {
    // The request is freed on failure, so callers never free it themselves.
    if (!find_login(login_id, login)) {
        cJSON_Delete(request);
        return false;
    }
    // Only the session is stamped; the request's other members are the caller's.
    cJSON_AddNumberToObject(request, "session", login.session);
    return true;
}

std::uint32_t login_call(std::int32_t login_id, const char* name, cJSON* request, std::string& answer_text,
                         bool stop_notice) {
    login_entry login;
    if (!stamp_session(login_id, request, login)) return ORV_INVALID_LOGIN;
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e =
        call(*login.device, name, request, answer, {nullptr, stop_notice ? kStopNoticeDeadlineMs : 0});
    // The answer is printed even when the device refused, so the caller can read its detail; it is
    // empty when nothing parsed.
    answer_text = answer ? print_json(answer.get()) : std::string();
    return e;
}

std::uint32_t login_fetch(std::int32_t login_id, const char* name, int remote, std::string& data,
                          const std::atomic<bool>* cancel) {
    login_entry login;
    if (!find_login(login_id, login)) return ORV_INVALID_LOGIN;
    // A picture-sized reply bound, with the caller's cancel flag for frames of a stopped view.
    return fetch_picture(*login.device, name, remote, data, kPictureReplyLimit, cancel);
}

std::uint32_t login_fetch_request(std::int32_t login_id, const char* name, cJSON* request, std::string& data) {
    login_entry login;
    if (!stamp_session(login_id, request, login)) return ORV_INVALID_LOGIN;
    const std::string body = print_json(request);
    // Freed after printing, so ownership of the request ends here in both paths.
    cJSON_Delete(request);
    std::uint32_t device_error = 0;
    const std::uint32_t e = post(*login.device, std::string("/orv/") + name, body, "application/json",
                                 kPictureReplyLimit, data, &device_error);
    // As in fetch_picture, the X-Orv-Error number decides once the exchange succeeded.
    return e != ORV_NOERROR ? e : device_error;
}

// Goes through note_error, so other files' invalid-login failures also reach the notice.
void set_last_error(std::uint32_t error) { note_error(error); }

}  // namespace orvenlink::detail
