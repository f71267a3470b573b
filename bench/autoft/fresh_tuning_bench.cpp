// The fine tuning as the workstation meets it: one tuning per start of the program. Each sample is
// a fresh process (this program started again, not a fork of a process that already tuned), whose
// first tuning is the cold one and whose second, right after, the warm one. Compared: the large-page
// hint on and off with the program's heap settings, and glibc's default heap; the offsets and the
// joint export; scales 0.25 and 0.5. Rounds take every configuration in turn, so a drift of the
// machine's speed falls on all of them alike; medians are printed, wall and processor time apart
// (the hint's cost is the kernel's, zeroing large pages). The goal, marked met or MISSED for each
// scale and export: the programs' settings (their heap, no hint) make a cold tuning no slower than
// glibc's defaults do.
//   fresh_tuning_bench [--rounds N] [--scales 25,50] [--exports offsets,joint]
#include "os/work_memory.h"
#include "rig_tuning.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct run_time {
    double wall = 0, user = 0, sys = 0;
};

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// One tuning in this process, timed with its processor time (every thread's).
run_time one_tuning(const std::string& folder, double scale, bool joint, int& code) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    code = joint ? qvs_scene::run_rig_joint_tuning(folder, qvs_scene::panorama_setup{}, scale).code
                 : qvs_scene::run_rig_tuning(folder, qvs_scene::panorama_setup{}, scale).code;
    run_time t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    t.user = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
    t.sys = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    qvs::os::return_free_memory();  // what a program that tunes does after each tuning
    return t;
}

// The child: --one FOLDER SCALE offsets|joint hint|nohint program|glibc; prints two lines of times.
int run_one(char** argv) {
    const std::string folder = argv[0];
    const double scale = std::atof(argv[1]) / 100.0;
    const bool joint = std::strcmp(argv[2], "joint") == 0;
    const bool hint = std::strcmp(argv[3], "hint") == 0;
    const bool program_heap = std::strcmp(argv[4], "program") == 0;
    if (program_heap) qvs::os::keep_work_memory_in_heap();  // before any thread, as the programs do
    qvs::os::set_large_pages_wanted(hint);
    std::string report;
    for (int k = 0; k < 2; ++k) {
        int code = -1;
        const run_time t = one_tuning(folder, scale, joint, code);
        if (code != 0) return 3;
        char line[128];
        std::snprintf(line, sizeof(line), "%.4f %.4f %.4f\n", t.wall, t.user, t.sys);
        report += line;
    }
    std::fprintf(stderr, "%s", report.c_str());
    return 0;
}

struct config {
    int scale;
    bool joint, hint, program_heap;
    std::string name() const {
        std::ostringstream out;
        out << "scale " << scale / 100.0 << ", " << (joint ? "joint  " : "offsets") << ", "
            << (program_heap ? "program heap" : "glibc heap  ") << ", " << (hint ? "hint   " : "no hint");
        return out.str();
    }
};

// Runs the child and reads its two lines (on its standard error; its standard output, the
// libraries' own lines, goes nowhere).
bool spawn_one(const std::string& self, const std::string& folder, const config& c, run_time out[2]) {
    const std::string scale = std::to_string(c.scale);
    const char* args[] = {self.c_str(),
                          "--one",
                          folder.c_str(),
                          scale.c_str(),
                          c.joint ? "joint" : "offsets",
                          c.hint ? "hint" : "nohint",
                          c.program_heap ? "program" : "glibc",
                          nullptr};
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; spawned == 0 && (got = read(fds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(got));
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::istringstream in(text);
    for (int k = 0; k < 2; ++k)
        if (!(in >> out[k].wall >> out[k].user >> out[k].sys)) return false;
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--one") == 0) return run_one(argv + 2);
    int rounds = 3;
    std::vector<std::string> scales = {"25", "50"}, exports = {"offsets", "joint"};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--scales") == 0) scales = split(argv[i + 1]);
        if (std::strcmp(argv[i], "--exports") == 0) exports = split(argv[i + 1]);
    }
    std::string pattern = (fs::temp_directory_path() / "qvs_fresh_tuning_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string folder = pattern;
    struct remove_fixture {
        std::string path;
        ~remove_fixture() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{folder};
    // No tmp folder below the working one: the tuning's debug pictures are not written while timed.
    std::error_code ec;
    fs::current_path(folder, ec);
    qvs_scene::write_rig_pictures(folder, qvs_scene::panorama_setup{}, {{0, 0}, {50, 50}, {-50, 60}, {50, 70}});
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    std::vector<config> configs;
    for (const std::string& s : scales)
        for (const std::string& e : exports) {
            const int scale = std::atoi(s.c_str());
            const bool joint = e == "joint";
            configs.push_back({scale, joint, true, true});
            configs.push_back({scale, joint, false, true});
            configs.push_back({scale, joint, false, false});
        }
    std::map<std::string, std::vector<run_time>> cold, warm;
    for (int r = 0; r < rounds; ++r)
        for (const config& c : configs) {
            run_time t[2];
            if (!spawn_one(self, folder, c, t)) {
                std::fprintf(stderr, "%s: the tuning failed\n", c.name().c_str());
                return 1;
            }
            cold[c.name()].push_back(t[0]);
            warm[c.name()].push_back(t[1]);
        }
    std::printf("Medians of %d fresh processes each (cold: the first tuning of a process; warm: its second); "
                "seconds of wall, user and kernel time\n",
                rounds);
    auto figures = [](const std::vector<run_time>& v, double run_time::*field) {
        std::vector<double> x;
        for (const run_time& t : v) x.push_back(t.*field);
        return median(x);
    };
    for (const config& c : configs) {
        const auto& k = cold[c.name()];
        const auto& w = warm[c.name()];
        std::printf("%s: cold %6.2f s (user %6.2f, kernel %5.2f), warm %6.2f s (user %6.2f, kernel %5.2f)\n",
                    c.name().c_str(), figures(k, &run_time::wall), figures(k, &run_time::user),
                    figures(k, &run_time::sys), figures(w, &run_time::wall), figures(w, &run_time::user),
                    figures(w, &run_time::sys));
    }
    for (const config& c : configs) {
        if (c.hint || !c.program_heap) continue;
        config glibc = c;
        glibc.program_heap = false;
        const double ours = figures(cold[c.name()], &run_time::wall);
        const double theirs = figures(cold[glibc.name()], &run_time::wall);
        std::printf("Goal (scale %.2f, %s: a cold tuning with the programs' settings no slower than with glibc's "
                    "defaults): %s, %.2f s against %.2f s\n",
                    c.scale / 100.0, c.joint ? "joint" : "offsets", ours <= theirs ? "met" : "MISSED", ours, theirs);
    }
    return 0;
}
