// The production calibration as a program: calibrates the sensors from the pictures and the
// model calibration in "qvsfile", writes the new factory calibration "qvsfile/fac_out.cal" and
// the three result lines "qvsfile/result.txt" (largest and mean reprojection error in pixels,
// matched corner pairs). Exit code 0 on success, else the calibration's result code (or 2 for a
// wrong command line, 5 when the result file cannot be written).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli_args.h"
#include "os/replacing_file.h"
#include "qvs_calib.h"

namespace {

constexpr const char* kUsage =
    "usage: QVS CalProd SENSORS RADIUS\n"
    "  Run in the folder that holds qvsfile/: reads qvsfile/camera_0.jpg .. camera_<SENSORS-1>.jpg and\n"
    "  qvsfile/model.cal, writes qvsfile/fac_out.cal and qvsfile/result.txt.\n"
    "  SENSORS  number of sensors, 2 to 8\n"
    "  RADIUS   radius of the calibration fixture in metres\n";

}  // namespace

int main(int argc, char** argv) {
    if (qvs_cli::wants_help(argc, argv)) {
        std::cout << kUsage;
        return 0;
    }
    long sensors = 0;
    double radius = 0.0;
    if (argc != 4 || std::string(argv[1]) != "CalProd" || !qvs_cli::parse_int(argv[2], 2, 8, sensors) ||
        !qvs_cli::parse_double(argv[3], radius)) {
        std::cerr << kUsage;
        return 2;
    }
    std::vector<std::string> pictures;
    for (long i = 0; i < sensors; ++i) pictures.push_back("qvsfile/camera_" + std::to_string(i) + ".jpg");
    std::vector<const char*> paths;
    for (const auto& p : pictures) paths.push_back(p.c_str());

    znQVS_CAL_PROD_RESULT result{};
    const int rc = znQVS_CalProd(static_cast<unsigned>(sensors), "qvsfile/model.cal", "qvsfile/fac_out.cal",
                                 static_cast<float>(radius), paths.data(), &result);
    if (rc != 0) {
        std::cerr << "QVS: production calibration failed with code " << rc << std::endl;
        return rc;
    }
    // Written under another name and renamed, so the page never reads half a file.
    qvs::os::replacing_file out("qvsfile/result.txt");
    if (!out.open()) return 5;
    const bool written = std::fprintf(out.stream(), "%.6f\n%.6f\n%.0f\n", result.max_reprojection_error,
                                      result.mean_reprojection_error, result.matched_point_count) > 0;
    if (!written || !out.commit()) return 5;
    return 0;
}
