// Chessboard detection with debug pictures.
#include "chessboard_detection.h"

#include "frame_loader.h"
#include "os/debug_folder.h"
#include "os/paths.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iostream>

namespace qvs {
namespace calib {

namespace {

constexpr int detector_flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
constexpr int first_pass_flags = 0;  // the histogram binarisation and its dilations, then one fixed threshold
// A job that names the wrong board has every picture confirmed by the point-based detector in vain, about
// a second each on a 1280 x 960 picture. Two pictures at most are looked at for the board they show instead.
constexpr int pictures_looked_at = 2;

void write_debug(const cv::Mat& picture, const std::string& name) {
    try {
        cv::imwrite(os::to_native_path(name), picture);
    } catch (const cv::Exception&) {
        // A debug picture that cannot be written never stops the detection.
    }
}

}  // namespace

// The full detector can take minutes on a picture without a board (its own quick-check flag does not help
// with a fisheye picture's black corners: such pictures pass it and still take over a minute). The check
// that the quick-check flag runs first turns those away in milliseconds but misses boards of small
// squares, which it finds in the picture enlarged twice; so a picture goes to the detector when either
// finds a board. The desk-scene tests show that this turns away no picture the detector finds a board in.
bool board_may_be_present(const cv::Mat& gray, cv::Size pattern) {
    if (cv::checkChessboard(gray, pattern)) return true;
    cv::Mat enlarged;
    cv::resize(gray, enlarged, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    return cv::checkChessboard(enlarged, pattern);
}

// The detector's adaptive-threshold passes (48 of them) are what take minutes on a picture whose board is
// not the size asked for, or that is very noisy: they run only when its first passes find nothing, and each
// can link thousands of quads. Those first passes alone take milliseconds and find what the full detector
// finds there, corner for corner; the adaptive passes then run only where the point-based detector, whose
// work grows with the picture and not with its clutter, confirms a board of this size.
bool find_board_corners(const cv::Mat& gray, cv::Size pattern, std::vector<cv::Point2f>& corners) {
    // A picture alone has no later pictures to tell by the board it shows.
    boards_seen alone;
    alone.looked[{pattern.width, pattern.height}] = pictures_looked_at;
    bool other_board = false;
    return find_board_corners(gray, pattern, corners, alone, other_board);
}

namespace {

bool first_passes(const cv::Mat& gray, cv::Size pattern, std::vector<cv::Point2f>& corners) {
    corners.clear();
    return cv::findChessboardCorners(gray, pattern, corners, first_pass_flags);
}

// The size (inner corners) of the board a picture without the named one shows: the point-based detector,
// allowed a board larger than the least one, reports the size it found, and the first passes must find a
// board of that size too, as they are what recognises it in the job's later pictures.
bool shown_board_size(const cv::Mat& gray, cv::Size named, cv::Size& shown) {
    std::vector<cv::Point2f> corners;
    cv::Mat meta;
    if (!cv::findChessboardCornersSB(gray, cv::Size(3, 3), corners, cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_LARGER,
                                     meta))
        return false;
    const cv::Size found(meta.cols, meta.rows);
    if (found == named || found == cv::Size(named.height, named.width)) return false;
    // Told the way the job names its board, rows and columns alike.
    const bool alike = (found.width >= found.height) == (named.width >= named.height);
    const cv::Size turned(found.height, found.width);
    for (const cv::Size size : {alike ? found : turned, alike ? turned : found})
        if (size.width >= 3 && size.height >= 3 && first_passes(gray, size, corners)) {
            shown = size;
            return true;
        }
    return false;
}

}  // namespace

bool find_board_corners(const cv::Mat& gray, cv::Size pattern, std::vector<cv::Point2f>& corners, boards_seen& seen,
                        bool& other_board) {
    other_board = false;
    corners.clear();
    const std::pair<int, int> named(pattern.width, pattern.height);
    const auto instead = seen.instead.find(named);
    if (instead != seen.instead.end()) {
        // The named board first: a smaller board found inside a larger one is only a part of it. A picture
        // whose first passes find the other board holds none of the named size.
        if (first_passes(gray, pattern, corners)) return true;
        std::vector<cv::Point2f> other;
        if (first_passes(gray, instead->second, other)) {
            other_board = true;
            corners.clear();
            return false;
        }
        corners.clear();
        if (!board_may_be_present(gray, pattern)) return false;
    } else {
        if (!board_may_be_present(gray, pattern)) return false;
        if (first_passes(gray, pattern, corners)) return true;
    }
    std::vector<cv::Point2f> confirmed;
    if (!cv::findChessboardCornersSB(gray, pattern, confirmed, cv::CALIB_CB_NORMALIZE_IMAGE)) {
        int& looked = seen.looked[named];
        cv::Size shown;
        if (instead == seen.instead.end() && looked < pictures_looked_at) {
            ++looked;
            if (shown_board_size(gray, pattern, shown)) {
                seen.instead[named] = shown;
                other_board = true;
            }
        }
        return false;
    }
    corners.clear();
    return cv::findChessboardCorners(gray, pattern, corners, detector_flags);
}

std::string debug_image_path(const std::string& prefix, int camera_position, int frame_index) {
    return os::debug_file(prefix + "_vid_" + std::to_string(camera_position) + "_" + std::to_string(frame_index) +
                          ".jpg");
}

Eigen::MatrixX3d board_model_points(int a, int b) {
    Eigen::MatrixX3d p(static_cast<Eigen::Index>(a) * b, 3);
    for (int k = 0; k < a * b; ++k) p.row(k) << k % a, k / a, 0.0;
    return p;
}

Eigen::MatrixX3d set_board_points(const cal_frame_set& set) {
    return board_model_points(set.board_shape[0], set.board_shape[1]) * set.board_scale;
}

set_detections detect_board_views(const cal_frame_set& set) {
    boards_seen seen;
    return detect_board_views(set, seen);
}

set_detections detect_board_views(const cal_frame_set& set, boards_seen& seen) {
    long n = -1;
    for (const set_file_entry& e : set.cameras)
        n = n < 0 ? static_cast<long>(e.files.size()) : std::min(n, static_cast<long>(e.files.size()));
    std::cout << "This cal_frame_set_number: " << n << std::endl;
    const cv::Size pattern(set.board_shape[0], set.board_shape[1]);
    set_detections result;
    cv::Mat gray, colour;
    std::vector<cv::Point2f> corners;
    long missed = 0, tried = 0, other_boards = 0;
    for (long i = 0; i < n; ++i) {
        std::vector<board_detection> records;
        int p = 0;
        for (const set_file_entry& entry : set.cameras) {
            const camera_info& info = set.camera_info_list[static_cast<std::size_t>(entry.id - 1)];
            if (failed(load_gray_frame(gray, entry.files[static_cast<std::size_t>(i)], entry.file_type, info.width,
                                       info.height)))
                break;
            bool other_board = false;
            const bool found = find_board_corners(gray, pattern, corners, seen, other_board);
            if (other_board) ++other_boards;
            const std::string name = debug_image_path(set.set_prefix, p, static_cast<int>(i));
            board_detection d;
            if (found) {
                cv::cornerSubPix(gray, corners, cv::Size(3, 3), cv::Size(-1, -1),
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 0.001));
                d.found = true;
                for (const cv::Point2f& c : corners) d.corners.emplace_back(c.x, c.y);
                if (set.save_frames) {
                    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
                    cv::drawChessboardCorners(colour, pattern, corners, true);
                    write_debug(colour, name);
                    std::cout << "detect " << name << " chessboard successfully " << std::endl;
                }
            } else {
                cv::drawChessboardCorners(gray, pattern, corners, false);
                write_debug(gray, name);
                std::cout << "detect " << name << " chessboard failed" << std::endl;
            }
            if (!found) ++missed;
            ++tried;
            records.push_back(std::move(d));
            ++p;
        }
        result.push_back(std::move(records));
    }
    // A board of another size than the job's shows as no board at all: say which size was looked for.
    if (missed > 0)
        std::cout << "The chessboard of " << pattern.width << " x " << pattern.height
                  << " inner corners the job names was not found in " << missed << " of " << tried
                  << " pictures of set " << set.set_prefix << std::endl;
    const auto instead = seen.instead.find({pattern.width, pattern.height});
    if (other_boards > 0 && instead != seen.instead.end())
        std::cout << other_boards << " of them show a chessboard of " << instead->second.width << " x "
                  << instead->second.height << " inner corners instead" << std::endl;
    return result;
}

}  // namespace calib
}  // namespace qvs
