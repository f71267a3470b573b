#pragma once
// The abstract calibration model of a rig of 1..8 sensors, and its factory.

#include "camera_model.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace qvs {

// Internal result codes of the model component.
enum model_code : int {
    MODEL_OK = 0,
    MODEL_INPUT_NOT_OPENED = 3,
    MODEL_OUTPUT_NOT_OPENED = 4,
    MODEL_INVALID_CONTENT = 5,
    MODEL_NOT_CREATED = 6,
    MODEL_UNSUPPORTED = 7,
};

// A block of the batch projection: exactly 256 point matrices (N x 3 in, N x 2 out).
using point_block = std::array<Eigen::MatrixXd, 256>;

class cal {
public:
    virtual ~cal() = default;
    virtual int load(const char* path) = 0;
    virtual std::size_t size() = 0;
    virtual int cam_width(std::size_t id) = 0;
    virtual int cam_height(std::size_t id) = 0;
    virtual int cam_lens(std::size_t id) = 0;
    virtual int cam_hfov(std::size_t id) = 0;
    // Appends one output block per input block.
    virtual int world_to_image(const std::vector<point_block>& points, std::size_t id,
                               std::vector<point_block>& images) = 0;
    virtual int image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) = 0;
};

// Makes, loads and checks a model: a calibration text when `tarvel` is set, a PTGui/Hugin project otherwise.
// A model that failed to load stays in `out` (its state is what the load left); one with a camera count
// outside 1..8 is released and `out` is empty.
int create_cal(std::unique_ptr<cal>& out, const char* path, bool tarvel, float scale);

}  // namespace qvs
