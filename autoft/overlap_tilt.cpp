// How much of a sensor's tilt its neighbour overlaps show. A tilt turns the sensor about its
// horizontal axis; at an overlap phi away from the optical axis it moves the scenery
// vertically by only cos(phi) of the tilt (the rest is a shear that averages out over the
// overlap's height). The vertical offset of a pair is therefore divided by cos(phi) before it
// is turned into an angle, phi being half the angle between the two sensors' axes.
#include "auto_fine_tuning.h"
#include "stitch_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qvs {

namespace {
constexpr double tilt_pi = 3.141592653589793;

struct probe {
    double lon, lat;
    double distance;  // squared pixel distance to the picture centre; infinity where not shown
};

// Samples the table along cube-frame directions the way the stitch model does.
struct table_probe {
    table_probe(const uint64_t* t, double half, double x, double y) : table(t), half_size(half), cx(x), cy(y) {}
    const uint64_t* table;
    double half_size, cx, cy;
    std::vector<face_uv> at{face_uv{0, 0}};
    std::vector<lut_sample> sample;

    probe operator()(double lon, double lat) {
        at[0] = direction_to_face(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat), 256,
                                  half_size, 128);
        sample_lut_mesh(table, at, 1, 1, 10, sample);
        probe p{lon, lat, std::numeric_limits<double>::infinity()};
        const lut_sample& s = sample[0];
        if (s.weight > 0) p.distance = (s.col - cx) * (s.col - cx) + (s.row - cy) * (s.row - cy);
        return p;
    }

    // Best direction on a grid of step around (lon, lat), steps either way on both axes.
    probe search(double lon, double lat, double step, int steps) {
        probe best{lon, lat, std::numeric_limits<double>::infinity()};
        for (int j = -steps; j <= steps; ++j) {
            const double b = lat + j * step;
            if (std::fabs(b) > tilt_pi / 2) continue;
            for (int i = -steps; i <= steps; ++i) {
                const probe p = (*this)(lon + i * step, b);
                if (p.distance < best.distance) best = p;
            }
        }
        return best;
    }
};
}  // namespace

bool picture_centre_direction(const uint64_t* table, int accuracy, uint32_t width, uint32_t height, double dir[3]) {
    if (!table || width == 0 || height == 0) return false;
    table_probe t{table, accuracy == 0 ? 126.0 : 64.0, (double(width) - 1) / 2, (double(height) - 1) / 2};
    const double degree = tilt_pi / 180;
    // Whole sphere every 2 degrees, then two finer passes around the best direction.
    probe best = t.search(0, 0, 2 * degree, 90);
    if (!std::isfinite(best.distance)) return false;
    best = t.search(best.lon, best.lat, 0.1 * degree, 25);
    best = t.search(best.lon, best.lat, 0.005 * degree, 30);
    dir[0] = std::cos(best.lat) * std::cos(best.lon);
    dir[1] = std::cos(best.lat) * std::sin(best.lon);
    dir[2] = std::sin(best.lat);
    return true;
}

double overlap_tilt_gain(const double a[3], const double b[3]) {
    const double c = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    // cos of half the angle between the axes; sensors more than 120 degrees apart barely show a
    // tilt at their overlap, so the gain stops at 2 rather than amplifying noise without bound.
    const double half_cos = std::sqrt((1 + c) / 2);
    return 1 / std::max(half_cos, 0.5);
}

}  // namespace qvs
