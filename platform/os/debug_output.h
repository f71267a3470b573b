#pragma once
// The debugger-output sink: one text per call, to standard error by default.
// Tests install a sink of their own to capture what is written.
#include <functional>
#include <string>

namespace qvs::os {

using debug_sink = std::function<void(const std::string&)>;

void debug_output(const std::string& text);
// Installs a sink (an empty one restores standard error); returns the previous one.
debug_sink set_debug_sink(debug_sink sink);

}  // namespace qvs::os
