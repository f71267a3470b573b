/*
 * Adapts a PTGui or Hugin project to the mesh calibration interface. load parses project text
 * taken from a buffer at the caller's address, and the other methods read the parsed cameras, so
 * load comes first. Each per-camera method checks the id against the camera count and prints a
 * message on a bad one. project_mesh maps every row block of every mesh face to pixels, optionally
 * turned and shifted.
 */
#include "pt_cal_for_mesh.h"

#include "int_conversion.h"

#include <iostream>
#include <sstream>

namespace qvs::lut {

model_code pt_cal_for_mesh::load(uint64_t address) {
    std::istringstream in(read_text_buffer(address));
    return read_pt_project(in, project_);
}

int pt_cal_for_mesh::cam_width(std::size_t id) {
    if (id >= size()) {
        std::cout << "pt_cal::cam_width() invalid camera id: " << id << std::endl;
        return -1;
    }
    // picture_side_to_int gives -1 for a width no int holds, the same value as a bad id.
    return picture_side_to_int(project_.pt_cameras[id].image_size[0]);
}

int pt_cal_for_mesh::cam_height(std::size_t id) {
    if (id >= size()) {
        std::cout << "pt_cal::cam_height() invalid camera id: " << id << std::endl;
        return -1;
    }
    return picture_side_to_int(project_.pt_cameras[id].image_size[1]);
}

model_code pt_cal_for_mesh::project_mesh(const cube_mesh& mesh, std::size_t id, bool apply, const mesh_adjust& adjust,
                                         mesh_pixels& pixels) {
    if (id >= size()) {
        std::cout << "Number cameras must be in range 0.." << size() << ", got: " << id << std::endl;
        return model_code::unsupported;
    }
    const pt_camera& camera = project_.pt_cameras[id];
    const pt_focal focal = pt_focal_lengths(project_, camera);
    Eigen::Matrix3d rotation = camera.rotation;
    Eigen::Vector2d offset = Eigen::Vector2d::Zero();
    if (apply) {
        // The first three adjustment values are degrees, turned into radians here; the last two
        // are pixel shifts.
        const double a0 = adjust[0] * pi / 180, a1 = adjust[1] * pi / 180, a2 = adjust[2] * pi / 180;
        const Eigen::Matrix3d turn = rotation_z(a2) * rotation_y(a1) * rotation_x(a0);
        // The transpose inverts the turn, which is applied after the camera's own rotation.
        rotation = turn.transpose() * camera.rotation;
        offset = Eigen::Vector2d(adjust[3], adjust[4]);
    }
    Eigen::MatrixX3d directions;
    Eigen::MatrixX2d result;
    pixels.resize(mesh.size());
    for (std::size_t f = 0; f < mesh.size(); ++f) {
        for (std::size_t r = 0; r < mesh[f].size(); ++r) {
            // Each block is copied into one reused matrix before projection.
            directions = mesh[f][r];
            pt_directions_to_pixels(directions, rotation, camera, focal, offset, result);
            pixels[f][r] = result;
        }
    }
    return model_code::ok;
}

}  // namespace qvs::lut
