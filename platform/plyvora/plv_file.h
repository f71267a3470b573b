#pragma once
// The play library in file mode: a video file decoded on a thread of its own, paced at the file's
// frame rate, with an end-of-file callback that may set the play position back to the start.
#include <cstdint>

#include "plv_ports.h"

enum : std::uint32_t {
    PLV_FILE_OPEN_FAIL = 21,  // the file cannot be opened or holds no video this library decodes
};

// Opens a video file on a port taken with PLV_GetPort; PLV_Play then plays it.
PLV_BOOL PLV_OpenFile(std::int32_t nPort, const char* sFileName);
PLV_BOOL PLV_CloseFile(std::int32_t nPort);
// Called on the play thread, without any lock of the port held, when the file's end is reached.
PLV_BOOL PLV_SetFileEndCallback(std::int32_t nPort, PLV_FILE_END_CALLBACK fEnd, void* pUser);
// Relative position 0.0 (start) to 1.0 (end).
PLV_BOOL PLV_SetPlayPos(std::int32_t nPort, float fRelativePos);
// The sound of the file (this library plays none).
PLV_BOOL PLV_StopSound();

// Hooks of the port functions (internal to the library).
namespace plyvora::detail {
bool file_is_open(std::int32_t port);
bool file_play(std::int32_t port);  // starts the play thread; the port's window is set already
void file_stop(std::int32_t port);  // joins the play thread
void file_close(std::int32_t port);
// Implemented by the port functions: shows a decoded BGR picture on the port's window.
void show_frame(std::int32_t port, const void* bgr_mat);
void set_error(std::int32_t port, std::uint32_t error);
bool port_in_use(std::int32_t port);
}  // namespace plyvora::detail
