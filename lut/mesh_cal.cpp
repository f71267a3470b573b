#include "mesh_cal.h"

#include "lut_checks.h"
#include "model_projection.h"
#include "picture_axis_rotation.h"
#include "pt_cal_for_mesh.h"
#include "qvs_lut.h"
#include "tarvel_cal_file.h"

#include <iostream>
#include <new>
#include <sstream>
#include <string>

namespace qvs::lut {

std::string read_text_buffer(uint64_t address) {
    const char* text = static_cast<const char*>(address_of(address));
    // All of the caller's bytes, zero bytes included: they end the last line or form one of their own.
    return std::string(text, QVS_LUT_TEXT_BYTES);
}

lut_result create_mesh_cal(std::unique_ptr<mesh_cal>& out, bool tarvel, float distance, uint64_t address) {
    out.reset();
    try {
        if (tarvel)
            out = std::make_unique<tarvel_cal_file_for_mesh>(distance);
        else
            out = std::make_unique<pt_cal_for_mesh>();
    } catch (const std::bad_alloc&) {
        std::cout << "Failed to allocate cal object" << std::endl;
        return lut_result::out_of_memory;
    }
    const lut_result status = from_model_code(out->load(address));
    if (failed(status)) {
        std::cout << "Loading Calibration data failed" << std::endl;
        return status;
    }
    const std::size_t n = out->size();
    if (n == 0 || n > QVS_LUT_MAX_CAMERAS) {
        std::cout << "Number of cameras must be in range 1..8, got: " << n << std::endl;
        out.reset();
        return lut_result::rejected_input;
    }
    return lut_result::ok;
}

model_code tarvel_cal_file_for_mesh::load(uint64_t address) {
    models_.clear();
    camera_infos_.clear();
    std::istringstream in(read_text_buffer(address));
    // Keys outside the grammar end their line quietly here: the buffer's zero bytes are such a key.
    return read_cal_text(in, models_, camera_infos_, unknown_key_policy::silent);
}

int tarvel_cal_file_for_mesh::cam_width(std::size_t id) {
    // A text may hold fewer camera lines than model lines: both lists must have the sensor.
    if (id >= size() || id >= camera_infos_.size()) {
        std::cout << "invalid camera id: " << id << std::endl;
        return -1;
    }
    return camera_infos_[id].width;
}

int tarvel_cal_file_for_mesh::cam_height(std::size_t id) {
    if (id >= size() || id >= camera_infos_.size()) {
        std::cout << "invalid camera id: " << id << std::endl;
        return -1;
    }
    return camera_infos_[id].height;
}

model_code tarvel_cal_file_for_mesh::project_mesh(const cube_mesh& mesh, std::size_t id, bool apply,
                                                  const mesh_adjust& adjust, mesh_pixels& pixels) {
    if (id >= size()) return model_code::unsupported;
    camera_model work;
    double dx = 0.0, dy = 0.0;
    if (apply) {
        const double pitch = adjust[0] * pi / 180, yaw = adjust[1] * pi / 180, roll = adjust[2] * pi / 180;
        work = rotate_model_roll(rotate_model_yaw(rotate_model_pitch(models_[id], pitch), yaw), roll);
        dx = adjust[3];
        dy = adjust[4];
    } else {
        work = models_[id];
    }

    // Directions become points on the sphere of the stitching distance, in millimetres, inside the
    // projection: the mesh is read where it lies and the pixels written straight into their rows.
    const double distance = static_cast<double>(distance_);
    const point_projector projector(work, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), distance, 1000.0, dx, dy);
    pixels.resize(mesh.size());
    for (std::size_t f = 0; f < mesh.size(); ++f) {
        for (std::size_t r = 0; r < mesh[f].size(); ++r) {
            const Eigen::MatrixXd& directions = mesh[f][r];
            Eigen::MatrixXd& m = pixels[f][r];
            m.resize(directions.rows(), 2);
            projector.project(directions.col(0).data(), directions.col(1).data(), directions.col(2).data(),
                              directions.rows(), m.col(0).data(), m.col(1).data());
        }
    }
    return model_code::ok;
}

}  // namespace qvs::lut
