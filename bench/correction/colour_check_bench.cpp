// The colour check of the correction window on a full-size channel picture (4096 x 1800, rendered
// by the emulated camera): the four areas' means alone, and with the JPEG decode that each
// detection does first.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include "correction_settings.h"
#include "miradel_dlg.h"
#include "sensor_bank.h"

namespace {

std::vector<uchar> channel_jpeg() {
    qvs::emulator::sensor_bank bank;
    bank.set_colour_cast(2, 1.35, 1.0, 0.95);
    const std::string jpeg = bank.render_channel(2, 3, true);
    return std::vector<uchar>(jpeg.begin(), jpeg.end());
}

void BM_four_area_means(benchmark::State& state) {
    const cv::Mat picture = cv::imdecode(channel_jpeg(), cv::IMREAD_COLOR);
    AreaRect areas[4];
    DefaultAreaRects(areas);
    std::int32_t colour[3];
    for (auto _ : state)
        for (const AreaRect& a : areas) {
            AreaMeanColour(picture, a, colour);
            benchmark::DoNotOptimize(colour);
        }
}
BENCHMARK(BM_four_area_means)->Unit(benchmark::kMicrosecond);

void BM_decode_and_four_area_means(benchmark::State& state) {
    const std::vector<uchar> jpeg = channel_jpeg();
    AreaRect areas[4];
    DefaultAreaRects(areas);
    std::int32_t colour[3];
    for (auto _ : state) {
        const cv::Mat picture = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        for (const AreaRect& a : areas) AreaMeanColour(picture, a, colour);
        benchmark::DoNotOptimize(colour);
    }
}
BENCHMARK(BM_decode_and_four_area_means)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
