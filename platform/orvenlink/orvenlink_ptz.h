#pragma once
// PTZ commands through a running stream live view, the lens commands and the channel's
// compression record (configuration 1040 read, 1041 write).
#include <cstdint>

#include "orvenlink.h"

enum : std::uint32_t { ORV_GET_COMPRESSCFG = 1040, ORV_SET_COMPRESSCFG = 1041 };
constexpr std::uint32_t ORV_COMPRESSCFG_SIZE = 116;

// dwStop 0 starts the command, 1 stops it; lRealHandle is a handle of ORV_RealPlay_V30.
ORV_BOOL ORV_PTZControl(std::int32_t lRealHandle, std::uint32_t dwPTZCommand, std::uint32_t dwStop);
ORV_BOOL ORV_PTZControlWithSpeed(std::int32_t lRealHandle, std::uint32_t dwPTZCommand, std::uint32_t dwStop,
                                 std::uint32_t dwSpeed);
ORV_BOOL ORV_FocusOnePush(std::int32_t lUserID, std::int32_t lChannel);
ORV_BOOL ORV_RestoreConfig(std::int32_t lUserID);
ORV_BOOL ORV_ResetLens(std::int32_t lUserID, std::int32_t lChannel);
// Writes a configuration record: ORV_SET_COMPRESSCFG with its 116 bytes, or one of the channel
// records of orvenlink_channel_cfg.h with its own size.
ORV_BOOL ORV_SetDVRConfig(std::int32_t lUserID, std::uint32_t dwCommand, std::int32_t lChannel, const void* lpInBuffer,
                          std::uint32_t dwInBufferSize);
