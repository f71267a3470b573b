// Shared set-up of the workstation frame tests: a headless backend, the settings file and the
// password key in a folder of the test's own, the English interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_transfer.h"
#include "login_settings.h"
#include "protect/protect.h"
#include "qvs_ui/headless.h"
#include "ui_string_table.h"

// A fresh folder with a trailing slash, empty when none could be made (never the shared
// temporary folder itself: the fixture removes what it gets).
inline std::string make_temp_folder() {
    std::string name = (std::filesystem::temp_directory_path() / "qvs_frame_XXXXXX").string();
    return ::mkdtemp(name.data()) ? name + "/" : std::string();
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct frame_fixture : ::testing::Test {
    qvs::ui::headless_backend ui;
    std::string folder;
    int saved_language = g_nLanguage;

    void SetUp() override {
        folder = make_temp_folder();
        ASSERT_FALSE(folder.empty()) << "no temporary folder";
        SetConfigIniFolder(folder);
        SetExeDirectory(folder);
        // The guide points the program ships with; without them the window opens with a box.
        write_file(folder + "PointConfig.ini", "[group 0]\r\n01=100,200;300,200;300,400;100,400\r\n");
        qvs::protect::set_key_folder(folder + "key");
        qvs::ui::set_backend(&ui);
        g_nLanguage = 1;
    }
    void TearDown() override {
        qvs::ui::set_backend(nullptr);
        SetConfigIniFolder("");
        SetExeDirectory("");
        qvs::protect::set_key_folder("");
        g_nLanguage = saved_language;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};
