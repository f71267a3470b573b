/*
 * Renders an equirectangular panorama by reading each sensor's cube table backwards. For every
 * panorama pixel, panorama_rotation turns the direction into the rig frame, and the direction is
 * placed on one of six cube faces. The four table words around it give a weight and a fractional
 * picture position. Each sensor's picture is sampled bilinearly there, and the samples are
 * averaged by their weights. The word layout and the half-face size must match make_cube_table,
 * and rows are filled in parallel, each task writing only its own rows.
 */
#include "panorama_blend.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>

namespace qvs_scene {

namespace {

struct table_sample {
    double x, y, weight;
};

// The table word at row r, column c of the 1024 x 512 table (4 x 8 blocks, row-major).
table_sample word_at(const uint64_t* table, int r, int c) {
    // Blocks are 4 rows by 8 columns, 32 words each, and one row of blocks spans 128 blocks, 4096
    // words; for r = 5, c = 10 the index is 4096 + 32 + 8 + 2 = 4138.
    const uint64_t word = table[size_t(r / 4) * 4096 + size_t(c / 8) * 32 + size_t(r % 4) * 8 + size_t(c % 8)];
    // Bits 37 to 63 hold the column and bits 10 to 36 the row, each a signed 27-bit count of
    // 1/8192 pixel; the row field is sign-extended by hand, the column by the arithmetic shift of
    // the signed word, and the low 10 bits are the weight.
    int64_t row = int64_t((word >> 10) & 0x7FFFFFF);
    if (row & 0x4000000) row -= 0x8000000;
    return {double(int64_t(word) >> 37) / 8192.0, double(row) / 8192.0, double(word & 0x3FF)};
}

// Where a world direction falls in the table: face and the continuous sample position in it.
void face_position(const double d[3], int half, int& face, double& col, double& row) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    double u, v;
    if (ax >= ay && ax >= az) {
        face = d[0] > 0 ? 0 : 1;
        u = d[1] / ax;
        v = d[2] / ax;
    } else if (ay >= az) {
        face = d[1] > 0 ? 2 : 3;
        u = d[0] / ay;
        v = d[2] / ay;
    } else {
        face = d[2] > 0 ? 4 : 5;
        u = d[0] / az;
        v = d[1] / az;
    }
    // u and v lie in [-1, 1]; with half 126 they map to samples 2 to 254, the inverse of
    // make_cube_table's g[k] = (k - 128) / half.
    col = 128 + u * half;
    row = 128 + v * half;
}

cv::Vec3d picture_at(const cv::Mat& picture, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    // Both neighbours are clamped to the picture, so a position on the last row or column repeats
    // the edge pixel.
    const int x0 = std::clamp(int(fx), 0, picture.cols - 1), x1 = std::min(x0 + 1, picture.cols - 1);
    const int y0 = std::clamp(int(fy), 0, picture.rows - 1), y1 = std::min(y0 + 1, picture.rows - 1);
    const double tx = std::clamp(x - fx, 0.0, 1.0), ty = std::clamp(y - fy, 0.0, 1.0);
    const cv::Vec3b* r0 = picture.ptr<cv::Vec3b>(y0);
    const cv::Vec3b* r1 = picture.ptr<cv::Vec3b>(y1);
    cv::Vec3d out;
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = (r0[x0][ch] * (1 - tx) + r0[x1][ch] * tx) * (1 - ty) + (r1[x0][ch] * (1 - tx) + r1[x1][ch] * tx) * ty;
    return out;
}
}  // namespace

double panorama_column(const panorama_setup& pano, double lon_deg, int width) {
    // Inverse of the column-to-longitude mapping in blend_panorama, fov_x being in 1/100 degree:
    // with fov_x 36000 and width 8160, longitude 0 lands at 4079.5, between the two middle
    // columns.
    return (lon_deg / (pano.fov_x / 100.0) + 0.5) * width - 0.5;
}

cv::Mat blend_panorama(const panorama_setup& pano, const std::vector<cv::Mat>& pictures,
                       const std::vector<const uint64_t*>& tables, int accuracy, int width, int height) {
    const std::array<vec3, 3> m = panorama_rotation(pano);
    const int half = accuracy == 0 ? 126 : 64;
    const size_t n = std::min(pictures.size(), tables.size());
    std::vector<double> sin_lon(static_cast<size_t>(width)), cos_lon(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double lon = ((x + 0.5) / width - 0.5) * pano.fov_x / 100.0 * pi / 180;
        sin_lon[size_t(x)] = std::sin(lon);
        cos_lon[size_t(x)] = std::cos(lon);
    }
    cv::Mat out(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            // Latitude grows downwards, as in the panorama frame.
            const double lat = ((y + 0.5) / height - 0.5) * pano.fov_y / 100.0 * pi / 180;
            const double cl = std::cos(lat), sl = std::sin(lat);
            cv::Vec3b* line = out.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x) {
                const double q[3] = {cl * sin_lon[size_t(x)], -sl, -cl * cos_lon[size_t(x)]};
                double d[3];
                for (size_t j = 0; j < 3; ++j) d[j] = m[j][0] * q[0] + m[j][1] * q[1] + m[j][2] * q[2];
                int face;
                double col, row;
                face_position(d, half, face, col, row);
                const double fc = std::floor(col), fr = std::floor(row);
                const double tc = col - fc, tr = row - fr;
                // Clamping to 254 keeps c0 + 1 and r0 + 1 inside the same 256-sample face; face %
                // 3 picks one of three 256-wide column bands, and faces 3 to 5 sit in the lower
                // 256 rows.
                const int c0 = std::clamp(int(fc), 0, 254) + 256 * (face % 3);
                const int r0 = std::clamp(int(fr), 0, 254) + (face >= 3 ? 256 : 0);
                cv::Vec3d sum(0, 0, 0);
                double weight = 0;
                for (size_t i = 0; i < n; ++i) {
                    const table_sample a = word_at(tables[i], r0, c0), b = word_at(tables[i], r0, c0 + 1);
                    const table_sample c = word_at(tables[i], r0 + 1, c0), e = word_at(tables[i], r0 + 1, c0 + 1);
                    auto mix = [tc, tr](double qa, double qb, double qc, double qe) {
                        return (qa * (1 - tc) + qb * tc) * (1 - tr) + (qc * (1 - tc) + qe * tc) * tr;
                    };
                    const double w = mix(a.weight, b.weight, c.weight, e.weight);
                    if (w <= 0) continue;
                    const double px = mix(a.x, b.x, c.x, e.x), py = mix(a.y, b.y, c.y, e.y);
                    // A position outside the picture is skipped rather than clamped, so that
                    // sensor adds neither colour nor weight.
                    if (px < 0 || py < 0 || px > pictures[i].cols - 1 || py > pictures[i].rows - 1) continue;
                    sum += picture_at(pictures[i], px, py) * w;
                    weight += w;
                }
                // Only pixels some sensor contributed to are written; the rest keep the black the
                // picture was created with.
                if (weight > 0)
                    for (int ch = 0; ch < 3; ++ch) line[x][ch] = cv::saturate_cast<uint8_t>(sum[ch] / weight);
            }
        }
    });
    return out;
}

}  // namespace qvs_scene
