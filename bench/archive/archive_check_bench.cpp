// The picture archive's header check on extended headers of many tiny records:
// the time per byte stays flat as the header grows (the check is linear); and
// the removal of the scratch tree against the system's rm.
#include "archive_check.h"
#include "os/process.h"
#include "raw_tar.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
    // The check reads the headers and steps over the pictures' contents: the bytes it reads are
    // the archive less the four contents (each padded to whole 512-byte blocks).
    const std::size_t contents = 4 * ((1500000 + 511) / 512 * 512);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(archive.size() - contents));
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
    state.SetLabel("bytes per second: headers read, contents skipped");
}
BENCHMARK(BM_FourPictures)->Unit(benchmark::kMillisecond);

// A scratch tree like the one a hostile archive once left: `folders` folders side by side, each
// holding `files` empty files.
void make_tree(const std::string& root, int folders, int files) {
    ::mkdir(root.c_str(), 0700);
    for (int i = 0; i < folders; ++i) {
        const std::string folder = root + "/f" + std::to_string(i);
        ::mkdir(folder.c_str(), 0700);
        for (int k = 0; k < files; ++k) {
            const int fd = ::open((folder + "/p" + std::to_string(k)).c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
}

std::string tree_root() {
    char pattern[] = "/tmp/qvs_remove_XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return pattern;
}

// Removing the scratch tree. The peer is the system's `rm -rf` on the same tree (its best and only
// setting; the time includes starting it, under a millisecond). Both are timed by the wall clock:
// `rm` works in a child process, whose processor time the benchmark's own clock never sees.
void BM_RemoveFolderTree(benchmark::State& state) {
    const std::string root = tree_root();
    for (auto _ : state) {
        state.PauseTiming();
        make_tree(root + "/t", static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.ResumeTiming();
        if (!RemoveFolderTree(root + "/t")) state.SkipWithError("not removed");
    }
    ::rmdir(root.c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0) * (1 + state.range(1)));
}
BENCHMARK(BM_RemoveFolderTree)->Args({10000, 0})->Args({1000, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RmRf(benchmark::State& state) {
    const std::string root = tree_root();
    for (auto _ : state) {
        state.PauseTiming();
        make_tree(root + "/t", static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.ResumeTiming();
        if (qvs::os::run_program({"rm", "-rf", root + "/t"}).exit_code != 0) state.SkipWithError("rm failed");
    }
    ::rmdir(root.c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0) * (1 + state.range(1)));
}
BENCHMARK(BM_RmRf)->Args({10000, 0})->Args({1000, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
