// Shows the frames of running previews in their windows: the device client's play threads hand over
// JPEG frames, which are decoded, scaled to the window's static frame control and shown there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvs_ui/dialog.h"

namespace qvs::plyvora {

// A preview window: a static frame control of a dialog. Its address is the window handle given to
// the device client's preview start, so frames find their way back to it.
struct preview_window {
    qvs::ui::dialog* dlg = nullptr;
    int control_id = -1;
};

// Makes the window a target of frames (installs the client's frame sink on first use).
void attach_window(preview_window& window);
// No frame is shown in the window after this returns; a frame being shown is finished first.
// Call it before the window's dialog goes away.
void detach_window(preview_window& window);
// Pictures the play library decodes for a preview window (a port played into its address) are
// shown in it: installs the play library's display sink and window-size query for preview
// windows, in place of another window's.
void play_into_preview_windows();

// Empties the window's picture.
void clear_window(preview_window& window);

// Decodes a JPEG and scales it to width x height (0xAARRGGBB pixels); false when it is not a picture
// or its header claims more pixels than a camera makes (picture_size.h), which is never decoded.
bool decode_frame(const std::uint8_t* jpeg, std::size_t size, int width, int height, qvs::ui::bitmap& out);

// Frames shown so far in the window (tests watch the previews run).
unsigned long frames_shown(const preview_window& window);

// Draws a closed polyline of n points (pixels of the window) onto the picture the window shows.
void draw_closed_polyline(void* window, const int (*points)[2], int n, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue, int width);

}  // namespace qvs::plyvora
