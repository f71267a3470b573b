#pragma once
// A planar checker rendered with supersampling into a small grey picture, with its corners known
// exactly, for the tests of the production calibration's picture stages.

#include <Eigen/Dense>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace checker_patch {

struct patch {
    cv::Mat picture;
    std::vector<Eigen::Vector2d> corners;      // every inner corner that lies well inside the picture
    std::vector<Eigen::Vector2d> all_corners;  // every corner inside the picture
    Eigen::Vector2d u, v;                      // unit directions of the two line families
    double square = 0;
    Eigen::Vector2d origin;
    // true when the square whose top-left corner is origin + i u s + j v s is dark
    bool dark(int i, int j) const { return ((i + j) & 1) == 0; }
};

inline patch render(int width, int height, double square, double angle_rad, Eigen::Vector2d origin, int dark = 50,
                    int bright = 200, int samples = 6) {
    patch p;
    p.square = square;
    p.origin = origin;
    p.u = Eigen::Vector2d(std::cos(angle_rad), std::sin(angle_rad));
    p.v = Eigen::Vector2d(-std::sin(angle_rad), std::cos(angle_rad));
    cv::Mat f(height, width, CV_64F);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    Eigen::Vector2d q(x - 0.5 + (sx + 0.5) / samples, y - 0.5 + (sy + 0.5) / samples);
                    q -= origin;
                    const long i = static_cast<long>(std::floor(q.dot(p.u) / square));
                    const long j = static_cast<long>(std::floor(q.dot(p.v) / square));
                    sum += ((i + j) & 1) == 0 ? dark : bright;
                }
            f.at<double>(y, x) = sum / (samples * samples);
        }
    f.convertTo(p.picture, CV_8U);
    for (int i = -40; i <= 40; ++i)
        for (int j = -40; j <= 40; ++j) {
            Eigen::Vector2d c = origin + square * (i * p.u + j * p.v);
            if (c.x() >= 0 && c.y() >= 0 && c.x() < width && c.y() < height) p.all_corners.push_back(c);
            if (c.x() > 16 && c.y() > 16 && c.x() < width - 17 && c.y() < height - 17) p.corners.push_back(c);
        }
    return p;
}

// Distance from q to the nearest of the points.
inline double nearest_distance(const Eigen::Vector2d& q, const std::vector<Eigen::Vector2d>& points) {
    double best = 1e300;
    for (const auto& c : points) best = std::min(best, (c - q).norm());
    return best;
}

}  // namespace checker_patch
