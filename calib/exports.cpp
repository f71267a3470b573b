// The library's exported functions: argument checks and result records. Every number they return is
// made by exported_code().
#include "qvs_calib.h"

#include "pipelines.h"
#include "qa_measures.h"
#include "result_codes.h"

#include <cstdio>
#include <iostream>
#include <new>

using namespace qvs::calib;

namespace {

// No exception may leave an export: memory exhaustion is reported under the export's own number,
// anything else as an internal failure.
template <typename Body>
int guarded(calib_export from, Body&& body) {
    // The body returns a result_code, and exported_code turns it into the number the caller sees,
    // tagged with this export.
    try {
        return exported_code(body(), from);
    } catch (const std::bad_alloc&) {
        // This catch comes before the catch-all, which would otherwise take memory exhaustion too.
        // Only here does the export's own tag go with the code.
        return exported_code(result_code::out_of_memory, from);
    } catch (...) {
        // An unknown exception gets no export tag, so every export reports it under the same
        // number.
        return exported_code(result_code::internal);
    }
}

// What every export returns for an argument it refuses before any work.
int refused() { return exported_code(result_code::out_of_range); }

}  // namespace

extern "C" {

QVS_CALIB_API int znQVS_Cal(const char* job_file, znQVS_CAL_RESULT* result) {
    // These checks run outside guarded, so a null argument gives the untagged out_of_range number
    // from refused().
    if (job_file == nullptr || result == nullptr) return refused();
    return guarded(calib_export::cal, [&]() {
        qa_measures qa;
        bool calibrated = false;
        // run_cal_job sets calibrated itself. rc is returned whether or not calibration happened.
        const result_code rc = run_cal_job(job_file, qa, calibrated);
        // A job refused before calibrating leaves the caller's record as it was.
        if (!calibrated) return rc;
        result->max_error = qa.max_error;
        result->mean_error = qa.mean_error;
        // The record holds the count as a double.
        result->matched_count = static_cast<double>(qa.matched_count);
        result->total_dist_ratio = qa.total_dist_ratio;
        result->min_dist_ratio = qa.min_dist_ratio;
        return rc;
    });
}

namespace {

// What the calibration measured of the fixture, beside the tolerances the job judged it by.
void copy_fixture(znQVS_CAL_PROD_FIXTURE& out, const prod_qa_measures& qa, float fixture_radius) {
    const fit_bounds bounds;  // the production job's own
    // estimated_radius is divided by 1000 before it is stored; for example, 5000 becomes 5.0.
    out.radius = qa.estimated_radius / 1000.0;
    out.radius_given = static_cast<double>(fixture_radius);
    out.radius_tolerance_percent = bounds.radius_tolerance_percent;
    for (int k = 0; k < 3; ++k) out.unit_offset[k] = qa.estimated_unit_offset[k];
    out.unit_offset_distance = unit_offset_distance(qa);
    out.unit_offset_standard_error = qa.unit_offset_standard_error;
    out.unit_offset_tolerance = bounds.centre_tolerance_mm;
    // The judgement goes out as 1.0 when unit_offset_judged holds and 0.0 otherwise.
    out.unit_offset_judged = unit_offset_judged(qa, bounds) ? 1.0 : 0.0;
}

}  // namespace

QVS_CALIB_API int znQVS_CalProd(unsigned int count, const char* input_calibration, const char* output_calibration,
                                float fixture_radius, const char* const* image_paths, znQVS_CAL_PROD_RESULT* result) {
    // A null fixture pointer means no fixture record is ever written.
    return znQVS_CalProdWithFixture(count, input_calibration, output_calibration, fixture_radius, image_paths, result,
                                    nullptr);
}

QVS_CALIB_API int znQVS_CalProdWithFixture(unsigned int count, const char* input_calibration,
                                           const char* output_calibration, float fixture_radius,
                                           const char* const* image_paths, znQVS_CAL_PROD_RESULT* result,
                                           znQVS_CAL_PROD_FIXTURE* fixture) {
    // The count must lie between 2 and 8, so 1 or 9 is refused before any path is looked at.
    if (count < 2 || count > 8 || input_calibration == nullptr || output_calibration == nullptr || result == nullptr)
        return refused();
    // The negated form also refuses NaN, because every comparison with NaN is false.
    if (!(fixture_radius >= 0.2f && fixture_radius <= 20.0f)) {
        std::cout << "fixture_radius :0.2~20,current value:" << fixture_radius << std::endl;
        return refused();
    }
    if (image_paths == nullptr) return refused();
    // image_paths must hold at least count entries, and each of the first count entries must be
    // non-null.
    for (unsigned int i = 0; i < count; ++i)
        if (image_paths[i] == nullptr) return refused();
    return guarded(calib_export::cal_prod, [&]() {
        prod_qa_measures qa;
        const result_code rc =
            run_cal_prod_job(count, input_calibration, output_calibration, fixture_radius, image_paths, qa);
        // Unlike znQVS_Cal, the result record is written whatever rc is.
        result->max_reprojection_error = qa.max_reprojection_error;
        result->mean_reprojection_error = qa.mean_reprojection_error;
        result->matched_point_count = static_cast<double>(qa.matched_point_count);
        // The fixture is copied when rc is not a failure, or when untrusted(rc) holds for a failed
        // code.
        if (fixture != nullptr && (!failed(rc) || untrusted(rc))) copy_fixture(*fixture, qa, fixture_radius);
        return rc;
    });
}

QVS_CALIB_API int znQVS_CreateOsd(const char* source_path, const char* destination_path, int width, int height) {
    // Each side must lie between 16 and 16384. The size is checked before the paths, so a bad size
    // prints its line even when a path is null.
    if (width < 16 || width > 16384 || height < 16 || height > 16384) {
        std::cout << "Width (" << width << ") and height (" << height << ") Range:16-16384" << std::endl;
        return refused();
    }
    if (source_path == nullptr || destination_path == nullptr) return refused();
    return guarded(calib_export::create_osd,
                   [&]() { return create_osd(source_path, destination_path, width, height); });
}

QVS_CALIB_API int znQVS_LutFromCalibration(const char* calibration_path, const char* mask_prefix,
                                           const char* output_prefix, float scale, int low_accuracy, int format) {
    // A scale below 0.5 is refused only when format is 1. Any other nonzero format still passes
    // format != 0 as true further on.
    if ((format == 1 && scale < 0.5f) || calibration_path == nullptr || mask_prefix == nullptr ||
        output_prefix == nullptr)
        return refused();
    // A nonzero low_accuracy gives faces of 129; zero gives 253.
    int face_size = low_accuracy != 0 ? 129 : 253;
    return guarded(calib_export::lut_from_calibration, [&]() {
        return lut_from_calibration(calibration_path, mask_prefix, output_prefix, scale, face_size, format != 0);
    });
}

QVS_CALIB_API int znQVS_MaskTransform(int count, const char* const* input_paths, const char* const* output_paths) {
    // The count must lie between 1 and 8, and every input and output path up to count must be
    // non-null.
    if (count < 1 || count > 8 || input_paths == nullptr || output_paths == nullptr) return refused();
    for (int i = 0; i < count; ++i)
        if (input_paths[i] == nullptr || output_paths[i] == nullptr) return refused();
    return guarded(calib_export::mask_transform, [&]() { return mask_transform(count, input_paths, output_paths); });
}

QVS_CALIB_API int znQVS_PolyFromCalibration(const char* calibration_path, const char* mask_prefix,
                                            const char* output_prefix, float scale, int format) {
    // These are the same refusals as for the table export: a small scale only with format 1, and
    // null paths.
    if ((format == 1 && scale < 0.5f) || calibration_path == nullptr || mask_prefix == nullptr ||
        output_prefix == nullptr)
        return refused();
    return guarded(calib_export::poly_from_calibration, [&]() {
        return poly_from_calibration(calibration_path, mask_prefix, output_prefix, scale, format != 0);
    });
}

QVS_CALIB_API int znQVS_Version(char* buffer) {
    // A null buffer returns the internal code, not out_of_range as the other exports do.
    if (buffer == nullptr) return exported_code(result_code::internal);
    // snprintf writes only the version text and its terminator, never more than 128 bytes.
    std::snprintf(buffer, 128, "%s", "V1.5.2");
    return exported_code(result_code::ok);
}

// Calls the library's own rounding directly, never through the symbol table, so libm's function
// of the same name cannot take its place (or it ours) inside the library.
QVS_CALIB_API double round(double x) noexcept { return round_half_away(x); }

}  // extern "C"
