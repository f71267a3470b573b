#pragma once
// Offline stitch model: renders one sensor picture into the (down-scaled) panorama canvas
// through the sensor's cube table, the way the camera's stitch engine would. Fixed-point
// formats of the engine are kept: Q30 rotations, Q17 centres, table positions in 1/8192 pixel.

#include "tuning_code.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qvs {

// ---------------------------------------------------------------- planes and frames

// One camera picture as YUV 4:2:0 planes of 10-bit samples.
struct frame_planes {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> Y;
    std::vector<uint16_t> U;  // floor(floor(h/2) * w / 2) samples; plane stride floor(w/2)
    std::vector<uint16_t> V;
};

// One rendered canvas (even width and height).
struct plane_set {
    std::vector<uint16_t> Y;
    std::vector<uint16_t> U;
    std::vector<uint16_t> V;
    std::vector<uint16_t> alpha;  // blend weight per chroma position, 0 where not covered
    std::vector<uint8_t> mask;    // 1 where the camera covers the chroma position
    int32_t width = 0;
    int32_t height = 0;
};

// One sensor's rendering into the tuning canvas and the rectangle it covers.
struct cam_strip {
    cv::Mat picture;  // 8-bit BGR
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Throws std::bad_alloc when the plane size does not fit 32 bits or memory runs out.
void alloc_plane_set(int height, int width, plane_set& planes);
void copy_plane_set(const plane_set& src, int shift, plane_set& dst);
void free_plane_set(plane_set& planes);
void alloc_frame_planes(frame_planes& frame);  // zero-filled, from width and height
void free_frame_planes(frame_planes& frame);
size_t frame_chroma_samples(const frame_planes& frame);

// Reads one raw frame (16-bit little-endian Y, U, V) from the file's current position; ok, or
// picture_not_read when the file ends first.
[[nodiscard]] tuning_code read_yuv_frame(std::FILE* file, frame_planes& frame);
// Fills the planes from an 8-bit BGR picture at least as large as the frame; picture_not_read
// when the picture is too small (nothing read then).
[[nodiscard]] tuning_code picture_to_yuv_planes(const cv::Mat& bgr, frame_planes& frame);
void planes_to_bgr(const plane_set& planes, cv::Mat& picture, cam_strip& rect);

// ---------------------------------------------------------------- configuration and context

// The model's configuration: 32 little-endian words, words 0..15 a stitch configuration.
struct stitch_model_config {
    uint32_t u32Camera = 0;
    uint32_t src_width = 0, src_height = 0;
    uint32_t dst_width = 0, dst_height = 0;
    int32_t prj_mode = 0;
    int32_t centre_x = 0, centre_y = 0;
    uint32_t fov_x = 0, fov_y = 0;
    int32_t ori_yaw = 0, ori_pitch = 0, ori_roll = 0;
    int32_t rot_yaw = 0, rot_pitch = 0, rot_roll = 0;
    uint32_t unused[16] = {};
};
static_assert(sizeof(stitch_model_config) == 128, "stitch_model_config is 32 words");

struct projection_params {
    int32_t rotation[9] = {};
    int32_t centre_x = 0;
    int32_t centre_y = 0;
    uint32_t size_x = 0;
    uint32_t size_y = 0;
};

// Canvas columns [first, last] a rendering is asked for, the rest being left uncovered; none
// asks for the whole canvas.
using canvas_columns = std::vector<std::pair<int, int>>;

struct stitch_context {
    int32_t camera_count = 0;
    std::array<frame_planes*, 8> frames{};
    std::array<const uint64_t*, 8> tables{};
    int32_t block_shift = 0;
    int32_t bit_depth = 0;
    int32_t tile_width = 0, tile_height = 0;
    int32_t tile_overlap_x = 0, tile_overlap_y = 0;
    int32_t projection = 0;
    uint16_t canvas_width = 0, canvas_height = 0;
    int32_t centre_x = 0, centre_y = 0;
    uint32_t size_x = 0, size_y = 0;
    int32_t rotation[9] = {};
    uint16_t face_stride = 0;
    uint16_t face_half_size = 0;
    uint16_t face_centre = 0;
    canvas_columns columns;
    ~stitch_context();
};

constexpr int stitch_border = 192;  // pixels of margin around the canvas
constexpr int max_tiles = 64;

// ok, or stitch_config_rejected after printing the first failure.
[[nodiscard]] tuning_code check_stitch_config(stitch_model_config config, int enImageType);
// ok, stitch_config_rejected for an accuracy or projection it does not know, or stitch_out_of_memory.
[[nodiscard]] tuning_code init_stitch_context(stitch_model_config config, projection_params params, int accuracy,
                                              stitch_context& ctx);
int tile_count(const stitch_context& ctx);
void padded_canvas_size(int width, int height, int& padded_width, int& padded_height);

// ---------------------------------------------------------------- geometry

struct projection_input {
    uint32_t u32OutWidth = 0, u32OutHeight = 0;
    int32_t rot_yaw = 0, rot_pitch = 0, rot_roll = 0;
    int32_t ori_yaw = 0, ori_pitch = 0, ori_roll = 0;
    uint32_t u32FOVX = 0, u32FOVY = 0;
    int32_t s32CentreX = 0, s32CentreY = 0;
    int32_t projection = 0;
};

using mat3 = std::array<std::array<double, 3>, 3>;

int setup_projection(stitch_model_config config, projection_params& params);
int clamp_projection_centre(projection_input& input);
void face_parameters(const mat3& base, const projection_input& input, projection_params& params);
void mat3_mul(const mat3& a, const mat3& b, mat3& c);
void rotate_by_angles(const mat3& m, double yaw, double pitch, double roll, mat3& result);

// The stitch context's geometry as doubles.
struct warp_params {
    int camera_count = 0;
    std::array<frame_planes*, 8> frames{};
    std::array<const uint64_t*, 8> tables{};
    int block_shift = 0;
    int bit_depth = 0;
    int projection = 0;
    double width = 0, height = 0;
    double size_x = 0, size_y = 0;
    double scale_x = 0, scale_y = 0;
    double centre_x = 0, centre_y = 0;
    double rotation[3][3] = {};
    double face_stride = 0, face_half_size = 0, face_centre = 0;
    canvas_columns columns;
};
warp_params context_to_params(const stitch_context& ctx);

struct face_uv {
    double u, v;
};
face_uv direction_to_face(double x, double y, double z, double s, double o, double c0);
// One (u, v) per mesh node, row-major; nodes at padded pixel (16 i, 16 k).
void mesh_face_coords(const warp_params& p, int columns, int rows, int border, std::vector<face_uv>& out);

// ---------------------------------------------------------------- maps

struct lut_sample {
    double col, row, weight;
};
size_t lut_word_index(int column, int row);
lut_sample decode_lut_word(uint64_t word, int bit_depth);
void sample_lut_mesh(const uint64_t* table, const std::vector<face_uv>& mesh, int columns, int rows, int bit_depth,
                     std::vector<lut_sample>& out);
// One row of the luma map (padded row y): pairs (column, row) for every padded column.
void luma_map_row(const std::vector<lut_sample>& mesh, int columns, int y, int padded_width, double* out);
// One row of the chroma map and weight map (chroma row y).
void chroma_map_row(const std::vector<lut_sample>& mesh, int columns, int y, int chroma_width, double* map_out,
                    uint16_t* weight_out);

// Where a rendering through `table` samples the sensor picture at positions of the unpadded
// canvas, between pixels as well: the luma map's own steps, bilinear between the mesh's nodes
// 16 canvas pixels apart, extended to fractions of a pixel. A column outside a full turn's
// canvas is wrapped onto it; NaN where a position lies outside any other canvas. Differs from the table's own
// position of the direction a canvas position shows by the mesh's interpolation, which grows
// with the square of the mesh's step on the scene: a down-scaled canvas renders through a
// coarser mesh.
void rendered_sensor_positions(const stitch_model_config& config, int accuracy, const uint64_t* table,
                               const std::vector<cv::Point2d>& canvas, std::vector<cv::Point2d>& sensor);

// ---------------------------------------------------------------- remap and warp

void mitchell_weights(double t, double w[4]);
// Samples one destination row through its map row; flags receive 1 where no clamping was needed.
void remap_row_bicubic(const uint16_t* src, int src_width, int src_height, const double* map_row, uint16_t* dst,
                       uint8_t* flags, int bit_depth, int dst_width);
// Whole-plane form, for callers that hold a full map.
void remap_plane_bicubic(const uint16_t* src, int src_width, int src_height, const double* map, uint16_t* dst,
                         uint8_t* flags, int bit_depth, int dst_width, int dst_height);
// ok, or stitch_out_of_memory (out left empty).
[[nodiscard]] tuning_code warp_camera(const stitch_context& ctx, std::vector<plane_set>& out);

// ---------------------------------------------------------------- messages

// The stitch model's messages go to stdout, flushed, or, while a stitch_message_capture lives
// on the calling thread, into its text: sensors rendered side by side then report in sensor order.
void stitch_say(const char* text);
template <typename... T>
void stitch_sayf(const char* format, T... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    if (size <= 0) return;
    std::string text(size_t(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(size_t(size));
    stitch_say(text.c_str());
}

class stitch_message_capture {
public:
    explicit stitch_message_capture(std::string& into);
    ~stitch_message_capture();
    stitch_message_capture(const stitch_message_capture&) = delete;
    stitch_message_capture& operator=(const stitch_message_capture&) = delete;

private:
    std::string* previous_;
};

// ---------------------------------------------------------------- driver

// ok, or the first failure: stitch_config_rejected (also for a missing table), stitch_out_of_memory,
// too_many_tiles or picture_not_read. With columns, only those are rendered (each the same to
// the byte as in a whole rendering) and the strip's rectangle is that of what they cover.
[[nodiscard]] tuning_code stitch_offline(stitch_model_config config, int enImageType, int accuracy, const char* path,
                                         const uint64_t* tables, cam_strip* out, const canvas_columns& columns = {});

}  // namespace qvs
