#pragma once
// The play library in stream mode: ports, a stream opened from its header, data queued to a
// bounded buffer, decoding on a thread of its own, a display region, a draw callback on the
// scaled picture, and the picture handed to the window it plays into. Functions return non-zero
// on success; PLV_GetLastError tells why a call on a port failed.
#include <cstdint>
#include <functional>

using PLV_BOOL = int;

enum : std::uint32_t {
    PLV_NOERROR = 0,
    PLV_PARA_OVER = 1,      // a parameter is out of range
    PLV_ORDER_ERROR = 2,    // the call does not fit the port's state
    PLV_BUF_OVER = 11,      // the stream buffer is full; the data was not taken
    PLV_HEADER_ERROR = 12,  // the stream header is not one this library reads
    PLV_NO_FREE_PORT = 13,
};

constexpr int PLV_MAX_PORTS = 16;
constexpr int PLV_STREAM_REALTIME = 0;

// SR configuration types of PLV_SR_SetConfig.
enum : std::uint32_t { PLV_SR_SENSOR_RECORD = 1176, PLV_SR_START = 1177 };

struct PLV_RECT {
    std::int32_t left, top, right, bottom;
};

// SR start record (type 1177), 20 bytes.
#pragma pack(push, 4)
struct PLV_SR_START_CONFIG {
    std::uint8_t byEnable;  // 1
    std::uint8_t byRes[3];
    std::uint32_t dwMode;     // 0
    std::uint32_t dwView;     // 1
    std::uint32_t dwRes;      // 0
    std::uint32_t dwDisplay;  // 1
};
#pragma pack(pop)
static_assert(sizeof(PLV_SR_START_CONFIG) == 20, "SR start record is 20 bytes");

struct PLV_SR_TRANSFORM_ELEMENT {
    float fAxisX, fAxisY, fAxisZ, fValue;
};
struct PLV_SR_TRANSFORM {
    PLV_SR_TRANSFORM_ELEMENT* pTransformElement;
    std::uint32_t dwRes;  // 0
};
static_assert(sizeof(PLV_SR_TRANSFORM) == 16, "SR transform record layout");

// A drawing surface handed to draw callbacks: the scaled picture about to be shown.
struct PLV_DC;
// A pen: width in pixels and a COLORREF (0x00BBGGRR).
struct PLV_PEN {
    int nWidth;
    std::uint32_t crColor;
};
// Selects a pen; returns the previous one.
PLV_PEN PLV_DC_SelectPen(PLV_DC* dc, PLV_PEN pen);
// The arc of the ellipse in the box, counter-clockwise from the start point to the end point;
// equal points draw the full ellipse.
void PLV_DC_Arc(PLV_DC* dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
// An outline rectangle (hollow brush).
void PLV_DC_Rectangle(PLV_DC* dc, int left, int top, int right, int bottom);
// Text in the selected pen's colour, its top-left corner at (x, y).
void PLV_DC_TextOut(PLV_DC* dc, int x, int y, const char* text);
int PLV_DC_Width(const PLV_DC* dc);
int PLV_DC_Height(const PLV_DC* dc);

using PLV_DRAW_CALLBACK = void (*)(std::int32_t nPort, PLV_DC* hDc, void* pUser);
using PLV_FILE_END_CALLBACK = void (*)(std::int32_t nPort, void* pUser);

PLV_BOOL PLV_GetPort(std::int32_t* nPort);
PLV_BOOL PLV_FreePort(std::int32_t nPort);
PLV_BOOL PLV_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode);
PLV_BOOL PLV_OpenStream(std::int32_t nPort, const std::uint8_t* pFileHeadBuf, std::uint32_t nSize,
                        std::uint32_t nBufPoolSize);
PLV_BOOL PLV_CloseStream(std::int32_t nPort);
PLV_BOOL PLV_InputData(std::int32_t nPort, const std::uint8_t* pBuf, std::uint32_t nSize);
PLV_BOOL PLV_Play(std::int32_t nPort, void* hWnd);
PLV_BOOL PLV_Stop(std::int32_t nPort);
PLV_BOOL PLV_SetDecodeEngineEx(std::int32_t nPort, std::uint32_t nDecodeEngine);
PLV_BOOL PLV_SR_SetConfig(std::int32_t nPort, std::uint32_t nType, const void* pConfig);
PLV_BOOL PLV_SetDisplayBuf(std::int32_t nPort, std::uint32_t nNum);
// region 0 only; a null rectangle shows the whole picture. The rectangle is in the stream's
// nominal picture units.
PLV_BOOL PLV_SetDisplayRegion(std::int32_t nPort, std::uint32_t nRegionNum, const PLV_RECT* pSrcRect, void* hDestWnd,
                              PLV_BOOL bEnable);
PLV_BOOL PLV_RegisterDrawFun(std::int32_t nPort, PLV_DRAW_CALLBACK fDrawFun, void* pUser);
PLV_BOOL PLV_SR_Rotate(std::int32_t nPort, const PLV_SR_TRANSFORM* pTransform);
std::uint32_t PLV_GetLastError(std::int32_t nPort);

namespace plyvora {

// A shown picture: pixels 0xAARRGGBB row by row.
struct picture {
    int width = 0, height = 0;
    const std::uint32_t* pixels = nullptr;
};

// Where decoded pictures go: the window layer shows `pic` in `window` (called on the decode thread).
using display_sink = std::function<void(void* window, const picture& pic)>;
// Size in pixels of a window the library plays into; false when unknown (the picture keeps its size).
using window_size_query = std::function<bool(void* window, int& width, int& height)>;
void set_display_sink(display_sink sink);
void set_window_size_query(window_size_query query);

// Pictures decoded on a port so far (tests and benchmarks).
std::uint64_t decoded_frames(std::int32_t port);
// Ports in use.
int ports_in_use();
// The SR view of a port: the turns about the two axes and the zoom summed from PLV_SR_Rotate.
bool sr_view(std::int32_t port, float& axis_x, float& axis_y, float& zoom);
// The display region in force on a port; false when the whole picture is shown.
bool display_region(std::int32_t port, PLV_RECT& rect);

}  // namespace plyvora
