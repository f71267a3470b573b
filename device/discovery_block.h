#pragma once
// The device block the discovery callback hands to its window with message 9000: a 716-byte
// copy of the discovery library's device record, texts cut to their fields and terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lokar.h"

constexpr unsigned WM_DISCOVERY_DEVICE = 9000;

struct DiscoveryDeviceBlock {
    char szProtocol[64];         // 0
    char szDeviceName[64];       // 64: the device text of the traces
    char szIPv4Address[64];      // 128
    char szIPv4Mask[64];         // 192
    char szIPv4Gateway[64];      // 256
    char szSerialNumber[64];     // 320
    char szMacAddress[64];       // 384
    char szSoftwareVersion[64];  // 448
    std::uint32_t dwSdkPort;     // 512
    std::uint32_t dwHttpPort;    // 516
    std::uint32_t dwChannels;    // 520
    std::uint32_t dwLifetimeMs;  // 524
    char szDspVersion[24];       // 528
    char szBootTime[24];         // 552
    char szDeviceType[16];       // 576
    char szIPv6Address[46];      // 592
    char szIPv6Gateway[46];      // 638
    std::uint8_t byActivated;    // 684
    std::uint8_t byDhcp;         // 685
    std::uint8_t byIPv6Prefix;   // 686
    std::uint8_t byWorkMode;     // 687
    std::uint16_t wHttpPort;     // 688
    std::uint16_t wSdkPort;      // 690
    char szOemInfo[16];          // 692
    std::uint16_t wChannels;     // 708
    std::uint16_t wReserved;     // 710
    std::uint32_t dwEvent;       // 712
};
static_assert(offsetof(DiscoveryDeviceBlock, szSerialNumber) == 320 &&
                  offsetof(DiscoveryDeviceBlock, dwSdkPort) == 512 &&
                  offsetof(DiscoveryDeviceBlock, szDspVersion) == 528 &&
                  offsetof(DiscoveryDeviceBlock, byActivated) == 684 &&
                  offsetof(DiscoveryDeviceBlock, wHttpPort) == 688 &&
                  offsetof(DiscoveryDeviceBlock, szOemInfo) == 692 &&
                  offsetof(DiscoveryDeviceBlock, wChannels) == 708 && offsetof(DiscoveryDeviceBlock, dwEvent) == 712 &&
                  sizeof(DiscoveryDeviceBlock) == 716,
              "the device block's layout is fixed");

// The block of a library record: every field copied, each text bounded by both fields.
void FillDiscoveryBlock(const LOKAR_DEVICE_INFO& device, DiscoveryDeviceBlock& block);

// The main window's callback for LOKAR_Start_V30: sends each event's block to the window (while
// it has a handle) and waits until it was handled.
void DiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* user);
