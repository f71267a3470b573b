#pragma once
// An output file written under a unique temporary name beside its target and moved over the target
// only once every byte, the flush and the close succeeded, so a full disk or a failed write never
// leaves a truncated file where a good one stood. The one way this code base replaces a file.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace qvs::os {

class replacing_file {
public:
    // The target is used exactly as spelt (callers holding the program's backslash spelling convert
    // it with to_native_path first). The mode is filtered by the umask, as for fopen.
    explicit replacing_file(std::string native_target, mode_t mode = 0666);
    ~replacing_file();  // removes the temporary file unless committed
    replacing_file(const replacing_file&) = delete;
    replacing_file& operator=(const replacing_file&) = delete;

    // Creates the temporary file; false when the target's folder does not take it.
    bool open();
    // For formatted output; a failure shows in the stream's error flag, which commit checks.
    std::FILE* stream() { return file_; }
    // Writes all bytes or marks the file failed.
    bool write(const void* data, std::size_t bytes);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Flushes and closes the temporary file and renames it to the target; false (and the
    // temporary file removed, the target untouched) when any step or an earlier write failed.
    bool commit();
    // Closes and removes the temporary file.
    void abandon();

private:
    std::string target_;
    std::string temporary_;
    mode_t mode_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The whole content in one go: open, write, commit.
bool replace_file(const std::string& native_target, const std::string& content, mode_t mode = 0666);

}  // namespace qvs::os
