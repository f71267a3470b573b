#pragma once
// Internals of the joint fine tuning shared with the tests: the matching of a seam's two bands,
// and (seam_solver.h) the geometry and the solve.

#include "qvs_autoft.h"
#include "seam_solver.h"
#include "stitch_model.h"

#include <opencv2/core.hpp>

#include <vector>

namespace qvs {

// One seam's matches between the two sensors' bands, which cover the same canvas columns. The
// wide step matches every point of one band against the whole other band (nearest of two by
// the ratio test) and fits the seam's offset robustly: b's point lies at a's plus
// (ox + gx x + hx y, oy + gy x + hy y), which follows a turn of either sensor across the band.
// The narrow step keeps the matches within `tolerance` on each axis of that offset. Without a
// fit (too few matches to trust) the window is centred on zero offset.
struct seam_offset {
    bool fitted = false;
    double c[6] = {};  // ox, gx, hx, oy, gy, hy
    int support = 0;   // wide matches that agree with the fit
    double x(double px, double py) const { return c[0] + c[1] * px + c[2] * py; }
    double y(double px, double py) const { return c[3] + c[4] * px + c[5] * py; }
};
struct seam_matching {
    std::vector<cv::DMatch> kept;  // queryIdx into a, trainIdx into b
    int wide = 0;                  // matches passing the ratio test over the whole band
    // Points of a whose window about the offset holds two points of b alike (and not one point
    // found twice at two scales): a pattern repeating finer than the window; of `queries` points
    // with any point of b in their window.
    int repeats = 0, queries = 0;
    seam_offset offset;
};
seam_matching match_seam_bands(const std::vector<cv::KeyPoint>& a_keypoints, const cv::Mat& a_descriptors,
                               const std::vector<cv::KeyPoint>& b_keypoints, const cv::Mat& b_descriptors,
                               double tolerance);

}  // namespace qvs
