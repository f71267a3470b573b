/*
 * Starts outside programs with posix_spawnp and reaps them with waitpid. start_program and
 * start_program_reading both go through spawn_with_input and differ only in what becomes standard
 * input. wait_program turns the pid into a process_outcome, and run_program joins the two steps.
 */
#include "os/process.h"

#include "os/blocking.h"
#include "os/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace qvs::os {

namespace {

// input: the descriptor the program reads as its standard input, or -1 for /dev/null.
started_program spawn_with_input(const std::vector<std::string>& argv, const std::string& working_folder, int input) {
    started_program program;
    // An empty argv or program name is reported as a failed start with ENOENT, and nothing is
    // spawned.
    if (argv.empty() || argv[0].empty()) {
        program.error_number = ENOENT;
        return program;
    }
    // The copy gives posix_spawnp the non-const char pointers it takes. Only argv[0] is respelt,
    // so the other arguments keep their backslashes.
    std::vector<std::string> args = argv;
    args[0] = to_native_path(args[0]);
    std::vector<char*> raw;
    raw.reserve(args.size() + 1);
    for (std::string& a : args) raw.push_back(a.data());
    // The null entry ends the argument array, as exec expects.
    raw.push_back(nullptr);

    // The program gets no console input of its own: standard input is /dev/null unless given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string folder = to_native_path(working_folder);
    // The folder change happens in the child before the program runs, so the caller's current
    // folder is untouched.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly rather than setting errno.
    if (rc != 0) {
        program.error_number = rc;
        return program;
    }
    program.pid = pid;
    return program;
}

}  // namespace

started_program start_program(const std::vector<std::string>& argv, const std::string& working_folder) {
    return spawn_with_input(argv, working_folder, -1);
}

started_program start_program_reading(const std::vector<std::string>& argv, int input) {
    // A negative descriptor would otherwise fall back to /dev/null in spawn_with_input, so it is
    // refused with EBADF.
    if (input < 0) {
        started_program refused;
        refused.error_number = EBADF;
        return refused;
    }
    return spawn_with_input(argv, {}, input);
}

process_outcome wait_program(const started_program& program, int timeout_ms) {
    process_outcome outcome;
    outcome.error_number = program.error_number;
    // A program that never started yields started false and carries its start errno.
    if (program.pid <= 0) return outcome;
    const blocking_call busy;
    outcome.started = true;
    const pid_t pid = program.pid;
    int status = 0;
    if (timeout_ms < 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                outcome.error_number = errno;
                return outcome;
            }
        }
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            // The loop polls every 5 ms with WNOHANG; r == 0 means the program is still running.
            if (r == pid) break;
            if (r < 0 && errno != EINTR) {
                outcome.error_number = errno;
                return outcome;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                outcome.timed_out = true;
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A program ended by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

process_outcome run_program(const std::vector<std::string>& argv, int timeout_ms) {
    return wait_program(start_program(argv), timeout_ms);
}

std::vector<std::string> split_command_line(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Quotes toggle grouping and are dropped, and "" alone still gives an empty argument
        // because in_word is set. For example, x "a b" c\"d gives x, a b and c"d.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            in_word = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) out.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current += c;
            in_word = true;
        }
    }
    if (in_word) out.push_back(current);
    return out;
}

}  // namespace qvs::os
