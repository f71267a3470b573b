#pragma once
// PTGui and Hugin project text read from the caller's buffer, projecting the cube mesh.

#include "mesh_cal.h"
#include "pt_cal.h"

namespace qvs::lut {

class pt_cal_for_mesh : public mesh_cal {
public:
    model_code load(uint64_t address) override;
    std::size_t size() override { return project_.pt_cameras.size(); }
    int cam_width(std::size_t id) override;
    int cam_height(std::size_t id) override;
    // The adjustment turns the camera-frame directions by rotation_x(-a0)·rotation_y(-a1)·rotation_z(-a2)
    // and moves the pixels by (a3, a4).
    model_code project_mesh(const cube_mesh& mesh, std::size_t id, bool apply, const mesh_adjust& adjust,
                            mesh_pixels& pixels) override;

    const pt_project& project() const { return project_; }

private:
    pt_project project_;
};

}  // namespace qvs::lut
