// Mask pictures to 10-bit blend-weight pictures, written as raw luma planes.
#include "frame_loader.h"
#include "pipelines.h"
#include "weight_map.h"

#include "alg_lib.h"
#include "os/paths.h"
#include "os/replacing_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace qvs {
namespace calib {

namespace {

constexpr const char* source_name = "..\\..\\src\\zn_qvs_cal";
constexpr const char* function_name = "znQVS_MaskTransform";

[[nodiscard]] result_code report(const char* text, int line, result_code code) {
    std::cout << std::flush;
    std::printf("%s\n  >File name: %s\n  >Function : %s\n  >Line No. : %d\n", text, source_name, function_name, line);
    std::fflush(stdout);
    return code;
}

// One picture record whose allocation is released on every path.
struct owned_picture {
    yuv_picture picture{};
    ~owned_picture() { ALG_LIB_FreeYuvMem(&picture); }
};

[[nodiscard]] result_code transform_one(const char* input, const char* output) {
    const std::string native = os::to_native_path(input);
    // Judged by its header before it is decoded: no sensor gives its size here, so a mask of any size up
    // to the largest sensor's, and of a format whose size is read first.
    const picture_check check = check_picture_file(native.c_str());
    if (check.refusal == picture_refusal::too_large || check.refusal == picture_refusal::jpeg) {
        std::cout << refusal_line(input, check) << std::endl;
        return result_code::bad_contents;
    }
    // A grey mask decodes straight to grey: the same pixels without a colour copy and its conversion.
    const bool grey_file = picture_file_is_grey(native.c_str());
    cv::Mat colour;
    if (check.refusal == picture_refusal::none)
        colour = cv::imread(native, grey_file ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    if (colour.data == nullptr || colour.empty() || colour.dims == 0) {
        std::cout << "Error opening image file " << input << std::endl;
        return result_code::bad_contents;
    }
    cv::Mat gray;
    if (grey_file)
        gray = colour;
    else
        cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    if (gray.data == nullptr || gray.rows == 0 || gray.cols == 0) {
        std::cout << "Bad or no Image Data for file " << input << " (data=" << static_cast<const void*>(gray.data)
                  << ", rows=" << gray.rows << ", cols=" << gray.cols << ", width=" << gray.cols
                  << ", height=" << gray.rows << ")" << std::endl;
        return result_code::input_not_opened;
    }
    const weight_map weights = make_weight_map(gray);

    os::replacing_file file(os::to_native_path(output));
    if (!file.open()) return report("Can't open output file\n", __LINE__, result_code::output_not_opened);
    owned_picture pic;
    if (ALG_LIB_InitYuvMemEx(&pic.picture, static_cast<uint32_t>(gray.cols), static_cast<uint32_t>(gray.rows), 23,
                             10) != 0)
        return report("Can't alloc memory\n", __LINE__, result_code::out_of_memory);

    uint16_t* luma = static_cast<uint16_t*>(pic.picture.pVirAddr[Y_INDEX]);
    const std::size_t stride = pic.picture.au32Stride[Y_INDEX];
    const double dmax = weights.dmax;
    for (int r = 0; r < gray.rows; ++r) {
        const float* d = weights.distance.ptr<float>(r);
        uint16_t* out = luma + static_cast<std::size_t>(r) * stride;
        for (int c = 0; c < gray.cols; ++c) out[c] = static_cast<uint16_t>(blend_weight(d[c], dmax));
    }

    // A refused write or close is a write failure too, and leaves the old output in place.
    if (ALG_LIB_WriteOneFrameEx(&pic.picture, pic.picture.u32BitDepth, file.stream()) != 0 || !file.commit())
        return report("Can't write yuv mask\n", __LINE__, result_code::mask_not_written);
    return result_code::ok;
}

}  // namespace

result_code mask_transform(int count, const char* const* input_paths, const char* const* output_paths) {
    for (int i = 0; i < count; ++i)
        if (const result_code rc = transform_one(input_paths[i], output_paths[i]); failed(rc)) return rc;
    return result_code::ok;
}

}  // namespace calib
}  // namespace qvs
