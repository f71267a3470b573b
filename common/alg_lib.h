#pragma once
// YUV picture buffers: a picture record with up to four planes in one allocation, the chroma size of
// each pixel format, and the writing of one frame with conversion of the sample bit depth.

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum yuv_plane_index : int { Y_INDEX = 0, U_INDEX = 1, V_INDEX = 2, A_INDEX = 3 };

// The accepted pixel formats run from 13 to 24; only the two ends have names here.
enum yuv_pixel_format : int {
    PIXEL_FORMAT_YUV_A422 = 13,
    PIXEL_FORMAT_YUV_SEMIPLANAR_400 = 24,
};

struct yuv_picture {
    uint32_t u32Reserved0;  // not used by this layer
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32BitDepth;    // bits per stored sample; storage is 1, 2, 4 or 8 bytes
    uint32_t u32PlaneCount;  // set to 4 by initialisation, not read here
    int32_t enPixelFormat;
    uint8_t au8Reserved1[16];
    void* pVirAddr[4];          // Y, U, V, A; the A entry also starts the single allocation
    uint32_t au32Stride[4];     // line strides in samples
    uint16_t au16Pad[4];        // top, bottom, left, right, in samples
    uint64_t au64Reserved2[2];  // cleared by initialisation, not read here
    uint32_t bShift;            // 1: depth conversion shifts by the difference of the depths
};

static_assert(offsetof(yuv_picture, enPixelFormat) == 20, "yuv_picture layout");
static_assert(offsetof(yuv_picture, pVirAddr) == 40, "yuv_picture layout");
static_assert(offsetof(yuv_picture, au32Stride) == 72, "yuv_picture layout");
static_assert(offsetof(yuv_picture, au16Pad) == 88, "yuv_picture layout");
static_assert(offsetof(yuv_picture, au64Reserved2) == 96, "yuv_picture layout");
static_assert(offsetof(yuv_picture, bShift) == 112, "yuv_picture layout");
static_assert(sizeof(yuv_picture) == 120, "yuv_picture layout");

// Bytes that hold one sample of `bit_depth` bits: 1, 2, 4 or 8.
uint32_t sample_bytes(uint32_t bit_depth);

int ALG_LIB_GetChromWH(const yuv_picture* pstPic, uint32_t* pu32W, uint32_t* pu32H);
// Replaces the picture's allocation by one that holds all its planes; -1 when it cannot be had.
int ALG_LIB_GetYuvMem(yuv_picture* pstPic);
int ALG_LIB_InitYuvMemEx(yuv_picture* pstPic, uint32_t width, uint32_t height, int enPixelFormat, uint32_t bit_depth);
// Releases the picture's allocation and clears its plane addresses.
void ALG_LIB_FreeYuvMem(yuv_picture* pstPic);
int convert_sample_depth(void* out, const void* in, uint32_t out_depth, uint32_t in_depth, uint32_t count,
                         uint32_t shift);
// Writes the planes of one frame at `out_depth` bits; -1 on a broken precondition, a missing row
// buffer or a write that the stream refuses.
int ALG_LIB_WriteOneFrameEx(const yuv_picture* pstPic, uint32_t out_depth, std::FILE* pfOut);
