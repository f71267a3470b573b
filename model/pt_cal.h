#pragma once
// Calibration model read from a PTGui or Hugin project text: the "p" line (panorama) and one
// "i" line (image) per sensor, with the lens model of those projects: a sensor rotation, an
// equidistant or rectilinear projection, a radial polynomial normalised by half the smaller side
// of the active area, a lens centre shift and a shear.
//
// The reader works on any std::istream (read_pt_project), and the projection chain is offered as
// free functions, so the lookup-table library reuses both on its memory buffer.

#include "cal.h"
#include "camera_model.h"

#include <Eigen/Dense>

#include <cstddef>
#include <istream>
#include <vector>

namespace qvs {

// One image line, finished and ready for projection.
struct pt_camera {
    Eigen::Vector2d image_size = Eigen::Vector2d::Zero();     // "w", "h"
    Eigen::Vector2d active_size = Eigen::Vector2d::Zero();    // crop size, else image_size
    Eigen::Vector4d radial_coeffs = Eigen::Vector4d::Zero();  // a, b, c, d0 = 1 - (a + b + c)
    Eigen::Vector2d shear = Eigen::Vector2d::Zero();          // "g", "t"
    Eigen::Vector2d centre_shift = Eigen::Vector2d::Zero();   // "d", "e" plus the crop-centre offset
    Eigen::Matrix2d shear_matrix = Eigen::Matrix2d::Identity();
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    double projection = 0.0;  // "f": 0 rectilinear, 2 or 3 equidistant fisheye
    double hfov_rad = 0.0;    // "v"
    double yaw = 0.0;         // "y"
    double pitch = 0.0;       // "p"
    double roll = 0.0;        // "r"
    double max_radius = 1000.0;
    // "d" and "e" as written, before the crop offset: what a "=" reference of a later line copies.
    Eigen::Vector2d lens_shift = Eigen::Vector2d::Zero();
};

// What a project text holds.
struct pt_project {
    Eigen::VectorXd pano_size = Eigen::VectorXd::Zero(2);  // width, height
    int pano_projection = 0;
    double pano_hfov_rad = 0.0;
    std::vector<pt_camera> pt_cameras;
};

// Sets the panorama defaults (2000 x 1000, projection 2, 360 degrees) and reads the project text,
// appending one camera per image line. Returns ok, invalid_content (malformed crop, zero active size) or
// unsupported (unsupported image projection, "=" reference before the first image line); reading stops
// at the first failure. Bounded while reading, as the calibration texts are (text_fields.h): a line
// longer than longest_cal_line ("Calibration text line longer than 65536 characters"), an image whose
// side is larger than largest_sensor_side ("Sensor size W x H is larger than 16384 x 16384, the largest a
// sensor can be"), more than 65536 lines or 9 panorama lines are refused with their line and
// invalid_content, the rest unread; a ninth image line is kept (the camera count check refuses it)
// and reading stops there.
model_code read_pt_project(std::istream& in, pt_project& project);

// Elementary rotations of the project's yaw, pitch and roll.
Eigen::Matrix3d rotation_x(double angle);
Eigen::Matrix3d rotation_y(double angle);
Eigen::Matrix3d rotation_z(double angle);
Eigen::Matrix2d make_shear_matrix(const Eigen::Vector2d& v);

// Point-set steps of the lens model (one point per row).
double tan_ratio(double x);
double atan_ratio(double x);
Eigen::MatrixX2d equidistant_from_directions(const Eigen::MatrixX3d& directions, double focal);
Eigen::MatrixX2d pt_rectilinear_projection(const Eigen::MatrixX2d& plane, double focal);
Eigen::MatrixX2d rectilinear_to_equidistant(const Eigen::MatrixX2d& plane, double focal);
Eigen::MatrixX3d directions_from_equidistant(const Eigen::MatrixX2d& plane, double focal);
Eigen::MatrixX2d pt_lens_polynomial(const Eigen::MatrixX2d& plane, const Eigen::Vector4d& radial,
                                    double normalising_radius, double max_radius);
Eigen::MatrixX2d pt_lens_polynomial_inverse(const Eigen::MatrixX2d& plane, const Eigen::Vector4d& radial,
                                            double normalising_radius);

// Panorama focal length (pixels per radian) and focal ratio camera / panorama of one sensor. A zero
// divisor counts as 1; since the panorama focal length cancels out of the chain, a zero one is
// replaced by 1 as well, which leaves the pixel positions unchanged.
struct pt_focal {
    double panorama = 1.0;
    double ratio = 1.0;
};
pt_focal pt_focal_lengths(const pt_project& project, const pt_camera& camera);

// Directions (N x 3, any length) to pixels (N x 2) of one sensor: `rotation` turns the world
// directions into the camera frame (the camera's rotation, possibly with a further turn), and
// `offset` is added to the pixel positions before the half-pixel shift.
void pt_directions_to_pixels(const Eigen::MatrixX3d& directions, const Eigen::Matrix3d& rotation,
                             const pt_camera& camera, const pt_focal& focal, const Eigen::Vector2d& offset,
                             Eigen::MatrixX2d& pixels);

// Pixels (N x 2) to unit world directions (N x 3) of one sensor: the inverse chain.
void pt_pixels_to_directions(const Eigen::MatrixX2d& pixels, const pt_camera& camera, const pt_focal& focal,
                             Eigen::MatrixX3d& directions);

class pt_cal : public cal, public pt_project {
public:
    pt_cal() = default;
    ~pt_cal() override = default;

    model_code load(const char* path) override;
    std::size_t size() override;
    int cam_width(std::size_t id) override;
    int cam_height(std::size_t id) override;
    int cam_lens(std::size_t id) override;
    int cam_hfov(std::size_t id) override;
    model_code world_to_image(const std::vector<point_block>& points, std::size_t id,
                              std::vector<point_block>& images) override;
    model_code image_to_world(Eigen::MatrixXd& world, const Eigen::MatrixXd& image, std::size_t id) override;

private:
    bool valid_camera(std::size_t id);
};

}  // namespace qvs
