#pragma once
// Quality reports of a calibration: the board-distance table with its histogram, the dist ratios that
// say how much of the depth range the boards covered, and the quality texts of the desk and the
// production calibration. The two report writers themselves are declared with the jobs (pipelines.h).

#include "qa_measures.h"

#include <string>
#include <vector>

namespace qvs {
namespace calib {

using histogram_list = std::vector<std::vector<int>>;  // one histogram per set, then all sets together

// Histogram scales of the desk report, from the lens kind of the job's last camera.
struct histogram_scale {
    int coarse_width;  // W
    int range_limit;   // D
};
histogram_scale histogram_scale_for_lens(int lens);

// Fine bins are 200 wide, coarse bins W wide; distances at or beyond the limit count in the last bin and
// anything below 0 (the -1 of a set without a usable view) or not a number in bin 0.
void distance_histogram(const std::vector<std::vector<double>>& view_distances, int coarse_width, int range_limit,
                        histogram_list& fine, histogram_list& coarse);

// One ratio per set, then the total; writes total_dist_ratio and min_dist_ratio into the record.
std::vector<double> dist_ratios(const histogram_list& fine, const histogram_list& coarse, int coarse_width,
                                int range_limit, qa_measures& qa);

// What the desk report shows beyond the record: the histograms and the ratio of each set, then the total.
struct desk_report_figures {
    histogram_list fine;
    histogram_list coarse;
    std::vector<double> ratios;
};

// Measures the figures of the desk report for the lens kind of the job's last camera and puts the dist
// ratios into the record, so the caller's result holds them whether or not a report file can be written.
desk_report_figures measure_desk_report(int lens, qa_measures& qa);

// The texts as they are written, for the writers and their tests.
std::string distance_table_text(const qa_measures& qa, const histogram_list& fine);
std::string desk_quality_text(const qa_measures& qa, const std::vector<double>& ratios, std::size_t camera_count);
std::string production_quality_text(const prod_qa_measures& qa, std::size_t camera_count);

// The fit judged against its bounds: the camera (rig index) whose average or largest reprojection error
// exceeds them the most, or -1 when every camera keeps to them. A camera without errors (a negative or
// non-finite average) is not judged. The whole fit's figures never exceed every camera's.
struct fit_judgement {
    long camera = -1;
    double mean_error = 0.0;
    double max_error = 0.0;
};
fit_judgement judge_fit(const std::vector<double>& camera_means, const std::vector<double>& camera_maxima,
                        const fit_bounds& bounds);
// Whether a stray corner is left out of the judgement: only a good fit's are, one whose typical corner error
// is at most a quarter of the average bound. Where the typical corner is off by more (defocus, blur), the
// corners far off are a part of the poor fit.
bool stray_left_out(const qa_measures& qa, const stray_corner& stray, const fit_bounds& bounds);
// Keeps, of the record's stray corners, those left out of the judgement: the ones its report lists.
void keep_strays_left_out(qa_measures& qa, const fit_bounds& bounds);
// The desk fit judged the same way, its stray corners left out: a camera with stray corners left out is judged
// on the smaller of its figures with and without them (without them, every other corner counts unweighted).
fit_judgement judge_desk_fit(const qa_measures& qa, const fit_bounds& bounds);
// The reports' verdict line (without its line end): within the bounds, or a poor fit of `camera_name`.
std::string fit_verdict(const fit_bounds& bounds, const fit_judgement& judged, const std::string& camera_name);

// Where the production quality text goes, relative to the current folder; nothing creates the folder.
extern const std::string production_report_path;

}  // namespace calib
}  // namespace qvs
