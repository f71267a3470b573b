#pragma once
// The standard control and configuration calls, the stream live view with its
// standard data callback, remote control and the SDK's local configuration
// record. Records handed through these calls are opaque to the client; the
// device reads them. Envelopes carry addresses, so their 64-bit layout is pinned.
#include <cstddef>
#include <cstdint>

#include "orvenlink.h"

// Commands of ORV_STDControl, ORV_GetSTDConfig and ORV_RemoteControl.
enum : std::uint32_t {
    ORV_STD_SENSOR_ADJUST = 3758,       // condition: 140-byte sensor adjustment record
    ORV_STD_SENSOR_READ = 3763,         // condition: u32 sensor number; result: 148-byte record
    ORV_STD_SENSOR_RESET = 3764,        // condition: 132-byte sensor reset record
    ORV_REMOTE_FACTORY_RESTORE = 3420,  // 72-byte record {72, 1}
};

// Data types of the standard data callback.
enum : std::uint32_t { ORV_SYSHEAD = 1, ORV_STREAMDATA = 2 };

// Size of the status buffer the device writes its status text into.
constexpr std::uint32_t ORV_STATUS_BUFFER_SIZE = 1024;

#pragma pack(push, 8)
// Live-view client record of ORV_RealPlay_V30.
struct ORV_CLIENTINFO {
    std::int32_t lChannel;
    std::int32_t lLinkMode;    // 0
    void* hPlayWnd;            // null: the stream goes to the data callback only
    void* sMultiCastIP;        // null
    std::uint32_t dwReserved;  // 0
};

// Envelope of ORV_STDControl.
struct ORV_STD_CONTROL {
    void* lpCondBuffer;
    std::uint32_t dwCondSize;
    void* lpStatusBuffer;  // zeroed, ORV_STATUS_BUFFER_SIZE bytes; receives the device's text
    std::uint32_t dwStatusSize;
    std::uint8_t byRes[64];
};

// Envelope of ORV_GetSTDConfig.
struct ORV_STD_CONFIG {
    void* lpCondBuffer;
    std::uint32_t dwCondSize;
    void* lpInBuffer;        // null
    std::uint32_t dwInSize;  // 0
    void* lpOutBuffer;
    std::uint32_t dwOutSize;
    void* lpStatusBuffer;
    std::uint32_t dwStatusSize;
    std::uint8_t byRes[32];
};
#pragma pack(pop)

static_assert(offsetof(ORV_CLIENTINFO, hPlayWnd) == 8 && sizeof(ORV_CLIENTINFO) == 32, "client record layout");
static_assert(offsetof(ORV_STD_CONTROL, dwCondSize) == 8 && offsetof(ORV_STD_CONTROL, lpStatusBuffer) == 16 &&
                  offsetof(ORV_STD_CONTROL, dwStatusSize) == 24 && offsetof(ORV_STD_CONTROL, byRes) == 28 &&
                  sizeof(ORV_STD_CONTROL) == 96,
              "control envelope layout");
static_assert(offsetof(ORV_STD_CONFIG, lpInBuffer) == 16 && offsetof(ORV_STD_CONFIG, lpOutBuffer) == 32 &&
                  offsetof(ORV_STD_CONFIG, lpStatusBuffer) == 48 && offsetof(ORV_STD_CONFIG, dwStatusSize) == 56 &&
                  sizeof(ORV_STD_CONFIG) == 96,
              "configuration envelope layout");

// SDK local configuration record of ORV_GetSDKLocalConfig / ORV_SetSDKLocalConfig.
struct ORV_SDK_LOCAL_CONFIG {
    std::uint8_t byRes[384];
    std::uint8_t byClientCode[128];  // the edition code
};
static_assert(sizeof(ORV_SDK_LOCAL_CONFIG) == 512, "local configuration record is 512 bytes");

// Stream data callback: live-view handle, data type, data, length, user value.
using ORV_STDDATA_CALLBACK = void (*)(std::int32_t lRealHandle, std::uint32_t dwDataType, std::uint8_t* pBuffer,
                                      std::uint32_t dwBufSize, void* pUser);

// Starts a live view of lpClientInfo->lChannel; -1 on failure. The stream (a header, then
// data blocks) goes to the callback set with ORV_SetStandardDataCallBack.
std::int32_t ORV_RealPlay_V30(std::int32_t lUserID, ORV_CLIENTINFO* lpClientInfo,
                              ORV_REALDATA_CALLBACK fRealDataCallBack, void* pUser, ORV_BOOL bBlocked);
// Sets (or with null clears) the callback; once it returns, a cleared callback is never called again.
ORV_BOOL ORV_SetStandardDataCallBack(std::int32_t lRealHandle, ORV_STDDATA_CALLBACK fStdDataCallBack, void* pUser);

ORV_BOOL ORV_STDControl(std::int32_t lUserID, std::uint32_t dwCommand, ORV_STD_CONTROL* lpControlParam);
ORV_BOOL ORV_GetSTDConfig(std::int32_t lUserID, std::uint32_t dwCommand, ORV_STD_CONFIG* lpConfigParam);
ORV_BOOL ORV_RemoteControl(std::int32_t lUserID, std::uint32_t dwCommand, void* lpInBuffer,
                           std::uint32_t dwInBufferSize);

ORV_BOOL ORV_GetSDKLocalConfig(ORV_SDK_LOCAL_CONFIG* lpLocalConfig);
ORV_BOOL ORV_SetSDKLocalConfig(const ORV_SDK_LOCAL_CONFIG* lpLocalConfig);

// Stream format the emulated devices send: a 40-byte header, then data blocks of packets, each
// "PLVF", a u32 payload length and a JPEG picture. The header names the nominal picture size that
// display regions are given in.
namespace orvenlink {
struct stream_header {
    char magic[4];          // "PLVS"
    std::uint32_t version;  // 1
    std::uint32_t nominal_width;
    std::uint32_t nominal_height;
    std::uint32_t codec;  // 1: JPEG pictures
    std::uint8_t reserved[20];
};
static_assert(sizeof(stream_header) == 40, "stream header is 40 bytes");
// Milliseconds between frames of a stream live view (default 100).
void set_stream_frame_interval(int milliseconds);
}  // namespace orvenlink
