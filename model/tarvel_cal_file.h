#pragma once
// The system's own calibration text: one camera line and one model line per sensor.
//
// Camera line:  Width:3840 Height:2160 Lens:1 Hfov:190
// Model line:   C_0:... C_1:... ... LAMBDA:...
//
// The grammar lives in read_cal_text / write_cal_text over streams, so the lookup-table library
// can read the same text from a memory buffer.

#include "cal.h"
#include "camera_model.h"
#include "text_fields.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <vector>

namespace qvs {

// What a key outside the grammar does.
enum class unknown_key_policy {
    report,  // print "parameter not recognised: " and the key, skip the rest of the line, invalid_content
    silent,  // skip the rest of the line without a message; the result is not changed
};

// The bounds of every line read (longest_cal_line) and of a sensor's sides (largest_sensor_side,
// tarvel_cal_file::load) are those of text_fields.h, which the project texts keep too.

// Reads calibration text lines from `in` and appends one model per model line and one camera
// record per other line (an empty line included). Both lists are appended to, not emptied.
// Accepts LF and CR LF line ends. Reads no further than a ninth model line (more sensors than a rig
// has, which the sensor count check refuses). Returns ok, or invalid_content after a bad lens kind or
// at a tenth camera line (at once, the rest unread) or after an unrecognised key under
// unknown_key_policy::report (at the end), or at once after the line "Calibration text line longer
// than 65536 characters" for a line longer than longest_cal_line (the rest unread), or at once after
// the line "Model line N: KEY:VALUE is outside any lens, RANGE" for a model value no lens has, which
// would make its tables degenerate: L outside [-10, 10], rho_0 outside (-1, 10], rho_1 outside
// [-100, 100], rho_2 outside [-10000, 10000], a length or vector beyond 1e9, or a value not finite.
model_code read_cal_text(std::istream& in, std::vector<camera_model>& models, std::vector<camera_info>& camera_infos,
                         unknown_key_policy unknown_keys = unknown_key_policy::report);

// Writes all camera lines, then all model lines, each ended by CR LF. The angles of each model are
// written folded into their ranges (fold_model_angles): the same directions, in the digits the text keeps.
void write_cal_text(std::ostream& out, const std::vector<camera_model>& models,
                    const std::vector<camera_info>& camera_infos);

class tarvel_cal_file : public cal {
public:
    explicit tarvel_cal_file(float scale = 0.0f) : scale(scale) {}
    ~tarvel_cal_file() override = default;

    // Reads the text at `path` (read_cal_text); a camera line claiming a side larger than
    // largest_sensor_side is refused with its line ("Sensor size W x H is larger than 16384 x 16384,
    // the largest a sensor can be") and invalid_content.
    model_code load(const char* path) override;
    std::size_t size() override;
    int cam_width(std::size_t id) override;
    int cam_height(std::size_t id) override;
    int cam_lens(std::size_t id) override;
    int cam_hfov(std::size_t id) override;
    // Directions are placed at scale x 1000 mm from the world origin before projection.
    model_code world_to_image(const std::vector<point_block>& points, std::size_t id,
                              std::vector<point_block>& images) override;
    // The points (in mm) where each pixel's ray from the sensor centre meets the sphere of
    // radius scale x 1000 about the origin: the inverse of world_to_image.
    model_code image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) override;

    // Writes the text to `path` (replacing it only once the whole text is written): 0 or 4.
    model_code write(const char* path);

    std::vector<camera_model> models;
    std::vector<camera_info> camera_infos;
    float scale;

private:
    bool valid_id(std::size_t id, const char* operation);
};

}  // namespace qvs
