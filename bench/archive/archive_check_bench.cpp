// The picture archive's header check on extended headers of many tiny records:
// the time per byte stays flat as the header grows (the check is linear).
#include "archive_check.h"
#include "raw_tar.h"

#include <benchmark/benchmark.h>

namespace {

std::string archive_of_records(std::size_t bytes) {
    std::string records;
    while (records.size() < bytes) records += raw_tar::pax_record("comment", "");
    return raw_tar::pax(records) + raw_tar::file("qvs_chan_0.jpg", "x") + raw_tar::end();
}

void BM_TinyRecordHeader(benchmark::State& state) {
    const std::string archive = archive_of_records(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const ArchiveCheck check = CheckArchiveBytes(archive);
        if (!check.safe) state.SkipWithError("refused");
        benchmark::DoNotOptimize(check);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(BM_TinyRecordHeader)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// The camera's usual archive: four pictures of 1.5 MB.
void BM_FourPictures(benchmark::State& state) {
    std::string archive;
    for (int i = 0; i < 4; ++i)
        archive += raw_tar::file("qvs_chan_" + std::to_string(i) + ".jpg", std::string(1500000, 'p'));
    archive += raw_tar::end();
    for (auto _ : state) benchmark::DoNotOptimize(CheckArchiveBytes(archive));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(BM_FourPictures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
