#pragma once
// The calibration-model interface of the table library: models read from the caller's
// 10240-byte text buffer whose projection works on the cube mesh.

#include "cal.h"
#include "camera_model.h"
#include "lut_result.h"
#include "mesh_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvs::lut {

class mesh_cal {
public:
    virtual ~mesh_cal() = default;
    // Reads the text at the address (10240 bytes, zero bytes included); a model code.
    virtual model_code load(uint64_t address) = 0;
    virtual std::size_t size() = 0;
    virtual int cam_width(std::size_t id) = 0;
    virtual int cam_height(std::size_t id) = 0;
    // Fills pixels with one block of 256 pixel matrices per face of the mesh, reusing the matrices
    // it already holds (one sensor after another costs no new storage); a model code.
    // On failure pixels is left as it was.
    virtual model_code project_mesh(const cube_mesh& mesh, std::size_t id, bool apply, const mesh_adjust& adjust,
                                    mesh_pixels& pixels) = 0;
};

// The caller's 10240 text bytes as one string, zero bytes included.
std::string read_text_buffer(uint64_t address);

// Makes and loads the model for the text kind: ok, out_of_memory when the object cannot be made,
// the load's model code in lut_result terms, or rejected_input for a sensor count outside 1..8.
// On a load failure the partly loaded object is handed back; on a bad sensor count it is not.
[[nodiscard]] lut_result create_mesh_cal(std::unique_ptr<mesh_cal>& out, bool tarvel, float distance, uint64_t address);

// The system's calibration text.
class tarvel_cal_file_for_mesh : public mesh_cal {
public:
    explicit tarvel_cal_file_for_mesh(float distance) : distance_(distance) {}
    model_code load(uint64_t address) override;
    std::size_t size() override { return models_.size(); }
    int cam_width(std::size_t id) override;
    int cam_height(std::size_t id) override;
    model_code project_mesh(const cube_mesh& mesh, std::size_t id, bool apply, const mesh_adjust& adjust,
                            mesh_pixels& pixels) override;

    const std::vector<camera_model>& models() const { return models_; }
    const std::vector<camera_info>& camera_infos() const { return camera_infos_; }

private:
    std::vector<camera_model> models_;
    std::vector<camera_info> camera_infos_;
    float distance_;
};

}  // namespace qvs::lut
