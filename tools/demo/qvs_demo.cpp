// Demo: writes the calibration text of a synthetic rig of four fisheye sensors looking 90 degrees
// apart, reads it back through the factory, and prints where a few world directions fall in
// each sensor's picture and which direction each such pixel sees again.
//
// Usage: qvs_demo [calibration text to write]

#include "cal.h"
#include "camera_model.h"
#include "tarvel_cal_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr int sensor_count = 4;
constexpr int width = 3840;
constexpr int height = 2160;
constexpr float hfov_degrees = 190.0f;
constexpr float stitch_distance_m = 10.0f;

// An equidistant fisheye looking along azimuth `phi` in the horizontal plane (z up), its centre
// 35 mm out from the rig's middle; the picture's width spans the field of view.
qvs::camera_model fisheye_sensor(double phi) {
    const double focal = (width / 2.0) / (hfov_degrees / 2.0 * qvs::pi / 180.0);  // pixels per radian
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const Eigen::Vector3d axis(std::cos(phi), std::sin(phi), 0.0);
    const Eigen::Vector3d right(std::sin(phi), -std::cos(phi), 0.0);
    const Eigen::Vector3d down(0.0, 0.0, -1.0);
    const Eigen::Vector3d h = focal * right + cx * axis;
    const Eigen::Vector3d v = focal * down + cy * axis;
    qvs::camera_model m;
    m[qvs::C_0] = 35.0 * axis(0);
    m[qvs::C_1] = 35.0 * axis(1);
    m[qvs::C_2] = 0.0;
    m[qvs::A_th] = qvs::pi / 2;
    m[qvs::A_ph] = phi;
    m[qvs::H_0] = h(0);
    m[qvs::H_1] = h(1);
    m[qvs::H_2] = h(2);
    m[qvs::V_0] = v(0);
    m[qvs::V_1] = v(1);
    m[qvs::V_2] = v(2);
    m[qvs::O_th] = qvs::pi / 2;
    m[qvs::O_ph] = phi;
    m[qvs::rho_0] = 0.0;
    m[qvs::rho_1] = -0.002;
    m[qvs::rho_2] = 0.0;
    m[qvs::L] = 0.0;
    m[qvs::LAMBDA] = 0.0;
    return m;
}

Eigen::RowVector3d direction(double azimuth_deg, double elevation_deg) {
    const double a = azimuth_deg * qvs::pi / 180.0, e = elevation_deg * qvs::pi / 180.0;
    return Eigen::RowVector3d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "qvs_demo";
        std::filesystem::create_directories(folder, error);
        path = (folder / "rig.cal").string();
    }

    qvs::tarvel_cal_file rig(stitch_distance_m);
    for (int i = 0; i < sensor_count; ++i) {
        rig.camera_infos.push_back(qvs::camera_info{width, height, hfov_degrees, 1});
        rig.models.push_back(fisheye_sensor(i * qvs::pi / 2));
    }
    if (rig.write(path.c_str()) != 0) return 1;
    std::cout << "Wrote the calibration text of a four-sensor fisheye rig: " << path << std::endl;

    qvs::cal* raw = nullptr;
    const int status = qvs::create_cal(raw, path.c_str(), true, stitch_distance_m);
    std::unique_ptr<qvs::cal> model(raw);
    if (status != 0) {
        std::cout << "Reading it back failed with code " << status << std::endl;
        return 1;
    }
    std::cout << "Read back " << model->size() << " sensors; directions placed at " << stitch_distance_m
              << " m" << std::endl;

    // Relative to each sensor's own axis: straight ahead, left and right, up and down, and the
    // neighbours' axes at the edge of the fisheye field.
    const double offsets[][2] = {{0, 0}, {45, 0}, {-45, 0}, {0, 30}, {0, -30}, {90, 0}, {-90, 0}};
    char line[160];
    for (std::size_t id = 0; id < model->size(); ++id) {
        std::cout << "sensor " << id << ": " << model->cam_width(id) << " x " << model->cam_height(id)
                  << ", lens " << model->cam_lens(id) << ", hfov " << model->cam_hfov(id) << std::endl;
        const double yaw = 90.0 * static_cast<double>(id);
        const int count = static_cast<int>(sizeof offsets / sizeof offsets[0]);
        Eigen::MatrixXd directions(count, 3);
        for (int k = 0; k < count; ++k) directions.row(k) = direction(yaw + offsets[k][0], offsets[k][1]);

        std::vector<qvs::point_block> blocks(1), images;
        for (auto& m : blocks[0]) m.resize(0, 3);
        blocks[0][0] = directions;
        if (model->world_to_image(blocks, id, images) != 0) return 1;
        const Eigen::MatrixXd& pixels = images[0][0];
        Eigen::MatrixXd world;
        if (model->image_to_world(world, pixels, id) != 0) return 1;
        // Rounding noise would print as -0.0000.
        const Eigen::MatrixXd seen = (world / (static_cast<double>(stitch_distance_m) * 1000.0))
                                         .unaryExpr([](double v) { return std::abs(v) < 5e-5 ? 0.0 : v; });

        for (int k = 0; k < count; ++k) {
            std::snprintf(line, sizeof line,
                          "  azimuth %6.1f elevation %5.1f -> pixel (%8.2f, %8.2f) -> direction seen "
                          "(%7.4f, %7.4f, %7.4f)",
                          yaw + offsets[k][0], offsets[k][1], pixels(k, 0), pixels(k, 1), seen(k, 0), seen(k, 1),
                          seen(k, 2));
            std::cout << line << std::endl;
        }
    }
    return 0;
}
