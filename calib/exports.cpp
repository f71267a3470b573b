// The library's exported functions: argument checks and result records. Every number they return is
// made by exported_code().
#include "qvs_calib.h"

#include "job_file.h"
#include "pipelines.h"
#include "qa_measures.h"
#include "result_codes.h"

#include <cstdio>
#include <iostream>
#include <new>

using namespace qvs::calib;

namespace {

// No exception may leave an export: memory exhaustion gets the export's own code, anything else an
// internal failure.
template <typename Body>
int guarded(result_code out_of_memory_code, Body&& body) {
    try {
        return exported_code(body());
    } catch (const std::bad_alloc&) {
        return exported_code(out_of_memory_code);
    } catch (...) {
        return exported_code(result_code::internal);
    }
}

// What every export returns for an argument it refuses before any work.
int refused() { return exported_code(result_code::out_of_range); }

}  // namespace

extern "C" {

QVS_CALIB_API int znQVS_Cal(const char* job_file, znQVS_CAL_RESULT* result) {
    if (job_file == nullptr || result == nullptr) return refused();
    return guarded(result_code::bad_argument, [&]() {
        std::vector<qvs::camera_info> cameras;
        std::vector<calibration_set> sets;
        std::string output_filename;
        string_store store;
        const result_code rc = parse_cal_config(job_file, cameras, sets, output_filename, store);
        // The job file allows 1..8 cameras and reports its own faults; this export calibrates rigs of
        // 2..8 and refuses anything else first, a file it could not read included.
        if (cameras.size() < 2 || cameras.size() > 8) return result_code::out_of_range;
        if (failed(rc)) return rc;
        const std::vector<calibration_set> used = sets_with_files(sets);
        qa_measures qa;
        const result_code cal_rc = run_cal(output_filename.c_str(), cameras, used, qa);
        if (!failed(cal_rc)) write_qa_report(output_filename.c_str(), cameras.back().lens, qa, cameras.size());
        result->max_error = qa.max_error;
        result->mean_error = qa.mean_error;
        result->matched_count = static_cast<double>(qa.matched_count);
        result->total_dist_ratio = qa.total_dist_ratio;
        result->min_dist_ratio = qa.min_dist_ratio;
        return cal_rc;
    });
}

QVS_CALIB_API int znQVS_CalProd(unsigned int count, const char* input_calibration, const char* output_calibration,
                                float fixture_radius, const char* const* image_paths, znQVS_CAL_PROD_RESULT* result) {
    if (count < 2 || count > 8 || input_calibration == nullptr || output_calibration == nullptr || result == nullptr)
        return refused();
    if (!(fixture_radius >= 0.2f && fixture_radius <= 20.0f)) {
        std::cout << "fixture_radius :0.2~20,current value:" << fixture_radius << std::endl;
        return refused();
    }
    if (image_paths == nullptr) return refused();
    for (unsigned int i = 0; i < count; ++i)
        if (image_paths[i] == nullptr) return refused();
    return guarded(result_code::bad_argument, [&]() {
        string_store store;
        std::vector<calibration_set> sets;
        for (unsigned int i = 0; i < count; ++i) {
            calibration_set set;
            store.push_back(std::string("output_") + image_paths[i]);
            set.set_prefix = store.back().c_str();
            store.push_back(image_paths[i]);
            set_file_entry entry;
            entry.id = static_cast<std::int32_t>(i + 1);
            entry.files.push_back(store.back().c_str());
            entry.file_type = 0;
            set.cameras.push_back(entry);
            set.board_shape[0] = -1;
            set.board_shape[1] = -1;
            set.board_scale = -1.0f;
            set.save_frames = true;
            sets.push_back(set);
        }
        prod_qa_measures qa;
        const result_code rc =
            cal_prod(output_calibration, input_calibration, sets, fixture_radius, 5.0, 20.0, 0.1, qa);
        if (!failed(rc)) write_prod_qa_report(qa, count);
        result->max_reprojection_error = qa.max_reprojection_error;
        result->mean_reprojection_error = qa.mean_reprojection_error;
        result->matched_point_count = static_cast<double>(qa.matched_point_count);
        return rc;
    });
}

QVS_CALIB_API int znQVS_CreateOsd(const char* source_path, const char* destination_path, int width, int height) {
    if (width < 16 || width > 16384 || height < 16 || height > 16384) {
        std::cout << "Width (" << width << ") and height (" << height << ") Range:16-16384" << std::endl;
        return refused();
    }
    if (source_path == nullptr || destination_path == nullptr) return refused();
    return guarded(result_code::out_of_range,
                   [&]() { return create_osd(source_path, destination_path, width, height); });
}

QVS_CALIB_API int znQVS_LutFromCalibration(const char* calibration_path, const char* mask_prefix,
                                           const char* output_prefix, float scale, int low_accuracy, int format) {
    if ((format == 1 && scale < 0.5f) || calibration_path == nullptr || mask_prefix == nullptr ||
        output_prefix == nullptr)
        return refused();
    int face_size = low_accuracy != 0 ? 129 : 253;
    return guarded(result_code::bad_argument, [&]() {
        return lut_from_calibration(calibration_path, mask_prefix, output_prefix, scale, face_size, format != 0);
    });
}

QVS_CALIB_API int znQVS_MaskTransform(int count, const char* const* input_paths, const char* const* output_paths) {
    if (count < 1 || count > 8 || input_paths == nullptr || output_paths == nullptr) return refused();
    for (int i = 0; i < count; ++i)
        if (input_paths[i] == nullptr || output_paths[i] == nullptr) return refused();
    return guarded(result_code::output_not_opened, [&]() { return mask_transform(count, input_paths, output_paths); });
}

QVS_CALIB_API int znQVS_PolyFromCalibration(const char* calibration_path, const char* mask_prefix,
                                            const char* output_prefix, float scale, int format) {
    if ((format == 1 && scale < 0.5f) || calibration_path == nullptr || mask_prefix == nullptr ||
        output_prefix == nullptr)
        return refused();
    return guarded(result_code::bad_argument, [&]() {
        return poly_from_calibration(calibration_path, mask_prefix, output_prefix, scale, format != 0);
    });
}

QVS_CALIB_API int znQVS_Version(char* buffer) {
    if (buffer == nullptr) return exported_code(result_code::internal);
    std::snprintf(buffer, 128, "%s", "V1.5.2");
    return exported_code(result_code::ok);
}

// Calls the library's own rounding directly, never through the symbol table, so libm's function
// of the same name cannot take its place (or it ours) inside the library.
QVS_CALIB_API double round(double x) noexcept { return round_half_away(x); }

}  // extern "C"
