#include "tarvel_cal_file.h"

#include "int_conversion.h"
#include "text_fields.h"

#include "model_projection.h"
#include "model_rotation.h"
#include "model_unprojection.h"

#include "os/replacing_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace qvs {

namespace {

// Standard stream extraction: stops at the first character that cannot continue the number;
// text that does not start with a number reads as 0.
template <typename T>
T read_number(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    return value;
}

int parameter_index(const std::string& key) {
    for (int i = 0; i < parameter_count; ++i)
        if (parameter_names[static_cast<std::size_t>(i)] == key) return i;
    return -1;
}

const char* path_text(const char* path) { return path ? path : ""; }

// A rig has at most eight sensors, each with one camera line and one model line. A text may end in
// one more camera line (a blank last line, or the zero bytes after the text in a caller's buffer).
constexpr std::size_t most_sensors = 8;
constexpr std::size_t most_camera_lines = most_sensors + 1;

// The values a lens's model can take, beyond which its table is degenerate: every direction on one
// pixel (L:1e300 reaches no angle at all), the picture folded onto its centre (1 + rho_0 <= 0), or no
// direction on the picture. Wide on purpose: every lens and every fit of one stays well inside.
struct value_range {
    parameter_name key;
    double low, high;
    bool low_open;  // the low end itself is outside
};
constexpr value_range lens_ranges[] = {
    // The linearity of every projection a lens has lies in [-1, 1] (orthographic to rectilinear); ten
    // times either still reaches 9 degrees off the axis.
    {L, -10.0, 10.0, false},
    // 1 + rho_0 is the lens's scale at its centre: none at 0, the picture turned inside out below it.
    {rho_0, -1.0, 10.0, true},
    // A few percent of distortion at 5 degrees off the axis, the narrowest lens of a panorama, takes
    // rho_1 near 7 or rho_2 near 800; a wide lens's are hundredths.
    {rho_1, -100.0, 100.0, false},
    {rho_2, -10000.0, 10000.0, false},
};
// Lengths (millimetres) and the horizontal and vertical vectors (pixels): no camera comes near.
constexpr double largest_length = 1e9;

// True when the model line's values are those of a lens; otherwise prints the first that is not
// ("Model line 2: L:1e+300 is outside any lens, [-10, 10]") and returns false.
bool lens_values_plausible(const camera_model& model, std::size_t line_number) {
    const auto value_of = [&model](parameter_name key) {
        const auto it = model.find(key);
        return it == model.end() ? 0.0 : it->second;
    };
    const auto refuse = [line_number](parameter_name key, double value, const char* range) {
        std::cout << "Model line " << line_number << ": " << parameter_names[static_cast<std::size_t>(key)] << ":"
                  << value << " is outside any lens, " << range << std::endl;
        return false;
    };
    for (const value_range& r : lens_ranges) {
        const double v = value_of(r.key);
        if (!(r.low_open ? v > r.low : v >= r.low) || !(v <= r.high)) {
            std::ostringstream range;
            range << (r.low_open ? "(" : "[") << r.low << ", " << r.high << "]";
            return refuse(r.key, v, range.str().c_str());
        }
    }
    for (const auto& [key, value] : model) {
        if (key == LAMBDA) continue;  // the optimiser's own form of L, which the projection does not read
        const bool angle = key == A_th || key == A_ph || key == O_th || key == O_ph;
        if (!std::isfinite(value)) return refuse(key, value, "a finite number");
        if (!angle && !(std::abs(value) <= largest_length)) return refuse(key, value, "[-1e+09, 1e+09]");
    }
    return true;
}

}  // namespace

model_code read_cal_text(std::istream& in, std::vector<camera_model>& models, std::vector<camera_info>& camera_infos,
                         unknown_key_policy unknown_keys) {
    model_code result = model_code::ok;
    // One record serves the whole text, so a camera line that omits a key keeps the previous value.
    camera_info record{};
    std::string line;
    std::string token;
    // A text from a device is read only as far as eight sensors can need, however long it is: a
    // ninth model line is kept (the sensor count check refuses it as before), then reading stops.
    std::size_t models_read = 0, cameras_read = 0;
    while (models_read <= most_sensors) {
        const line_read got = read_bounded_line(in, line, longest_cal_line);
        if (got == line_read::end) break;
        if (got == line_read::too_long) {
            report_line_too_long();
            return model_code::invalid_content;
        }
        bool model_line = false;
        camera_model model;
        std::size_t pos = 0;
        const std::size_t n = line.size();
        while (pos < n) {
            while (pos < n && is_blank(line[pos])) ++pos;
            if (pos >= n) break;
            const std::size_t start = pos;
            while (pos < n && !is_blank(line[pos])) ++pos;
            token.assign(line, start, pos - start);

            const std::size_t colon = token.find(':');
            const std::string key = colon == std::string::npos ? token : token.substr(0, colon);
            const std::string value = colon == std::string::npos ? token : token.substr(colon + 1);

            const int parameter = parameter_index(key);
            if (parameter >= 0) {
                model_line = true;
                model[static_cast<parameter_name>(parameter)] = read_number<double>(value);
            } else if (key == "Width") {
                record.width = read_number<int>(value);
            } else if (key == "Height") {
                record.height = read_number<int>(value);
            } else if (key == "Hfov") {
                record.hfov = read_number<float>(value);
            } else if (key == "Lens") {
                record.lens = read_number<int>(value);
                if (record.lens < 0 || record.lens > 2) {
                    std::cout << "Lens expects 0, 1 or 2, got: '" << record.lens << "', in value: " << value
                              << std::endl;
                    return model_code::invalid_content;
                }
            } else {
                if (unknown_keys == unknown_key_policy::report) {
                    std::cout << "parameter not recognised: " << key << std::endl;
                    result = model_code::invalid_content;
                }
                break;
            }
        }
        if (model_line) {
            if (!lens_values_plausible(model, models_read + 1)) return model_code::invalid_content;
            models.push_back(std::move(model));
            ++models_read;
        } else if (++cameras_read > most_camera_lines) {
            return model_code::invalid_content;
        } else {
            camera_infos.push_back(record);
        }
    }
    return result;
}

void write_cal_text(std::ostream& out, const std::vector<camera_model>& models,
                    const std::vector<camera_info>& camera_infos) {
    // Calibration texts are shared with the camera, whose tools expect CR LF.
    static const char* const line_end = "\r\n";
    for (const camera_info& info : camera_infos) {
        out << "Width:" << info.width << " Height:" << info.height << " Lens:" << info.lens << " Hfov:" << info.hfov
            << line_end;
    }
    for (const camera_model& solved : models) {
        // Six significant digits keep an angle only while it stays near its range: an azimuth a solve
        // left at -1.31908e+06 would read back as any direction at all.
        camera_model model = solved;
        fold_model_angles(model);
        bool first = true;
        for (const auto& entry : model) {
            const int index = static_cast<int>(entry.first);
            if (index < 0 || index >= parameter_count) continue;
            if (!first) out << ' ';
            first = false;
            out << parameter_names[static_cast<std::size_t>(index)] << ':' << entry.second;
        }
        out << line_end;
    }
}

model_code tarvel_cal_file::load(const char* path) {
    models.clear();
    camera_infos.clear();
    std::ifstream in;
    // A folder opens as a stream on this platform but holds no text.
    std::error_code error;
    if (!std::filesystem::is_directory(path_text(path), error))
        in.open(path_text(path), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        std::cout << "Couldn't open: " << path_text(path) << std::endl;
        return model_code::input_not_opened;
    }
    const model_code result = read_cal_text(in, models, camera_infos, unknown_key_policy::report);
    if (result != model_code::ok) return result;
    // A picture this size is what the outputs decode and weigh for each sensor: a text claiming more
    // than any sensor has would have them take gigabytes.
    for (const camera_info& info : camera_infos)
        if (info.width > largest_sensor_side || info.height > largest_sensor_side) {
            report_sensor_too_large(info.width, info.height);
            return model_code::invalid_content;
        }
    return model_code::ok;
}

model_code tarvel_cal_file::write(const char* path) {
    const std::string target = path_text(path);
    // Moved over the target only once complete, so a failed write never leaves a half-written
    // file where a good one stood.
    os::replacing_file file(target);
    if (!file.open()) {
        std::cout << "Couldn't open: " << target << std::endl;
        return model_code::output_not_opened;
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    write_cal_text(text, models, camera_infos);
    if (!text || !file.write(text.str()) || !file.commit()) {
        std::cout << "Couldn't write: " << target << std::endl;
        return model_code::output_not_opened;
    }
    return model_code::ok;
}

std::size_t tarvel_cal_file::size() { return models.size(); }

bool tarvel_cal_file::valid_id(std::size_t id, const char* operation) {
    // A sensor needs both its model line and its camera line.
    if (id < models.size() && id < camera_infos.size()) return true;
    std::cout << "tarvel_cal_file::" << operation << "() invalid camera id: " << id << std::endl;
    return false;
}

int tarvel_cal_file::cam_width(std::size_t id) { return valid_id(id, "cam_width") ? camera_infos[id].width : -1; }

int tarvel_cal_file::cam_height(std::size_t id) { return valid_id(id, "cam_height") ? camera_infos[id].height : -1; }

int tarvel_cal_file::cam_lens(std::size_t id) { return valid_id(id, "cam_lens") ? camera_infos[id].lens : -1; }

int tarvel_cal_file::cam_hfov(std::size_t id) {
    return valid_id(id, "cam_hfov") ? truncate_to_int_saturated(camera_infos[id].hfov) : -1;
}

model_code tarvel_cal_file::world_to_image(const std::vector<point_block>& points, std::size_t id,
                                           std::vector<point_block>& images) {
    if (!valid_id(id, "world_to_image")) return model_code::unsupported;
    for (const point_block& block : points)
        for (const Eigen::MatrixXd& m : block)
            if (m.rows() > 0 && m.cols() != 3) {
                std::cout << "tarvel_cal_file::world_to_image() expects 3 columns, got: " << m.cols() << std::endl;
                return model_code::invalid_content;
            }

    camera_model& model = models[id];
    // A text's model lacking a key has always gained it as 0 once projected, and is written so.
    for (int key = C_0; key <= L; ++key) model.emplace(static_cast<parameter_name>(key), 0.0);
    const double s = static_cast<double>(scale);
    const Eigen::Vector3d no_rotation = Eigen::Vector3d::Zero();
    const Eigen::Vector3d no_translation = Eigen::Vector3d::Zero();
    const bool want_derivatives = false;
    const std::map<int, int> no_keys;
    derivative_map dx;
    derivative_map dy;
    Eigen::VectorXd x;
    Eigen::VectorXd y;
    Eigen::MatrixX3d scaled;
    images.reserve(images.size() + points.size());
    for (const point_block& block : points) {
        point_block out;
        for (std::size_t k = 0; k < block.size(); ++k) {
            const Eigen::MatrixXd& m = block[k];
            if (m.rows() == 0) {
                out[k].resize(0, 2);
                continue;
            }
            scaled = (m.array() * s * 1000.0).matrix();
            model_project(x, y, dx, dy, scaled, model, no_rotation, no_translation, want_derivatives, no_keys);
            out[k].resize(m.rows(), 2);
            out[k].col(0) = x;
            out[k].col(1) = y;
        }
        images.push_back(std::move(out));
    }
    return model_code::ok;
}

model_code tarvel_cal_file::image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) {
    if (!valid_id(id, "image_to_world")) return model_code::unsupported;
    if (image.rows() > 0 && image.cols() != 2) {
        std::cout << "tarvel_cal_file::image_to_world() expects 2 columns, got: " << image.cols() << std::endl;
        return model_code::invalid_content;
    }
    camera_model model = models[id];  // the reads may add parameters to the copy only
    const Eigen::Vector3d centre = model_centre(model);
    image_points pixels(image.rows(), 2);
    if (image.rows() > 0) pixels = image;
    world_points rays;
    model_unproject(rays, pixels, model);
    world = intersect_rays_sphere(centre, rays, static_cast<double>(scale) * 1000.0, false);
    return model_code::ok;
}

}  // namespace qvs
