// Pictures per second through a play port of the correction window's live view: a 1024 x 450 JPEG
// channel picture of the emulated camera is queued, decoded on the port's thread, scaled to the
// video area (768 x 339 pixels), the sensor circle drawn and the picture handed to the window.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "orvenlink/orvenlink_std.h"
#include "plv_ports.h"
#include "sensor_bank.h"

namespace {

// Counts pictures that reach the display sink. The port's thread increments it and the benchmark
// loop polls it, so it must be atomic.
std::atomic<std::uint64_t> g_shown{0};

// Draw callback run for each picture. It centres a box of 40 by 40 pixels at one eighth of the
// width and half the height, and puts the label "1" inside it. For a 768 x 339 context, cx = 96
// and cy = 169, so the box runs from (76, 149) to (116, 189).
void draw_circle(std::int32_t, PLV_DC* dc, void*) {
    PLV_DC_SelectPen(dc, PLV_PEN{5, 0x00ff00});
    const int cx = PLV_DC_Width(dc) / 8, cy = PLV_DC_Height(dc) / 2;
    PLV_DC_Arc(dc, cx - 20, cy - 20, cx + 20, cy + 20, cx - 20, cy, cx - 20, cy);
    PLV_DC_TextOut(dc, cx - 4, cy - 8, "1");
}

void BM_play_port_picture(benchmark::State& state) {
    qvs::emulator::sensor_bank bank;
    const std::string jpeg = bank.render_channel(2, 3);
    // Packet framing is the tag "PLVF", then a 4-byte length copied from n in host byte order,
    // then the JPEG bytes.
    std::string packet("PLVF", 4);
    const auto n = static_cast<std::uint32_t>(jpeg.size());
    packet.append(reinterpret_cast<const char*>(&n), 4);
    packet += jpeg;

    plyvora::set_window_size_query([](void*, int& w, int& h) {
        w = 768;
        h = 339;
        return true;
    });
    plyvora::set_display_sink([](void*, const plyvora::picture&) { g_shown.fetch_add(1); });
    // The stream header announces the nominal 4096 x 1800 picture and codec 1. PLV_OpenStream then
    // gets a buffer size of 4194304 bytes (4 MiB).
    std::int32_t port = -1;
    PLV_GetPort(&port);
    orvenlink::stream_header head{};
    std::memcpy(head.magic, "PLVS", 4);
    head.version = 1;
    head.nominal_width = 4096;
    head.nominal_height = 1800;
    head.codec = 1;
    PLV_OpenStream(port, reinterpret_cast<const std::uint8_t*>(&head), sizeof head, 4194304);
    PLV_RegisterDrawFun(port, draw_circle, nullptr);
    // The handle is static, so the pointer given to PLV_Play outlives this function's frame.
    static int window;
    PLV_Play(port, &window);
    // Each iteration queues one packet and spins until the sink count moves past its earlier
    // value. One iteration is therefore one picture through decode, scaling, drawing and
    // hand-over.
    for (auto _ : state) {
        const std::uint64_t before = g_shown.load();
        PLV_InputData(port, reinterpret_cast<const std::uint8_t*>(packet.data()),
                      static_cast<std::uint32_t>(packet.size()));
        while (g_shown.load() == before) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
    // The counter is iterations per second, inverted, which gives seconds per picture.
    state.counters["ms_per_picture"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The global hooks are cleared only after the port is stopped and freed, so the callbacks
    // never run against cleared hooks.
    PLV_Stop(port);
    PLV_CloseStream(port);
    PLV_FreePort(port);
    plyvora::set_display_sink(nullptr);
    plyvora::set_window_size_query(nullptr);
}
// The work happens on the port's thread, so CPU time of this thread would only measure the spin
// and the yield.
BENCHMARK(BM_play_port_picture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cost of rendering one channel picture in the emulator alone, with channel 2 adjusted before the
// loop.
void BM_emulator_channel_picture(benchmark::State& state) {
    qvs::emulator::sensor_bank bank;
    qvs::emulator::sensor_adjustment a;
    a.tilt = 30;
    a.rotation = 250;
    bank.set(2, a);
    for (auto _ : state) benchmark::DoNotOptimize(bank.render_channel(2, 3));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_emulator_channel_picture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
