#pragma once
// A fresh folder per test that is removed afterwards; optionally the current
// folder while the test runs, so relative paths of parallel tests never meet.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class temp_folder {
public:
    explicit temp_folder(bool enter = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvs_test_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        if (enter && !path_.empty()) {
            previous_ = std::filesystem::current_path().string();
            std::filesystem::current_path(path_);
        }
    }
    ~temp_folder() {
        std::error_code ec;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
        if (!path_.empty()) {
            // Read-only folders left by a test must not stop the clean-up.
            for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (!it->is_symlink())
                    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                 std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(path_, ec);
        }
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};
