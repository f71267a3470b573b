#pragma once
// Where preview frames go: the client fetches JPEG frames of each running
// preview and hands them to this sink with the preview's window, so the window
// layer can decode and paint them. Without a sink frames are dropped.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvenlink {

using preview_frame_sink =
    std::function<void(std::int32_t real_handle, void* window, const std::uint8_t* jpeg, std::size_t size)>;

// Installs the sink (empty: none); returns the previous one.
preview_frame_sink set_preview_frame_sink(preview_frame_sink sink);
// Milliseconds between frame fetches of a running preview (default 200).
void set_preview_frame_interval(int milliseconds);

}  // namespace orvenlink
