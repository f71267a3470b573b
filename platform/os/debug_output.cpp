/*
 * Sends each debug text, under one mutex, to the installed sink or else to standard error.
 * set_debug_sink swaps sinks under the same lock, so no text reaches a sink while it is being
 * replaced.
 */
#include "os/debug_output.h"

#include <iostream>
#include <mutex>

namespace qvs::os {
namespace {

// Built on first use, so a call made during static initialisation still finds a working lock.
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

debug_sink& current_sink() {
    static debug_sink sink;
    return sink;
}

}  // namespace

void debug_output(const std::string& text) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (current_sink()) {
        current_sink()(text);
        return;
    }
    // One line per text on standard error, whole even with several threads.
    if (!text.empty() && text.back() == '\n')
        std::cerr << text << std::flush;
    else
        std::cerr << text << std::endl;
}

debug_sink set_debug_sink(debug_sink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    debug_sink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

}  // namespace qvs::os
