// The mask transform (znQVS_MaskTransform's work) over one mask file of any bytes. What the picture
// check refuses fails without a decode and at once; what the export turns into weights is what the
// check admitted, and its weight picture has the mask's size: two bytes a pixel.
#include "fuzz_target.h"

#include "frame_loader.h"
#include "picture_file_seeds.h"
#include "pipelines.h"

#include "os/files.h"

#include <filesystem>

std::vector<std::string> fuzz_seeds() { return picture_file_seeds::seeds(40, 30); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    fuzz_work_folder();
    namespace fs = std::filesystem;
    const char* input = "mask.in";
    const char* output = "mask.yuv";
    qvs::os::write_file(input, std::string(reinterpret_cast<const char*>(data), size));
    std::error_code ec;
    fs::remove(output, ec);
    const qvs::calib::picture_check check = qvs::calib::check_picture_file(input);
    if (picture_file_seeds::admitted_and_large(check)) return 0;
    const double started = picture_file_seeds::processor_seconds();
    const qvs::calib::result_code rc = qvs::calib::mask_transform(1, &input, &output);
    const double took = picture_file_seeds::processor_seconds() - started;
    if (check.refusal != qvs::calib::picture_refusal::none) {
        FUZZ_CHECK(qvs::calib::failed(rc));
        FUZZ_CHECK(!fs::exists(output, ec));
        if (took > picture_file_seeds::kLongestRefusal) std::fprintf(stderr, "refused in %.1f s\n", took);
        FUZZ_CHECK(took <= picture_file_seeds::kLongestRefusal);
        return 0;
    }
    if (rc == qvs::calib::result_code::ok) {
        // The decoder may turn a picture a quarter as its orientation says: the same pixel count.
        const auto bytes = fs::file_size(output, ec);
        FUZZ_CHECK(!ec && bytes == 2u * std::uintmax_t(check.header.width) * std::uintmax_t(check.header.height));
    }
    return 0;
}
