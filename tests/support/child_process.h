// Starting the program under test with an environment of the test's choosing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct child_process {
    pid_t pid = -1;
    int output_fd = -1;  // standard output and error of the child, when captured

    // Starts argv[0] in `folder` with the current environment changed by `env` (an empty value
    // removes the variable). `keep_fd` stays open in the child.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& folder = {}, bool capture_output = false, int keep_fd = -1) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty())
                all.erase(k);
            else
                all[k] = v;
        }
        std::vector<std::string> env_texts;
        for (const auto& [k, v] : all) env_texts.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& t : env_texts) envp.push_back(t.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        int out[2] = {-1, -1};
        if (capture_output && ::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            if (capture_output) {
                ::dup2(out[1], 1);
                ::dup2(out[1], 2);
                ::close(out[0]);
                ::close(out[1]);
            }
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keep_fd) ::close(fd);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (capture_output) {
            ::close(out[1]);
            output_fd = out[0];
        }
        return true;
    }

    // Whether the child has ended, without waiting; its exit status (128 + signal when killed) in
    // `code` then.
    bool ended(int& code) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    // Waits for the end; the exit status, or -1 when it did not end in time (then it is killed).
    int wait(int timeout_ms) {
        if (pid <= 0) return -1;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int code = 0;
            if (ended(code)) return code;
            if (std::chrono::steady_clock::now() >= until) {
                stop();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string read_output() {
        std::string text;
        if (output_fd < 0) return text;
        char buf[4096];
        for (ssize_t n; (n = ::read(output_fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~child_process() {
        stop();
        if (output_fd >= 0) ::close(output_fd);
    }
};
