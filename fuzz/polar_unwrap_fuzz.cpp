// The polar unwrap (znQVS_CreateOsd's work) over one source file of any bytes. What the picture check
// refuses fails without a decode and at once, and leaves the destination as it was; what the export
// unwraps is a square picture the check admitted, and its strip has the size asked for.
#include "fuzz_target.h"

#include "frame_loader.h"
#include "picture_file_seeds.h"
#include "pipelines.h"

#include "os/files.h"

#include <opencv2/imgcodecs.hpp>

std::vector<std::string> fuzz_seeds() { return picture_file_seeds::seeds(48, 48); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    fuzz_work_folder();
    const char* source = "source.in";
    const char* strip = "strip.png";
    constexpr int width = 64, height = 16;
    qvs::os::write_file(source, std::string(reinterpret_cast<const char*>(data), size));
    qvs::os::write_file(strip, "old strip");
    const qvs::calib::picture_check check = qvs::calib::check_picture_file(source);
    if (picture_file_seeds::admitted_and_large(check)) return 0;
    const double started = picture_file_seeds::processor_seconds();
    const qvs::calib::result_code rc = qvs::calib::create_osd(source, strip, width, height);
    const double took = picture_file_seeds::processor_seconds() - started;
    if (check.refusal != qvs::calib::picture_refusal::none) {
        FUZZ_CHECK(qvs::calib::failed(rc));
        std::string old;
        FUZZ_CHECK(qvs::os::read_file(strip, old) && old == "old strip");
        if (took > picture_file_seeds::kLongestRefusal) std::fprintf(stderr, "refused in %.1f s\n", took);
        FUZZ_CHECK(took <= picture_file_seeds::kLongestRefusal);
        return 0;
    }
    if (rc == qvs::calib::result_code::ok) {
        FUZZ_CHECK(check.header.width == check.header.height);
        const cv::Mat written = cv::imread(strip, cv::IMREAD_UNCHANGED);
        FUZZ_CHECK(written.cols == width && written.rows == height);
    }
    return 0;
}
