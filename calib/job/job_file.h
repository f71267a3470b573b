#pragma once
// The calibration job file of a desk calibration: records, parser and file-name patterns.

#include "qa_measures.h"
#include "camera_model.h"
#include "result_codes.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qvs {
namespace calib {

// Owns every set prefix and file path of one job; records point into it, so it never moves its strings.
using string_store = std::deque<std::string>;

struct set_file_entry {
    std::int32_t id = 0;  // 1-based camera number
    std::vector<const char*> files;
    std::int32_t file_type = 0;
};

struct calibration_set {
    const char* set_prefix = nullptr;
    std::vector<set_file_entry> cameras;
    std::int32_t board_shape[2] = {-1, -1};
    float board_scale = -1.0f;
    bool save_frames = true;
};

struct cal_frame_set {
    std::vector<set_file_entry> cameras;
    std::vector<camera_info> camera_info_list;
    std::vector<std::uint64_t> camera_indices;
    std::int32_t board_shape[2] = {-1, -1};
    std::string set_prefix;
    double board_scale = -1.0;
    bool save_frames = true;
};

// Reads the job file; returns an internal result code and prints the line that names any rejection.
// Sets whose first camera matched no file are kept in `sets` but neither printed nor calibrated.
[[nodiscard]] result_code parse_cal_config(const char* path, std::vector<camera_info>& cameras,
                                           std::vector<calibration_set>& sets, std::string& output_filename,
                                           string_store& store, fit_bounds* bounds = nullptr);

// A set takes part in the calibration only when its first camera has files.
bool set_has_files(const calibration_set& set);
std::vector<calibration_set> sets_with_files(const std::vector<calibration_set>& sets);

[[nodiscard]] result_code read_quoted_value(const std::string& text, std::string& out);
void to_backslashes(std::string& s);
std::string join_directory(const std::string& base, const std::string& sub);
[[nodiscard]] result_code list_directory(const std::string& directory, std::vector<std::string>& names);
void sort_names(std::vector<std::string>& names);
bool natural_less(const std::string& a, const std::string& b);
[[nodiscard]] result_code match_pattern(const std::string& pattern, const std::string& name, bool& matched);
[[nodiscard]] result_code collect_set_files(const std::string& pattern, const std::string& directory,
                                            const std::vector<std::string>& names, std::vector<const char*>& files,
                                            string_store& store);

// Checked integer read with the C library's leading-blank and stop-at-first-non-digit rules;
// false when the number does not fit an int.
bool read_int(const std::string& text, int& out);

}  // namespace calib
}  // namespace qvs
