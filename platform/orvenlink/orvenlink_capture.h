#pragma once
// One JPEG picture of a channel into the caller's buffer, without a live view.
#include <cstdint>

#include "orvenlink.h"

// Picture parameters of ORV_CapturePicture_V50 (implemented beside the standard calls) (260 bytes, little-endian).
struct ORV_PICTURE_PARAM {
    std::uint16_t wPicSize;      // 255: the channel's own resolution
    std::uint16_t wPicQuality;   // 0: best
    std::uint8_t byRes1;         // 0
    std::uint8_t byCaptureKind;  // caller's kind of capture (0 colour check, 1 calibration picture)
    std::uint8_t byRes[254];
};
static_assert(sizeof(ORV_PICTURE_PARAM) == 260, "picture parameters are 260 bytes");

// Captures a JPEG of lChannel into sPicBuffer (dwPicSize bytes); *lpSizeReturned receives its
// length. A picture larger than the buffer fails with ORV_INSUFFICIENT_BUFFER (43) and leaves
// the buffer untouched; *lpSizeReturned is 0 after any failure.
ORV_BOOL ORV_CapturePicture_V50(std::int32_t lUserID, std::int32_t lChannel, const ORV_PICTURE_PARAM* lpPicParam,
                                char* sPicBuffer, std::uint32_t dwPicSize, std::uint32_t* lpSizeReturned);
