/*
 * A mutex-guarded name records who holds the folder; an empty name means free.
 */
#include "qvsfile_owner.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::string g_owner;
}  // namespace

bool ClaimQvsfileFolder(const std::string& who) {
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_owner.empty()) return false;
    // An empty caller name becomes "?", since an empty one would read as free.
    g_owner = who.empty() ? "?" : who;
    return true;
}

void ReleaseQvsfileFolder() {
    std::lock_guard<std::mutex> l(g_mutex);
    g_owner.clear();
}

std::string QvsfileFolderOwner() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_owner;
}
