#pragma once
// Fixture of the desk calibration end-to-end tests: a folder per test, the export loaded at run time, and
// the judgement of a written calibration against the generated scene's truth.
#include "desk_scene.h"
#include "desk_truth.h"
#include "qvs_calib.h"
#include "tarvel_cal_file.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace desk_fixture {

using cal_fn = int (*)(const char*, znQVS_CAL_RESULT*);

inline cal_fn cal_export() {
    static void* handle = dlopen(QVSCALIB_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<cal_fn>(dlsym(handle, "znQVS_Cal")) : nullptr;
}

inline std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test works in a folder of its own, current while it runs: debug pictures go to .\tmp there.
class DeskCalibration : public testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("qvs_desk_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        if (!HasFailure()) fs::remove_all(dir_);
    }

    int run(const std::string& job, znQVS_CAL_RESULT& result) {
        testing::internal::CaptureStdout();
        const int rc = cal_export()(job.c_str(), &result);
        printed_ = testing::internal::GetCapturedStdout();
        // What the check of the lens ties found, on every rig a test calibrates.
        for (const char* head : {"Lens ties hold: ", "Lens ties released: ", "Lenses differ: "})
            for (std::size_t at = printed_.find(head); at != std::string::npos; at = printed_.find(head, at + 1))
                std::cout << printed_.substr(at, printed_.find('\n', at) - at + 1);
        return rc;
    }

    fs::path dir_, old_;
    std::string printed_;
};

// Judges the calibration text as written (read back from the file, never the solver's own numbers):
// each sensor's reprojection over its covered field and the rotation between the cameras of each pair set.
// Prints the figures, so a run shows how far it got.
inline void expect_recovered(const desk_scene::scene& sc, const std::string& calibration, double rotation_limit_deg,
                             double reprojection_limit_px = 0.3) {
    qvs::tarvel_cal_file cal;
    ASSERT_EQ(cal.load(calibration.c_str()), qvs::model_code::ok);
    ASSERT_EQ(cal.models.size(), sc.sensors.size());
    const std::vector<qvs::camera_model> rig = desk_truth::aligned(sc, cal.models);
    for (std::size_t c = 0; c < sc.sensors.size(); ++c) {
        const desk_truth::sensor_error e = desk_truth::compare(sc, static_cast<int>(c), rig[c]);
        std::cout << "camera " << c + 1 << ": " << e.reprojection_rms << " px RMS, " << e.reprojection_max
                  << " px max from the truth\n";
        EXPECT_LT(e.reprojection_rms, reprojection_limit_px) << "camera " << c;
        EXPECT_LT(e.centre_error, 1.0) << "camera " << c;
    }
    for (const auto& set : sc.sets) {
        if (set.cameras.size() != 2) continue;
        const double e = desk_truth::relative_rotation_error_deg(sc, cal.models, set.cameras[0], set.cameras[1]);
        std::cout << set.name << ": rotation between cameras " << set.cameras[0] + 1 << " and " << set.cameras[1] + 1
                  << " off by " << e << " degree\n";
        EXPECT_LT(e, rotation_limit_deg) << set.name;
    }
}

}  // namespace desk_fixture
