#pragma once
// The device discovery library: listens for device announcements on the loopback interface,
// keeps the devices by serial and place (address and SDK port) and reports every change to a
// callback on its own thread. Anyone on the machine can send announcements: a serial heard at
// another place is another entry, added with its own event, so a spoofed hello can neither take
// the camera's entry over nor turn the camera's own hellos into mere updates; a bye removes every
// place of its serial. What is kept is bounded: datagrams over 4096 bytes are dropped, at most 256
// devices are kept (past that the one heard longest ago is forgotten without an event, and is new
// again when next heard), and a device without a lifetime is forgotten the same way after ten
// minutes unheard. The one device the program works with, at its place, can be kept out of both
// (LOKAR_KeepDevice), so no flood makes it new again. An announcement with a zero byte or another
// control character in a field, or with a serial longer than the record's field holds, is
// dropped: the receivers compare these texts as C strings.
#include <cstddef>
#include <cstdint>
#include <functional>

// One device as the callback receives it (offsets in bytes are part of the interface).
struct LOKAR_DEVICE_INFO {
    char szProtocol[12];         // 0: announcement protocol
    char szDeviceName[48];       // 12
    char szIPv4Address[20];      // 60
    char szIPv4Mask[16];         // 80
    char szIPv4Gateway[16];      // 96
    std::uint32_t dwSdkPort;     // 112
    std::uint32_t dwHttpPort;    // 116
    std::uint32_t dwChannels;    // 120
    std::uint32_t dwLifetimeMs;  // 124: 0 never times out
    char szSerialNumber[48];     // 128
    char szMacAddress[48];       // 176
    char szSoftwareVersion[48];  // 224
    std::uint32_t dwEvent;       // 272: LOKAR_EVENT_*
    char szDspVersion[24];       // 276
    char szBootTime[24];         // 300
    char szDeviceType[16];       // 324
    char szIPv6Address[46];      // 340
    char szIPv6Gateway[46];      // 386
    std::uint8_t byActivated;    // 432
    std::uint8_t byDhcp;         // 433
    std::uint8_t byIPv6Prefix;   // 434
    std::uint8_t byReserved1;    // 435
    std::uint16_t wHttpPort;     // 436
    std::uint16_t wSdkPort;      // 438
    char szOemInfo[16];          // 440
    std::uint16_t wChannels;     // 456
    std::uint8_t byWorkMode;     // 458
    std::uint8_t byReserved2;    // 459
};
static_assert(offsetof(LOKAR_DEVICE_INFO, szDeviceName) == 12 && offsetof(LOKAR_DEVICE_INFO, szSerialNumber) == 128 &&
                  offsetof(LOKAR_DEVICE_INFO, dwEvent) == 272 && offsetof(LOKAR_DEVICE_INFO, byActivated) == 432 &&
                  offsetof(LOKAR_DEVICE_INFO, szOemInfo) == 440 && offsetof(LOKAR_DEVICE_INFO, byWorkMode) == 458 &&
                  sizeof(LOKAR_DEVICE_INFO) == 460,
              "the device record's layout is fixed");

enum : std::uint32_t {
    LOKAR_EVENT_ADD = 1,          // a new device, one that was gone is back, or a serial at a new place
    LOKAR_EVENT_UPDATE = 2,       // a known device announced different details at the same place
    LOKAR_EVENT_REMOVE = 3,       // a device said bye or was not heard within its lifetime
    LOKAR_EVENT_RESTART = 4,      // the listener had to reopen its socket; devices are heard anew
    LOKAR_EVENT_UPDATE_FAIL = 5,  // reserved: never raised by this listener
};

using LOKAR_CALLBACK = void (*)(const LOKAR_DEVICE_INFO* device, void* user);

// Starts listening; non-zero on success, 0 when already running or the port cannot be bound.
// The callback runs on the library's thread, one event at a time.
int LOKAR_Start_V30(LOKAR_CALLBACK callback, void* user, void* reserved);
// Stops listening and waits for the listener to end; 0 when it was not running.
int LOKAR_Stop();

// The UDP port devices announce to (default 37020); takes effect at the next start; 0 takes any
// free port, which LOKAR_ListenPort then tells.
void LOKAR_SetListenPort(int port);
int LOKAR_ListenPort();
// The device of this serial at this address and SDK port keeps its entry however many others are
// heard, and however long it is unheard: the device logged in to, whose every new appearance
// means logging in again. It still goes on its bye and past its lifetime, with their event; the
// serial announced at any other place is kept like any stranger. Empty or null keeps none. Takes
// effect at once and holds across stops and starts.
void LOKAR_KeepDevice(const char* serial, const char* address, std::uint32_t port);

// How long a device without a lifetime may go unheard before it is forgotten (ten minutes); tests
// shorten it, and 0 or less restores it.
void LOKAR_SetForgetUnheard(int milliseconds);

// Run repeatedly while LOKAR_Stop waits for the listener, so that a callback blocked on the
// stopping thread (a synchronous message to it) can finish. Empty: nothing runs.
void LOKAR_SetStopWaitHook(std::function<void()> hook);
