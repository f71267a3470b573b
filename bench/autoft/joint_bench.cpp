// Both fine-tuning exports on the same full-size rig pictures (yaw, pitch and roll errors of 0.3
// to 0.5 degree), at scale 0.25 and 0.5: time and peak memory of each export in a fresh process of
// its own, its first call (cold) and its second (warm), and how far each result is from the truth. Then the peer:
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

extern char** environ;
namespace fs = std::filesystem;

namespace {

const qvs_scene::turns_t errors = {{0, 0, 0}, {40, -30, 30}, {-30, 40, -40}, {35, 30, 50}};
std::string fixture;

struct run_figures {
    int code = -1;
    double seconds = 0;
    double peak_mib = 0;
    znQVS_ROTATION adjust[4] = {};
};
std::map<std::pair<int, int>, run_figures> figures;  // (method, scale in 1/100) -> figures

// Runs one export in a fresh process (this program started again, not a fork of one that already
// worked: a forked child ran 20-70 % slower): its first call is the cold one, the one a technician
// meets after a start, its second the warm one. Both figures, the result of the second and the
// process's peak resident memory come back.
struct child_figures {
    run_figures cold, warm;
};

// The child: --child joint|offsets SCALE; its two figures go to descriptor 3.
int run_as_child(bool joint, double scale) {
    child_figures out;
    for (run_figures* r : {&out.cold, &out.warm}) {
        qvs_scene::rig_call call;
        qvs_scene::prepare_rig_call(call, fixture, qvs_scene::panorama_setup{}, scale);
        const auto start = std::chrono::steady_clock::now();
        r->code = joint ? ZN_QVS_AutoFineTuningJoint(&call.config, &call.output)
                        : ZN_QVS_AutoFineTuning(&call.config, &call.output);
        r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < 4; ++i) r->adjust[i] = call.output.stAdjust[i];
        qvs::os::return_free_memory();  // as the workstation does after each tuning
    }
    return write(3, &out, sizeof(out)) == ssize_t(sizeof(out)) ? 0 : 1;
}

child_figures run_child(bool joint, double scale) {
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
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child_figures got;
    const bool read_all = spawned == 0 && read(fds[0], &got, sizeof(got)) == ssize_t(sizeof(got));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !read_all) return out;
    got.cold.peak_mib = got.warm.peak_mib = usage.ru_maxrss / 1024.0;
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

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        fixture = argv[4];
        qvs::os::keep_work_memory_in_heap();  // before any thread, as the programs that tune do
        return run_as_child(std::strcmp(argv[2], "joint") == 0, std::atof(argv[3]));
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
