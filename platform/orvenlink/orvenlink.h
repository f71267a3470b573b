#pragma once
// Client of the camera's network device interface. Every call blocks its
// caller; calls may come from several threads on one login. A failing call
// sets the calling thread's last error (ORV_GetLastError, ORV_GetErrorMsg).
#include <cstddef>
#include <cstdint>

using ORV_BOOL = int;

// Error numbers.
enum : std::uint32_t {
    ORV_NOERROR = 0,
    ORV_PASSWORD_ERROR = 1,  // user name or password wrong
    ORV_NOENOUGH_PRIVILEGE = 2,
    ORV_NOT_INITIALISED = 3,
    ORV_CHANNEL_ERROR = 4,
    ORV_NETWORK_FAIL_CONNECT = 7,
    ORV_NETWORK_SEND_ERROR = 8,
    ORV_NETWORK_RECV_ERROR = 9,
    ORV_NETWORK_RECV_TIMEOUT = 10,
    ORV_NETWORK_ERRORDATA = 11,  // the device answered with something unreadable
    ORV_DEVICE_REFUSED = 12,     // the device refused the request
    ORV_PARAMETER_ERROR = 17,
    ORV_INVALID_LOGIN = 19,  // unknown or expired login id
    ORV_INVALID_HANDLE = 20,
    ORV_UNSUPPORTED = 23,
    ORV_FILE_OPEN_FAIL = 35,
    ORV_FILE_WRITE_FAIL = 36,
    ORV_INSUFFICIENT_BUFFER = 43,  // the reply does not fit the caller's buffer
    ORV_ALREADY_ACTIVATED = 251,
    ORV_NOT_ACTIVATED = 250,  // the device has no password yet
};

// Configuration commands of ORV_GetDVRConfig.
enum : std::uint32_t {
    ORV_GET_DEVICECFG_V40 = 1100,
    ORV_GET_IPPARACFG_V40 = 1062,
};

// Local configuration types of ORV_GetSDKLocalCfg / ORV_SetSDKLocalCfg.
enum : std::uint32_t { ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT = 3 };

// Transfer file types.
enum : std::uint32_t {
    ORV_DOWNLOAD_CALIBRATION_MODEL = 30,
    ORV_DOWNLOAD_FACTORY_CALIBRATION = 31,
    ORV_DOWNLOAD_USER_PROJECT = 32,
    ORV_DOWNLOAD_PICTURE_ARCHIVE = 33,
    ORV_UPLOAD_STITCHING_ARCHIVE = 27,  // per channel, ORV_UploadFile_V40
    ORV_UPLOAD_USER_PROJECT = 47,
    ORV_UPLOAD_FACTORY_CALIBRATION = 48,
};

// Transfer states of ORV_GetUploadState / ORV_GetDownloadState; -1 on a call failure.
enum : int {
    ORV_TRANSFER_DONE = 1,
    ORV_TRANSFER_PROGRESS = 2,
    ORV_TRANSFER_FAILED = 3,
    ORV_TRANSFER_DISCONNECTED = 4,
    ORV_TRANSFER_WAIT = 5,
};

#pragma pack(push, 1)
// Parameters of ORV_UploadFile_V40, 136 bytes.
struct ORV_UPLOAD_PARAM {
    std::uint32_t dwSize;  // 136
    std::uint32_t dwChannel;
    std::uint8_t byRes[128];
};
static_assert(sizeof(ORV_UPLOAD_PARAM) == 136, "upload parameters are 136 bytes");

// Login device information, 80 bytes, zero-filled by the caller.
struct ORV_DEVICEINFO_V30 {
    std::uint8_t sSerialNumber[48];
    std::uint8_t byAlarmInPortNum;
    std::uint8_t byAlarmOutPortNum;
    std::uint8_t byDiskNum;
    std::uint8_t byDVRType;
    std::uint8_t byChanNum;    // 52: sensor channel count
    std::uint8_t byStartChan;  // 53: first sensor channel
    std::uint8_t byAudioChanNum;
    std::uint8_t byIPChanNum;  // 55: IP channel count
    std::uint8_t byRes1[10];
    std::uint8_t byStartDChan;  // 66: first IP channel
    std::uint8_t byRes2[13];
};

// First-password activation, 128 bytes.
struct ORV_ACTIVATECFG {
    std::uint32_t dwSize;      // 128
    char sPassword[16 + 108];  // NUL-terminated
};

// Device configuration (command 1100), 180 bytes.
struct ORV_DEVICECFG_V40 {
    std::uint32_t dwSize;               // 180
    char sDVRName[40];                  // 4
    char sSerialNumber[48];             // 44
    std::uint32_t dwSoftwareVersion;    // 92
    std::uint32_t dwSoftwareBuildDate;  // 96: 0x00YYMMDD
    std::uint8_t byRes[80];
};
#pragma pack(pop)

// IP-channel configuration (command 1062): 50792 bytes; u32 at 16 the first
// IP channel number, byte 20 + i sensor channel i enabled, byte 19032 + 496 i
// IP channel i enabled (i = 0..31). Handled as a raw byte record.
constexpr std::size_t ORV_IPPARACFG_V40_SIZE = 50792;
constexpr std::size_t ORV_IPPARACFG_FIRST_IP_CHANNEL = 16;
constexpr std::size_t ORV_IPPARACFG_ANALOG_ENABLE = 20;
constexpr std::size_t ORV_IPPARACFG_IP_ENABLE = 19032;
constexpr std::size_t ORV_IPPARACFG_IP_STRIDE = 496;

// Preview request; the program fills the channel and the window.
struct ORV_PREVIEWINFO {
    std::int32_t lChannel;
    std::uint32_t dwStreamType;
    std::uint32_t dwLinkMode;
    void* hPlayWnd;  // the window the frames are shown in (opaque here)
    std::uint32_t bBlocked;
    std::uint32_t bPassbackRecord;
    std::uint8_t byPreviewMode;
    std::uint8_t byStreamID[32];
    std::uint8_t byProtoType;
    std::uint8_t byRes1;
    std::uint8_t byVideoCodingType;
    std::uint32_t dwDisplayBufNum;
    std::uint8_t byRes[216];
};

// Pass-through of a configuration request (request line and body) with its
// reply. Both records are zeroed by the caller; dwSize is the record's size.
struct ORV_XML_CONFIG_INPUT {
    std::uint32_t dwSize;
    void* lpRequestUrl;             // request line, zero-terminated
    std::uint32_t dwRequestUrlLen;  // without the zero
    void* lpInBuffer;               // body, zero-terminated ("" when none)
    std::uint32_t dwInBufferSize;   // 0 for an empty body
    std::uint8_t byRes[32];
};

struct ORV_XML_CONFIG_OUTPUT {
    std::uint32_t dwSize;
    void* lpOutBuffer;  // reply, zero-terminated when it fits
    std::uint32_t dwOutBufferSize;
    std::uint32_t dwReturnedXMLSize;  // length of the reply in bytes
    void* lpStatusBuffer;
    std::uint32_t dwStatusSize;
    std::uint8_t byRes[32];
};

// Local configuration record of type 3, 528 bytes; the fourth 32-bit word is
// the receive time-out in milliseconds.
struct ORV_SDK_LOCAL_CFG {
    std::uint32_t dwWord[132];
};

static_assert(sizeof(ORV_DEVICEINFO_V30) == 80, "device information record is 80 bytes");
static_assert(offsetof(ORV_DEVICEINFO_V30, byChanNum) == 52, "sensor channel count at 52");
static_assert(offsetof(ORV_DEVICEINFO_V30, byStartChan) == 53, "first sensor channel at 53");
static_assert(offsetof(ORV_DEVICEINFO_V30, byIPChanNum) == 55, "IP channel count at 55");
static_assert(offsetof(ORV_DEVICEINFO_V30, byStartDChan) == 66, "first IP channel at 66");
static_assert(sizeof(ORV_ACTIVATECFG) == 128, "activation record is 128 bytes");
static_assert(sizeof(ORV_DEVICECFG_V40) == 180, "device configuration record is 180 bytes");
static_assert(offsetof(ORV_DEVICECFG_V40, sSerialNumber) == 44, "serial at 44");
static_assert(offsetof(ORV_DEVICECFG_V40, dwSoftwareVersion) == 92, "version at 92");
static_assert(offsetof(ORV_DEVICECFG_V40, dwSoftwareBuildDate) == 96, "build date at 96");
// 64-bit layouts of the records that carry addresses.
static_assert(sizeof(ORV_PREVIEWINFO) == 288, "preview request layout");
static_assert(offsetof(ORV_PREVIEWINFO, hPlayWnd) == 16, "window handle at 16");
static_assert(sizeof(ORV_XML_CONFIG_INPUT) == 72, "pass-through input layout");
static_assert(sizeof(ORV_XML_CONFIG_OUTPUT) == 72, "pass-through output layout");
static_assert(sizeof(ORV_SDK_LOCAL_CFG) == 528, "local configuration record is 528 bytes");

// Per-frame draw callback of a preview: preview handle, drawing context (the
// preview's window), the user value given at registration.
using ORV_DRAW_CALLBACK = void (*)(std::int32_t lRealHandle, void* hDc, std::uint32_t dwUser);
// Stream data callback of a preview (unused by the workstation; pass null).
using ORV_REALDATA_CALLBACK = void (*)(std::int32_t lRealHandle, std::uint32_t dwDataType, std::uint8_t* pBuffer,
                                       std::uint32_t dwBufSize, void* pUser);

ORV_BOOL ORV_Init();
ORV_BOOL ORV_Cleanup();

std::int32_t ORV_Login_V30(const char* sDVRIP, std::uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                           ORV_DEVICEINFO_V30* lpDeviceInfo);
ORV_BOOL ORV_ActivateDevice(const char* sDVRIP, std::uint16_t wDVRPort, ORV_ACTIVATECFG* lpActivateCfg);
ORV_BOOL ORV_Logout_V30(std::int32_t lUserID);

std::uint32_t ORV_GetLastError();
// The text of the last error of this thread; a non-null pErrorNo also receives its number.
const char* ORV_GetErrorMsg(std::int32_t* pErrorNo = nullptr);

ORV_BOOL ORV_GetDVRConfig(std::int32_t lUserID, std::uint32_t dwCommand, std::int32_t lChannel, void* lpOutBuffer,
                          std::uint32_t dwOutBufferSize, std::uint32_t* lpBytesReturned);

std::int32_t ORV_RealPlay_V40(std::int32_t lUserID, ORV_PREVIEWINFO* lpPreviewInfo,
                              ORV_REALDATA_CALLBACK fRealDataCallBack, void* pUser);
ORV_BOOL ORV_StopRealPlay(std::int32_t lRealHandle);
ORV_BOOL ORV_RigisterDrawFun(std::int32_t lRealHandle, ORV_DRAW_CALLBACK fDrawFun, std::uint32_t dwUser);

ORV_BOOL ORV_SetCapturePictureMode(std::uint32_t dwCaptureMode);  // 1: JPEG
ORV_BOOL ORV_CapturePicture(std::int32_t lRealHandle, const char* sPicFileName);

ORV_BOOL ORV_RebootDVR(std::int32_t lUserID);
// Recording of a live view into a file, and the device's abilities document (unsupported here).
ORV_BOOL ORV_SaveRealData(std::int32_t lRealHandle, const char* sFileName);
ORV_BOOL ORV_StopSaveRealData(std::int32_t lRealHandle);
ORV_BOOL ORV_GetDeviceAbility(std::int32_t lUserID, std::uint32_t dwAbilityType, const void* pInBuf,
                              std::uint32_t dwInLength, void* pOutBuf, std::uint32_t dwOutLength);

ORV_BOOL ORV_STDXMLConfig(std::int32_t lUserID, ORV_XML_CONFIG_INPUT* lpInputParam,
                          ORV_XML_CONFIG_OUTPUT* lpOutputParam);

std::int32_t ORV_UploadFile(std::int32_t lUserID, std::uint32_t dwUploadType, void* lpInBuffer,
                            std::uint32_t dwInBufferSize, const char* sFileName);
// Upload with a parameter record (ORV_UPLOAD_PARAM); type 27 sends a stitching archive to a channel.
std::int32_t ORV_UploadFile_V40(std::int32_t lUserID, std::uint32_t dwUploadType, void* lpInBuffer,
                                std::uint32_t dwInBufferSize, const char* sFileName, void* lpOutBuffer,
                                std::uint32_t dwOutBufferSize);
std::int32_t ORV_GetUploadState(std::int32_t lUploadHandle, std::uint32_t* pProgress);
ORV_BOOL ORV_UploadClose(std::int32_t lUploadHandle);
std::int32_t ORV_StartDownload(std::int32_t lUserID, std::uint32_t dwDownloadType, void* lpInBuffer,
                               std::uint32_t dwInBufferSize, const char* sFileName);
std::int32_t ORV_GetDownloadState(std::int32_t lDownloadHandle, std::uint32_t* pProgress);
ORV_BOOL ORV_StopDownload(std::int32_t lDownloadHandle);

ORV_BOOL ORV_GetSDKLocalCfg(std::uint32_t enumType, void* lpOutBuff);
ORV_BOOL ORV_SetSDKLocalCfg(std::uint32_t enumType, const void* lpInBuff);
