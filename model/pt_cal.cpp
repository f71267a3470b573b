/*
 * Reads a project text of panorama and image lines into cameras, and maps world directions to
 * pixels and back for each camera. read_pt_project passes each keyed line through split_tokens to
 * read_panorama_line or read_image_line; finish_camera then derives the values both mappings
 * share: the radial constant d0, the radius limit, centre shift, active size, shear matrix and
 * rotation. pt_directions_to_pixels runs the forward chain (rotate, equidistant plane, optional
 * rectilinear, focal ratio, radial polynomial, shift, shear, half image size), and
 * pt_pixels_to_directions undoes those steps in reverse order. The pt_cal methods check the camera
 * id and block shapes, then call these two.
 */
#include "pt_cal.h"

#include "int_conversion.h"
#include "pt_roots.h"
#include "text_fields.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace qvs {

namespace {

// Below this, tan_ratio and atan_ratio return their limit 1 instead of dividing near zero;
// directions_from_equidistant compares a plane radius against the same value.
constexpr double small_angle = 1e-5;
// A rig has at most eight sensors: one image line each.
constexpr std::size_t most_pt_cameras = 8;
// Far more lines than a project of eight pictures has with its control points, options and comments.
constexpr std::size_t most_project_lines = 65536;
// A project has one panorama line; each is split into its fields, so their count is bounded too.
constexpr std::size_t most_panorama_lines = 9;
// A complex root whose imaginary part is smaller than this counts as real.
constexpr double real_root_tolerance = 1e-12;
// Radius returned when the derivative has no positive root below it; pt_lens_polynomial evaluates
// its polynomial only below the limit.
constexpr double no_radius_limit = 1000.0;

// Splits a line at blank space; a double-quoted part (a file name with blanks) stays in its token.
// A quote that no later quote on the line closes is an ordinary character, so it cannot swallow
// the keys after it.
void split_tokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.clear();
    const std::size_t n = line.size();
    // A quote at this position can only close a quoted run, never open one; with no quote at all
    // rfind gives npos and the test never matters.
    const std::size_t last_quote = line.rfind('"');
    std::size_t pos = 0;
    while (pos < n) {
        while (pos < n && is_blank(line[pos])) ++pos;
        if (pos >= n) break;
        const std::size_t start = pos;
        bool quoted = false;
        while (pos < n && (quoted || !is_blank(line[pos]))) {
            // Example: for `x n"a b" y` the tokens are x, n"a b" and y; for `x n"a b y` the lone
            // quote is the last one, so the tokens are x, n"a, b and y.
            if (line[pos] == '"' && (quoted || pos < last_quote)) quoted = !quoted;
            ++pos;
        }
        // The token keeps its quote characters.
        tokens.emplace_back(line, start, pos - start);
    }
}

// A number from the start of the text; false (and `out` untouched) when none is there.
template <typename T>
bool parse_number(const std::string& text, T& out) {
    if (text.empty()) return false;
    std::istringstream in(text);
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    // Only a leading number is needed: "12abc" gives 12 and the rest is ignored.
    if (in.fail()) return false;
    out = value;
    return true;
}

double degrees_to_radians(double degrees) { return degrees * pi / 180.0; }

// Smallest positive real root of the derivative of u (a u^3 + b u^2 + c u + d0), or 1000: beyond it
// the radial polynomial is no longer monotonic.
double radial_limit(const Eigen::Vector4d& radial) {
    const double a = radial(0), b = radial(1), c = radial(2), d0 = radial(3);
    // The value is the degree of the derivative 4a u^3 + 3b u^2 + 2c u + d0, taken from the
    // highest nonzero coefficient, so polynomial_roots never gets a zero leading term.
    const int degree = a != 0.0 ? 3 : b != 0.0 ? 2 : c != 0.0 ? 1 : 0;
    double limit = no_radius_limit;
    auto consider = [&limit](double root) {
        if (root > 0.0 && root < limit) limit = root;
    };
    if (degree == 0) return limit;  // a constant derivative has no root
    if (degree == 1) {
        // Root of 2c u + d0. Example: c = -0.5, d0 = 1.5 gives 1.5, the limit; c = 0.1, d0 = 0.9
        // gives -4.5, so the limit stays 1000.
        consider(-d0 / (2.0 * c));
        return limit;
    }
    if (degree == 2) {
        // Coefficients are passed lowest power first, as in the other calls here.
        const Eigen::Vector2cd roots = polynomial_roots(Eigen::Vector3d(d0, 2.0 * c, 3.0 * b));
        for (Eigen::Index i = 0; i < roots.size(); ++i)
            if (std::abs(roots(i).imag()) < real_root_tolerance) consider(roots(i).real());
        return limit;
    }
    const Eigen::Vector3cd roots = polynomial_roots(Eigen::Vector4d(d0, 2.0 * c, 3.0 * b, 4.0 * a));
    for (Eigen::Index i = 0; i < roots.size(); ++i)
        if (std::abs(roots(i).imag()) < real_root_tolerance) consider(roots(i).real());
    return limit;
}

// The real root of d0 r + c r^2 + b r^3 + a r^4 = u nearest to u; NaN when there is none.
template <int Degree>
double nearest_root(const Eigen::Matrix<double, Degree + 1, 1>& coefficients, double u) {
    const Eigen::Matrix<std::complex<double>, Degree, 1> roots = polynomial_roots(coefficients);
    double best = std::numeric_limits<double>::quiet_NaN();
    double best_distance = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < roots.size(); ++i) {
        const std::complex<double> root = roots(i);
        // The negated test also skips a root whose imaginary part is NaN.
        if (!(std::abs(root.imag()) < real_root_tolerance)) continue;
        const double distance = std::abs(root.real() - u);
        if (distance < best_distance) {
            best_distance = distance;
            best = root.real();
        }
    }
    return best;
}

model_code finish_camera(pt_camera& camera, bool has_crop, const double crop[4]) {
    // d0 is chosen so that a + b + c + d0 = 1: the polynomial is 1 at u = 1. Example: a = 0.01, b
    // = -0.02, c = 0.03 gives d0 = 0.98.
    camera.radial_coeffs(3) = 1.0 - (camera.radial_coeffs(0) + camera.radial_coeffs(1) + camera.radial_coeffs(2));
    camera.max_radius = radial_limit(camera.radial_coeffs);
    camera.centre_shift = camera.lens_shift;
    if (has_crop) {
        const double left = crop[0], right = crop[1], top = crop[2], bottom = crop[3];
        // Moves the centre by the crop's offset from the image centre. Example: a 4000 x 3000
        // image cropped to left 200, right 4000, top 0, bottom 3000 shifts it by (100, 0), with an
        // active size of 3800 x 3000.
        camera.centre_shift +=
            Eigen::Vector2d((left + right - camera.image_size(0)) * 0.5, (top + bottom - camera.image_size(1)) * 0.5);
        camera.active_size = Eigen::Vector2d(right - left, bottom - top);
    } else {
        camera.active_size = camera.image_size;
    }
    // The active size divides the focal length and the shear, and the field of view sets the focal
    // length: a size that is not positive (a crop whose right edge is left of its left edge, for
    // one) or a negative field of view leaves no sensible lens.
    if (!(camera.active_size(0) > 0.0) || !(camera.active_size(1) > 0.0)) {
        std::cout << "Image active size must be positive, got: " << camera.active_size(0) << " x "
                  << camera.active_size(1) << std::endl;
        return model_code::invalid_content;
    }
    // A NaN field of view is refused here as well.
    if (!(camera.hfov_rad >= 0.0)) {
        std::cout << "Image field of view must not be negative, got: " << camera.hfov_rad * 180.0 / pi << std::endl;
        return model_code::invalid_content;
    }
    // Each shear term is divided by the size of the other axis before it enters the matrix.
    camera.shear_matrix = make_shear_matrix(
        Eigen::Vector2d(camera.shear(0) / camera.active_size(1), camera.shear(1) / camera.active_size(0)));
    const Eigen::Matrix3d turn = rotation_z(camera.roll) * rotation_x(camera.pitch) * rotation_y(camera.yaw);
    // Multiplying by the diagonal negates the second and third columns of the turn.
    camera.rotation = turn * Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
    return model_code::ok;
}

void read_panorama_line(const std::vector<std::string>& tokens, pt_project& project) {
    // Reset to zero for every p line, so one without w or h leaves that side 0, not the defaults
    // set in read_pt_project; a zero width later makes pt_focal_lengths use a panorama focal
    // length of 1.
    project.pano_size = Eigen::VectorXd::Zero(2);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        double number = 0.0;
        switch (token[0]) {
            case 'w':
                if (parse_number(value, number)) project.pano_size(0) = number;
                break;
            case 'h':
                if (parse_number(value, number)) project.pano_size(1) = number;
                break;
            case 'f': {
                int projection = 0;
                // Read as an integer, so "2.5" gives 2.
                if (parse_number(value, projection)) project.pano_projection = projection;
                break;
            }
            case 'v':
                // Stored in radians.
                if (parse_number(value, number)) project.pano_hfov_rad = degrees_to_radians(number);
                break;
            default: break;
        }
    }
}

// Builds one camera from the keyed tokens of an i line; the camera joins the project only when
// every key and finish_camera succeed.
model_code read_image_line(const std::vector<std::string>& tokens, pt_project& project) {
    pt_camera camera;
    camera.image_size.setZero();
    camera.active_size.setZero();
    camera.shear_matrix.setIdentity();
    camera.rotation.setIdentity();
    bool has_crop = false;
    double crop[4] = {0.0, 0.0, 0.0, 0.0};

    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token.empty()) continue;
        const char key = token[0];
        const std::string value = token.substr(1);
        // A value starting with '=' refers back to the first image already read.
        const bool reference = !value.empty() && value[0] == '=';
        double number = 0.0;

        // Keys with a reference form copy the first image's value whatever follows the "=".
        auto take = [&](double& field, double first_value) -> model_code {
            if (reference) {
                // An image line that refers back before any image was read cannot be resolved and
                // fails as unsupported.
                if (project.pt_cameras.empty()) return model_code::unsupported;
                field = first_value;
            } else if (parse_number(value, number)) {
                field = number;
            }
            return model_code::ok;
        };
        // Null while the first image line is being read.
        const pt_camera* first = project.pt_cameras.empty() ? nullptr : &project.pt_cameras.front();
        model_code status = model_code::ok;
        switch (key) {
            case 'w':
                if (parse_number(value, number)) camera.image_size(0) = number;
                break;
            case 'h':
                if (parse_number(value, number)) camera.image_size(1) = number;
                break;
            case 'f':
                if (parse_number(value, number)) {
                    // Any other projection number fails the whole read.
                    if (number != 0.0 && number != 2.0 && number != 3.0) {
                        std::cout << "Image projection " << number << " not supported (only 0,2,3)" << std::endl;
                        return model_code::unsupported;
                    }
                    camera.projection = number;
                }
                break;
            case 'v': {
                // The number is parsed first, but for a reference it is ignored.
                const bool had = parse_number(value, number);
                if (reference) {
                    if (!first) return model_code::unsupported;
                    camera.hfov_rad = first->hfov_rad;
                } else if (had) {
                    camera.hfov_rad = degrees_to_radians(number);
                }
                break;
            }
            case 'y':
                if (parse_number(value, number)) camera.yaw = degrees_to_radians(number);
                break;
            case 'p':
                if (parse_number(value, number)) camera.pitch = degrees_to_radians(number);
                break;
            case 'r':
                if (parse_number(value, number)) camera.roll = degrees_to_radians(number);
                break;
            // The 0.0 fallback is never stored, since take fails before copying when no first
            // camera exists.
            case 'a': status = take(camera.radial_coeffs(0), first ? first->radial_coeffs(0) : 0.0); break;
            case 'b': status = take(camera.radial_coeffs(1), first ? first->radial_coeffs(1) : 0.0); break;
            case 'c': status = take(camera.radial_coeffs(2), first ? first->radial_coeffs(2) : 0.0); break;
            case 'd': status = take(camera.lens_shift(0), first ? first->lens_shift(0) : 0.0); break;
            case 'e': status = take(camera.lens_shift(1), first ? first->lens_shift(1) : 0.0); break;
            case 'g': status = take(camera.shear(0), first ? first->shear(0) : 0.0); break;
            case 't': status = take(camera.shear(1), first ? first->shear(1) : 0.0); break;
            // The value holds four comma-separated numbers: left, right, top and bottom edges, in
            // the order finish_camera reads them.
            case 'C': {
                std::vector<std::string> pieces;
                std::istringstream in(value);
                std::string piece;
                while (std::getline(in, piece, ',')) pieces.push_back(piece);
                if (pieces.size() != 4) {
                    std::cout << "C parameter incorrectly defined - expect (2,2) got: " << token << std::endl;
                    return model_code::invalid_content;
                }
                double values[4];
                bool parsed = true;
                for (int k = 0; k < 4; ++k)
                    parsed = parse_number(pieces[static_cast<std::size_t>(k)], values[k]) && parsed;
                if (parsed) {
                    has_crop = true;
                    for (int k = 0; k < 4; ++k) crop[k] = values[k];
                }
                break;
            }
            default: break;
        }
        // A failing key ends the line with no camera added.
        if (status != model_code::ok) return status;
    }
    const model_code status = finish_camera(camera, has_crop, crop);
    if (status != model_code::ok) return status;
    project.pt_cameras.push_back(camera);
    return model_code::ok;
}

}  // namespace

model_code read_pt_project(std::istream& in, pt_project& project) {
    // Defaults used when no p line sets them: 2000 x 1000, projection 2, a full turn of field of
    // view.
    project.pano_size = Eigen::Vector2d(2000.0, 1000.0);
    project.pano_projection = 2;
    project.pano_hfov_rad = 2.0 * pi;
    std::string line;
    std::vector<std::string> tokens;
    // Judged while reading, as the calibration texts are: a line no longer than longest_cal_line, no
    // more lines than most_project_lines and panorama lines than most_panorama_lines, and no more image
    // lines than a rig can need: a ninth is kept (the camera count check refuses it), then reading stops.
    std::size_t lines = 0, panorama_lines = 0;
    // Counting from the cameras already present lets a call on a filled project still read up to
    // eight more.
    const std::size_t cameras_before = project.pt_cameras.size();
    while (project.pt_cameras.size() - cameras_before <= most_pt_cameras) {
        // A line over the bound rejects the whole project, not just that line.
        const line_read got = read_bounded_line(in, line, longest_cal_line);
        if (got == line_read::end) break;
        if (got == line_read::too_long) {
            report_line_too_long();
            return model_code::invalid_content;
        }
        if (++lines > most_project_lines) {
            std::cout << "Project text longer than " << most_project_lines << " lines" << std::endl;
            return model_code::invalid_content;
        }
        // Only the panorama and image lines are split into their fields; the rest (comments, control
        // points, optimiser lines) are passed over as they are.
        std::size_t first = 0;
        while (first < line.size() && is_blank(line[first])) ++first;
        // Keyed only when the first non-blank character is p or i and is followed by a blank or
        // the line end; "pano ..." or "iw4000" are passed over.
        const bool keyed = first < line.size() && (line[first] == 'p' || line[first] == 'i') &&
                           (first + 1 == line.size() || is_blank(line[first + 1]));
        if (!keyed) continue;
        split_tokens(line, tokens);
        // The first token of a keyed line is exactly "p" or "i".
        if (tokens[0] == "p") {
            if (++panorama_lines > most_panorama_lines) {
                std::cout << "Project text with more than " << most_panorama_lines << " panorama lines" << std::endl;
                return model_code::invalid_content;
            }
            read_panorama_line(tokens, project);
        } else {
            const model_code status = read_image_line(tokens, project);
            if (status != model_code::ok) return status;
            // The picture that the outputs decode and weigh for this sensor has this size.
            const Eigen::Vector2d& size = project.pt_cameras.back().image_size;
            // The check follows the append, so a refused camera is still in the list when this
            // returns.
            if (size(0) > largest_sensor_side || size(1) > largest_sensor_side) {
                report_sensor_too_large(size(0), size(1));
                return model_code::invalid_content;
            }
        }
    }
    return model_code::ok;
}

// Equals the standard counter-clockwise rotation about x by -angle.
Eigen::Matrix3d rotation_x(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Eigen::Matrix3d m;
    m << 1, 0, 0, 0, c, s, 0, -s, c;
    return m;
}

// Equals the standard counter-clockwise rotation about y by -angle.
Eigen::Matrix3d rotation_y(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Eigen::Matrix3d m;
    m << c, 0, -s, 0, 1, 0, s, 0, c;
    return m;
}

// Equals the standard counter-clockwise rotation about z by -angle.
Eigen::Matrix3d rotation_z(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Eigen::Matrix3d m;
    m << c, s, 0, -s, c, 0, 0, 0, 1;
    return m;
}

// Applied to a column point it gives x + v0 y and v1 x + y.
Eigen::Matrix2d make_shear_matrix(const Eigen::Vector2d& v) {
    Eigen::Matrix2d m = Eigen::Matrix2d::Identity();
    m(0, 1) = v(0);
    m(1, 0) = v(1);
    return m;
}

// tan(x) / x with its limit 1 near zero; it is called here only with non-negative angles.
double tan_ratio(double x) { return x > small_angle ? std::tan(x) / x : 1.0; }

double atan_ratio(double x) { return x > small_angle ? std::atan(x) / x : 1.0; }

// Maps each direction to a plane point whose radius is focal times its angle from +z. Example: (1,
// 0, 1) has angle pi/4 and goes to (focal * pi/4, 0).
Eigen::MatrixX2d equidistant_from_directions(const Eigen::MatrixX3d& directions, double focal) {
    const Eigen::Index n = directions.rows();
    Eigen::MatrixX2d plane(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double x = directions(i, 0), y = directions(i, 1), z = directions(i, 2);
        const double rho = std::sqrt(x * x + y * y);
        if (rho > 0.0) {
            const double factor = focal * std::atan2(rho, z) / rho;
            plane(i, 0) = x * factor;
            plane(i, 1) = y * factor;
        } else {
            // On the axis the limit is the plane origin; straight behind it every way out is
            // half a turn away, so one of them is taken.
            plane(i, 0) = z < 0.0 ? focal * pi : 0.0;
            plane(i, 1) = 0.0;
        }
    }
    return plane;
}

Eigen::MatrixX2d pt_rectilinear_projection(const Eigen::MatrixX2d& plane, double focal) {
    Eigen::MatrixX2d out(plane.rows(), 2);
    for (Eigen::Index i = 0; i < plane.rows(); ++i) {
        // Clamping at pi/2 keeps tan finite. Example: radius focal * pi/4 gives theta pi/4 and a
        // ratio 4/pi, so the new radius is focal * tan(pi/4) = focal.
        const double theta = std::min(plane.row(i).norm() / focal, pi / 2.0);
        out.row(i) = plane.row(i) * tan_ratio(theta);
    }
    return out;
}

Eigen::MatrixX2d rectilinear_to_equidistant(const Eigen::MatrixX2d& plane, double focal) {
    Eigen::MatrixX2d out(plane.rows(), 2);
    // Inverse of the rectilinear step: radius r becomes focal * atan(r / focal).
    for (Eigen::Index i = 0; i < plane.rows(); ++i) out.row(i) = plane.row(i) * atan_ratio(plane.row(i).norm() / focal);
    return out;
}

Eigen::MatrixX3d directions_from_equidistant(const Eigen::MatrixX2d& plane, double focal) {
    Eigen::MatrixX3d out(plane.rows(), 3);
    for (Eigen::Index i = 0; i < plane.rows(); ++i) {
        const double x = plane(i, 0), y = plane(i, 1);
        const double r = std::sqrt(x * x + y * y);
        const double theta = r / focal;
        // The threshold is a plane radius in pixels; inside it the point is taken as on the axis.
        if (r > small_angle) {
            const double s = std::sin(theta) / r;
            out.row(i) << x * s, y * s, std::cos(theta);
        } else {
            out.row(i) << 0.0, 0.0, std::cos(theta);
        }
    }
    return out;
}

// Scales each point by P(u) = a u^3 + b u^2 + c u + d0, where u is its radius over
// normalising_radius. Example: a = b = 0, c = 0.1, d0 = 0.9 and u = 0.5 give 0.95.
Eigen::MatrixX2d pt_lens_polynomial(const Eigen::MatrixX2d& plane, const Eigen::Vector4d& radial,
                                    double normalising_radius, double max_radius) {
    const double a = radial(0), b = radial(1), c = radial(2), d0 = radial(3);
    const Eigen::ArrayXd u = plane.rowwise().norm().array() / normalising_radius;
    const Eigen::ArrayXd factor =
        (u < max_radius).select(((a * u + b) * u + c) * u + d0, Eigen::ArrayXd::Constant(u.size(), 1000.0));
    Eigen::MatrixX2d out(plane.rows(), 2);
    out.col(0) = (plane.col(0).array() * factor).matrix();
    out.col(1) = (plane.col(1).array() * factor).matrix();
    return out;
}

Eigen::MatrixX2d pt_lens_polynomial_inverse(const Eigen::MatrixX2d& plane, const Eigen::Vector4d& radial,
                                            double normalising_radius) {
    const double a = radial(0), b = radial(1), c = radial(2), d0 = radial(3);
    // Degree of r P(r) = a r^4 + b r^3 + c r^2 + d0 r, from the highest nonzero coefficient, so no
    // root finder gets a zero leading term.
    const int degree = a != 0.0 ? 4 : b != 0.0 ? 3 : c != 0.0 ? 2 : 1;
    Eigen::MatrixX2d out(plane.rows(), 2);
    for (Eigen::Index i = 0; i < plane.rows(); ++i) {
        const double u = plane.row(i).norm() / normalising_radius;
        double factor = 1.0;
        if (u > 0.0) {  // the lens centre stays where it is
            double root = std::numeric_limits<double>::quiet_NaN();
            switch (degree) {
                // Solves r P(r) - u = 0 and keeps the real root closest to u, so the undistorted
                // radius stays near the distorted one.
                case 4: root = nearest_root<4>((Eigen::Matrix<double, 5, 1>() << -u, d0, c, b, a).finished(), u); break;
                case 3: root = nearest_root<3>(Eigen::Vector4d(-u, d0, c, b), u); break;
                case 2: root = nearest_root<2>(Eigen::Vector3d(-u, d0, c), u); break;
                default:
                    // With only d0, r = u / d0; when d0 is also zero the root stays NaN.
                    if (d0 != 0.0) root = u / d0;
                    break;
            }
            // With no real root the point is pushed out by 1000, as in the forward polynomial.
            factor = std::isnan(root) ? 1000.0 : root / u;
        } else if (std::isnan(u)) {
            // A NaN radius makes the point NaN too.
            factor = u;
        }
        out.row(i) = plane.row(i) * factor;
    }
    return out;
}

// The panorama focal length is its width over its field of view, in pixels per radian: 2000 / (2
// pi) is about 318.3. The camera's focal length is its active width over 2 tan(hfov / 2) when the
// projection is 0, otherwise over hfov; ratio is camera over panorama. Example: width 4000 at 90
// degrees rectilinear gives 2000, ratio about 6.28. Zero divisors are replaced by 1.
pt_focal pt_focal_lengths(const pt_project& project, const pt_camera& camera) {
    pt_focal focal;
    const double pano_width = project.pano_size.size() > 0 ? project.pano_size(0) : 0.0;
    const double pano_hfov = project.pano_hfov_rad != 0.0 ? project.pano_hfov_rad : 1.0;
    focal.panorama = pano_width / pano_hfov;
    if (focal.panorama == 0.0) focal.panorama = 1.0;
    double divisor = camera.projection == 0.0 ? 2.0 * std::tan(camera.hfov_rad / 2.0) : camera.hfov_rad;
    if (divisor == 0.0) divisor = 1.0;
    focal.ratio = camera.active_size(0) / divisor / focal.panorama;
    return focal;
}

void pt_directions_to_pixels(const Eigen::MatrixX3d& directions, const Eigen::Matrix3d& rotation,
                             const pt_camera& camera, const pt_focal& focal, const Eigen::Vector2d& offset,
                             Eigen::MatrixX2d& pixels) {
    // The steps of the chain fused into one pass per direction: this runs for every cube-face
    // sample of every lookup table.
    const double f = focal.panorama, k = focal.ratio;
    const bool rectilinear = camera.projection == 0.0;
    const double a = camera.radial_coeffs(0), b = camera.radial_coeffs(1), c = camera.radial_coeffs(2),
                 d0 = camera.radial_coeffs(3);
    // Half the smaller active side, the radius where the polynomial equals 1.
    const double normalising_radius = camera.active_size.minCoeff() * 0.5;
    const double max_radius = camera.max_radius;
    const double shift_x = camera.centre_shift(0), shift_y = camera.centre_shift(1);
    const double s01 = camera.shear_matrix(0, 1), s10 = camera.shear_matrix(1, 0);
    const double half_w = camera.image_size(0) / 2.0, half_h = camera.image_size(1) / 2.0;
    const Eigen::Matrix3d& r = rotation;
    const Eigen::Index n = directions.rows();
    pixels.resize(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double dx = directions(i, 0), dy = directions(i, 1), dz = directions(i, 2);
        const double x = r(0, 0) * dx + r(0, 1) * dy + r(0, 2) * dz;
        const double y = r(1, 0) * dx + r(1, 1) * dy + r(1, 2) * dz;
        const double z = r(2, 0) * dx + r(2, 1) * dy + r(2, 2) * dz;
        const double rho = std::sqrt(x * x + y * y);
        double qx, qy;
        if (rho > 0.0) {
            const double factor = f * std::atan2(rho, z) / rho;
            qx = x * factor;
            qy = y * factor;
        } else {
            qx = z < 0.0 ? f * pi : 0.0;  // as equidistant_from_directions
            qy = 0.0;
        }
        if (rectilinear) {
            const double ratio = tan_ratio(std::min(std::sqrt(qx * qx + qy * qy) / f, pi / 2.0));
            qx *= ratio;
            qy *= ratio;
        }
        qx *= k;
        qy *= k;
        const double u = std::sqrt(qx * qx + qy * qy) / normalising_radius;
        // Same limit and 1000 scale as pt_lens_polynomial.
        const double factor = u < max_radius ? ((a * u + b) * u + c) * u + d0 : 1000.0;
        qx = qx * factor + shift_x;
        qy = qy * factor + shift_y;
        // The half pixel taken off here is added back in pt_pixels_to_directions.
        pixels(i, 0) = qx + s01 * qy + half_w + offset(0) - 0.5;
        pixels(i, 1) = s10 * qx + qy + half_h + offset(1) - 0.5;
    }
}

void pt_pixels_to_directions(const Eigen::MatrixX2d& pixels, const pt_camera& camera, const pt_focal& focal,
                             Eigen::MatrixX3d& directions) {
    Eigen::MatrixX2d plane(pixels.rows(), 2);
    plane.col(0) = (pixels.col(0).array() + 0.5 - camera.image_size(0) / 2.0).matrix();
    plane.col(1) = (pixels.col(1).array() + 0.5 - camera.image_size(1) / 2.0).matrix();
    // Undoing the shear needs its inverse; the LU inverse is computed once per call.
    const Eigen::Matrix2d unshear = camera.shear_matrix.partialPivLu().inverse();
    // Points are rows, so multiplying by the transposed inverse applies the inverse to each point.
    plane = (plane * unshear.transpose()).eval();
    plane.col(0).array() -= camera.centre_shift(0);
    plane.col(1).array() -= camera.centre_shift(1);
    const double normalising_radius = camera.active_size.minCoeff() * 0.5;
    plane = pt_lens_polynomial_inverse(plane, camera.radial_coeffs, normalising_radius);
    plane /= focal.ratio;
    if (camera.projection == 0.0) plane = rectilinear_to_equidistant(plane, focal.panorama);
    // Rows times rotation apply its transpose, undoing the forward r * d with camera.rotation.
    directions = directions_from_equidistant(plane, focal.panorama) * camera.rotation;
}

model_code pt_cal::load(const char* path) {
    // A null path becomes an empty name, which fails to open.
    const char* name = path ? path : "";
    std::ifstream in;
    // A folder opens as a stream on this platform but holds no text.
    std::error_code error;
    // The error_code form of is_directory does not throw; on error the open is still tried.
    if (!std::filesystem::is_directory(name, error)) in.open(name, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        std::cout << "Couldn't open: " << name << std::endl;
        return model_code::input_not_opened;
    }
    return read_pt_project(in, *this);
}

std::size_t pt_cal::size() { return pt_cameras.size(); }

int pt_cal::cam_width(std::size_t id) {
    // Returns -1 for an id out of range.
    if (id < size()) return picture_side_to_int(pt_cameras[id].image_size(0));
    std::cout << "pt_cal::cam_width() invalid camera id: " << id << std::endl;
    return -1;
}

int pt_cal::cam_height(std::size_t id) {
    if (id < size()) return picture_side_to_int(pt_cameras[id].image_size(1));
    std::cout << "pt_cal::cam_height() invalid camera id: " << id << std::endl;
    return -1;
}

// Returns -1 for every id, after a message.
int pt_cal::cam_lens(std::size_t id) {
    if (id < size())
        std::cout << "pt_cal::cam_lens() function not implemented: " << std::endl;
    else
        std::cout << "pt_cal::cam_lens() invalid camera id: " << id << std::endl;
    return -1;
}

int pt_cal::cam_hfov(std::size_t id) {
    if (id < size())
        std::cout << "pt_cal::cam_hfov() function not implemented: " << std::endl;
    else
        std::cout << "pt_cal::cam_hfov() invalid camera id: " << id << std::endl;
    return -1;
}

// Prints the valid range when the id is outside it.
bool pt_cal::valid_camera(std::size_t id) {
    if (id < pt_cameras.size()) return true;
    std::cout << "Number cameras must be in range 0.." << pt_cameras.size() << ", got: " << id << std::endl;
    return false;
}

model_code pt_cal::world_to_image(const std::vector<point_block>& points, std::size_t id,
                                  std::vector<point_block>& images) {
    if (!valid_camera(id)) return model_code::unsupported;
    // Every block is checked before any conversion, so a bad shape adds nothing to images.
    for (const point_block& block : points)
        for (const Eigen::MatrixXd& m : block)
            if (m.rows() > 0 && m.cols() != 3) {
                std::cout << "pt_cal::world_to_image() expects 3 columns, got: " << m.cols() << std::endl;
                return model_code::invalid_content;
            }
    const pt_camera& camera = pt_cameras[id];
    const pt_focal focal = pt_focal_lengths(*this, camera);
    const Eigen::Vector2d no_offset = Eigen::Vector2d::Zero();
    Eigen::MatrixX3d directions;
    Eigen::MatrixX2d pixels;
    images.reserve(images.size() + points.size());
    for (const point_block& block : points) {
        point_block out;
        for (std::size_t k = 0; k < block.size(); ++k) {
            // An empty matrix gives an empty 0 x 2 result whatever its columns.
            if (block[k].rows() == 0) {
                out[k].resize(0, 2);
                continue;
            }
            // Copied into a three-column matrix, the type pt_directions_to_pixels takes.
            directions = block[k];
            pt_directions_to_pixels(directions, camera.rotation, camera, focal, no_offset, pixels);
            out[k] = pixels;
        }
        // Results are appended after anything images already holds.
        images.push_back(std::move(out));
    }
    return model_code::ok;
}

model_code pt_cal::image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) {
    if (!valid_camera(id)) return model_code::unsupported;
    if (image.rows() > 0 && image.cols() != 2) {
        std::cout << "pt_cal::image_to_world() expects 2 columns, got: " << image.cols() << std::endl;
        return model_code::invalid_content;
    }
    const pt_camera& camera = pt_cameras[id];
    Eigen::MatrixX2d pixels(image.rows(), 2);
    // An empty input leaves a 0 x 2 matrix, whatever its column count.
    if (image.rows() > 0) pixels = image;
    Eigen::MatrixX3d directions;
    pt_pixels_to_directions(pixels, camera, pt_focal_lengths(*this, camera), directions);
    world = directions;
    return model_code::ok;
}

}  // namespace qvs
