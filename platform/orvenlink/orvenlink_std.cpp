// Standard control and configuration calls, the stream live view and the local configuration
// record. Records travel to the device as hexadecimal text inside the JSON request.
#include "orvenlink_std.h"
#include "orvenlink_detail.h"
#include "orvenlink_capture.h"
#include "orvenlink_channel_cfg.h"
#include "orvenlink_ptz.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvenlink::detail::fail;
using orvenlink::detail::login_call;
using orvenlink::detail::set_last_error;
using orvenlink::detail::succeed;
using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The largest record a standard call carries either way; larger ones are refused unsent.
constexpr std::uint32_t kRecordLimit = 65536;

// Two lowercase digits per byte, high nibble first, so a record of n bytes becomes 2n characters;
// for example the bytes 0x0a 0xff become "0aff". A size of zero gives the empty string without
// reading data.
std::string to_hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

// Inverse of to_hex: accepts either letter case and refuses odd lengths or any non-hex character,
// leaving out partly written on refusal. "0aFF" yields two bytes, and the empty string yields an
// empty record and true.
bool from_hex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Empty string when the member is missing or not a string, so from_hex treats an absent result the
// same as an empty one.
std::string member_string(const cJSON* o, const char* name) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(n) && n->valuestring ? n->valuestring : "";
}

// cJSON's valueint of a number member; fallback when the member is missing or not a number.
int member_int(const cJSON* o, const char* name, int fallback) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsNumber(n) ? n->valueint : fallback;
}

// The device's status text into the caller's status buffer, cut to fit with its zero.
void copy_status(const cJSON* answer, void* buffer, std::uint32_t size) {
    // Nothing is written when there is no buffer or it has no room, not even a zero. With a
    // 1024-byte buffer and status "ok", n is 2 and byte 2 becomes the zero; with size 1 only the
    // zero is written.
    if (!buffer || size == 0) return;
    const std::string text = member_string(answer, "status");
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
}

// One standard call: request fields plus the condition record; the parsed answer comes back.
std::uint32_t std_call(std::int32_t login_id, const char* name, std::uint32_t command, const void* cond,
                       std::uint32_t cond_size, cJSON* extra, json_ptr& answer) {
    // Fields already in extra are kept, and the detail, command and body are added to them; a zero
    // cond_size sends an empty body.
    cJSON* o = extra ? extra : cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", std::to_string(command).c_str());
    cJSON_AddNumberToObject(o, "command", command);
    cJSON_AddStringToObject(o, "body", to_hex(cond, cond_size).c_str());
    std::string text;
    const std::uint32_t e = login_call(login_id, name, o, text);
    // The answer is parsed whatever the error, so callers can still copy a status the device sent
    // with a failure.
    answer.reset(cJSON_ParseWithLength(text.data(), text.size()));
    return e;
}

// ---- stream live views

struct stream_entry {
    // Login the stream was started on; frame, PTZ and stop requests go to it.
    std::int32_t login = -1;
    // The device's own handle for the stream, from the "handle" member of the start answer (0 if
    // absent); frame fetches, PTZ and stop requests name it.
    int remote = 0;
    // Set by stop_stream_play; the loop, its sleep and deliver all check it, and login_fetch gets
    // its address so a pending fetch ends early.
    std::atomic<bool> stop{false};
    std::mutex callback_mutex;  // held while the callback runs, so clearing it waits for a running call
    ORV_STDDATA_CALLBACK callback = nullptr;
    void* user = nullptr;
    // Guarded by callback_mutex; the header goes out once, before the first data block that
    // reaches a callback.
    bool header_sent = false;
    orvenlink::stream_header header{};
    std::thread thread;
};

// Guards g_streams and g_next_stream; never held while a stream thread is joined.
std::mutex g_streams_mutex;
std::map<std::int32_t, std::shared_ptr<stream_entry>> g_streams;
// 1 << 20 is 1048576, the first stream handle; each start takes the next one.
std::int32_t g_next_stream = 1 << 20;  // apart from the preview handles
// Read on every pass of each stream loop, so a change also applies to streams already running.
std::atomic<int> g_stream_interval_ms{100};

// The shared copy keeps the entry alive for the caller even if the stream is stopped and erased
// meanwhile.
std::shared_ptr<stream_entry> find_stream(std::int32_t handle) {
    std::lock_guard<std::mutex> lock(g_streams_mutex);
    auto it = g_streams.find(handle);
    return it == g_streams.end() ? nullptr : it->second;
}

// Runs on the stream thread. Checking callback and stop under the mutex means a cleared callback
// or a stopped stream gets nothing more. With no callback set, frames are dropped and the header
// stays unsent, so a callback installed later still sees ORV_SYSHEAD first.
void deliver(std::int32_t handle, stream_entry& s, std::uint32_t type, std::string& data) {
    std::lock_guard<std::mutex> lock(s.callback_mutex);
    if (!s.callback || s.stop.load()) return;
    if (type == ORV_STREAMDATA && !s.header_sent) {
        // The 40-byte header is copied so the callback gets a writable buffer without touching the
        // entry.
        std::string head(reinterpret_cast<const char*>(&s.header), sizeof s.header);
        s.callback(handle, ORV_SYSHEAD, reinterpret_cast<std::uint8_t*>(head.data()),
                   static_cast<std::uint32_t>(head.size()), s.user);
        s.header_sent = true;
    }
    s.callback(handle, type, reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
               s.user);
}

// Fetches one frame per pass until stop is set; a failed or empty fetch delivers nothing, and the
// loop tries again after the interval.
void stream_loop(std::int32_t handle, std::shared_ptr<stream_entry> s) {
    while (!s->stop.load()) {
        std::string jpeg;
        if (orvenlink::detail::login_fetch(s->login, "stream_frame", s->remote, jpeg, &s->stop) == ORV_NOERROR &&
            !jpeg.empty()) {
            // The packet is "PLVF", the payload length as a native-order u32, then the JPEG: a
            // 1000-byte picture gives a 1008-byte packet.
            std::string packet("PLVF", 4);
            const auto n = static_cast<std::uint32_t>(jpeg.size());
            packet.append(reinterpret_cast<const char*>(&n), 4);
            packet += jpeg;
            deliver(handle, *s, ORV_STREAMDATA, packet);
        }
        // The interval is slept in 5 ms steps, so a stop is seen within about 5 ms rather than
        // after a whole interval; the default 100 ms is up to 20 steps.
        for (int waited = 0; waited < g_stream_interval_ms.load() && !s->stop.load(); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Guards g_local_config, which only the two local configuration calls read and write; it is never
// sent to a device.
std::mutex g_local_mutex;
ORV_SDK_LOCAL_CONFIG g_local_config{};

}  // namespace

// Floor of 5 ms: 0 or a negative value becomes 5, the loop's sleep step.
void orvenlink::set_stream_frame_interval(int milliseconds) { g_stream_interval_ms = std::max(5, milliseconds); }

// The real data callback, its user value and the blocking flag are not used; frames reach only the
// standard data callback.
std::int32_t ORV_RealPlay_V30(std::int32_t lUserID, ORV_CLIENTINFO* lpClientInfo, ORV_REALDATA_CALLBACK, void*,
                              ORV_BOOL) {
    if (!lpClientInfo) {
        set_last_error(ORV_PARAMETER_ERROR);
        return -1;
    }
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", std::to_string(lpClientInfo->lChannel).c_str());
    cJSON_AddNumberToObject(o, "channel", lpClientInfo->lChannel);
    std::string text;
    const std::uint32_t e = login_call(lUserID, "stream_start", o, text);
    if (e != ORV_NOERROR) {
        set_last_error(e);
        return -1;
    }
    json_ptr answer(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
    auto s = std::make_shared<stream_entry>();
    s->login = lUserID;
    // The picture size fields fall back to 4096 by 1800 when the answer lacks them.
    s->remote = member_int(answer.get(), "handle", 0);
    std::memcpy(s->header.magic, "PLVS", 4);
    s->header.version = 1;
    s->header.nominal_width = static_cast<std::uint32_t>(member_int(answer.get(), "nominal_width", 4096));
    s->header.nominal_height = static_cast<std::uint32_t>(member_int(answer.get(), "nominal_height", 1800));
    s->header.codec = 1;
    std::int32_t handle;
    {
        std::lock_guard<std::mutex> lock(g_streams_mutex);
        // The entry is registered before its thread starts, so find_stream and the stop calls
        // already know the handle.
        handle = g_next_stream++;
        g_streams[handle] = s;
    }
    s->thread = std::thread(stream_loop, handle, s);
    set_last_error(ORV_NOERROR);
    return handle;
}

ORV_BOOL ORV_SetStandardDataCallBack(std::int32_t lRealHandle, ORV_STDDATA_CALLBACK fStdDataCallBack, void* pUser) {
    auto s = find_stream(lRealHandle);
    if (!s) return fail(ORV_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(s->callback_mutex);
    s->callback = fStdDataCallBack;
    s->user = pUser;
    return succeed();
}

// Stops a stream live view; false when the handle is no stream (the caller tries the previews).
bool stop_stream_play(std::int32_t handle) {
    std::shared_ptr<stream_entry> s;
    {
        std::lock_guard<std::mutex> lock(g_streams_mutex);
        auto it = g_streams.find(handle);
        if (it == g_streams.end()) return false;
        s = it->second;
        // Erased before the join, so new lookups miss it while the thread winds down; the loop
        // holds its own reference, so the entry outlives the erase.
        g_streams.erase(it);
    }
    // Setting stop first lets a pending frame fetch end early, so the join does not wait out a
    // whole request.
    s->stop = true;
    if (s->thread.joinable()) s->thread.join();
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "handle", s->remote);
    std::string text;
    // The stop request's error is ignored because the handle is already gone locally; true marks
    // it as a live-view stop notice, waited on for about a second at most.
    login_call(s->login, "stream_stop", o, text, true);
    return true;
}

// Every stream live view still running (the SDK's clean-up): no stream thread outlives it.
void stop_all_stream_plays() {
    // Handles are copied under the lock and stopped after it, since stop_stream_play takes the
    // same mutex and joins threads.
    std::vector<std::int32_t> handles;
    {
        std::lock_guard<std::mutex> lock(g_streams_mutex);
        for (const auto& s : g_streams) handles.push_back(s.first);
    }
    for (std::int32_t h : handles) stop_stream_play(h);
}

ORV_BOOL ORV_STDControl(std::int32_t lUserID, std::uint32_t dwCommand, ORV_STD_CONTROL* p) {
    // The condition record is required and capped at kRecordLimit (65536) bytes; an empty or
    // larger one fails with ORV_PARAMETER_ERROR before anything is sent.
    if (!p || !p->lpCondBuffer || p->dwCondSize == 0 || p->dwCondSize > kRecordLimit) return fail(ORV_PARAMETER_ERROR);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e =
        std_call(lUserID, "std_control", dwCommand, p->lpCondBuffer, p->dwCondSize, nullptr, answer);
    // The status is copied even when the call failed.
    copy_status(answer.get(), p->lpStatusBuffer, p->dwStatusSize);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

ORV_BOOL ORV_GetSTDConfig(std::int32_t lUserID, std::uint32_t dwCommand, ORV_STD_CONFIG* p) {
    // The condition and output buffers must both be 1 to 65536 bytes.
    if (!p || !p->lpCondBuffer || p->dwCondSize == 0 || p->dwCondSize > kRecordLimit || !p->lpOutBuffer ||
        p->dwOutSize == 0 || p->dwOutSize > kRecordLimit)
        return fail(ORV_PARAMETER_ERROR);
    cJSON* extra = cJSON_CreateObject();
    // The output buffer's present contents go along as "out", with its size.
    cJSON_AddNumberToObject(extra, "out_size", p->dwOutSize);
    cJSON_AddStringToObject(extra, "out", to_hex(p->lpOutBuffer, p->dwOutSize).c_str());
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = std_call(lUserID, "std_config", dwCommand, p->lpCondBuffer, p->dwCondSize, extra, answer);
    copy_status(answer.get(), p->lpStatusBuffer, p->dwStatusSize);
    if (e != ORV_NOERROR) return fail(e);
    std::string result;
    // The result must decode to exactly dwOutSize bytes; anything shorter, longer or not hex is
    // ORV_NETWORK_ERRORDATA, and the caller's buffer is left untouched.
    if (!from_hex(member_string(answer.get(), "result"), result) || result.size() != p->dwOutSize)
        return fail(ORV_NETWORK_ERRORDATA);
    std::memcpy(p->lpOutBuffer, result.data(), result.size());
    return succeed();
}

ORV_BOOL ORV_RemoteControl(std::int32_t lUserID, std::uint32_t dwCommand, void* lpInBuffer,
                           std::uint32_t dwInBufferSize) {
    // A null buffer is allowed only with size zero, which sends an empty body.
    if ((!lpInBuffer && dwInBufferSize) || dwInBufferSize > kRecordLimit) return fail(ORV_PARAMETER_ERROR);
    json_ptr answer(nullptr, &cJSON_Delete);
    const std::uint32_t e = std_call(lUserID, "remote_control", dwCommand, lpInBuffer, dwInBufferSize, nullptr, answer);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

ORV_BOOL ORV_GetSDKLocalConfig(ORV_SDK_LOCAL_CONFIG* lpLocalConfig) {
    if (!lpLocalConfig) return fail(ORV_PARAMETER_ERROR);
    std::lock_guard<std::mutex> lock(g_local_mutex);
    *lpLocalConfig = g_local_config;
    return succeed();
}

ORV_BOOL ORV_SetSDKLocalConfig(const ORV_SDK_LOCAL_CONFIG* lpLocalConfig) {
    if (!lpLocalConfig) return fail(ORV_PARAMETER_ERROR);
    std::lock_guard<std::mutex> lock(g_local_mutex);
    g_local_config = *lpLocalConfig;
    return succeed();
}

// Picture capture by channel: the parameters travel as hexadecimal text, the picture comes back
// as the reply body.
ORV_BOOL ORV_CapturePicture_V50(std::int32_t lUserID, std::int32_t lChannel, const ORV_PICTURE_PARAM* lpPicParam,
                                char* sPicBuffer, std::uint32_t dwPicSize, std::uint32_t* lpSizeReturned) {
    // The returned size is zeroed first, so every failure after it reports 0 bytes.
    if (lpSizeReturned) *lpSizeReturned = 0;
    if (!lpPicParam || !sPicBuffer || dwPicSize == 0 || !lpSizeReturned) return fail(ORV_PARAMETER_ERROR);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", std::to_string(lChannel).c_str());
    cJSON_AddNumberToObject(o, "channel", lChannel);
    // The whole parameter record, sizeof bytes, goes as the body.
    cJSON_AddStringToObject(o, "body", to_hex(lpPicParam, sizeof *lpPicParam).c_str());
    std::string jpeg;
    const std::uint32_t e = orvenlink::detail::login_fetch_request(lUserID, "capture_channel", o, jpeg);
    if (e != ORV_NOERROR) return fail(e);
    // An oversized picture is refused with ORV_INSUFFICIENT_BUFFER, never cut, and the buffer is
    // left untouched.
    if (jpeg.size() > dwPicSize) return fail(ORV_INSUFFICIENT_BUFFER);
    std::memcpy(sPicBuffer, jpeg.data(), jpeg.size());
    *lpSizeReturned = static_cast<std::uint32_t>(jpeg.size());
    return succeed();
}

// ---- PTZ through a stream live view, lens commands, compression record

namespace {

// A request carrying only a channel. A negative channel leaves the detail empty but still sends
// channel as -1, which is how ORV_RestoreConfig calls it.
ORV_BOOL simple_call(std::int32_t login, const char* name, std::int32_t channel) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", channel < 0 ? "" : std::to_string(channel).c_str());
    cJSON_AddNumberToObject(o, "channel", channel);
    std::string text;
    const std::uint32_t e = login_call(login, name, o, text);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

// Works only on stream live-view handles; a preview handle is not in g_streams and fails with
// ORV_INVALID_HANDLE. The detail is "command stop speed", so command 5, stop 1 and speed 0 give "5
// 1 0".
ORV_BOOL ptz_call(std::int32_t handle, std::uint32_t command, std::uint32_t stop, std::uint32_t speed) {
    auto s = find_stream(handle);
    if (!s) return fail(ORV_INVALID_HANDLE);
    cJSON* o = cJSON_CreateObject();
    const std::string detail = std::to_string(command) + " " + std::to_string(stop) + " " + std::to_string(speed);
    cJSON_AddStringToObject(o, "detail", detail.c_str());
    cJSON_AddNumberToObject(o, "handle", s->remote);
    cJSON_AddNumberToObject(o, "command", command);
    cJSON_AddNumberToObject(o, "stop", stop);
    cJSON_AddNumberToObject(o, "speed", speed);
    std::string text;
    const std::uint32_t e = login_call(s->login, "ptz", o, text);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

}  // namespace

ORV_BOOL ORV_PTZControl(std::int32_t lRealHandle, std::uint32_t dwPTZCommand, std::uint32_t dwStop) {
    // Speed 0 is sent when no speed is given.
    return ptz_call(lRealHandle, dwPTZCommand, dwStop, 0);
}

ORV_BOOL ORV_PTZControlWithSpeed(std::int32_t lRealHandle, std::uint32_t dwPTZCommand, std::uint32_t dwStop,
                                 std::uint32_t dwSpeed) {
    // Speed must be 1 to 7, checked before the handle lookup.
    if (dwSpeed < 1 || dwSpeed > 7) return fail(ORV_PARAMETER_ERROR);
    return ptz_call(lRealHandle, dwPTZCommand, dwStop, dwSpeed);
}

ORV_BOOL ORV_FocusOnePush(std::int32_t lUserID, std::int32_t lChannel) {
    return simple_call(lUserID, "focus_one_push", lChannel);
}
ORV_BOOL ORV_RestoreConfig(std::int32_t lUserID) { return simple_call(lUserID, "restore_config", -1); }
ORV_BOOL ORV_ResetLens(std::int32_t lUserID, std::int32_t lChannel) {
    return simple_call(lUserID, "reset_lens", lChannel);
}

namespace {
// The three channel record writes that ORV_SetDVRConfig accepts besides ORV_SET_COMPRESSCFG.
bool is_channel_record_write(std::uint32_t command) {
    return command == ORV_SET_PICCFG || command == ORV_SET_CCDPARAMCFG_EX || command == ORV_SET_CORRIDOR_MODE;
}

// "command channel" as the call log keeps it.
std::string record_detail(std::uint32_t command, std::int32_t channel) {
    // For example, command 10 on channel 2 gives "10 2".
    return std::to_string(command) + " " + std::to_string(channel);
}
}  // namespace

ORV_BOOL ORV_SetDVRConfig(std::int32_t lUserID, std::uint32_t dwCommand, std::int32_t lChannel, const void* lpInBuffer,
                          std::uint32_t dwInBufferSize) {
    // Channel record writes are checked first, each against its own exact record size from
    // orv_channel_record_size.
    if (is_channel_record_write(dwCommand)) {
        if (!lpInBuffer || dwInBufferSize != orv_channel_record_size(dwCommand)) return fail(ORV_PARAMETER_ERROR);
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "detail", record_detail(dwCommand, lChannel).c_str());
        cJSON_AddNumberToObject(o, "command", dwCommand);
        cJSON_AddNumberToObject(o, "channel", lChannel);
        cJSON_AddStringToObject(o, "body", to_hex(lpInBuffer, dwInBufferSize).c_str());
        std::string text;
        const std::uint32_t e = login_call(lUserID, "record_set", o, text);
        return e == ORV_NOERROR ? succeed() : fail(e);
    }
    // Any other command fails with ORV_UNSUPPORTED before the buffer is looked at.
    if (dwCommand != ORV_SET_COMPRESSCFG) return fail(ORV_UNSUPPORTED);
    if (!lpInBuffer || dwInBufferSize != ORV_COMPRESSCFG_SIZE) return fail(ORV_PARAMETER_ERROR);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", std::to_string(lChannel).c_str());
    cJSON_AddNumberToObject(o, "channel", lChannel);
    cJSON_AddStringToObject(o, "body", to_hex(lpInBuffer, dwInBufferSize).c_str());
    std::string text;
    const std::uint32_t e = login_call(lUserID, "compression_set", o, text);
    return e == ORV_NOERROR ? succeed() : fail(e);
}

namespace orvenlink::detail {
// A channel configuration record (picture, sensor parameters, corridor mode), read whole for
// ORV_GetDVRConfig; the caller's buffer must hold it.
std::uint32_t get_channel_record(std::int32_t login_id, std::uint32_t command, std::int32_t channel, void* out,
                                 std::uint32_t size, std::uint32_t* returned) {
    const std::uint32_t need = orv_channel_record_size(command);
    // The buffer size is checked before any request; a larger buffer is accepted, but only need
    // bytes are written.
    if (size < need) return ORV_INSUFFICIENT_BUFFER;
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", record_detail(command, channel).c_str());
    cJSON_AddNumberToObject(o, "command", command);
    cJSON_AddNumberToObject(o, "channel", channel);
    std::string text;
    const std::uint32_t e = login_call(login_id, "record_get", o, text);
    if (e != ORV_NOERROR) return e;
    json_ptr answer(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
    std::string record;
    // Exactly need decoded bytes are required; otherwise the result is ORV_NETWORK_ERRORDATA and
    // out is left untouched.
    if (!from_hex(member_string(answer.get(), "result"), record) || record.size() != need) return ORV_NETWORK_ERRORDATA;
    std::memcpy(out, record.data(), record.size());
    // returned is optional and gets the record size only on success.
    if (returned) *returned = need;
    return ORV_NOERROR;
}

// The compression record of a channel (configuration 1040), read for ORV_GetDVRConfig.
std::uint32_t get_compression_config(std::int32_t login_id, std::int32_t channel, void* out, std::uint32_t size) {
    // Same steps as get_channel_record, but with the fixed 116-byte size and no size reported
    // back.
    if (size < ORV_COMPRESSCFG_SIZE) return ORV_INSUFFICIENT_BUFFER;
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "detail", std::to_string(channel).c_str());
    cJSON_AddNumberToObject(o, "channel", channel);
    std::string text;
    const std::uint32_t e = login_call(login_id, "compression_get", o, text);
    if (e != ORV_NOERROR) return e;
    json_ptr answer(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
    std::string record;
    if (!from_hex(member_string(answer.get(), "result"), record) || record.size() != ORV_COMPRESSCFG_SIZE)
        return ORV_NETWORK_ERRORDATA;
    std::memcpy(out, record.data(), record.size());
    return ORV_NOERROR;
}
}  // namespace orvenlink::detail
