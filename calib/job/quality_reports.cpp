// Quality reports: board-distance table and histogram, dist ratios and the quality texts.
#include "quality_reports.h"

#include "os/debug_folder.h"
#include "os/files.h"
#include "pipelines.h"
#include "result_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

namespace qvs {
namespace calib {

// Built during static initialisation from os::debug_file; write_prod_qa_report always writes here,
// whatever output name the job uses.
const std::string production_report_path = os::debug_file("Prod_QA_Measures.txt");

namespace {

// Width of a fine histogram bin in distance units; the fine bin count is range_limit / 200, so 50
// bins for a range of 10000 and 15 for 3000.
constexpr int fine_bin_width = 200;

// In doubles and clamped: a negative, non-finite or huge distance must not index outside the table.
int bin_of(double distance, int width, int bins) {
    // The negated comparison sends NaN as well as negative distances to bin 0.
    if (!(distance >= 0.0)) return 0;
    // For example, 450.7 with width 200 truncates to 450, then 450 / 200 = 2.25 floors to bin 2.
    const double b = std::floor(std::trunc(distance) / width);
    // Compared in double before the cast, so a distance past the range, infinity included, lands
    // in the last bin instead of overflowing the int.
    return b >= bins - 1 ? bins - 1 : static_cast<int>(b);
}

// snprintf cuts the text at 511 characters and always terminates it.
std::string format(const char* fmt, double a) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, a);
    return buffer;
}

// "----Cam 2----,,,," for a single camera, "----Pair 01----,,,," for a pair, nothing otherwise.
std::string table_label(const std::vector<std::uint64_t>& cameras) {
    // Each label ends in four commas so it spans the four CSV cells a set takes in each table row.
    // A pair's numbers are joined with no separator: cameras 0 and 1 give "Pair 01".
    if (cameras.size() == 1) return "----Cam " + std::to_string(cameras[0]) + "----,,,,";
    if (cameras.size() == 2) return "----Pair " + std::to_string(cameras[0]) + std::to_string(cameras[1]) + "----,,,,";
    return "";
}

// A set without a camera list gets a static empty list, so its label and heading come out empty.
const std::vector<std::uint64_t>& cameras_of(const qa_measures& qa, std::size_t set) {
    static const std::vector<std::uint64_t> none;
    return set < qa.entry_cameras.size() ? qa.entry_cameras[set] : none;
}

// Lets the report print lists of unequal length, using the fallback past the end of a list.
template <typename T>
T value_or(const std::vector<T>& list, std::size_t i, T fallback) {
    return i < list.size() ? list[i] : fallback;
}

}  // namespace

// Lens 2 gives coarse bins of 500 up to 3000 (6 coarse, 15 fine); any other lens gives 1000 up to
// 10000 (10 coarse, 50 fine).
histogram_scale histogram_scale_for_lens(int lens) {
    if (lens == 2) return {500, 3000};
    return {1000, 10000};
}

// Builds one fine and one coarse histogram per set, then appends the totals as the last entry, so
// each list ends with sets + 1 entries; an empty input still yields one all-zero total.
void distance_histogram(const std::vector<std::vector<double>>& view_distances, int coarse_width, int range_limit,
                        histogram_list& fine, histogram_list& coarse) {
    const int fine_bins = range_limit / fine_bin_width;
    const int coarse_bins = range_limit / coarse_width;
    std::vector<int> fine_total(fine_bins, 0), coarse_total(coarse_bins, 0);
    for (const std::vector<double>& distances : view_distances) {
        std::vector<int> f(fine_bins, 0), c(coarse_bins, 0);
        for (double d : distances) {
            const int fb = bin_of(d, fine_bin_width, fine_bins);
            const int cb = bin_of(d, coarse_width, coarse_bins);
            ++f[fb];
            ++fine_total[fb];
            ++c[cb];
            ++coarse_total[cb];
        }
        fine.push_back(std::move(f));
        coarse.push_back(std::move(c));
    }
    fine.push_back(std::move(fine_total));
    coarse.push_back(std::move(coarse_total));
}

// A histogram's ratio is the share of non-empty fine bins plus the share of non-empty coarse bins,
// times the span of its distances, scaled. For example, over a range of 10000: 10 of 50 fine bins
// (0.2) and 3 of 10 coarse bins (0.3) with a span of 4000 give 0.5 * 4000 * 10000 / 10000 / 1000 =
// 2.0.
std::vector<double> dist_ratios(const histogram_list& fine, const histogram_list& coarse, int coarse_width,
                                int range_limit, qa_measures& qa) {
    const int fine_bins = range_limit / fine_bin_width;
    const int coarse_bins = range_limit / coarse_width;
    // The last histogram holds the totals, so one fewer entry are sets.
    const std::size_t sets = fine.empty() ? 0 : fine.size() - 1;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < fine.size(); ++i) {
        const auto filled = [](const std::vector<int>& h) {
            return std::count_if(h.begin(), h.end(), [](int n) { return n > 0; });
        };
        const double fine_share = static_cast<double>(filled(fine[i])) / fine_bins;
        const double coarse_share = static_cast<double>(filled(coarse[i])) / coarse_bins;
        // A set's span comes from its own entry figures (0 where missing); the totals use the
        // whole job's nearest and farthest view.
        const double span =
            i < sets ? value_or(qa.entry_max_view_distances, i, 0.0) - value_or(qa.entry_min_view_distances, i, 0.0)
                     : qa.max_view_distance - qa.min_view_distance;
        ratios.push_back((fine_share + coarse_share) * span * 10000.0 / range_limit / 1000.0);
    }
    // With no histograms the totals in qa are left as they were.
    if (ratios.empty()) return ratios;
    qa.total_dist_ratio = ratios.back();
    // The minimum runs over the per-set ratios only, leaving out the totals; with no sets, the
    // total's ratio stands in.
    qa.min_dist_ratio = sets == 0 ? ratios.back() : *std::min_element(ratios.begin(), ratios.begin() + sets);
    return ratios;
}

// One row per view index, each set adding index, full-view flag, distance and an empty cell. Rows
// continue until an index no set reaches, and that all-blank row is still written before the loop
// stops.
std::string distance_table_text(const qa_measures& qa, const histogram_list& fine) {
    const std::size_t sets = qa.entry_view_distances.size();
    std::string out;
    std::string header;
    for (std::size_t s = 0; s < sets; ++s) header += table_label(cameras_of(qa, s));
    out += header + "\n";
    for (std::size_t i = 0;; ++i) {
        bool any = false;
        for (std::size_t s = 0; s < sets; ++s) {
            const std::vector<double>& d = qa.entry_view_distances[s];
            if (i < d.size()) {
                // A missing flag is printed as false.
                const bool full =
                    s < qa.entry_view_flags.size() && i < qa.entry_view_flags[s].size() && qa.entry_view_flags[s][i];
                out += std::to_string(i) + (full ? ",true," : ",false,") + format("%f", d[i]) + ",,";
                any = true;
            } else {
                out += ",,,,";
            }
        }
        out += "\n";
        if (!any) break;
    }
    out += "\n";
    out += "Distance Histogram\n";
    // The extra Total column matches the totals entry that distance_histogram appends last.
    out += header + "----Total----,,,,\n";
    // The bin count is read from the totals; every set's histogram has that size because all were
    // built with the same fine bin count.
    const std::size_t fine_bins = fine.empty() ? 0 : fine.back().size();
    for (std::size_t j = 0; j < fine_bins; ++j) {
        for (const std::vector<int>& h : fine) {
            char cell[96];
            std::snprintf(cell, sizeof cell, ",[%d - %d),%d,,", static_cast<int>(j) * fine_bin_width,
                          static_cast<int>(j) * fine_bin_width + fine_bin_width, h[j]);
            out += cell;
        }
        out += "\n";
    }
    return out;
}

// The set count comes from entry_view_distances. Per-set ratios are read by the same index, so the
// trailing totals ratio is printed only through qa.total_dist_ratio.
std::string desk_quality_text(const qa_measures& qa, const std::vector<double>& ratios, std::size_t camera_count) {
    const std::size_t sets = qa.entry_view_distances.size();
    std::ostringstream o;
    o << "Camera Number : " << camera_count << "\n";
    o << "Calibration Sets Number : " << sets << "\n\n";
    o << " ---------Total QA Measures--------- \n";
    o << "Average Reprojection Error : " << qa.mean_error << "\n";
    o << "Maximum Reprojection Error : " << qa.max_error << "\n";
    o << "Matched Point Count        : " << qa.matched_count << "\n";
    o << "Total Dist Ratio           : " << qa.total_dist_ratio << "\n";
    o << "Minimum Dist Ratio         : " << qa.min_dist_ratio << "\n";
    o << "\n\n ---------Each QA Measures--------- \n";
    for (std::size_t s = 0; s < sets; ++s) {
        const std::vector<std::uint64_t>& cams = cameras_of(qa, s);
        // A set of any other camera count gets no heading.
        if (cams.size() == 1) o << "----Camera " << cams[0] << "\n";
        if (cams.size() == 2) o << "----Pair " << cams[0] << cams[1] << "\n";
        o << "    Average Reprojection Error : " << value_or(qa.entry_mean_errors, s, 0.0) << "\n";
        o << "    Maximum Reprojection Error : " << value_or(qa.entry_max_errors, s, 0.0) << "\n";
        o << "    Matched Point Count        : " << value_or(qa.entry_matched_counts, s, 0) << "\n";
        o << "    Dist Ratio                 : " << value_or(ratios, s, 0.0) << "\n";
        o << "\n\n";
    }
    for (const stray_corner& stray : qa.stray_corners)
        o << "Stray corner               : camera " << stray.camera + 1 << ", set " << stray.set << ", frame "
          << stray.frame << ", corner " << stray.corner << " at (" << stray.x << ", " << stray.y << "): " << stray.error
          << " px off where its neighbours fit to " << stray.neighbours << " px; left out of the judgement\n";
    if (!qa.lens_ties.empty()) o << qa.lens_ties << "\n";
    if (!qa.verdict.empty()) o << qa.verdict << "\n";
    return o.str();
}

// The set count is the size of pair_mean_reprojection_error. Pairs and cameras are numbered from
// 0.
std::string production_quality_text(const prod_qa_measures& qa, std::size_t camera_count) {
    std::ostringstream o;
    o << "Camera Number : " << camera_count << "\n";
    o << "Calibration Sets Number : " << qa.pair_mean_reprojection_error.size() << "\n\n";
    o << " ---------Total QA Measures--------- \n";
    o << "Average Reprojection Error : " << qa.mean_reprojection_error << "\n";
    o << "Maximum Reprojection Error : " << qa.max_reprojection_error << "\n";
    o << "Matched Point Count        : " << qa.matched_point_count << "\n";
    // Radii are printed divided by 1000.
    o << "Minimum Point Radius       : " << qa.min_point_radius / 1000 << "\n";
    o << "Maximum Point Radius       : " << qa.max_point_radius / 1000 << "\n";
    o << "Average Feature Delta      : " << qa.mean_feature_delta << "\n";
    o << "Maximum Feature Delta      : " << qa.max_feature_delta << "\n";
    o << "\n\n ---------Each QA Measures--------- \n";
    for (std::size_t j = 0; j < qa.pair_mean_reprojection_error.size(); ++j) {
        o << "----Pair " << j << "\n";
        o << "    Average Reprojection Error : " << qa.pair_mean_reprojection_error[j] << "\n";
        o << "    Maximum Reprojection Error : " << value_or(qa.pair_max_reprojection_error, j, 0.0) << "\n";
        o << "    Matched Point Count        : " << value_or(qa.pair_matched_count, j, 0) << "\n";
        o << "    Minimum Point Radius       : " << value_or(qa.pair_min_point_radius, j, 0.0) / 1000 << "\n";
        o << "    Maximum Point Radius       : " << value_or(qa.pair_max_point_radius, j, 0.0) / 1000 << "\n";
        o << "\n\n";
    }
    for (std::size_t i = 0; i < qa.camera_mean_feature_delta.size(); ++i) {
        o << "----Cam " << i << "\n";
        o << "    Average Feature Delta      : " << qa.camera_mean_feature_delta[i] << "\n";
        o << "    Maximum Feature Delta      : " << value_or(qa.camera_max_feature_delta, i, 0.0) << "\n";
        o << "\n\n";
    }
    if (!qa.verdict.empty()) o << qa.verdict << "\n";
    return o.str();
}

// A camera's excess is the larger of mean / mean bound and max / max bound. Starting at 1.0 means
// only a camera strictly past a bound is chosen, and of those the one with the largest excess. For
// example, with bounds 0.5 and 3.0, a mean of 0.4 and a maximum of 4.5 give max(0.8, 1.5) = 1.5.
// When no camera is past a bound, the default judgement is returned.
fit_judgement judge_fit(const std::vector<double>& camera_means, const std::vector<double>& camera_maxima,
                        const fit_bounds& bounds) {
    fit_judgement worst;
    double worst_excess = 1.0;
    // Only cameras present in both lists are judged.
    for (std::size_t c = 0; c < camera_means.size() && c < camera_maxima.size(); ++c) {
        const double mean = camera_means[c], max = camera_maxima[c];
        // Skips cameras without a view (mean -1) and NaN means.
        if (!(mean >= 0.0) || !std::isfinite(mean)) continue;
        // A non-finite largest error is past any bound.
        const double excess = std::isfinite(max) ? std::max(mean / bounds.mean_error, max / bounds.max_error)
                                                 : std::numeric_limits<double>::infinity();
        if (excess > worst_excess) {
            worst_excess = excess;
            worst = {static_cast<long>(c), mean, max};
        }
    }
    return worst;
}

// A stray counts as left out only when its camera's median corner error is at most a quarter of
// the mean bound (0.125 px for 0.5) and the camera's mean without strays was measured, that is,
// not -1.
bool stray_left_out(const qa_measures& qa, const stray_corner& stray, const fit_bounds& bounds) {
    const std::size_t c = stray.camera;
    return c < qa.camera_typical_errors.size() && c < qa.camera_mean_errors_without_strays.size() &&
           c < qa.camera_max_errors_without_strays.size() && qa.camera_typical_errors[c] <= 0.25 * bounds.mean_error &&
           qa.camera_mean_errors_without_strays[c] >= 0.0;
}

// Narrows qa.stray_corners in place to the strays that qualify, so the report lists only those.
void keep_strays_left_out(qa_measures& qa, const fit_bounds& bounds) {
    std::vector<stray_corner> kept;
    for (const stray_corner& stray : qa.stray_corners)
        if (stray_left_out(qa, stray, bounds)) kept.push_back(stray);
    qa.stray_corners = std::move(kept);
}

// Works on copies: each camera with a qualifying stray is judged by the smaller of its figures
// with and without strays. Several strays on one camera set the same values.
fit_judgement judge_desk_fit(const qa_measures& qa, const fit_bounds& bounds) {
    std::vector<double> means = qa.camera_mean_errors, maxima = qa.camera_max_errors;
    for (const stray_corner& stray : qa.stray_corners) {
        const std::size_t c = stray.camera;
        if (c >= means.size() || c >= maxima.size() || !stray_left_out(qa, stray, bounds)) continue;
        means[c] = std::min(qa.camera_mean_errors[c], qa.camera_mean_errors_without_strays[c]);
        maxima[c] = std::min(qa.camera_max_errors[c], qa.camera_max_errors_without_strays[c]);
    }
    return judge_fit(means, maxima, bounds);
}

// The bounds are appended whether or not the fit passed, so the line always states what it was
// held to.
std::string fit_verdict(const fit_bounds& bounds, const fit_judgement& judged, const std::string& camera_name) {
    std::ostringstream o;
    o << "Verdict                    : ";
    if (judged.camera < 0)
        o << "within bounds";
    else
        o << "poor fit, " << camera_name << ": " << judged.mean_error << " px average, " << judged.max_error
          << " px maximum";
    o << " (bounds " << bounds.mean_error << " px average, " << bounds.max_error
      << " px maximum, per camera and in all)";
    return o.str();
}

// Also sets qa.total_dist_ratio and qa.min_dist_ratio through dist_ratios, so it must run before
// desk_quality_text prints them.
desk_report_figures measure_desk_report(int lens, qa_measures& qa) {
    const histogram_scale scale = histogram_scale_for_lens(lens);
    desk_report_figures figures;
    distance_histogram(qa.entry_view_distances, scale.coarse_width, scale.range_limit, figures.fine, figures.coarse);
    figures.ratios = dist_ratios(figures.fine, figures.coarse, scale.coarse_width, scale.range_limit, qa);
    return figures;
}

// Each file is written whole under a temporary name and then renamed: a failed write leaves the old one.
result_code write_qa_report(const char* output_filename, const qa_measures& qa, const desk_report_figures& figures,
                            std::size_t camera_count) {
    // The distance table goes first; if it cannot be written, a message is printed and the text
    // report is not attempted.
    const std::string table_path = std::string(output_filename) + "_distance.csv";
    if (!os::write_file(table_path, distance_table_text(qa, figures.fine))) {
        std::printf("Can not open distance file : %s\n\n", table_path.c_str());
        std::fflush(stdout);
        return result_code::output_not_opened;
    }
    const std::string text_path = std::string(output_filename) + "_QA_Measures.txt";
    // A failure here returns the same code, but without a message.
    if (!os::write_file(text_path, desk_quality_text(qa, figures.ratios, camera_count)))
        return result_code::output_not_opened;
    return result_code::ok;
}

// Always writes to the fixed production_report_path.
result_code write_prod_qa_report(const prod_qa_measures& qa, std::size_t camera_count) {
    return os::write_file(production_report_path, production_quality_text(qa, camera_count))
               ? result_code::ok
               : result_code::output_not_opened;
}

}  // namespace calib
}  // namespace qvs
