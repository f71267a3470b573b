#pragma once
// The abstract calibration model of a rig of 1..8 sensors, and its factory.

#include "camera_model.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace qvs {

// Internal result codes of the model component. Typed so they cannot be mistaken for another layer's
// numbers; each layer that hands a number out maps these in one place of its own.
enum class model_code : int {
    ok = 0,
    input_not_opened = 3,
    output_not_opened = 4,
    invalid_content = 5,
    not_created = 6,
    unsupported = 7,
};

// The code's number, for printing it as the model always has.
constexpr int code_number(model_code code) { return static_cast<int>(code); }

// A block of the batch projection: exactly 256 point matrices (N x 3 in, N x 2 out).
using point_block = std::array<Eigen::MatrixXd, 256>;

class cal {
public:
    virtual ~cal() = default;
    virtual model_code load(const char* path) = 0;
    virtual std::size_t size() = 0;
    virtual int cam_width(std::size_t id) = 0;
    virtual int cam_height(std::size_t id) = 0;
    virtual int cam_lens(std::size_t id) = 0;
    virtual int cam_hfov(std::size_t id) = 0;
    // Appends one output block per input block.
    virtual model_code world_to_image(const std::vector<point_block>& points, std::size_t id,
                                      std::vector<point_block>& images) = 0;
    virtual model_code image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) = 0;
};

// Makes, loads and checks a model: a calibration text when `tarvel` is set, a PTGui/Hugin project otherwise.
// A model that failed to load stays in `out` (its state is what the load left); one with a camera count
// outside 1..8 is released and `out` is empty.
model_code create_cal(std::unique_ptr<cal>& out, const char* path, bool tarvel, float scale);

}  // namespace qvs
