#pragma once
// The lines a library prints on the standard stream during one call, kept for the run log
// while they still reach the console. Only the thread that makes the call may print through
// std::cout meanwhile (the workstation itself never does).
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

class library_lines : private std::streambuf {
public:
    library_lines();
    ~library_lines() override;
    library_lines(const library_lines&) = delete;
    library_lines& operator=(const library_lines&) = delete;

    // Complete lines so far, without their line ends.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    void keep(char c);

    std::streambuf* console_;
    std::string partial_;
    std::vector<std::string> lines_;
};
