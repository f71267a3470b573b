// The demo's main job: renders the synthetic four-sensor rig with a known mounting error on
// sensors 1 to 3, runs both fine-tuning methods on the pictures (and on those of the same rig
// without error), prints per sensor the error and each method's correction and what is left,
// and writes the panorama before and after the joint tuning with a close-up of every seam,
// which is what a calibrator judges a tuning by.
#include "cli_args.h"
#include "os/work_memory.h"
#include "panorama_blend.h"
#include "joint_rig.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {
const char* const usage =
    "usage: qvs_autoft_demo [FOLDER]\n"
    "Renders the synthetic four-sensor rig with a known yaw, pitch and roll error on sensors 1 to 3\n"
    "into FOLDER (default qvs_demo_rig, made when missing), runs both fine-tuning methods (joint and\n"
    "offsets) on the pictures and on those of the same rig without error (FOLDER/no_error), prints\n"
    "their corrections side by side against the errors and writes panorama_before.jpg,\n"
    "panorama_after.jpg (joint) and seams.jpg there. The tuning's own debug pictures and tables go to\n"
    "FOLDER/tmp.\n";

constexpr double tolerance_degrees = 0.10;
constexpr double scale_ratio = 0.25;  // the tuning canvas: a quarter of the panorama's size

// A seam between sensors i and i + 1 (3 and 0 across the back) lies half-way between their axes.
double seam_longitude(int i) { return -90.0 + 90.0 * i; }

// Columns of seam crops: before on top, after below, each crop centred on its seam at the horizon.
cv::Mat seam_sheet(const qvs_scene::panorama_setup& pano, const cv::Mat& before, const cv::Mat& after) {
    const int crop_w = 360, crop_h = 720, label = 34, gap = 12;
    const int width = 4 * crop_w + 3 * gap, height = 2 * (crop_h + label) + gap;
    cv::Mat sheet(height, width, CV_8UC3, cv::Scalar(40, 40, 40));
    for (int row = 0; row < 2; ++row) {
        const cv::Mat& picture = row == 0 ? before : after;
        for (int i = 0; i < 4; ++i) {
            const double centre = qvs_scene::panorama_column(pano, seam_longitude(i), picture.cols);
            // The seam behind the rig (longitude 180) is split across the picture's two ends.
            cv::Mat wrapped;
            cv::hconcat(picture, picture.colRange(0, crop_w), wrapped);
            int x = int(std::lround(centre)) - crop_w / 2;
            if (x < 0) x += picture.cols;
            const int y = picture.rows / 2 - crop_h / 2;
            const int left = i * (crop_w + gap), top = row * (crop_h + label + gap);
            wrapped(cv::Rect(x, y, crop_w, crop_h)).copyTo(sheet(cv::Rect(left, top + label, crop_w, crop_h)));
            const std::string text = std::string(row == 0 ? "before" : "after") + ": sensors " + std::to_string(i) +
                                     " | " + std::to_string((i + 1) % 4);
            cv::putText(sheet, text, cv::Point(left + 6, top + 24), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                        cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
        }
    }
    return sheet;
}

// Both methods' corrections beside the errors; returns the joint method's largest residual
// (degrees, any axis).
double side_by_side(const qvs_scene::turns_t& errors, const znQVS_ROTATION* offsets, const znQVS_ROTATION* joint) {
    std::printf("sensor   error yaw pitch  roll | offsets yaw pitch  roll | joint yaw pitch  roll | residual "
                "offsets / joint (largest axis)\n");
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        const auto& e = errors[size_t(i)];
        auto residual = [&e](const znQVS_ROTATION& r) {
            return std::max({std::fabs(r.s32Yaw - e[0]), std::fabs(r.s32Pitch - e[1]), std::fabs(r.s32Roll - e[2])}) /
                   100;
        };
        worst = std::max(worst, residual(joint[i]));
        std::printf("%6d%s %9.2f %5.2f %5.2f | %11.2f %5.2f %5.2f | %9.2f %5.2f %5.2f | %8.2f / %.2f\n", i,
                    i == 0 ? "*" : " ", e[0] / 100, e[1] / 100, e[2] / 100, offsets[i].s32Yaw / 100.0,
                    offsets[i].s32Pitch / 100.0, offsets[i].s32Roll / 100.0, joint[i].s32Yaw / 100.0,
                    joint[i].s32Pitch / 100.0, joint[i].s32Roll / 100.0, residual(offsets[i]), residual(joint[i]));
    }
    std::printf("(* reference; degrees)\n");
    return worst;
}

bool write_jpeg(const fs::path& file, const cv::Mat& picture) {
    if (cv::imwrite(file.string(), picture, {cv::IMWRITE_JPEG_QUALITY, 92})) return true;
    std::cerr << "Couldn't write " << file.string() << std::endl;
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    qvs::os::keep_work_memory_in_heap();  // before any thread: the tuning's work pictures stay in the heap
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << usage;
        return 0;
    }
    if (argc > 2) {
        std::cerr << usage;
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // Errors in 1/100 degree: {yaw, pitch, roll} per sensor; sensor 0 is the reference.
    const qvs_scene::turns_t errors = {{0, 0, 0}, {50, 50, 30}, {-50, 60, -40}, {50, 70, 40}};
    const qvs_scene::turns_t no_error = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const qvs_scene::panorama_setup pano;
    fs::path folder;
    try {
        folder = fs::absolute(argc > 1 ? argv[1] : "qvs_demo_rig");
        // The tuning writes its debug pictures and tables below "tmp" of the working folder.
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "no_error");
        fs::current_path(folder);
        std::cout << "Rendering the rig's four pictures with a known mounting error into " << folder.string()
                  << ", and without error into " << (folder / "no_error").string() << std::endl;
        qvs_scene::write_rig_pictures_turned(".", pano, errors);
        qvs_scene::write_rig_pictures_turned("no_error", pano, no_error);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, ".", pano, scale_ratio);
    // The tables of the calibration as it stands, before any tuning.
    std::vector<std::vector<uint64_t>> before(4, std::vector<uint64_t>(QVS_LUT_WORDS));
    uint64_t addresses[QVS_LUT_MAX_CAMERAS] = {};
    for (size_t i = 0; i < before.size(); ++i) addresses[i] = uint64_t(reinterpret_cast<uintptr_t>(before[i].data()));
    if (const int code = ZN_QVS_LutGenerate(call.config.stLutInput, addresses); code != 0) {
        std::cout << "Building the uncorrected tables failed with code " << code << std::endl;
        return 1;
    }

    char version[128] = {};
    ZN_QVS_AutoFineTuningVersion(version);
    std::cout << "Fine tuning (library " << version << ") on a canvas of " << scale_ratio << " of the " << pano.width
              << " x " << pano.height << " panorama, both methods ..." << std::endl;
    const qvs_scene::tuning_result offsets = qvs_scene::run_rig_tuning(".", pano, scale_ratio);
    if (offsets.code != 0) {
        std::cout << "The offsets method failed with code " << offsets.code << std::endl;
        return 1;
    }
    const int joint_code = ZN_QVS_AutoFineTuningJoint(&call.config, &call.output);
    qvs::os::return_free_memory();
    if (const int code = joint_code; code != 0) {
        std::cout << "The joint method failed with code " << code << std::endl;
        return 1;
    }

    std::cout << "\nThe error is how far a sensor is turned from its calibrated mounting; the tables turn a\n"
                 "sensor back by the correction, so a perfect correction equals the error and the residual\n"
                 "(correction - error) is 0. The offsets method corrects no roll.\n\n";
    const double worst = side_by_side(errors, offsets.adjust, call.output.stAdjust);

    std::cout << "\nThe same rig without any error: a perfect correction is 0 everywhere.\n\n";
    const qvs_scene::tuning_result clean_offsets = qvs_scene::run_rig_tuning("no_error", pano, scale_ratio);
    const qvs_scene::tuning_result clean_joint = qvs_scene::run_rig_joint_tuning("no_error", pano, scale_ratio);
    if (clean_offsets.code != 0 || clean_joint.code != 0) {
        std::cout << "A tuning of the rig without error failed (codes " << clean_offsets.code << ", "
                  << clean_joint.code << ")" << std::endl;
        return 1;
    }
    const double clean_worst = side_by_side(no_error, clean_offsets.adjust, clean_joint.adjust);

    std::vector<cv::Mat> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(cv::imread("camera_" + std::to_string(i) + ".jpg", cv::IMREAD_COLOR));
        if (pictures.back().empty()) {
            std::cerr << "Couldn't read camera_" << i << ".jpg back" << std::endl;
            return 1;
        }
    }
    auto blend = [&](const std::vector<std::vector<uint64_t>>& tables) {
        std::vector<const uint64_t*> t;
        for (const auto& table : tables) t.push_back(table.data());
        return qvs_scene::blend_panorama(pano, pictures, t, call.config.stLutInput.enLutAccuracy, int(pano.width),
                                         int(pano.height));
    };
    const cv::Mat panorama_before = blend(before), panorama_after = blend(call.tables);
    // The whole panorama at half size keeps the files easy to open; the seams are shown at full size.
    cv::Mat small_before, small_after;
    cv::resize(panorama_before, small_before, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::resize(panorama_after, small_after, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    const fs::path before_file = folder / "panorama_before.jpg", after_file = folder / "panorama_after.jpg";
    const fs::path seams_file = folder / "seams.jpg";
    if (!write_jpeg(before_file, small_before) || !write_jpeg(after_file, small_after) ||
        !write_jpeg(seams_file, seam_sheet(pano, panorama_before, panorama_after)))
        return 1;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nThe tuning's debug pictures and tables: %s (%.1f s in all)\n", (folder / "tmp").c_str(), seconds);
    std::cout << "Panorama before the tuning: " << before_file.string() << "\n"
              << "Panorama after the tuning:  " << after_file.string() << "\n"
              << "Every seam, before and after, at full size: " << seams_file.string() << "\n";
    const double verdict = std::max(worst, clean_worst);
    std::printf("Verdict (joint method): largest residual %.2f degree, %s %.2f degree.\n", verdict,
                verdict <= tolerance_degrees ? "within" : "NOT within", tolerance_degrees);
    return verdict <= tolerance_degrees ? 0 : 1;
}
