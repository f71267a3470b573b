#include <gtest/gtest.h>

#include "child_process.h"

TEST(trevasc_program, without_a_display_says_so_and_fails) {
    for (const char* display : {"", ":987"}) {  // none set; one nobody serves
        SCOPED_TRACE(display);
        child_process p;
        ASSERT_TRUE(p.start({TREVASC_PATH}, {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}}, {}, true));
        int code = p.wait(30000);
        std::string out = p.read_output();
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find("trevasc: cannot open the main window: "), std::string::npos) << out;
        EXPECT_NE(out.find(*display ? "cannot open the display :987" : "no display"), std::string::npos) << out;
    }
}

// The command line names the window and its interface; a word it does not know is refused before
// any window opens, with the usage.
TEST(trevasc_program, an_unknown_option_is_refused_with_the_usage) {
    child_process p;
    ASSERT_TRUE(p.start({TREVASC_PATH, "--chinese", "--chinse"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, true));
    const int code = p.wait(30000);
    const std::string out = p.read_output();
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find("trevasc: unknown option --chinse.\nusage: trevasc [--correction] [--chinese]"),
              std::string::npos)
        << out;
}
