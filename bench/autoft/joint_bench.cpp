// Both fine-tuning exports on the same full-size rig pictures (yaw, pitch and roll errors of 0.3
// to 0.5 degree), at scale 0.25 and 0.5: time and peak memory of each export in a fresh process of
// its own, its first call (cold) and its second (warm), and how far each result is from the truth; for the joint
// export also each pass's time and peak memory, beside those of an older library when --before=LIBDIR names the
// folder that holds it (the children then load it in place of this build's). Then the peer:
// feature points and an orientation-only optimisation of the same pictures by cpfind and autooptimiser, at their best
// settings (full-scale detection, yaw, pitch and roll of every picture but the first free, lens fixed at the rig's
// known one), and its residual beside ours. Of the settings tried, cpfind's own matching defaults gave its best
// orientations: a rotation-only RANSAC model and up to 300 points a pair gave more points but a worse result, its model
// having no sensor offsets. Run with --benchmark_filter=none for the peer alone.
#include "joint_rig.h"
#include "os/work_memory.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

const qvs_scene::turns_t errors = {{0, 0, 0}, {40, -30, 30}, {-30, 40, -40}, {35, 30, 50}};
std::string fixture;

// The joint export's phases as its run shows them from outside: set-up (start to the first picture
// opened), each pass (to its "pass N" line) and the end (the last pass line to the return).
constexpr int max_phases = 6;
struct run_figures {
    int code = -1;
    double seconds = 0;
    double peak_mib = 0;
    znQVS_ROTATION adjust[4] = {};
    int phases = 0;
    double phase_seconds[max_phases] = {};
    double phase_peak_mib[max_phases] = {};
    // Processor time of the whole process (all threads) in each phase: steadier than the clock
    // on a machine that others share.
    double phase_cpu_seconds[max_phases] = {};
};
std::string before_library;                          // --before=LIBDIR
std::map<std::pair<int, int>, run_figures> figures;  // (method, scale in 1/100) -> figures

// Runs one export in a fresh process (this program started again, not a fork of one that already
// worked: a forked child ran 20-70 % slower): its first call is the cold one, the one a technician
// meets after a start, its second the warm one. Both figures, the result of the second and the
// process's peak resident memory come back.
struct child_figures {
    run_figures cold, warm;
};

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The process's peak resident memory since the last call, in MiB; the peak is then set back to
// what is resident now, so the next call gives the next phase's own peak.
double take_peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double kib = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kib = std::atof(line.c_str() + 6);
    std::ofstream("/proc/self/clear_refs") << "5";
    return kib / 1024;
}

// Watches a joint run from outside, so the same figures come from any library: the export's
// standard output goes through a pipe whose "pass N" lines end the passes, and the first opening
// of a camera picture (inotify on the fixture) ends the set-up.
class phase_watch {
public:
    phase_watch() {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved_stdout_ = dup(1);
        dup2(fds[1], 1);
        close(fds[1]);
        pipe_ = fds[0];
        notify_ = inotify_init1(IN_CLOEXEC);
        if (notify_ >= 0) watch_ = inotify_add_watch(notify_, fixture.c_str(), IN_OPEN);
        lines_ = std::thread([this] { read_lines(); });
        if (notify_ >= 0) opens_ = std::thread([this] { read_opens(); });
    }
    ~phase_watch() {
        std::fflush(stdout);
        if (saved_stdout_ >= 0) dup2(saved_stdout_, 1);  // the pipe's last writer goes: its reader ends
        if (lines_.joinable()) lines_.join();
        // Closing the descriptor would not wake a read under way; taking the watch off does.
        stopping_ = true;
        if (watch_ >= 0) inotify_rm_watch(notify_, watch_);
        if (opens_.joinable()) opens_.join();
        if (notify_ >= 0) close(notify_);
        if (pipe_ >= 0) close(pipe_);
        if (saved_stdout_ >= 0) close(saved_stdout_);
    }

    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.clear();
        armed_ = true;
        opened_ = false;
        take_peak_mib();
        start_ = std::chrono::steady_clock::now();
        start_cpu_ = process_cpu_seconds();
    }
    // Waits until the run's lines have been read, then closes its last phase.
    void finish(run_figures& r) {
        const auto end = std::chrono::steady_clock::now();
        const double end_cpu = process_cpu_seconds();
        const double end_peak = take_peak_mib();
        std::fflush(stdout);
        std::cout << "@@ end of run" << std::endl;
        std::unique_lock<std::mutex> lock(mutex_);
        seen_end_.wait_for(lock, std::chrono::seconds(10), [this] { return !armed_; });
        auto previous = start_;
        double previous_cpu = start_cpu_;
        r.phases = 0;
        for (const mark_figures& m : marks_) {
            if (r.phases == max_phases - 1) break;
            r.phase_seconds[r.phases] = std::chrono::duration<double>(m.at - previous).count();
            r.phase_cpu_seconds[r.phases] = m.cpu - previous_cpu;
            r.phase_peak_mib[r.phases++] = m.peak_mib;
            previous = m.at;
            previous_cpu = m.cpu;
        }
        r.phase_seconds[r.phases] = std::chrono::duration<double>(end - previous).count();
        r.phase_cpu_seconds[r.phases] = end_cpu - previous_cpu;
        r.phase_peak_mib[r.phases++] = end_peak;
    }

private:
    void mark() {  // under the lock
        const auto at = std::chrono::steady_clock::now();
        const double cpu = process_cpu_seconds();
        marks_.push_back({at, cpu, take_peak_mib()});
    }
    void read_lines() {
        std::string pending;
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipe_, buffer, sizeof(buffer))) > 0) {
            pending.append(buffer, size_t(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::lock_guard<std::mutex> lock(mutex_);
                if (!armed_) continue;
                if (line.rfind("Joint fine tuning pass ", 0) == 0 &&
                    line.find(" seams measured, fewer") == std::string::npos) {
                    if (!opened_) {  // no picture seen opened: the set-up is not told apart
                        marks_.push_back({start_, start_cpu_, 0.0});
                        opened_ = true;
                    }
                    mark();
                } else if (line == "@@ end of run") {
                    armed_ = false;
                    seen_end_.notify_all();
                }
            }
        }
    }
    void read_opens() {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while (!stopping_ && (got = read(notify_, buffer, sizeof(buffer))) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->len == 0 || std::strncmp(e->name, "camera_", 7) != 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                if (armed_ && !opened_) {
                    opened_ = true;
                    mark();
                }
            }
        }
    }

    int saved_stdout_ = -1, pipe_ = -1, notify_ = -1, watch_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread lines_, opens_;
    std::mutex mutex_;
    std::condition_variable seen_end_;
    bool armed_ = false, opened_ = false;
    std::chrono::steady_clock::time_point start_;
    double start_cpu_ = 0;
    struct mark_figures {
        std::chrono::steady_clock::time_point at;
        double cpu, peak_mib;
    };
    std::vector<mark_figures> marks_;
};

// The child: --child joint|offsets SCALE; its two figures go to descriptor 3.
int run_as_child(bool joint, double scale) {
    child_figures out;
    std::unique_ptr<phase_watch> watch;
    if (joint) watch = std::make_unique<phase_watch>();
    for (run_figures* r : {&out.cold, &out.warm}) {
        qvs_scene::rig_call call;
        qvs_scene::prepare_rig_call(call, fixture, qvs_scene::panorama_setup{}, scale);
        if (watch) watch->start();
        const auto start = std::chrono::steady_clock::now();
        r->code = joint ? ZN_QVS_AutoFineTuningJoint(&call.config, &call.output)
                        : ZN_QVS_AutoFineTuning(&call.config, &call.output);
        r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (watch) watch->finish(*r);
        for (int i = 0; i < 4; ++i) r->adjust[i] = call.output.stAdjust[i];
        qvs::os::return_free_memory();  // as the workstation does after each tuning
    }
    watch.reset();
    return write(3, &out, sizeof(out)) == ssize_t(sizeof(out)) ? 0 : 1;
}

child_figures run_child(bool joint, double scale, const std::string& library = std::string()) {
    child_figures out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    const std::string scale_text = std::to_string(scale);
    const char* args[] = {self.c_str(),       "--child",       joint ? "joint" : "offsets",
                          scale_text.c_str(), fixture.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The libraries' own lines would drown the figures: they go nowhere.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The read end first: it may be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    pid_t pid = -1;
    // An older library is loaded in place of this build's by putting its folder first.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_text.emplace_back(*e);
    if (!library.empty()) {
        const char* old = std::getenv("LD_LIBRARY_PATH");
        env_text.push_back("LD_LIBRARY_PATH=" + library + (old && *old ? std::string(":") + old : std::string()));
    } else if (const char* old = std::getenv("LD_LIBRARY_PATH")) {
        env_text.push_back(std::string("LD_LIBRARY_PATH=") + old);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(args), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child_figures got;
    const bool read_all = spawned == 0 && read(fds[0], &got, sizeof(got)) == ssize_t(sizeof(got));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !read_all) return out;
    got.cold.peak_mib = got.warm.peak_mib = usage.ru_maxrss / 1024.0;
    // The watched phases set the peak back as they go: the run's peak is the largest of theirs.
    if (got.cold.phases > 0) {
        double peak = 0;
        for (const run_figures* r : {&got.cold, &got.warm})
            for (int k = 0; k < r->phases; ++k) peak = std::max(peak, r->phase_peak_mib[k]);
        got.cold.peak_mib = got.warm.peak_mib = peak;
    }
    return got;
}

std::map<std::pair<int, int>, run_figures> cold_figures;  // (method, scale in 1/100) -> the cold call

void BM_Tuning(benchmark::State& state) {
    const bool joint = state.range(0) == 1;
    const double scale = state.range(1) / 100.0;
    run_figures r;
    for (auto _ : state) {
        const child_figures c = run_child(joint, scale);
        r = c.warm;
        cold_figures[{int(state.range(0)), int(state.range(1))}] = c.cold;
        state.SetIterationTime(r.seconds);
        state.counters["cold_ms"] = 1000 * c.cold.seconds;
        if (r.code != 0 || c.cold.code != 0) state.SkipWithError("tuning failed");
    }
    figures[{int(state.range(0)), int(state.range(1))}] = r;
    state.counters["peak_MiB"] = r.peak_mib;
    state.SetLabel(joint ? "joint" : "offsets");
}
BENCHMARK(BM_Tuning)
    ->Args({0, 25})
    ->Args({1, 25})
    ->Args({0, 50})
    ->Args({1, 50})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

using frame = Eigen::Matrix3d;  // columns: picture x, picture y, optical axis
frame frame_of(const qvs_scene::fisheye_sensor& s) {
    frame f;
    f << s.hu[0], s.vu[0], s.a[0], s.hu[1], s.vu[1], s.a[1], s.hu[2], s.vu[2], s.a[2];
    return f;
}
double rotation_angle_deg(const Eigen::Matrix3d& r) {
    return std::acos(std::clamp((r.trace() - 1) / 2, -1.0, 1.0)) * 180 / qvs_scene::pi;
}

// Worst angle over sensors 1..3 between the true orientation relative to sensor 0 and the
// estimated one (both in the same convention; the frame they are given in cancels).
double worst_orientation_error(const std::vector<frame>& estimated) {
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(qvs_scene::panorama_setup{});
    std::vector<frame> truth;
    for (size_t i = 0; i < 4; ++i)
        truth.push_back(frame_of(qvs_scene::turned(rig[i], errors[i][0], errors[i][1], errors[i][2])));
    double worst = 0;
    for (size_t k = 1; k < 4; ++k) {
        const Eigen::Matrix3d e = estimated[0].transpose() * estimated[k];
        const Eigen::Matrix3d t = truth[0].transpose() * truth[k];
        worst = std::max(worst, rotation_angle_deg(e * t.transpose()));
    }
    return worst;
}

double ours_orientation_error(const run_figures& r) {
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(qvs_scene::panorama_setup{});
    std::vector<frame> estimated;
    for (size_t i = 0; i < 4; ++i)
        estimated.push_back(
            frame_of(qvs_scene::turned(rig[i], r.adjust[i].s32Yaw, r.adjust[i].s32Pitch, r.adjust[i].s32Roll)));
    return worst_orientation_error(estimated);
}

int worst_axis(const run_figures& r) {
    qvs_scene::tuning_result t;
    for (int i = 0; i < 4; ++i) t.adjust[i] = r.adjust[i];
    return qvs_scene::worst_residual(t, errors, 4);
}

bool have_tool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Panorama direction of picture points of one image of a project, through pano_trafo on an
// equirectangular 360 x 180 degree panorama of 36000 x 18000 pixels.
bool peer_directions(const std::string& project, int image, const std::vector<std::array<double, 2>>& points,
                     std::vector<Eigen::Vector3d>& out) {
    const std::string in = fixture + "/trafo_in.txt", result = fixture + "/trafo_out.txt";
    {
        std::ofstream f(in);
        for (const auto& p : points) f << p[0] << " " << p[1] << "\n";
    }
    if (shell("pano_trafo '" + project + "' " + std::to_string(image) + " < '" + in + "' > '" + result + "'") != 0)
        return false;
    std::ifstream f(result);
    out.clear();
    double x, y;
    while (f >> x >> y) {
        const double lon = (x / 36000.0 - 0.5) * 2 * qvs_scene::pi, lat = (y / 18000.0 - 0.5) * qvs_scene::pi;
        out.emplace_back(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
    }
    return out.size() == points.size();
}

struct peer_figures {
    bool ran = false;
    std::string why;
    double seconds = 0;
    double worst_orientation = 0;
    double cp_rms_deg = 0;
    int control_points = 0;
};

peer_figures run_peer() {
    peer_figures p;
    for (const char* tool : {"cpfind", "autooptimiser", "pto_gen", "pto_var", "pano_modify", "pano_trafo"})
        if (!have_tool(tool)) {
            p.why = std::string("peer skipped: ") + tool + " is not installed (Debian package hugin-tools)";
            return p;
        }
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(qvs_scene::panorama_setup{});
    const qvs_scene::fisheye_sensor& s = rig[0];
    // Equidistant fisheye of the rig's focal length: hfov = width / f radians.
    const double hfov = double(s.width) / s.f * 180 / qvs_scene::pi;
    const std::string dir = fixture + "/peer";
    fs::create_directories(dir);
    std::ostringstream pictures;
    for (int i = 0; i < 4; ++i) pictures << " '" << fixture << "/camera_" << i << ".jpg'";
    const auto start = std::chrono::steady_clock::now();
    const std::string q = " > '" + dir + "/log.txt' 2>&1";
    if (shell("pto_gen -p 3 -f " + std::to_string(hfov) + " -o '" + dir + "/a.pto'" + pictures.str() + q) != 0 ||
        shell("cpfind --fullscale -o '" + dir + "/b.pto' '" + dir + "/a.pto'" + q) != 0 ||
        shell("autooptimiser -p -o '" + dir + "/c.pto' '" + dir + "/b.pto'" + q) != 0 ||
        shell("pto_var --opt=y,p,r,!y0,!p0,!r0 -o '" + dir + "/d.pto' '" + dir + "/c.pto'" + q) != 0 ||
        shell("autooptimiser -n -o '" + dir + "/e.pto' '" + dir + "/d.pto'" + q) != 0) {
        p.why = "peer failed; see " + dir + "/log.txt";
        return p;
    }
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (shell("pano_modify --projection=2 --fov=360x180 --canvas=36000x18000 -o '" + dir + "/f.pto' '" + dir +
              "/e.pto'" + q) != 0) {
        p.why = "peer failed; see " + dir + "/log.txt";
        return p;
    }
    const std::string project = dir + "/f.pto";
    // Each image's estimated frame from where its centre and two nearby points land.
    std::vector<frame> estimated;
    const double cx = s.width / 2.0, cy = s.height / 2.0, d = 20;
    for (int i = 0; i < 4; ++i) {
        std::vector<Eigen::Vector3d> dirs;
        if (!peer_directions(project, i, {{cx, cy}, {cx + d, cy}, {cx - d, cy}, {cx, cy + d}, {cx, cy - d}}, dirs)) {
            p.why = "pano_trafo failed";
            return p;
        }
        const Eigen::Vector3d a = dirs[0].normalized();
        Eigen::Vector3d x = (dirs[1] - dirs[2]);
        x = (x - x.dot(a) * a).normalized();
        Eigen::Vector3d y = (dirs[3] - dirs[4]);
        y = (y - y.dot(a) * a - y.dot(x) * x).normalized();
        frame f;
        f.col(0) = x;
        f.col(1) = y;
        f.col(2) = a;
        estimated.push_back(f);
    }
    p.worst_orientation = worst_orientation_error(estimated);
    // Its own control-point residual: the angle between the two ends of every point.
    std::ifstream pto(project);
    std::string line;
    std::map<int, std::vector<std::array<double, 2>>> ends[2];
    std::vector<std::array<int, 4>> order;  // image a, index in a, image b, index in b
    while (std::getline(pto, line)) {
        if (line.rfind("c ", 0) != 0) continue;
        int n = -1, N = -1;
        double x = 0, y = 0, X = 0, Y = 0;
        std::istringstream in(line);
        std::string tok;
        while (in >> tok) {
            if (tok.size() < 2) continue;
            const std::string v = tok.substr(1);
            switch (tok[0]) {
                case 'n': n = std::atoi(v.c_str()); break;
                case 'N': N = std::atoi(v.c_str()); break;
                case 'x': x = std::atof(v.c_str()); break;
                case 'y': y = std::atof(v.c_str()); break;
                case 'X': X = std::atof(v.c_str()); break;
                case 'Y': Y = std::atof(v.c_str()); break;
                default: break;
            }
        }
        if (n < 0 || N < 0) continue;
        order.push_back({n, int(ends[0][n].size()), N, int(ends[1][N].size())});
        ends[0][n].push_back({x, y});
        ends[1][N].push_back({X, Y});
    }
    std::map<int, std::vector<Eigen::Vector3d>> dir_a, dir_b;
    for (auto& [image, pts] : ends[0])
        if (!peer_directions(project, image, pts, dir_a[image])) return p;
    for (auto& [image, pts] : ends[1])
        if (!peer_directions(project, image, pts, dir_b[image])) return p;
    double sum = 0;
    for (const auto& o : order) {
        const Eigen::Vector3d& u = dir_a[o[0]][size_t(o[1])];
        const Eigen::Vector3d& v = dir_b[o[2]][size_t(o[3])];
        const double angle = std::atan2(u.cross(v).norm(), u.dot(v)) * 180 / qvs_scene::pi;
        sum += angle * angle;
    }
    p.control_points = int(order.size());
    p.cp_rms_deg = order.empty() ? 0 : std::sqrt(sum / double(order.size()));
    p.ran = true;
    return p;
}

}  // namespace

// A phase's label: set-up, pass 1, pass 2, ..., end.
std::string phase_label(const run_figures& r, int k) {
    if (k == r.phases - 1) return "end";
    return k == 0 ? "set-up" : "pass " + std::to_string(k);
}
int phase_of(const run_figures& r, const std::string& label) {
    for (int k = 0; k < r.phases; ++k)
        if (phase_label(r, k) == label) return k;
    return -1;
}

// Each phase of the joint export at one scale: cold and warm time, the warm call's processor time
// and the cold call's peak, this build's beside the older library's when one was given; passes 2
// and 3 are to cost under half of pass 1, and no phase more than 1.5 times what it cost before.
void print_phases(int scale, const child_figures& after, const child_figures* before) {
    std::printf("\njoint export at scale %.2f, each phase (ms; processor ms of the warm call, all threads; peak MiB of "
                "the cold call)%s\n",
                scale / 100.0, before ? "; before = the library given by --before" : "");
    std::printf("%-8s", "phase");
    if (before) std::printf(" %12s %12s %11s %11s", "before cold", "before warm", "before cpu", "before MiB");
    std::printf(" %12s %12s %11s %10s", "cold", "warm", "warm cpu", "peak MiB");
    if (before) std::printf(" %14s %11s", "warm / before", "goal <=1.5");
    std::printf("\n");
    std::vector<std::string> labels;
    for (const child_figures* c : {before, &after})
        if (c)
            for (int k = 0; k + 1 < c->cold.phases; ++k)
                if (std::find(labels.begin(), labels.end(), phase_label(c->cold, k)) == labels.end())
                    labels.push_back(phase_label(c->cold, k));
    labels.push_back("end");
    for (const std::string& label : labels) {
        std::printf("%-8s", label.c_str());
        double warm[2] = {0, 0};
        int side = 0;
        for (const child_figures* c : {before, &after}) {
            const int s = side++;
            if (!c) continue;
            const int k = phase_of(c->cold, label), w = phase_of(c->warm, label);
            if (k < 0) {
                std::printf(" %12s %12s %11s %*s", "-", "-", "-", s == 0 ? 11 : 10, "-");
                continue;
            }
            warm[s] = w < 0 ? 0 : c->warm.phase_seconds[w];
            std::printf(" %12.0f %12.0f %11.0f %*.0f", 1000 * c->cold.phase_seconds[k], 1000 * warm[s],
                        w < 0 ? 0.0 : 1000 * c->warm.phase_cpu_seconds[w], s == 0 ? 11 : 10, c->cold.phase_peak_mib[k]);
        }
        if (before && warm[0] > 0 && warm[1] > 0)
            std::printf(" %14.2f %11s", warm[1] / warm[0], warm[1] <= 1.5 * warm[0] ? "met" : "MISSED");
        std::printf("\n");
    }
    // Passes 2 and 3 against pass 1, cold and warm.
    for (const auto& [name, r] :
         {std::pair<const char*, const run_figures*>{"cold", &after.cold}, {"warm", &after.warm}}) {
        const int first = phase_of(*r, "pass 1");
        if (first < 0) continue;
        std::printf("%s: pass 1 %.0f ms (processor %.0f ms)", name, 1000 * r->phase_seconds[first],
                    1000 * r->phase_cpu_seconds[first]);
        bool met = true, met_cpu = true, later = false;
        for (const char* label : {"pass 2", "pass 3"}) {
            const int k = phase_of(*r, label);
            if (k < 0) continue;
            later = true;
            const double ratio = r->phase_seconds[k] / r->phase_seconds[first];
            const double ratio_cpu = r->phase_cpu_seconds[k] / r->phase_cpu_seconds[first];
            std::printf(", %s %.0f ms (%.2f x; processor %.2f x)", label, 1000 * r->phase_seconds[k], ratio, ratio_cpu);
            met = met && ratio < 0.5;
            met_cpu = met_cpu && ratio_cpu < 0.5;
        }
        // This rig settles after two passes: the goal is then judged on pass 2 alone, and the line says so.
        if (later)
            std::printf("%s; later passes under half of pass 1: %s (processor time: %s)\n",
                        phase_of(*r, "pass 3") < 0 ? "; no pass 3 (settled after pass 2)" : "", met ? "met" : "MISSED",
                        met_cpu ? "met" : "MISSED");
        else
            std::printf("; later passes under half of pass 1: no later pass ran\n");
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        fixture = argv[4];
        qvs::os::keep_work_memory_in_heap();  // before any thread, as the programs that tune do
        return run_as_child(std::strcmp(argv[2], "joint") == 0, std::atof(argv[3]));
    }
    // Read before the working folder changes, so a relative folder means what it says.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--before=", 9) == 0) {
            before_library = fs::absolute(argv[i] + 9).string();
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    qvs::os::keep_work_memory_in_heap();
    std::string pattern = (fs::temp_directory_path() / "qvs_joint_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "could not make a folder for the rig's pictures\n");
        return 1;
    }
    fixture = pattern;
    struct remove_fixture {
        ~remove_fixture() {
            std::error_code ec;
            fs::remove_all(fixture, ec);
        }
    } cleanup;
    std::error_code ec;
    fs::current_path(fixture, ec);
    qvs_scene::write_rig_pictures_turned(fixture, qvs_scene::panorama_setup{}, errors);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nrig: four 3840 x 2160 fisheyes, 8160 x 3616 panorama; errors (yaw, pitch, roll) 1/100 degree:");
    for (const auto& e : errors) std::printf(" (%.0f, %.0f, %.0f)", e[0], e[1], e[2]);
    std::printf("\neach export in a fresh process of its own: cold = its first call, warm = its second\n");
    std::printf("%-8s %5s %12s %12s %10s %22s %26s\n", "method", "scale", "cold ms", "warm ms", "peak MiB",
                "worst axis (1/100 deg)", "worst orientation (degree)");
    for (const auto& [key, r] : figures)
        std::printf("%-8s %5.2f %12.0f %12.0f %10.0f %22d %26.3f\n", key.first ? "joint" : "offsets",
                    key.second / 100.0, 1000 * cold_figures[key].seconds, 1000 * r.seconds, r.peak_mib, worst_axis(r),
                    ours_orientation_error(r));
    for (int scale : {25, 50}) {
        const auto warm = figures.find({1, scale});
        if (warm == figures.end()) continue;
        child_figures after{cold_figures[{1, scale}], warm->second};
        if (before_library.empty()) {
            print_phases(scale, after, nullptr);
            continue;
        }
        const child_figures before = run_child(true, scale / 100.0, before_library);
        std::printf("before: code %d, %.0f ms cold, %.0f ms warm, peak %.0f MiB\n", before.cold.code,
                    1000 * before.cold.seconds, 1000 * before.warm.seconds, before.cold.peak_mib);
        print_phases(scale, after, &before);
    }
    auto it = figures.find({1, 50});
    auto other = figures.find({0, 50});
    if (it != figures.end() && other != figures.end()) {
        const double cold = cold_figures[{1, 50}].seconds / std::max(1e-9, cold_figures[{0, 50}].seconds);
        const double warm = it->second.seconds / std::max(1e-9, other->second.seconds);
        std::printf("joint at scale 0.50: peak %.0f MiB (goal under 1536: %s); time %.2f x the offsets export's cold, "
                    "%.2f x warm (goal at most 1: %s cold, %s warm)\n",
                    it->second.peak_mib, it->second.peak_mib < 1536 ? "met" : "MISSED", cold, warm,
                    cold <= 1 ? "met" : "MISSED", warm <= 1 ? "met" : "MISSED");
    }

    const peer_figures peer = run_peer();
    if (!peer.ran) {
        std::printf("%s\n", peer.why.c_str());
        return 0;
    }
    std::printf("peer (cpfind --fullscale, autooptimiser -p then -n on y, p, r of images 1-3; lens fixed): %.0f ms, "
                "%d control points, their RMS %.3f degree, worst orientation %.3f degree\n",
                1000 * peer.seconds, peer.control_points, peer.cp_rms_deg, peer.worst_orientation);
    std::printf("the peer's model has no sensor offsets: a scene point at the stitching distance seen by two sensors "
                "4 cm off the rig's centre differs by up to 0.65 degree between them, which no rotation removes\n");
    return 0;
}
