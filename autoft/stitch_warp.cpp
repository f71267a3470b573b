// Coordinate maps from the cube table and the bicubic camera warp.
//
// The maps are evaluated one row at a time and consumed at once: holding whole-canvas maps and
// filter weights would cost about 100 bytes per canvas pixel, which large canvases cannot
// afford. Every value is computed by the same formulas in the same order as the dense form.
#include "stitch_model.h"

#include "cube_lut.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qvs {

// The word and its place in the tiled table are the table library's (lut/cube_table); the stitch
// model only reads them coarser.
size_t lut_word_index(int c, int r) { return lut::tile_index(r, c); }

lut_sample decode_lut_word(uint64_t word, int bit_depth) {
    // Positions keep 1/32 pixel: the low 8 bits of each 1/8192 field are cleared (toward -inf),
    // which is exact in doubles.
    lut_sample s;
    s.col = std::floor(lut::lut_entry_x(word) * 32) / 32;
    s.row = std::floor(lut::lut_entry_y(word) * 32) / 32;
    s.weight = double(int(lut::lut_entry_weight(word)) >> (10 - bit_depth));
    return s;
}

void sample_lut_mesh(const uint64_t* table, const std::vector<face_uv>& mesh, int columns, int rows, int bit_depth,
                     std::vector<lut_sample>& out) {
    out.resize(size_t(columns) * size_t(rows));
    for (size_t n = 0; n < out.size() && n < mesh.size(); ++n) {
        const double u = mesh[n].u, v = mesh[n].v;
        const double fu_floor = std::floor(u), fv_floor = std::floor(v);
        // Positions come from the cube faces; keep any stray one inside the table.
        const int iu = int(std::clamp(fu_floor, 0.0, 1022.0));
        const int iv = int(std::clamp(fv_floor, 0.0, 510.0));
        const double fu = u - fu_floor, fv = v - fv_floor;
        const lut_sample a = decode_lut_word(table[lut_word_index(iu, iv)], bit_depth);
        const lut_sample b = decode_lut_word(table[lut_word_index(iu + 1, iv)], bit_depth);
        const lut_sample c = decode_lut_word(table[lut_word_index(iu, iv + 1)], bit_depth);
        const lut_sample d = decode_lut_word(table[lut_word_index(iu + 1, iv + 1)], bit_depth);
        auto lerp = [fu, fv](double qa, double qb, double qc, double qd) {
            const double top = (qb - qa) * fu + qa;
            const double bottom = (qd - qc) * fu + qc;
            return (bottom - top) * fv + top;
        };
        lut_sample s;
        s.col = lerp(a.col, b.col, c.col, d.col);
        s.row = lerp(a.row, b.row, c.row, d.row);
        s.weight = std::round(lerp(a.weight, b.weight, c.weight, d.weight));
        out[n] = s;
    }
}

void luma_map_row(const std::vector<lut_sample>& mesh, int columns, int y, int padded_width, double* out) {
    const int r = y / 16;
    const double fy = (y % 16) * 0.0625;
    const lut_sample* r0 = mesh.data() + size_t(r) * size_t(columns);
    const lut_sample* r1 = r0 + columns;
    for (int x = 0; x < padded_width; ++x) {
        const int c = x / 16;
        const double fx = (x % 16) * 0.0625;
        const double top_c = (r0[c + 1].col - r0[c].col) * fx + r0[c].col;
        const double bot_c = (r1[c + 1].col - r1[c].col) * fx + r1[c].col;
        const double top_r = (r0[c + 1].row - r0[c].row) * fx + r0[c].row;
        const double bot_r = (r1[c + 1].row - r1[c].row) * fx + r1[c].row;
        out[2 * x] = (bot_c - top_c) * fy + top_c;
        out[2 * x + 1] = (bot_r - top_r) * fy + top_r;
    }
}

void chroma_map_row(const std::vector<lut_sample>& mesh, int columns, int y, int chroma_width, double* map_out,
                    uint16_t* weight_out) {
    const int r = y / 8;
    const double fy = ((y % 8) + 0.25) * 0.125;
    const lut_sample* r0 = mesh.data() + size_t(r) * size_t(columns);
    const lut_sample* r1 = r0 + columns;
    for (int x = 0; x < chroma_width; ++x) {
        const int c = x / 8;
        const double fx = ((x % 8) + 0.25) * 0.125;
        auto bilinear = [&](double lut_sample::*q) {
            const double top = (r0[c + 1].*q - r0[c].*q) * fx + r0[c].*q;
            const double bottom = (r1[c + 1].*q - r1[c].*q) * fx + r1[c].*q;
            return (bottom - top) * fy + top;
        };
        if (map_out) {
            map_out[2 * x] = bilinear(&lut_sample::col) * 0.5;
            map_out[2 * x + 1] = bilinear(&lut_sample::row) * 0.5;
        }
        weight_out[x] = uint16_t(std::round(bilinear(&lut_sample::weight)));
    }
}

void rendered_sensor_positions(const stitch_model_config& config, int accuracy, const uint64_t* table,
                               const std::vector<cv::Point2d>& canvas, std::vector<cv::Point2d>& sensor) {
    sensor.assign(canvas.size(), cv::Point2d(NAN, NAN));
    projection_params params;
    setup_projection(config, params);
    stitch_context ctx;
    stitch_model_config geometry_only = config;
    geometry_only.u32Camera = 0;  // no frame: only the geometry is wanted
    if (!table || failed(init_stitch_context(geometry_only, params, accuracy, ctx))) return;
    const warp_params p = context_to_params(ctx);
    int pw, ph;
    padded_canvas_size(int(p.width), int(p.height), pw, ph);
    const int columns = pw / 16 + 1, rows = ph / 16 + 1;
    std::vector<face_uv> mesh;
    mesh_face_coords(p, columns, rows, stitch_border, mesh);
    std::vector<lut_sample> samples;
    sample_lut_mesh(table, mesh, columns, rows, p.bit_depth, samples);
    const double W = p.width;
    const bool wraps = config.fov_x == 36000 && (config.prj_mode == 0 || config.prj_mode == 2);
    for (size_t i = 0; i < canvas.size(); ++i) {
        double x = canvas[i].x, y = canvas[i].y;
        if (!std::isfinite(x) || !(y >= 0 && y < p.height)) continue;
        if (wraps)
            x = std::fmod(std::fmod(x, W) + W, W);
        else if (!(x >= 0 && x < W))
            continue;
        x += stitch_border;
        y += stitch_border;
        const int c = std::min(int(x / 16), columns - 2), r = std::min(int(y / 16), rows - 2);
        const double fx = (x - 16.0 * c) * 0.0625, fy = (y - 16.0 * r) * 0.0625;
        const lut_sample* r0 = samples.data() + size_t(r) * size_t(columns);
        const lut_sample* r1 = r0 + columns;
        // The same order of operations as the luma map's.
        const double top_c = (r0[c + 1].col - r0[c].col) * fx + r0[c].col;
        const double bot_c = (r1[c + 1].col - r1[c].col) * fx + r1[c].col;
        const double top_r = (r0[c + 1].row - r0[c].row) * fx + r0[c].row;
        const double bot_r = (r1[c + 1].row - r1[c].row) * fx + r1[c].row;
        sensor[i] = cv::Point2d((bot_c - top_c) * fy + top_c, (bot_r - top_r) * fy + top_r);
    }
}

namespace {
// The filter's body where the samples are made: a call to the library's exported symbol could not be
// inlined (it may be interposed), and two calls per sample were an eighth of a rendering.
inline void mitchell_weights_inline(double t, double w[4]) {
    const double c = t + 1, d = 1 - t;
    w[0] = ((2 * c * c - 0.3888888888888889 * c * c * c) - c * 3.3333333333333335) + 1.7777777777777777;
    w[1] = ((1.1666666666666667 * t * t * t - 2 * t * t) + t * 0) + 0.8888888888888888;
    w[2] = ((1.1666666666666667 * d * d * d - 2 * d * d) + d * 0) + 0.8888888888888888;
    w[3] = 1 - ((w[1] + w[0]) + w[2]);
}
}  // namespace

void mitchell_weights(double t, double w[4]) { mitchell_weights_inline(t, w); }

namespace {
// One destination sample; returns the validity flag.
inline uint8_t remap_one(const uint16_t* src, int src_width, int src_height, double mx, double my, uint16_t* dst,
                         int shift, int max_value) {
    const double fxf = std::floor(mx), fyf = std::floor(my);
    // Table positions are bounded to +-8192; anything else (NaN) is treated as far outside.
    const int ix = std::isfinite(fxf) ? int(std::clamp(fxf, -1e8, 1e8)) : -100000000;
    const int iy = std::isfinite(fyf) ? int(std::clamp(fyf, -1e8, 1e8)) : -100000000;
    double wx[4], wy[4];
    mitchell_weights_inline(mx - fxf, wx);
    mitchell_weights_inline(my - fyf, wy);
    const int cx = ix < 1 ? 1 : std::min(ix, src_width - 3);
    const int cy = iy < 1 ? 1 : std::min(iy, src_height - 3);
    double acc = 0;
    for (int k = 0; k < 4; ++k) {
        const uint16_t* row = src + size_t(cy - 1 + k) * size_t(src_width) + (cx - 1);
        for (int n = 0; n < 4; ++n) acc += double(row[n] >> shift) * (wx[n] * wy[k]);
    }
    const double r = std::round(acc);
    *dst = r < 0 ? 0 : uint16_t(std::min(r, double(max_value)));
    return uint8_t(cx == ix && cy == iy);
}
}  // namespace

void remap_row_bicubic(const uint16_t* src, int src_width, int src_height, const double* map_row, uint16_t* dst,
                       uint8_t* flags, int bit_depth, int dst_width) {
    const int shift = 10 - bit_depth, max_value = (1 << bit_depth) - 1;
    for (int x = 0; x < dst_width; ++x)
        flags[x] = remap_one(src, src_width, src_height, map_row[2 * x], map_row[2 * x + 1], dst + x, shift, max_value);
}

void remap_plane_bicubic(const uint16_t* src, int src_width, int src_height, const double* map, uint16_t* dst,
                         uint8_t* flags, int bit_depth, int dst_width, int dst_height) {
    for (int y = 0; y < dst_height; ++y)
        remap_row_bicubic(src, src_width, src_height, map + size_t(y) * size_t(dst_width) * 2,
                          dst + size_t(y) * size_t(dst_width), flags + size_t(y) * size_t(dst_width), bit_depth,
                          dst_width);
}

namespace {
// Renders one camera into its plane set, chroma row by chroma row. Samples that end up
// uncovered are neutral whatever the filter gives, so the filter runs only where the weight
// map is non-zero.
void remap_camera_rows(const frame_planes& frame, const std::vector<lut_sample>& mesh, int columns, int pw, int ph,
                       int bit_depth, const std::vector<uint8_t>& wanted, plane_set& out) {
    const int cw = pw / 2, ch = ph / 2;
    const int shift = 10 - bit_depth, max_value = (1 << bit_depth) - 1;
    const uint16_t neutral = uint16_t(1 << (bit_depth - 1));
    const int fcw = frame.width / 2, fch = frame.height / 2;
    std::vector<double> luma_map(static_cast<size_t>(pw) * 2), chroma_map(static_cast<size_t>(cw) * 2);
    std::vector<uint16_t> weights(static_cast<size_t>(cw));
    std::vector<uint8_t> luma_flags(static_cast<size_t>(pw) * 2), u_flags(static_cast<size_t>(cw));
    for (int y = 0; y < ch; ++y) {
        chroma_map_row(mesh, columns, y, cw, chroma_map.data(), weights.data());
        // Columns not asked for weigh nothing: they are left uncovered, and every sample is
        // made from its own map alone, so the rest come out as in a whole rendering.
        if (!wanted.empty())
            for (int x = 0; x < cw; ++x)
                if (!wanted[size_t(x)]) weights[size_t(x)] = 0;
        int first = cw, last = -1;
        for (int x = 0; x < cw; ++x)
            if (weights[size_t(x)]) {
                first = std::min(first, x);
                last = x;
            }
        uint16_t* y_rows[2] = {out.Y.data() + size_t(2 * y) * size_t(pw),
                               out.Y.data() + size_t(2 * y + 1) * size_t(pw)};
        uint16_t* u_row = out.U.data() + size_t(y) * size_t(cw);
        uint16_t* v_row = out.V.data() + size_t(y) * size_t(cw);
        uint16_t* a_row = out.alpha.data() + size_t(y) * size_t(cw);
        uint8_t* m_row = out.mask.data() + size_t(y) * size_t(cw);
        if (last >= 0) {
            for (int half = 0; half < 2; ++half) {
                luma_map_row(mesh, columns, 2 * y + half, pw, luma_map.data());
                for (int x = 2 * first; x <= 2 * last + 1; ++x) {
                    if (!weights[size_t(x / 2)]) continue;
                    luma_flags[size_t(half) * size_t(pw) + size_t(x)] =
                        remap_one(frame.Y.data(), frame.width, frame.height, luma_map[2 * size_t(x)],
                                  luma_map[2 * size_t(x) + 1], y_rows[half] + x, shift, max_value);
                }
            }
            for (int x = first; x <= last; ++x) {
                if (!weights[size_t(x)]) continue;
                const double mx = chroma_map[2 * size_t(x)], my = chroma_map[2 * size_t(x) + 1];
                u_flags[size_t(x)] = remap_one(frame.U.data(), fcw, fch, mx, my, u_row + x, shift, max_value);
                remap_one(frame.V.data(), fcw, fch, mx, my, v_row + x, shift, max_value);
            }
        }
        for (int x = 0; x < cw; ++x) {
            const bool covered = weights[size_t(x)] != 0 && x >= first && x <= last && luma_flags[size_t(2 * x)] &&
                                 luma_flags[size_t(2 * x + 1)] && luma_flags[size_t(pw + 2 * x)] &&
                                 luma_flags[size_t(pw + 2 * x + 1)] && u_flags[size_t(x)];
            m_row[x] = covered ? 1 : 0;
            if (covered) {
                a_row[x] = weights[size_t(x)];
            } else {
                a_row[x] = 0;
                y_rows[0][2 * x] = y_rows[0][2 * x + 1] = neutral;
                y_rows[1][2 * x] = y_rows[1][2 * x + 1] = neutral;
                u_row[x] = v_row[x] = neutral;
            }
        }
    }
}

tuning_code warp_camera_guarded(const warp_params& p, std::vector<plane_set>& out) {
    try {
        int pw, ph;
        padded_canvas_size(int(p.width), int(p.height), pw, ph);
        const int columns = pw / 16 + 1, rows = ph / 16 + 1;
        std::vector<face_uv> mesh;
        mesh_face_coords(p, columns, rows, stitch_border, mesh);
        out.resize(size_t(p.camera_count));
        std::vector<lut_sample> samples;
        // Chroma columns to render: those of the columns asked for, and beyond them the reach of
        // the chroma's upsampling into BGR, so that the columns asked for come out whole.
        std::vector<uint8_t> wanted;
        if (!p.columns.empty()) {
            constexpr int upsampling_reach = 4;
            const int cw = pw / 2;
            wanted.assign(size_t(cw), 0);
            for (const auto& [first, last] : p.columns) {
                const int a = std::max(0, (first + stitch_border) / 2 - upsampling_reach);
                const int b = std::min(cw - 1, (last + stitch_border) / 2 + upsampling_reach);
                for (int x = a; x <= b; ++x) wanted[size_t(x)] = 1;
            }
        }
        for (int i = 0; i < p.camera_count; ++i) {
            sample_lut_mesh(p.tables[size_t(i)], mesh, columns, rows, p.bit_depth, samples);
            // The shift of the copy into the output is 10 minus the bit depth, 0: render in place.
            alloc_plane_set(ph, pw, out[size_t(i)]);
            remap_camera_rows(*p.frames[size_t(i)], samples, columns, pw, ph, p.bit_depth, wanted, out[size_t(i)]);
        }
        return tuning_code::ok;
    } catch (const std::bad_alloc&) {
        out.clear();
        return tuning_code::stitch_out_of_memory;
    }
}
}  // namespace

tuning_code warp_camera(const stitch_context& ctx, std::vector<plane_set>& out) {
    return warp_camera_guarded(context_to_params(ctx), out);
}

}  // namespace qvs
