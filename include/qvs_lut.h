#ifndef QVS_LUT_H
#define QVS_LUT_H
/* Records and the one export of libqvslut: packed cube-face lookup tables, one per sensor,
 * from a calibration text in the caller's memory, blend masks and fine-tuning adjustments.
 * Every buffer is the caller's; addresses travel as unsigned 64-bit values. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZN_BOOL_DEFINED
#define ZN_BOOL_DEFINED
typedef int32_t ZN_BOOL; /* only ZN_TRUE and ZN_FALSE are accepted */
#define ZN_TRUE 1
#define ZN_FALSE 0
#endif

#define QVS_LUT_MAX_CAMERAS 8
#define QVS_LUT_TEXT_BYTES 10240 /* size of the caller's calibration text buffer */
#define QVS_LUT_COLUMNS 1024     /* one table: 1024 x 512 words */
#define QVS_LUT_ROWS 512
#define QVS_LUT_WORDS (QVS_LUT_COLUMNS * QVS_LUT_ROWS)
#define QVS_LUT_BYTES (QVS_LUT_WORDS * 8) /* 4 MiB per sensor */

/* Enumerations are 32-bit signed integers on the wire and may carry any such value; C++ sees
 * them with that fixed underlying type, so an out-of-range value is a value to reject, not
 * undefined behaviour. */
#ifdef __cplusplus
#define QVS_LUT_ENUM(tag) enum tag : int32_t
#else
#define QVS_LUT_ENUM(tag) enum tag
#endif

typedef QVS_LUT_ENUM(znQVS_TYPE_e){
    QVS_TYPE_QVSP = 0,  /* the system's calibration text */
    QVS_TYPE_PTGUI = 1, /* PTGui project text */
    QVS_TYPE_HUGIN = 2, /* Hugin project text */
} znQVS_TYPE;

typedef QVS_LUT_ENUM(znQVS_LUT_ACCURACY_e){
    QVS_LUT_ACCURACY_HIGH = 0, /* cube face of 253 samples */
    QVS_LUT_ACCURACY_LOW = 1,  /* cube face of 129 samples */
} znQVS_LUT_ACCURACY;

typedef QVS_LUT_ENUM(znQVS_MASK_SHAPE_e){
    QVS_MASK_SHAPE_RECT = 0, QVS_MASK_SHAPE_ELLIPSE = 1, /* a circle when both half axes are equal */
} znQVS_MASK_SHAPE;

/* One sensor's fine-tuning adjustment: angles in 1/100 degree, offsets in 1/100 pixel. */
typedef struct {
    ZN_BOOL bAdjustEn;
    int32_t s32Yaw;
    int32_t s32Pitch;
    int32_t s32Roll;
    int32_t s32OffsetX;
    int32_t s32OffsetY;
} znQVS_ADJUST;

typedef struct {
    ZN_BOOL bFineTuningEn;
    znQVS_ADJUST stAdjust[QVS_LUT_MAX_CAMERAS]; /* indexed by sensor index */
} znQVS_FINE_TUNING_CFG;

/* A generated mask: centre shifted from (width/2, height/2), half extents in pixels. */
typedef struct {
    znQVS_MASK_SHAPE enMaskShape;
    int32_t s32OffsetH;
    int32_t s32OffsetV;
    uint32_t u32HalfMajorAxis; /* horizontal */
    uint32_t u32HalfMinorAxis; /* vertical */
} znQVS_MASK_DEFINE;

/* Masks are width x height unsigned 16-bit weights, row by row. With bInputYuvMask they are the
 * caller's (entry i for sensor i, entry 0 alone with bSameMask); otherwise entry 0 is the buffer
 * into which each mask is generated, and it holds the last one afterwards. */
typedef struct {
    ZN_BOOL bSameMask;
    ZN_BOOL bInputYuvMask;
    znQVS_MASK_DEFINE stMaskDefine[QVS_LUT_MAX_CAMERAS];
    uint64_t u64MaskVirAddr[QVS_LUT_MAX_CAMERAS];
} znQVS_LUT_MASK;

typedef struct {
    znQVS_TYPE enType;
    uint64_t u64FileInputVirAddr; /* 10240 bytes: the text followed by zero bytes */
    znQVS_LUT_MASK* pstMask;
    float fStitchDistance; /* metres, 0.5 .. 10000 */
    znQVS_LUT_ACCURACY enLutAccuracy;
    znQVS_FINE_TUNING_CFG stFineTuningCfg;
} znQVS_LUT_INPUT;

/* One table word: column (bits 63..37) and row (36..10) in 1/8192 pixel, 27-bit two's
 * complement, and the blend weight 0..1023 (bits 9..0). */
typedef uint64_t lut_entry;

#if defined(__GNUC__)
#define QVS_LUT_API __attribute__((visibility("default")))
#else
#define QVS_LUT_API
#endif

/* Writes one 4 MiB table per sensor of the calibration into the buffers at
 * u64LutOutputVirAddr[0 .. sensors-1]. Returns 0, or 5 for a rejected input (one line on
 * standard output says which), 4 when the calibration object cannot be made, or the mapped
 * load status (1, 2, 3, 5). */
QVS_LUT_API int ZN_QVS_LutGenerate(znQVS_LUT_INPUT stLutInput, const uint64_t u64LutOutputVirAddr[]);

#ifdef __cplusplus
}

/* The layout of the 64-bit build is pinned: callers in other libraries share these records. */
static_assert(sizeof(znQVS_ADJUST) == 24, "znQVS_ADJUST layout");
static_assert(sizeof(znQVS_FINE_TUNING_CFG) == 196, "znQVS_FINE_TUNING_CFG layout");
static_assert(sizeof(znQVS_MASK_DEFINE) == 20, "znQVS_MASK_DEFINE layout");
static_assert(sizeof(znQVS_LUT_MASK) == 232, "znQVS_LUT_MASK layout");
static_assert(offsetof(znQVS_LUT_MASK, stMaskDefine) == 8, "znQVS_LUT_MASK layout");
static_assert(offsetof(znQVS_LUT_MASK, u64MaskVirAddr) == 168, "znQVS_LUT_MASK layout");
static_assert(offsetof(znQVS_LUT_INPUT, u64FileInputVirAddr) == 8, "znQVS_LUT_INPUT layout");
static_assert(offsetof(znQVS_LUT_INPUT, pstMask) == 16, "znQVS_LUT_INPUT layout");
static_assert(offsetof(znQVS_LUT_INPUT, fStitchDistance) == 24, "znQVS_LUT_INPUT layout");
static_assert(offsetof(znQVS_LUT_INPUT, enLutAccuracy) == 28, "znQVS_LUT_INPUT layout");
static_assert(offsetof(znQVS_LUT_INPUT, stFineTuningCfg) == 32, "znQVS_LUT_INPUT layout");
static_assert(sizeof(znQVS_LUT_INPUT) == 232, "znQVS_LUT_INPUT layout");
static_assert(sizeof(znQVS_TYPE) == 4 && sizeof(znQVS_LUT_ACCURACY) == 4 && sizeof(znQVS_MASK_SHAPE) == 4,
              "enumerations are 32-bit");
static_assert(sizeof(lut_entry) == 8, "lut_entry is one 64-bit word");
#endif

#endif /* QVS_LUT_H */
