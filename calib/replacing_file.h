#pragma once
// An output file written under a temporary name beside its target and moved over the target only
// once every byte and the close succeeded, so a full disk or a failed write never leaves a
// truncated file where a good one stood.

#include <cstddef>
#include <cstdio>
#include <string>

namespace qvs {
namespace calib {

class replacing_file {
public:
    // The target may be spelt with backslashes.
    explicit replacing_file(const std::string& target);
    ~replacing_file();  // removes the temporary file unless committed
    replacing_file(const replacing_file&) = delete;
    replacing_file& operator=(const replacing_file&) = delete;

    // Creates the temporary file; false when the target's folder does not take it.
    bool open();
    std::FILE* stream() { return file_; }
    // Writes all bytes or marks the file failed.
    bool write(const void* data, std::size_t bytes);
    // Flushes and closes the temporary file and renames it to the target; false (and the
    // temporary file removed, the target untouched) when any step or an earlier write failed.
    bool commit();
    // Closes and removes the temporary file.
    void abandon();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace calib
}  // namespace qvs
