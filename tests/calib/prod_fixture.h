#pragma once
// A production-calibration fixture folder made at test time: the design calibration, the unit's truth
// and one rendered picture per sensor, with ways to spoil a picture for the failure cases.

#include "fixture_scene.h"
#include "model_rotation.h"
#include "qvs_calib.h"

#include <dlfcn.h>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace prod_fixture {

namespace fs = std::filesystem;

using prod_fn = int (*)(unsigned, const char*, const char*, float, const char* const*, znQVS_CAL_PROD_RESULT*);

using prod_fixture_fn = int (*)(unsigned, const char*, const char*, float, const char* const*, znQVS_CAL_PROD_RESULT*,
                                znQVS_CAL_PROD_FIXTURE*);

// The export as a caller gets it, from the library loaded at run time.
inline void* library() {
    static void* handle = dlopen(QVSCALIB_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}
inline prod_fn library_cal_prod() {
    return library() ? reinterpret_cast<prod_fn>(dlsym(library(), "znQVS_CalProd")) : nullptr;
}
inline prod_fixture_fn library_cal_prod_with_fixture() {
    return library() ? reinterpret_cast<prod_fixture_fn>(dlsym(library(), "znQVS_CalProdWithFixture")) : nullptr;
}

// How the pictures look beyond the fixture's usual rendering: the camera's noise and focus, the fixture's light,
// the camera's JPEG compression (0: lossless PNG), the pattern turned about the fixture's pole, and the noise's seed.
struct picture_look {
    double noise_sigma = 1.5;
    double blur_sigma = 0.6;
    double gradient = 0.0;
    double vignetting = 0.0;
    int jpeg_quality = 0;
    double pattern_turn_deg = 0.0;
    unsigned seed = 0;
};

struct folder {
    fs::path root;
    std::vector<qvs::camera_model> design;
    fixture_scene::unit_truth unit;
    fixture_scene::fixture_options options;
    std::vector<std::string> pictures;
    std::string design_path, output_path;

    // `mount` turns the whole scene, fixture and rig, in the world frame of the calibration;
    // `fixture_centre` (millimetres) puts the unit off the fixture's centre; `max_turn_deg` bounds how far the
    // unit's sensors sit turned from the design (0: 0.3 of a checker square).
    folder(int width, int height, double reference_lens_tilt_deg = 0.0,
           const Eigen::Matrix3d& mount = Eigen::Matrix3d::Identity(),
           const Eigen::Vector3d& fixture_centre = Eigen::Vector3d::Zero(), double max_turn_deg = 0.0,
           const picture_look& look = {}) {
        root = fs::temp_directory_path() / ("qvs_prod_" + std::to_string(::getpid()) + "_" + std::to_string(width));
        fs::remove_all(root);
        fs::create_directories(root);
        options.width = width;
        options.height = height;
        options.square_deg = 5.0 * 1920.0 / width;
        options.pattern_frame =
            mount * Eigen::AngleAxisd(look.pattern_turn_deg * qvs::pi / 180.0, Eigen::Vector3d::UnitZ());
        options.centre_mm = fixture_centre;
        options.noise_sigma = look.noise_sigma;
        options.blur_sigma = look.blur_sigma;
        options.gradient = look.gradient;
        options.vignetting = look.vignetting;
        for (const qvs::camera_model& m : fixture_scene::design_rig(width, height))
            design.push_back(qvs::transform_model(mount, m));
        unit = fixture_scene::make_unit(design, max_turn_deg > 0.0 ? max_turn_deg : 0.3 * options.square_deg, 4.0, 11,
                                        reference_lens_tilt_deg);
        design_path = (root / "design.cal").string();
        output_path = (root / "unit.cal").string();
        fixture_scene::write_calibration(design_path, design, fixture_scene::design_infos(width, height));
        for (std::size_t k = 0; k < unit.models.size(); ++k) {
            options.seed = static_cast<unsigned>(100 + k + 10 * look.seed);
            const cv::Mat picture = fixture_scene::render_fixture(unit.models[k], options);
            if (look.jpeg_quality > 0) {
                pictures.push_back((root / ("camera_" + std::to_string(k) + ".jpg")).string());
                cv::imwrite(pictures.back(), picture, {cv::IMWRITE_JPEG_QUALITY, look.jpeg_quality});
            } else {
                pictures.push_back((root / ("camera_" + std::to_string(k) + ".png")).string());
                cv::imwrite(pictures.back(), picture);
            }
        }
    }
    ~folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::vector<const char*> paths() const {
        std::vector<const char*> p;
        for (const auto& s : pictures) p.push_back(s.c_str());
        return p;
    }
};

}  // namespace prod_fixture
