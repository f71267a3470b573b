#include "url_opener.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "os/process.h"

namespace {

std::mutex g_mutex;
std::function<bool(const std::string&)> g_opener;

bool desktop_open(const std::string& url) {
    // $BROWSER may list several programs separated by ':'; the first is used.
    std::string program = "xdg-open";
    if (const char* b = std::getenv("BROWSER")) {
        std::string list = b;
        list = list.substr(0, list.find(':'));
        if (!list.empty()) program = list;
    }
    const qvs::os::started_program started = qvs::os::start_program({program, url});
    if (started.pid == 0) return false;
    // Not waited for by the caller; a thread of its own collects the program when it ends.
    std::thread([started] { qvs::os::wait_program(started); }).detach();
    return true;
}

}  // namespace

bool OpenUrl(const std::string& url) {
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(url) : desktop_open(url);
}

void SetUrlOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opener = std::move(opener);
}
