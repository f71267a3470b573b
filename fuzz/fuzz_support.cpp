/*
 * Gives every target two shared services: quiet output and a private working folder. Standard
 * output is redirected once into a string buffer that is emptied on each call. The folder is
 * created once, made the current folder, and removed by an exit handler.
 */
#include "fuzz_target.h"

#include "os/debug_output.h"

#include <iostream>
#include <sstream>

void fuzz_quiet_output() {
    static std::ostringstream sink;
    static const bool done = [] {
        // Redirects std::cout only once, and debug messages go to a sink that discards them.
        std::cout.rdbuf(sink.rdbuf());
        qvs::os::set_debug_sink([](const std::string&) {});
        return true;
    }();
    (void)done;
    // Emptied on every input so the buffer does not grow across a long run.
    sink.str(std::string());
}

#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

const std::string& fuzz_work_folder() {
    // Kept for the whole run: the clean-up at exit still needs it after static objects are gone.
    static const std::string* const folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvs_fuzz_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place. Failing to make the folder aborts the run, because
        // targets would otherwise write into whatever folder is current.
        if (!::mkdtemp(pattern.data())) std::abort();
        std::filesystem::current_path(pattern);
        std::atexit([] {
            std::error_code ec;
            // Leaves the folder before removing it. Errors go to ec, so clean-up at exit never
            // throws.
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
            std::filesystem::remove_all(fuzz_work_folder(), ec);
        });
        return new std::string(pattern);
    }();
    return *folder;
}
