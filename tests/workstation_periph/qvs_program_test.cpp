// The calibration program the factory page runs: its command line and its failures, which leave
// no result file behind for the page to judge.
#include <gtest/gtest.h>

#include "os/files.h"
#include "os/process.h"
#include "qvs_exit_codes.h"
#include "temp_folder.h"

namespace {

using qvs_program::exit_code;

exit_code run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QVS_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return static_cast<exit_code>(qvs::os::run_program(argv, 60000).exit_code);
}

TEST(qvs_program, refuses_a_wrong_command_line) {
    temp_folder dir(true);
    qvs::os::create_folders("qvsfile");
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"CalProd", "4"},
                                                                  {"Cal", "4", "1.5"},
                                                                  {"CalProd", "four", "1.5"},
                                                                  {"CalProd", "4", "1.5x"},
                                                                  {"CalProd", "9", "1.5"}})
        EXPECT_EQ(run(args), exit_code::bad_command_line) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run({"--help"}), exit_code::success);
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/result.txt"));
}

TEST(qvs_program, failed_calibration_leaves_no_result) {
    temp_folder dir(true);
    qvs::os::create_folders("qvsfile");
    // Whatever the library's result, the program says the calibration failed.
    EXPECT_EQ(run({"CalProd", "4", "1.500000"}), exit_code::calibration_failed) << "no pictures, no model";
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/result.txt"));
}

}  // namespace
