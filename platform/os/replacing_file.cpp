/*
 * Implements the temporary-file-then-rename cycle. open creates a unique sibling file, write and
 * stream fill it, and commit flushes, closes and renames it. abandon, which the destructor also
 * runs, removes whatever was not committed.
 */
#include "os/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace qvs::os {

replacing_file::replacing_file(std::string native_target, mode_t mode)
    : target_(std::move(native_target)), mode_(mode) {}

replacing_file::~replacing_file() { abandon(); }

bool replacing_file::open() {
    // Reopening first drops any earlier temporary file that was not committed.
    abandon();
    // Unique per process and call, so two writers of one target never share a temporary file.
    static std::atomic<unsigned> counter{0};
    // Example: target "a.bin" in process 42, with the counter at 2, gives "a.bin.part42_2".
    temporary_ = target_ + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // Exclusive creation: never writes through a name that someone else placed there.
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    if (fd < 0) {
        temporary_.clear();
        return false;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    failed_ = false;
    return true;
}

bool replacing_file::write(const void* data, std::size_t bytes) {
    if (file_ == nullptr || failed_) return false;
    if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes) failed_ = true;
    return !failed_;
}

bool replacing_file::commit() {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // The close is attempted even after a failure, so the FILE is not leaked, and a failed close
    // also cancels the rename.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    // rename replaces the target in one step only within one file system, which is why the
    // temporary file lives beside the target.
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        return true;
    }
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
}

void replacing_file::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool replace_file(const std::string& native_target, const std::string& content, mode_t mode) {
    replacing_file file(native_target, mode);
    return file.open() && file.write(content) && file.commit();
}

}  // namespace qvs::os
