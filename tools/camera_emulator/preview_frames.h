// The emulator's preview pictures: each channel has its own colour, so a test can tell the windows
// apart, and each frame carries its number, so successive frames differ.
#pragma once

#include <cstdint>
#include <string>

namespace qvs::emulator {

struct rgb {
    std::uint8_t r, g, b;
};

// The colour that fills most of a channel's preview picture.
rgb preview_channel_colour(int channel);
// A JPEG of the channel's picture with the frame number drawn in.
std::string preview_frame_jpeg(int channel, unsigned long frame, int width, int height);

}  // namespace qvs::emulator
