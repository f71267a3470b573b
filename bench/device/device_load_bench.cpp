// Load of the device path: configuration round trips and a large download
// through the client and the camera emulator on loopback. Every document read
// back must equal what was written, and every downloaded byte must arrive.
#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "orvenlink.h"

#include "camera_emulator.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <httplib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <unistd.h>

namespace {

// One emulator and one login for the whole program.
struct device_setup {
    qvs::emulator::camera_emulator emulator;
    // Stays -1 until ORV_Login_V30 returns a login.
    std::int32_t login = -1;

    // The order matters. The emulator must be listening before the login connects to its port. The
    // login is copied into g_DeviceSession so that code reading the global session uses the same
    // login.
    device_setup() {
        qvs::os::set_debug_sink([](const std::string&) {});  // the run log would only measure the terminal
        // Sleeps requested through qvs::os return at once, so waits do not count in the timings.
        qvs::os::set_sleeper([](int) {});
        emulator.start();
        ORV_Init();
        ORV_DEVICEINFO_V30 info;
        std::memset(&info, 0, sizeof info);
        login = ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emulator.port()), "admin", "admin12345", &info);
        g_DeviceSession.lLoginID = login;
    }
};

// Function-local static, built by whichever benchmark thread arrives first. The language makes
// that initialisation thread-safe, so all threads share one emulator and one login.
device_setup& setup() {
    static device_setup s;
    return s;
}

// Each iteration sends one PUT and one GET. A failed PUT, a failed GET or a mismatched read adds
// to lost, so one iteration can add 2.
void BM_DorvexRoundTrip(benchmark::State& state) {
    device_setup& dev = setup();
    // Each thread writes its own channel's calibration document.
    const int channel = 1 + state.thread_index() % 4;
    const std::string put = BuildDorvexRequest(kDorvexCalibrationFormat, "PUT", channel);
    const std::string get = BuildDorvexRequest(kDorvexCalibrationFormat, "GET", channel);
    std::int64_t lost = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        // The document changes every iteration: FOVX cycles through 9000 to 9999 and yaw equals n.
        // A GET that returns the previous iteration's document therefore counts as lost.
        const std::string doc = R"({"PanoramaCalibration":{"Rotation":{"FOVX":)" + std::to_string(9000 + n % 1000) +
                                R"(,"FOVY":5000,"yaw":)" + std::to_string(n) +
                                R"(,"pitch":0,"roll":0,"accurary":"hight","centerX":4080,"centerY":1808}}})";
        std::string reply;
        if (!DevicePassThrough(dev.login, put, doc, reply)) ++lost;
        // Cleared so that the comparison below sees only what the GET put into reply.
        reply.clear();
        if (!DevicePassThrough(dev.login, get, "", reply) || reply != doc) ++lost;
        ++n;
    }
    if (lost) state.SkipWithError("a document read back differs from what was written");
    // The rate counts 2 * n because each iteration makes two requests.
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(2 * n), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_DorvexRoundTrip)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Four threads each run 1000 iterations on channels 1 to 4.
BENCHMARK(BM_DorvexRoundTrip)->Iterations(1000)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same PUT and GET pairs as plain cpp-httplib requests on one kept-alive connection per thread,
// carrying the same bytes to the same emulator: the floor the device client is measured against.
// The client is set up as the device client sets its own up (keep-alive, no delay, no decompression).
std::string passthrough_body(int session, const std::string& line, const std::string& doc) {
    // Builds the JSON body with the session number, the request line as "detail" and the document
    // as "body". A null print result becomes an empty string, and the printed text is freed with
    // cJSON_free.
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "session", session);
    cJSON_AddStringToObject(o, "detail", line.c_str());
    cJSON_AddStringToObject(o, "body", doc.c_str());
    char* text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

void BM_PlainHttplibRoundTrip(benchmark::State& state) {
    device_setup& dev = setup();
    httplib::Client client("127.0.0.1", dev.emulator.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_decompress(false);
    // Logs in over plain HTTP and takes the numeric "session" field from the reply. If there is no
    // reply or no number, session stays -1 and the run is skipped.
    int session = -1;
    if (auto r = client.Post("/orv/login", R"({"session":0,"detail":"admin","user":"admin","password":"admin12345"})",
                             "application/json")) {
        cJSON* a = cJSON_ParseWithLength(r->body.data(), r->body.size());
        const cJSON* s = cJSON_GetObjectItemCaseSensitive(a, "session");
        if (cJSON_IsNumber(s)) session = s->valueint;
        cJSON_Delete(a);
    }
    if (session < 0) {
        state.SkipWithError("no login");
        return;
    }
    const int channel = 1 + state.thread_index() % 4;
    const std::string put = BuildDorvexRequest(kDorvexCalibrationFormat, "PUT", channel);
    const std::string get = BuildDorvexRequest(kDorvexCalibrationFormat, "GET", channel);
    std::int64_t lost = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string doc = R"({"PanoramaCalibration":{"Rotation":{"FOVX":)" + std::to_string(9000 + n % 1000) +
                                R"(,"FOVY":5000,"yaw":)" + std::to_string(n) +
                                R"(,"pitch":0,"roll":0,"accurary":"hight","centerX":4080,"centerY":1808}}})";
        auto r = client.Post("/orv/passthrough", passthrough_body(session, put, doc), "application/json");
        // A PUT counts as successful only with status 200 and an X-Orv-Error header equal to "0".
        // A GET counts only when its body equals the document.
        if (!r || r->status != 200 || r->get_header_value("X-Orv-Error") != "0") ++lost;
        r = client.Post("/orv/passthrough", passthrough_body(session, get, ""), "application/json");
        if (!r || r->status != 200 || r->body != doc) ++lost;
        ++n;
    }
    if (lost) state.SkipWithError("a document read back differs from what was written");
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(2 * n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainHttplibRoundTrip)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainHttplibRoundTrip)->Iterations(1000)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Download16MiB(benchmark::State& state) {
    device_setup& dev = setup();
    // 16u << 20 = 16,777,216 bytes of pseudo-random content. The fixed seed 7 makes it the same in
    // every run.
    constexpr std::size_t kSize = 16u << 20;
    std::string content(kSize, '\0');
    std::mt19937 rng(7);
    for (auto& c : content) c = static_cast<char>(rng());
    dev.emulator.set_download_content(33, content);
    dev.emulator.set_transfer_script(33, {{2, 50}, {1, 100}});
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qvs_bench_" + std::to_string(::getpid()) + "_qvs.tar")).string();
    std::int64_t lost = 0;
    for (auto _ : state) {
        std::string message;
        if (!DownloadFileFromDevice(dev.login, 33, path, message)) ++lost;
        // The read-back check and the delete fall outside the timed part, so only the download is
        // measured.
        state.PauseTiming();
        std::string got;
        if (!qvs::os::read_file(path, got) || got != content) ++lost;
        qvs::os::delete_file(path);
        state.ResumeTiming();
    }
    if (lost) state.SkipWithError("a download arrived incomplete or changed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    // With 5 iterations, 5 x 16,777,216 = 83,886,080 bytes give 83.89 MB, divided by the elapsed
    // time.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSize) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Download16MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
