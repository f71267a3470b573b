// Configuration check, stitch context and projection geometry of the offline stitch model.
#include "stitch_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace qvs {

namespace {
// The engine's own value of pi for field-of-view and rotation formulas.
constexpr double engine_pi = 3.1415926536;

void say(const char* text) { stitch_say(text); }

template <typename... T>
void sayf(const char* format, T... values) {
    stitch_sayf(format, values...);
}

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int32_t trunc_saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}
}  // namespace

namespace {
// Per thread, null means messages go to stdout; a non-null pointer collects every message said on
// this thread instead, until the capture that set it is destroyed.
thread_local std::string* captured_messages = nullptr;
}  // namespace

// The flush after each message keeps printed messages in the order they were said, even when other
// output on stdout is buffered differently.
void stitch_say(const char* text) {
    if (captured_messages) {
        captured_messages->append(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Captures nest: each one saves the target it replaces and its destructor restores it, so they
// must end in reverse order of creation on the thread that made them.
stitch_message_capture::stitch_message_capture(std::string& into) : previous_(captured_messages) {
    captured_messages = &into;
}

stitch_message_capture::~stitch_message_capture() { captured_messages = previous_; }

// Deletes every frame slot, including those init_stitch_context filled before running out of
// memory; deleting a null slot does nothing.
stitch_context::~stitch_context() {
    for (frame_planes*& f : frames) {
        delete f;
        f = nullptr;
    }
}

// Checks run in a fixed order; the first failing one prints its message and returns
// stitch_config_rejected, and later checks are not run. The destination size is widened to 64 bits
// so the doubled sizes in the centre check cannot overflow.
tuning_code check_stitch_config(stitch_model_config c, int enImageType) {
    const int64_t cw = c.dst_width, chh = c.dst_height;
    if (c.prj_mode < 0 || c.prj_mode > 2) {
        say("stQvsStitchConfig.enPrjMode should be QVS_PROJECTION_EQUIRECTANGULAR, QVS_PROJECTION_RECTILINEAR, "
            "or QVS_PROJECTION_CYLINDRICAL. \n");
        return tuning_code::stitch_config_rejected;
    }
    if (c.src_width < 256 || c.src_width > 8192 || c.src_height < 256 || c.src_height > 8192) {
        sayf("stSrcSize Range should be [256, 8192], which stSrcSize.u32Width=%d,  stSrcSize.u32Height=%d \n ",
             int(c.src_width), int(c.src_height));
        return tuning_code::stitch_config_rejected;
    }
    if (c.dst_width < 256 || c.dst_width > 16384 || c.dst_height < 256 || c.dst_height > 8192) {
        sayf("stDstSize.u32Width Range should be [256, 16384], stDstSize.u32Height Range should be [256, 8192], "
             "which stDstSize.u32Width=%d,  stDstSize.u32Height=%d \n ",
             int(c.dst_width), int(c.dst_height));
        return tuning_code::stitch_config_rejected;
    }
    if (c.u32Camera < 1 || c.u32Camera > 6) {
        sayf("stQvsStitchConfig.u32Camera should be [1, 6], which stQvsStitchConfig.u32Camera=%d \n ",
             int(c.u32Camera));
        return tuning_code::stitch_config_rejected;
    }
    if (c.centre_x > 2 * cw || c.centre_y > 2 * chh || c.centre_x < -cw || c.centre_y < -chh) {
        sayf("stQvsStitchConfig.stCenter Range should be [-stDstSize, stDstSize*2], which "
             "stQvsStitchConfig.stCenter.s32X=%d,  stQvsStitchConfig.stCenter.s32Y=%d \n ",
             c.centre_x, c.centre_y);
        return tuning_code::stitch_config_rejected;
    }
    // Fields of view are in hundredths of a degree: 11200 is 112 degrees, 36000 a full turn and
    // 18000 half of one.
    if (c.prj_mode == 1 && c.fov_x > 11200) {
        sayf("In QVS_PROJECTION_RECTILINEAR mode \n stFOV.u32FOVX should be [0,112*100], stFOV.u32FOVX=%d\n ",
             int(c.fov_x));
        return tuning_code::stitch_config_rejected;
    }
    if ((c.prj_mode == 0 || c.prj_mode == 2) && c.fov_x > 36000) {
        sayf("In QVS_PROJECTION_EQUIRECTANGULAR or QVS_PROJECTION_CYLINDRICAL mode\n stFOV.u32FOVX should be "
             "[0,360*100], stFOV.u32FOVX=%d\n ",
             int(c.fov_x));
        return tuning_code::stitch_config_rejected;
    }
    // The cylindrical canvas maps rows through a tangent, as face_parameters does, so its vertical
    // field has the rectilinear limit.
    if ((c.prj_mode == 1 || c.prj_mode == 2) && c.fov_y > 11200) {
        sayf("In QVS_PROJECTION_RECTILINEAR or QVS_PROJECTION_RECTILINEAR mode \n  stFOV.u32FOVY should be "
             "[0,112*100], stFOV.u32FOVY=%d\n ",
             int(c.fov_y));
        return tuning_code::stitch_config_rejected;
    }
    if (c.prj_mode == 0 && c.fov_y > 18000) {
        sayf("In QVS_PROJECTION_EQUIRECTANGULAR mode\n  stFOV.u32FOVY should be [0,180*100], stFOV.u32FOVY=%d\n ",
             int(c.fov_y));
        return tuning_code::stitch_config_rejected;
    }
    // Rotation angles are also in hundredths of a degree: ±18000 is ±180 degrees.
    auto bad_angle = [](int32_t a) { return a < -18000 || a > 18000; };
    if (bad_angle(c.rot_yaw) || bad_angle(c.rot_pitch) || bad_angle(c.rot_roll)) {
        sayf("stQvsStitchConfig.stRotation should be [-18000,18000], which \n stQvsStitchConfig.stRotation.s32Yaw=%d,"
             "  stQvsStitchConfig.stRotation.s32Pitch=%d,  stQvsStitchConfig.stRotation.s32Roll=%d\n ",
             c.rot_yaw, c.rot_pitch, c.rot_roll);
        return tuning_code::stitch_config_rejected;
    }
    if (bad_angle(c.ori_yaw) || bad_angle(c.ori_pitch) || bad_angle(c.ori_roll)) {
        sayf("stQvsStitchConfig.stORIRotation should be [-18000,18000], which \n "
             "stQvsStitchConfig.stORIRotation.s32Yaw=%d,  stQvsStitchConfig.stORIRotation.s32Pitch=%d,  "
             "stQvsStitchConfig.stORIRotation.s32Roll=%d\n ",
             c.ori_yaw, c.ori_pitch, c.ori_roll);
        return tuning_code::stitch_config_rejected;
    }
    if (enImageType < 0 || enImageType > 3) {
        sayf("enImageType should be QVS_IMAGE_TYPE_YUV420, QVS_IMAGE_TYPE_BMP or QVS_IMAGE_TYPE_JPG, which "
             "enImageType=%d\n ",
             enImageType);
        return tuning_code::stitch_config_rejected;
    }
    return tuning_code::ok;
}

// Allocates one frame per camera, never more than 8 slots. On bad_alloc the frames already made
// stay in ctx.frames and are deleted by the context's destructor.
tuning_code init_stitch_context(stitch_model_config config, projection_params params, int accuracy,
                                stitch_context& ctx) {
    try {
        for (uint32_t i = 0; i < config.u32Camera && i < 8; ++i) {
            ctx.frames[i] = new frame_planes();
            ctx.frames[i]->width = int32_t(config.src_width);
            ctx.frames[i]->height = int32_t(config.src_height);
        }
    } catch (const std::bad_alloc&) {
        return tuning_code::stitch_out_of_memory;
    }
    ctx.block_shift = 6;
    ctx.bit_depth = 10;
    ctx.tile_width = 256;
    ctx.tile_height = 256;
    ctx.tile_overlap_x = 0;
    ctx.tile_overlap_y = 0;
    ctx.camera_count = int32_t(config.u32Camera);
    // The canvas size is narrowed to 16 bits; the configuration check keeps it at 16384 or below,
    // which fits.
    ctx.canvas_width = uint16_t(config.dst_width);
    ctx.canvas_height = uint16_t(config.dst_height);
    ctx.centre_x = params.centre_x;
    ctx.centre_y = params.centre_y;
    ctx.size_x = params.size_x;
    ctx.size_y = params.size_y;
    ctx.face_centre = 128;
    // Accuracy 0 gives a face half size of 126 and accuracy 1 gives 64, around a face centre of
    // 128 within a 256 stride. Any other value is rejected, but only after the frames are
    // allocated.
    if (accuracy == 0)
        ctx.face_half_size = 126;
    else if (accuracy == 1)
        ctx.face_half_size = 64;
    else
        return tuning_code::stitch_config_rejected;
    ctx.face_stride = 256;
    // The projection is checked here too, so the context's projection is always 0, 1 or 2 even
    // without check_stitch_config.
    if (config.prj_mode < 0 || config.prj_mode > 2) return tuning_code::stitch_config_rejected;
    ctx.projection = config.prj_mode;
    // Copies the nine Q30 rotation entries row by row, as face_parameters stored them.
    for (int i = 0; i < 9; ++i) ctx.rotation[i] = params.rotation[i];
    return tuning_code::ok;
}

// Counts 64-pixel blocks per axis, rounded up, and then tiles of tile_width blocks. With zero
// overlap the division is a ceiling: a 16384-wide canvas has 256 blocks and gives (255 + 256) /
// 256 = 1 tile.
int tile_count(const stitch_context& ctx) {
    const int blocks_x = (ctx.canvas_width + 63) / 64;
    const int blocks_y = (ctx.canvas_height + 63) / 64;
    const int tiles_x =
        std::max(1, (blocks_x - 1 + ctx.tile_width - 2 * ctx.tile_overlap_x) / (ctx.tile_width - ctx.tile_overlap_x));
    const int tiles_y =
        std::max(1, (blocks_y - 1 + ctx.tile_height - 2 * ctx.tile_overlap_y) / (ctx.tile_height - ctx.tile_overlap_y));
    return tiles_x * tiles_y;
}

// Rounds each side up to a multiple of 64 and adds the border on both ends. A width of 1000
// becomes 1024 + 2 * stitch_border.
void padded_canvas_size(int width, int height, int& padded_width, int& padded_height) {
    padded_width = 64 * ((width + 63) / 64) + 2 * stitch_border;
    padded_height = 64 * ((height + 63) / 64) + 2 * stitch_border;
}

// ---------------------------------------------------------------- geometry

int setup_projection(stitch_model_config c, projection_params& params) {
    projection_input in;
    in.u32OutWidth = c.dst_width;
    in.u32OutHeight = c.dst_height;
    in.rot_yaw = c.rot_yaw;
    in.rot_pitch = c.rot_pitch;
    in.rot_roll = c.rot_roll;
    in.ori_yaw = c.ori_yaw;
    in.ori_pitch = c.ori_pitch;
    in.ori_roll = c.ori_roll;
    in.u32FOVX = c.fov_x;
    in.u32FOVY = c.fov_y;
    in.s32CentreX = c.centre_x;
    in.s32CentreY = c.centre_y;
    in.projection = c.prj_mode;
    clamp_projection_centre(in);
    const mat3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    face_parameters(identity, in, params);
    return 0;
}

// A centre outside [0, size - 1] is reported and returns -1 unchanged. Otherwise the extent is how
// far the centre may move from the middle of the canvas. For example, an equirectangular canvas
// 3840 wide with a 36000 field gives 360*100*3840/36000*0.5 - 1920 = 0, so the centre is held at
// 1920. A 18000 field gives 1920, and the centre may then range over [0, 3840].
int clamp_projection_centre(projection_input& in) {
    if (in.s32CentreX < 0 || int64_t(in.s32CentreX) > int64_t(in.u32OutWidth) - 1) {
        sayf("s32CentreX(%d) should between (0,u32OutWidth(%d)) \n", in.s32CentreX, int(in.u32OutWidth));
        return -1;
    }
    if (in.s32CentreY < 0 || int64_t(in.s32CentreY) > int64_t(in.u32OutHeight) - 1) {
        sayf("s32CentreY(%d) should between (0,u32OutHeight(%d)) \n", in.s32CentreY, int(in.u32OutHeight));
        return -1;
    }
    double max_h = 360, max_v = 180;
    if (in.projection == 1) {
        max_h = 112;
        max_v = 112;
    } else if (in.projection == 2) {
        max_v = 112;
    }
    const double w = in.u32OutWidth, h = in.u32OutHeight;
    // A field of view of 0 makes the extent infinite: no clamping then, instead of a division
    // by zero turned into an undefined integer.
    const int64_t ex = trunc_saturate(max_h * 100 * w / in.u32FOVX * 0.5 - std::floor(w / 2));
    const int64_t ey = trunc_saturate(max_v * 100 * h / in.u32FOVY * 0.5 - std::floor(h / 2));
    // Keeps the centre within extent of half the size, never below 0 and never beyond the size
    // itself.
    auto clamp = [](int64_t centre, int64_t size, int64_t extent) {
        const int64_t half = size / 2;
        centre = std::min(centre, half + extent);
        centre = std::max(centre, std::max<int64_t>(half - extent, 0));
        return std::min(centre, size);
    };
    in.s32CentreX = int32_t(clamp(in.s32CentreX, in.u32OutWidth, ex));
    in.s32CentreY = int32_t(clamp(in.s32CentreY, in.u32OutHeight, ey));
    return 0;
}

// Builds the product in a temporary, so c may be the same matrix as a or b.
void mat3_mul(const mat3& a, const mat3& b, mat3& c) {
    mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = ((0 + a[i][0] * b[0][j]) + a[i][1] * b[1][j]) + a[i][2] * b[2][j];
    c = r;
}

// Right-multiplies m by yaw about y, then pitch about x, then roll about z, with angles in
// degrees. Yaw and roll turn with a negated sign.
void rotate_by_angles(const mat3& m, double yaw, double pitch, double roll, mat3& result) {
    const double a = yaw * (-engine_pi) / 180;
    const double b = pitch * engine_pi / 180;
    const double c = roll * (-engine_pi) / 180;
    const mat3 ryaw{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
    const mat3 rpitch{{{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}}};
    const mat3 rroll{{{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}}};
    mat3 t1, t2;
    mat3_mul(m, ryaw, t1);
    mat3_mul(t1, rpitch, t2);
    mat3_mul(t2, rroll, result);
}

// Half fields are converted to radians and clamped between five degrees and 56 degrees
// (rectilinear, cylindrical vertical), 2π (horizontal turns) or π (equirectangular vertical).
// Sizes are pixels per unit of tangent for planar axes and per π radians for angular axes. For
// example, w = 3840 with a 36000 field gives sx = 1920; h = 1920 with an equirectangular 18000
// field gives sy = 960.
void face_parameters(const mat3& base, const projection_input& in, projection_params& params) {
    const double cxc = std::clamp<double>(in.s32CentreX, -16384, 16384);
    const double cyc = std::clamp<double>(in.s32CentreY, -16384, 16384);
    double hx = double(in.u32FOVX) / 100 * 0.5 / 180 * engine_pi;
    double hy = double(in.u32FOVY) / 100 * 0.5 / 180 * engine_pi;
    const double five_deg = 0.0872664626;
    const double w = in.u32OutWidth, h = in.u32OutHeight;
    double sx, sy;
    if (in.projection == 1) {
        hx = std::clamp(hx, five_deg, 0.97738438112);
        hy = std::clamp(hy, five_deg, 0.97738438112);
        sx = w / (2 * std::tan(hx));
        sy = h / (2 * std::tan(hy));
    } else if (in.projection == 2) {
        hx = std::clamp(hx, five_deg, 6.2831853072);
        hy = std::clamp(hy, five_deg, 0.97738438112);
        sx = w * engine_pi / (2 * hx);
        sy = h / (2 * std::tan(hy));
    } else {
        hx = std::clamp(hx, five_deg, 6.2831853072);
        hy = std::clamp(hy, five_deg, engine_pi);
        sx = w * engine_pi / (2 * hx);
        sy = h * engine_pi * 0.5 / (2 * hy);
    }
    // Sizes round to nearest and are at least 129.
    params.size_x = uint32_t(std::max<int64_t>(trunc_saturate(sx + 0.5), 129));
    params.size_y = uint32_t(std::max<int64_t>(trunc_saturate(sy + 0.5), 129));
    // Q17 centres saturate at the edge of the clamp range instead of overflowing.
    params.centre_x = trunc_saturate(cxc * 131072 - 65536);
    // The Q17 centre is stored half a pixel lower than the pixel given: a centre of 1920 becomes
    // 1920*131072 - 65536 = 251592704.
    params.centre_y = trunc_saturate(cyc * 131072 - 65536);
    mat3 m1, m;
    // The ori angles turn the base first and the rot angles turn that result, both in hundredths
    // of a degree.
    rotate_by_angles(base, in.ori_yaw / 100.0, in.ori_pitch / 100.0, in.ori_roll / 100.0, m1);
    rotate_by_angles(m1, in.rot_yaw / 100.0, in.rot_pitch / 100.0, in.rot_roll / 100.0, m);
    // Entries are stored in Q30 and rounded half away from zero: 0.5 becomes 536870912, and -0.5
    // becomes -536870912.
    const double q30 = 1073741824.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double v = m[i][j];
            params.rotation[3 * i + j] = v >= 0 ? trunc_saturate(v * q30 + 0.5) : trunc_saturate(v * q30 - 0.5);
        }
}

// Undoes the fixed point, so the centre comes back half a pixel below the configured one. scale =
// 8192 / size makes the mesh angle (offset / size) * π: with size_x 1920, a column 1920 pixels
// from the centre lies π radians away.
warp_params context_to_params(const stitch_context& ctx) {
    warp_params p;
    p.camera_count = ctx.camera_count;
    p.frames = ctx.frames;
    p.tables = ctx.tables;
    p.block_shift = ctx.block_shift;
    p.bit_depth = ctx.bit_depth;
    p.projection = ctx.projection;
    p.width = ctx.canvas_width;
    p.height = ctx.canvas_height;
    p.size_x = ctx.size_x;
    p.size_y = ctx.size_y;
    p.scale_x = 8192.0 / p.size_x;
    p.scale_y = 8192.0 / p.size_y;
    p.centre_x = ctx.centre_x / 131072.0;
    p.centre_y = ctx.centre_y / 131072.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.rotation[i][j] = ctx.rotation[3 * i + j] / 1073741824.0;
    p.face_stride = ctx.face_stride;
    p.face_half_size = ctx.face_half_size;
    p.face_centre = ctx.face_centre;
    p.columns = ctx.columns;
    return p;
}

// Chooses the dominant axis, with ties settled by the signs so each direction goes to exactly one
// face. The other two components, divided by that axis's magnitude, are scaled by o around c0.
// Faces sit in a 3-by-2 layout offset by s: +X at (0,0), -X at (s,0), +Y at (2s,0), -Y at (0,s),
// +Z at (s,s) and -Z at (2s,s). A zero vector falls to the Z branch and gives NaN.
face_uv direction_to_face(double X, double Y, double Z, double s, double o, double c0) {
    const double ax = std::fabs(X), ay = std::fabs(Y), az = std::fabs(Z);
    const bool x_beats_y = Y >= 0 ? ax > ay : ax >= ay;
    const bool y_beats_z = Z >= 0 ? ay > az : ay >= az;
    const bool z_beats_x = X >= 0 ? az > ax : az >= ax;
    face_uv r;
    if (x_beats_y && !z_beats_x) {
        r.u = c0 + Y / ax * o;
        r.v = c0 + Z / ax * o;
        if (X < 0) r.u += s;
    } else if (y_beats_z && !x_beats_y) {
        r.u = c0 + X / ay * o;
        r.v = c0 + Z / ay * o;
        if (Y >= 0)
            r.u += 2 * s;
        else
            r.v += s;
    } else {
        r.u = c0 + X / az * o;
        r.v = c0 + Y / az * o;
        if (Z >= 0)
            r.u += s;
        else
            r.u += 2 * s;
        r.v += s;
    }
    return r;
}

// Mesh nodes lie every 16 padded pixels, the centre shifted by the border. Column and row tables
// hold either sine and cosine of the angle (offset / size) * π, or a clamped tangent scaled down
// by 2^p2 next to 1/2^p2. That common factor leaves the face position unchanged, since
// direction_to_face uses only ratios. Equirectangular rows use half the scale, as latitude.
void mesh_face_coords(const warp_params& p, int columns, int rows, int border, std::vector<face_uv>& out) {
    const double pi = 3.141592653589793;
    std::vector<std::array<double, 2>> col(static_cast<size_t>(columns)), row(static_cast<size_t>(rows));
    auto angle_table = [&](std::vector<std::array<double, 2>>& t, double a, double scale) {
        for (size_t i = 0; i < t.size(); ++i) {
            const double angle = (16.0 * double(i) - a) * scale * (1.0 / 8192.0) * pi;
            t[i] = {std::sin(angle), std::cos(angle)};
        }
    };
    auto ratio_table = [&](std::vector<std::array<double, 2>>& t, double a, double scale, int p2, int bound) {
        const double e = 2.0 / double(1 << bound);
        const double denominator = double(1 << p2) * 8192.0;
        for (size_t i = 0; i < t.size(); ++i) {
            const double f = std::clamp((16.0 * double(i) - a) * scale / denominator, -e, e);
            t[i] = {f, 1.0 / double(1 << p2)};
        }
    };
    const double ax = border + p.centre_x, ay = border + p.centre_y;
    if (p.projection == 1) {
        // The tangent limit is 2, or 4 when either edge lies at least twice the size from the
        // centre; rows use the same limits through bound 1 with p2 of 1 or 2.
        const int e = (p.centre_x >= 2 * p.size_x || p.width - p.centre_x >= 2 * p.size_x) ? 1 : 0;
        ratio_table(col, ax, p.scale_x, e, 0);
    } else {
        angle_table(col, ax, p.scale_x);
    }
    if (p.projection == 0) {
        angle_table(row, ay, 0.5 * p.scale_y);
    } else {
        const int e = (p.centre_y >= 2 * p.size_y || p.height - p.centre_y >= 2 * p.size_y) ? 2 : 1;
        ratio_table(row, ay, p.scale_y, e, 1);
    }
    out.resize(size_t(columns) * size_t(rows));
    const auto& M = p.rotation;
    for (int k = 0; k < rows; ++k) {
        const double ra = row[size_t(k)][0], rb = row[size_t(k)][1];
        double A[3], B[3], O[3];
        for (int j = 0; j < 3; ++j) {
            A[j] = rb * (16 * M[j][0]);
            if (p.projection == 1) {
                B[j] = -(rb * (16 * M[j][2])) - ra * (16 * M[j][1]);
                O[j] = 0;
            } else {
                B[j] = -(rb * (16 * M[j][2]));
                O[j] = -(ra * (16 * M[j][1]));
            }
        }
        // The factors 16 and 0.0625 cancel, so d = M p, with p = (rb·ca, −ra, −rb·cb) outside
        // rectilinear and (rb·ca, −ra·cb, −rb·cb) in it. At the centre column and row of an
        // equirectangular canvas p = (0, 0, −1); with an identity M this lands on the −Z face at
        // (c0 + 2s, c0 + s).
        for (int i = 0; i < columns; ++i) {
            const double ca = col[size_t(i)][0], cb = col[size_t(i)][1];
            double d[3];
            for (int j = 0; j < 3; ++j) d[j] = (O[j] + (A[j] * ca + cb * B[j])) * 0.0625;
            out[size_t(k) * size_t(columns) + size_t(i)] =
                direction_to_face(d[0], d[1], d[2], p.face_stride, p.face_half_size, p.face_centre);
        }
    }
}

}  // namespace qvs
