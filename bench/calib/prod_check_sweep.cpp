// A measuring program, not a benchmark: the production checks as a factory meets them. Good units of every
// look a factory's pictures have (noise, JPEG, defocus, uneven light, each pattern turned and noised three
// ways) must not be refused; faulty ones (the unit off centre, the fixture's radius given wrong, pictures
// exchanged) must be named for what is wrong. Prints one line per run and the counts:
//   calib_prod_check_sweep [width height] [good|faulty|all] [pattern turns of the good units, 3 unless given]
// For the good units it also prints how their offsets scatter against the errors stated: the mean offset (a bias
// would show there), the mean of the squared offset in units of its covariance, near 3 (three axes) when the
// errors are true, and the fraction of the offset's axes and of the radii within 1, 2 and 3 of their errors
// (0.68, 0.95 and 0.997 when they are true).
#include "prod_fixture.h"
#include "prod_job_sets.h"

#include "job_file.h"
#include "pipelines.h"
#include "prod_calibration.h"
#include "result_codes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace qvs::calib;

namespace {

struct run_case {
    std::string name;
    prod_fixture::picture_look look;
    Eigen::Vector3d fixture_centre = Eigen::Vector3d::Zero();  // from the unit's origin, millimetres
    float radius_given = 1.5f;                                 // the fixture is 1.5 m
    int exchange_a = -1, exchange_b = -1;
    result_code expected = result_code::ok;
    bool may_pass = false;  // a fault the pictures need not show beyond its error (5 mm along the unit's axis)
};

std::vector<run_case> good_cases(unsigned seeds) {
    struct look_row {
        const char* name;
        double noise, blur, gradient, vignetting;
        int jpeg;
    } looks[] = {
        {"noise 3 JPEG 85", 3.0, 0.6, 0.0, 0.0, 85},
        {"noise 5 JPEG 75", 5.0, 0.6, 0.0, 0.0, 75},
        {"noise 4 JPEG 80", 4.0, 0.6, 0.0, 0.0, 80},
        {"defocus 2 gradient", 1.5, 2.0, 0.4, 0.0, 0},
        {"defocus 2 gradient noise 3 JPEG 85", 3.0, 2.0, 0.4, 0.0, 85},
        {"noise 8", 8.0, 0.6, 0.0, 0.0, 0},
        {"JPEG 60", 1.5, 0.6, 0.0, 0.0, 60},
        {"defocus 1.5 vignetting", 1.5, 1.5, 0.0, 0.3, 0},
        {"noise 5 JPEG 75 defocus 2 gradient vignetting", 5.0, 2.0, 0.4, 0.3, 75},
        {"noise 2 JPEG 90 defocus 1", 2.0, 1.0, 0.0, 0.0, 90},
    };
    std::vector<run_case> out;
    for (unsigned seed = 0; seed < seeds; ++seed)
        for (const look_row& l : looks) {
            run_case c;
            c.name = std::string(l.name) + ", seed " + std::to_string(seed);
            c.look = {l.noise, l.blur, l.gradient, l.vignetting, l.jpeg, 1.7 * seed, seed};
            out.push_back(c);
        }
    return out;
}

std::vector<run_case> faulty_cases() {
    prod_fixture::picture_look look;  // a factory's usual pictures
    look.noise_sigma = 3.0;
    look.jpeg_quality = 85;
    std::vector<run_case> out;
    const auto off = [&](const char* name, Eigen::Vector3d centre, bool may_pass = false) {
        run_case c;
        c.name = name;
        c.look = look;
        c.fixture_centre = centre;
        c.expected = result_code::unit_off_centre;
        c.may_pass = may_pass;
        out.push_back(c);
    };
    off("5 mm toward sensor 2", {5, 0, 0});
    off("5 mm toward sensor 0", {-5, 0, 0});
    off("5 mm toward sensor 3", {0, 5, 0});
    off("5 mm toward sensor 1", {0, -5, 0});
    off("5 mm low", {0, 0, 5});
    off("5 mm high", {0, 0, -5}, true);
    off("8 mm across", {5.66, 5.66, 0});
    off("20 mm toward sensor 2", {20, 0, 0});
    const auto radius = [&](const char* name, float given, result_code expected, bool may_pass) {
        run_case c;
        c.name = name;
        c.look = look;
        c.radius_given = given;
        c.expected = expected;
        c.may_pass = may_pass;
        out.push_back(c);
    };
    radius("radius given +5 %", 1.575f, result_code::fixture_radius_mismatch, false);
    radius("radius given -5 %", 1.425f, result_code::fixture_radius_mismatch, false);
    // At or inside the tolerance: a refusal, if any, must name the radius.
    radius("radius given +2 %", 1.53f, result_code::fixture_radius_mismatch, true);
    radius("radius given +1.5 %", 1.5225f, result_code::fixture_radius_mismatch, true);
    radius("radius given -1.5 %", 1.4775f, result_code::fixture_radius_mismatch, true);
    const auto exchanged = [&](int a, int b) {
        run_case c;
        c.name = "pictures " + std::to_string(a) + " and " + std::to_string(b) + " exchanged";
        c.look = look;
        c.exchange_a = a;
        c.exchange_b = b;
        c.expected = result_code::pictures_exchanged;
        out.push_back(c);
    };
    exchanged(1, 3);
    exchanged(1, 2);
    return out;
}

using prod_fixture::sets_for;

}  // namespace

int main(int argc, char** argv) {
    const int width = argc >= 3 ? std::atoi(argv[1]) : 1920, height = argc >= 3 ? std::atoi(argv[2]) : 1080;
    const std::string which = argc >= 4 ? argv[3] : (argc == 2 ? argv[1] : "all");
    set_prod_processor_count(3);  // two pose-search workers: beside other work, as on a two-core runner
    std::vector<run_case> cases;
    const unsigned seeds = argc >= 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 3u;
    if (which != "faulty") cases = good_cases(seeds);
    if (which != "good") {
        const auto f = faulty_cases();
        cases.insert(cases.end(), f.begin(), f.end());
    }
    int good = 0, good_refused = 0, faulty = 0, faulty_named = 0, faulty_misnamed = 0;
    double seconds_total = 0.0;
    Eigen::Vector3d good_sum = Eigen::Vector3d::Zero(), good_squares = Eigen::Vector3d::Zero();
    double good_chi2 = 0.0;
    int good_judged = 0;
    int axes = 0, radii = 0, axes_within[3] = {0, 0, 0}, radii_within[3] = {0, 0, 0};
    for (const run_case& c : cases) {
        prod_fixture::folder fx(width, height, 0.0, Eigen::Matrix3d::Identity(), c.fixture_centre, 0.0, c.look);
        auto paths = fx.paths();
        if (c.exchange_a >= 0) std::swap(paths[c.exchange_a], paths[c.exchange_b]);
        prod_qa_measures qa;
        std::cout.setstate(std::ios::failbit);
        const auto t0 = std::chrono::steady_clock::now();
        const result_code rc = cal_prod(fx.output_path.c_str(), fx.design_path.c_str(), sets_for(paths), c.radius_given,
                                        5.0, 20.0, 0.1, qa);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout.clear();
        seconds_total += seconds;
        const bool is_good = c.expected == result_code::ok;
        const char* verdict = "";
        if (is_good) {
            ++good;
            const Eigen::Vector3d o(qa.estimated_unit_offset[0], qa.estimated_unit_offset[1],
                                    qa.estimated_unit_offset[2]);
            good_sum += o;
            good_squares += o.cwiseProduct(o);
            const Eigen::Matrix3d cov =
                Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(qa.unit_offset_covariance.data());
            if (cov.allFinite() && cov.determinant() > 0.0) {
                good_chi2 += o.dot(cov.ldlt().solve(o));
                ++good_judged;
                for (int a = 0; a < 3; ++a, ++axes)
                    for (int k = 0; k < 3; ++k) axes_within[k] += std::abs(o[a]) <= (k + 1) * std::sqrt(cov(a, a));
            }
            if (qa.radius_standard_error > 0.0) {
                const double off = std::abs(qa.estimated_radius - c.radius_given * 1000.0);
                for (int k = 0; k < 3; ++k) radii_within[k] += off <= (k + 1) * qa.radius_standard_error;
                ++radii;
            }
            if (rc != result_code::ok) {
                ++good_refused;
                verdict = "REFUSED";
            }
        } else {
            ++faulty;
            if (rc == c.expected) {
                ++faulty_named;
                verdict = "named";
            } else if (rc == result_code::ok && c.may_pass) {
                verdict = "passed (allowed)";
            } else {
                ++faulty_misnamed;
                verdict = rc == result_code::ok ? "MISSED" : "MISNAMED";
            }
        }
        const auto& o = qa.estimated_unit_offset;
        std::printf("%-52s rc %2d %-16s radius %+6.2f %% (se %.2f) offset %6.2f %6.2f %6.2f = %5.2f mm (se %.2f) "
                    "across %.2f %.0f ms\n",
                    c.name.c_str(), static_cast<int>(rc), verdict,
                    100.0 * (qa.estimated_radius / (c.radius_given * 1000.0) - 1.0),
                    100.0 * qa.radius_standard_error / (c.radius_given * 1000.0), o[0], o[1], o[2],
                    unit_offset_distance(qa), qa.unit_offset_standard_error, std::sqrt(qa.unit_offset_across_variance),
                    1e3 * seconds);
        std::fflush(stdout);
    }
    if (good > 0) {
        const Eigen::Vector3d mean = good_sum / good, rms = (good_squares / good).cwiseSqrt();
        std::printf("good units: mean offset %.2f %.2f %.2f mm (its error about %.2f %.2f %.2f), root mean square "
                    "%.2f %.2f %.2f mm; mean squared offset in its covariance %.2f (3 when the errors are true)\n",
                    mean.x(), mean.y(), mean.z(), rms.x() / std::sqrt(good), rms.y() / std::sqrt(good),
                    rms.z() / std::sqrt(good), rms.x(), rms.y(), rms.z(), good_chi2 / std::max(good_judged, 1));
        const auto share = [](int k, int of) { return of > 0 ? static_cast<double>(k) / of : 0.0; };
        std::printf("within 1, 2, 3 errors: offset axes %.2f %.2f %.2f, radii %.2f %.2f %.2f (0.68 0.95 0.997 when "
                    "the errors are true)\n",
                    share(axes_within[0], axes), share(axes_within[1], axes), share(axes_within[2], axes),
                    share(radii_within[0], radii), share(radii_within[1], radii), share(radii_within[2], radii));
    }
    std::printf("good units refused: %d of %d; faulty named: %d of %d (misnamed or missed: %d); %.1f s in all\n",
                good_refused, good, faulty_named, faulty, faulty_misnamed, seconds_total);
    return 0;
}
