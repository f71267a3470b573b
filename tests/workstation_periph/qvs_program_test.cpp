// The calibration program the factory page runs: its command line and its failures, which leave
// no result file behind for the page to judge.
#include <gtest/gtest.h>

#include "os/files.h"
#include "os/process.h"
#include "temp_folder.h"

namespace {

int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QVS_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvs::os::run_program(argv, 60000).exit_code;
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
        EXPECT_EQ(run(args), 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/result.txt"));
}

TEST(qvs_program, failed_calibration_leaves_no_result) {
    temp_folder dir(true);
    qvs::os::create_folders("qvsfile");
    EXPECT_NE(run({"CalProd", "4", "1.500000"}), 0) << "no pictures, no model";
    EXPECT_FALSE(qvs::os::file_exists("qvsfile/result.txt"));
}

}  // namespace
