// The whole tuning on pictures of the synthetic rig, with the workstation's parameters
// (8160 x 3616 panorama, scale 0.25, offset limit 20): mounting errors put into sensors 1 to 3
// must come back as corrections within 0.10 degree, and an error-free rig must need none.
//
// The offset limit is 0.88 degree on this canvas, so neighbouring sensors may differ by less
// than that; a tilt also shears the overlap, which the mean offset of a pair only cancels when
// neighbouring tilts balance, hence alternating tilts in the mixed case.
#include "rig_tuning.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder work_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

using errors_t = std::vector<std::array<double, 2>>;

qvs_scene::tuning_result tune(const std::string& name, const errors_t& errors) {
    const fs::path folder = fs::current_path() / name;
    fs::create_directories(folder);
    const qvs_scene::panorama_setup pano;
    qvs_scene::write_rig_pictures(folder.string(), pano, errors);
    return qvs_scene::run_rig_tuning(folder.string(), pano, 0.25);
}

void expect_cancelled(const qvs_scene::tuning_result& r, const errors_t& errors, int within) {
    ASSERT_EQ(r.code, qvs::exported_code(qvs::tuning_code::ok));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.adjust[i].s32Yaw, errors[i][0], within) << "sensor " << i << " yaw";
        EXPECT_NEAR(r.adjust[i].s32Pitch, errors[i][1], within) << "sensor " << i << " pitch";
        EXPECT_EQ(r.adjust[i].s32Roll, 0) << "sensor " << i;
    }
}

}  // namespace

TEST(AutoFineTuningEndToEnd, ErrorFreeRigNeedsNoCorrection) {
    const errors_t none = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    expect_cancelled(tune("e2e_clean", none), none, 5);
}

TEST(AutoFineTuningEndToEnd, PitchErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {0, -60}, {0, -110}, {0, -150}};
    expect_cancelled(tune("e2e_pitch", errors), errors, 10);
}

TEST(AutoFineTuningEndToEnd, YawErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {50, 0}, {90, 0}, {140, 0}};
    expect_cancelled(tune("e2e_yaw", errors), errors, 10);
}

TEST(AutoFineTuningEndToEnd, MixedErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};
    expect_cancelled(tune("e2e_mixed", errors), errors, 10);
}

// OpenCV reports a failed allocation by throwing; the tuning must turn that into a failure code
// and a message instead of letting it out of the library. A child process with its address
// space capped well below what KAZE's scale space needs shows it.
TEST(AutoFineTuningEndToEnd, OpenCvErrorBecomesAFailureCode) {
    const fs::path folder = fs::current_path() / "e2e_no_memory";
    fs::create_directories(folder);
    const qvs_scene::panorama_setup pano;
    qvs_scene::write_rig_pictures(folder.string(), pano, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    const fs::path log = folder / "stdout.txt";
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stdout)) _exit(100);
        // What the process maps now plus 400 MiB: enough for the tables and the rendering,
        // not for KAZE on a 2040 x 904 strip (about 900 MiB).
        long pages = 0;
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(400) << 20);
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(101);
        const int code = qvs_scene::run_rig_tuning(folder.string(), pano, 0.25).code;
        std::fflush(stdout);
        _exit(code == qvs::exported_code(qvs::tuning_code::stopped_by_error) ? 0 : 1 + (code & 0x3f));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << text.str();
    EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
    EXPECT_NE(text.str().find("Auto fine tuning stopped by an error: "), std::string::npos) << text.str();
}
