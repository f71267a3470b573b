/*
 * Renders pictures of a rig whose sensors are turned by given yaw, pitch and roll errors, runs the
 * joint fine tuning on them and reads back what it found. run_joint makes the folder, has
 * write_joint_pictures render through the turned sensors while writing the unturned rig's
 * calibration, optionally runs the chained tuning first, then calls the joint export with the
 * standard output captured into the run's log. worst_residual, largest and stated_within then
 * judge the corrections and the log against the applied errors.
 */
#include "joint_rig.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace qvs_scene {

panorama_setup small_rig() {
    panorama_setup pano;
    pano.sensor_shrink = 2;
    return pano;
}

void write_calibration(const std::string& folder, const std::vector<fisheye_sensor>& rig) {
    std::ofstream cal(folder + "/calibration.cal", std::ios::binary);
    cal << calibration_text(rig);
    // The stream is checked after the write, so a failed open or a failed write both throw.
    if (!cal) throw std::runtime_error("cannot write " + folder + "/calibration.cal");
}

double worst_table_difference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    // x is the top 27 bits by arithmetic shift, y the 27 bits above the low ten, sign-extended by
    // hand, both in 1/8192 pixel; a y field of 0x7FFFFFF gives -1/8192. Nonzero low ten bits mark
    // an entry that shows the picture.
    auto decode = [](uint64_t w, double& x, double& y) {
        int64_t yy = int64_t((w >> 10) & 0x7FFFFFF);
        if (yy & 0x4000000) yy -= 0x8000000;
        x = double(int64_t(w) >> 37) / 8192;
        y = double(yy) / 8192;
        return (w & 1023u) != 0;
    };
    double worst = 0;
    // Only the common length is compared; an empty table gives 0.
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        double ax, ay, bx, by;
        if (decode(a[k], ax, ay) && decode(b[k], bx, by)) worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
    return worst;
}

void write_joint_pictures(const std::string& folder, const panorama_setup& pano, const turns_t& errors,
                          const joint_rig_options& options) {
    std::vector<double> blanks = options.blank_longitudes;
    if (!std::isnan(options.blank_longitude)) blanks.push_back(options.blank_longitude);
    // Only the plain case (rich texture, default seed, no room, no blank wall) goes to the shared
    // renderer; any other option needs the scene built here.
    if (blanks.empty() && options.texture == texture_kind::rich && options.room_half[0] <= 0 &&
        options.texture_seed == joint_rig_options{}.texture_seed) {
        write_rig_pictures_turned(folder, pano, errors);
        return;
    }
    std::vector<fisheye_sensor> rig = make_rig(pano);
    // At most four sensors are rendered, and at least one.
    rig.resize(size_t(std::clamp(pano.sensors, 1, 4)));
    scene geometry = untextured_scene(pano);
    geometry.room_half = options.room_half;
    geometry.room_centre = options.room_centre;
    // The texture depends on the scene's seed, kind, grid and blank walls only.
    std::ostringstream key;
    // hexfloat writes each double exactly, so two grid periods or blank longitudes that differ
    // only slightly still give different keys.
    key << std::hexfloat << "joint rig texture " << int(options.texture) << ", grid " << options.grid_period_deg
        << ", seed " << options.texture_seed << ", blank";
    for (const double lon : blanks) key << ' ' << lon;
    const auto make_texture = [&] {
        scene sc = make_scene(pano, options.texture_seed);
        retexture(sc, options.texture, options.grid_period_deg, options.texture_seed);
        // The texture is laid out in panorama longitude: a flat grey band over each wall.
        const int w = sc.texture.cols;
        for (const double lon : blanks) {
            // Each wall spans 25 degrees either side of its longitude; at width 3600, longitude 0
            // covers columns 1550 to 2050. The modulo wraps columns past either edge, as for a
            // wall at longitude 170.
            const int u0 = int((lon - 25 + 180) / 360 * w), u1 = int((lon + 25 + 180) / 360 * w);
            for (int u = u0; u <= u1; ++u) sc.texture.col(((u % w) + w) % w).setTo(cv::Scalar(128, 128, 128));
        }
        return sc.texture;
    };
    std::vector<fisheye_sensor> actual;
    for (size_t i = 0; i < rig.size(); ++i) {
        // Sensors without an entry in errors are rendered unturned.
        const std::array<double, 3> e = i < errors.size() ? errors[i] : std::array<double, 3>{0, 0, 0};
        actual.push_back(turned(rig[i], e[0], e[1], e[2]));
    }
    write_scene_pictures(folder, actual, geometry, key.str(), make_texture, 95);
    // The calibration is the unturned rig, so the turns are what the tuning must find.
    write_calibration(folder, rig);
}

joint_run run_joint(const std::string& name, const panorama_setup& pano, const turns_t& errors,
                    const joint_rig_options& options) {
    const std::filesystem::path folder = std::filesystem::current_path() / name;
    std::filesystem::create_directories(folder);
    write_joint_pictures(folder.string(), pano, errors, options);
    joint_run run;
    if (options.chain) run.chain = run_rig_tuning(folder.string(), pano, options.scale);
    rig_call call;
    prepare_rig_call(call, folder.string(), pano, options.scale, options.max_offset);
    std::ostringstream log;
    // The export's printed lines go into log until the stream buffer is restored after the call;
    // only the call itself is timed.
    std::streambuf* previous = std::cout.rdbuf(log.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    run.result.code = ZN_QVS_AutoFineTuningJoint(&call.config, &call.output);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.rdbuf(previous);
    for (int i = 0; i < 4; ++i) run.result.adjust[i] = call.output.stAdjust[i];
    run.log = log.str();
    return run;
}

int largest(const znQVS_ROTATION& r) {
    return std::max({std::abs(r.s32Yaw), std::abs(r.s32Pitch), std::abs(r.s32Roll)});
}

int worst_residual(const tuning_result& r, const turns_t& errors, int n) {
    int worst = 0;
    for (int i = 0; i < n && i < 4; ++i) {
        // Missing errors count as zero; each axis's difference is rounded to whole units of 1/100
        // degree.
        const std::array<double, 3> e = size_t(i) < errors.size() ? errors[size_t(i)] : std::array<double, 3>{0, 0, 0};
        worst = std::max({worst, int(std::lround(std::fabs(r.adjust[i].s32Yaw - e[0]))),
                          int(std::lround(std::fabs(r.adjust[i].s32Pitch - e[1]))),
                          int(std::lround(std::fabs(r.adjust[i].s32Roll - e[2])))});
    }
    return worst;
}

bool stated_within(const std::string& log, int camera, double (&within)[3]) {
    const std::string key = "Joint fine tuning camera " + std::to_string(camera) + ": yaw ";
    // rfind takes the camera's last such line, then the first " degree, within " after it;
    // "...camera 2: yaw 0.1 degree, within 0.02, 0.03, 0.01" gives 0.02, 0.03, 0.01.
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return false;
    const size_t w = log.find(" degree, within ", at);
    if (w == std::string::npos) return false;
    return std::sscanf(log.c_str() + w, " degree, within %lf, %lf, %lf", &within[0], &within[1], &within[2]) == 3;
}

}  // namespace qvs_scene
