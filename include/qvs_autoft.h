#ifndef QVS_AUTOFT_H
#define QVS_AUTOFT_H
// Records and exports of libqvsautoft: automatic fine tuning of one device from one set of
// sensor pictures. ZN_QVS_AutoFineTuning and ZN_QVS_AutoFineTuningVersion have C++ linkage:
// callers bind them by names that encode the record types. ZN_QVS_AutoFineTuningJoint has C
// linkage. Every record and buffer belongs to the caller.

#include <cstddef>
#include <cstdint>

#include "qvs_lut.h"

#define QVS_AUTOFT_MAX_CAMERAS 8

typedef struct znQVS_CAM_STATUS {
    uint32_t u32CamOrder; /* sensor index at this panorama position */
    int32_t enRotate;     /* mounting rotation in quarter turns, 0..3 */
} znQVS_CAM_STATUS;

typedef struct znQVS_SIZE {
    uint32_t u32Width;
    uint32_t u32Height;
} znQVS_SIZE;

typedef struct znQVS_POINT {
    int32_t s32X;
    int32_t s32Y;
} znQVS_POINT;

typedef struct znQVS_FOV {
    uint32_t u32FOVX; /* 1/100 degree */
    uint32_t u32FOVY;
} znQVS_FOV;

typedef struct znQVS_ROTATION {
    int32_t s32Yaw; /* 1/100 degree */
    int32_t s32Pitch;
    int32_t s32Roll;
} znQVS_ROTATION;

/* Fixed 32-bit underlying types: any value a caller stores is representable and checked. */
typedef enum znQVS_PROJECTION_MODE : int32_t {
    QVS_PROJECTION_EQUIRECTANGULAR = 0,
    QVS_PROJECTION_RECTILINEAR = 1,
    QVS_PROJECTION_CYLINDRICAL = 2,
} znQVS_PROJECTION_MODE;

typedef enum znQVS_IMAGE_FORMAT : int32_t {
    QVS_IMAGE_FORMAT_BMP = 0, /* ".bmp" */
    QVS_IMAGE_FORMAT_JPG = 1, /* ".jpg" */
    QVS_IMAGE_FORMAT_PNG = 2, /* ".png" */
} znQVS_IMAGE_FORMAT;

typedef struct znQVS_STITCH_CONFIG {
    uint32_t u32Camera;
    znQVS_SIZE stSrcSize; /* sensor picture */
    znQVS_SIZE stDstSize; /* full-size panorama */
    znQVS_PROJECTION_MODE enPrjMode;
    znQVS_POINT stCenter; /* full-size panorama pixels */
    znQVS_FOV stFOV;
    znQVS_ROTATION stORIRotation;
    znQVS_ROTATION stRotation;
} znQVS_STITCH_CONFIG;

typedef struct znQVS_AUTO_FT_CONFIG {
    znQVS_CAM_STATUS stCamStatus[QVS_AUTOFT_MAX_CAMERAS]; /* left-to-right panorama order */
    uint32_t u32MaxMatchOffset;                           /* full-size panorama pixels, per axis */
    double dScaleRatio;                                   /* 0.1 .. 1.0 */
    znQVS_STITCH_CONFIG stQvsStitchConfig;
    znQVS_IMAGE_FORMAT enImageFormat;
    const char* pcImagePrefix; /* picture i is prefix + i + extension */
    znQVS_LUT_INPUT stLutInput;
} znQVS_AUTO_FT_CONFIG;

typedef struct znQVS_AUTO_FT_OUTPUT {
    uint64_t u64LutOutputVirAddr[QVS_AUTOFT_MAX_CAMERAS]; /* 4 MiB table buffer per sensor index */
    znQVS_ROTATION stAdjust[QVS_AUTOFT_MAX_CAMERAS];      /* corrections per sensor index */
} znQVS_AUTO_FT_OUTPUT;

#if defined(__GNUC__)
#define QVS_AUTOFT_API __attribute__((visibility("default")))
#else
#define QVS_AUTOFT_API
#endif

/* Returns 0; -1 for a missing record or a rejected input; or the code of the failing step.
   A tuning makes and frees full-size work pictures by the hundred. With glibc's default
   thresholds each one is fresh pages from the kernel, and most of the run goes in page faults.
   A program that tunes should, at the start of main and before it starts any thread, keep large
   blocks in the heap (mallopt M_MMAP_THRESHOLD and M_TRIM_THRESHOLD raised, to 1 GiB say), and
   after each tuning hand the free memory back (malloc_trim(0)), so it does not stay at the
   tuning's peak. */
QVS_AUTOFT_API int ZN_QVS_AutoFineTuning(znQVS_AUTO_FT_CONFIG* pstAutoFTConfig, znQVS_AUTO_FT_OUTPUT* pstOutput);
/* Same records as ZN_QVS_AutoFineTuning; every seam (the closing one too when the panorama
   wraps) solved at once for the yaw, pitch and roll of every sensor but the one at position 0,
   measured again on the corrected tables until the change is below 0.01 degree (three passes at
   most), each feature of the first pass carried to where the corrected table shows its pixel of
   the sensor picture rather than detected again. Each seam is matched over its whole band first
   and then within u32MaxMatchOffset of the offset found there, so a seam offset by more than
   that limit is still measured; a pass that measures fewer seams than the one before is not used.
   Each band's contrast is evened out and the feature threshold lowered, within a bound, until it
   has about 200 points; a seam where the scene repeats finer than u32MaxMatchOffset is left out,
   and one whose residuals spread along it (a scene whose distance changes along the seam) makes
   the tuning refuse the scene (-5).
   stAdjust receives the fine-tuning rotations the output tables are made with, measured from the
   calibration without fine tuning; the caller's own fine-tuning settings are not used. Prints one
   line per seam (a seam whose matches no measured seam joins to position 0 is said to be
   disconnected), one per measured seam with the scene's distance there (from a calibration text
   of type QVS_TYPE_QVSP, which gives the sensors' centres), and for a failure below one line
   beginning "Joint fine tuning failed" that says why. Returns as ZN_QVS_AutoFineTuning, and for a
   tuning that ran but measured nothing trustworthy (stAdjust then all zero, the output tables
   those of the calibration without fine tuning, the corrections not to be used):
     -3  no seam kept enough matches to be measured
     -4  a sensor has no measured seam joining it to the sensor at position 0
     -5  the scene is too near: its parallax cannot be told from a turn of a sensor
     -6  the scene repeats finer than the matching can tell apart */
extern "C" QVS_AUTOFT_API int ZN_QVS_AutoFineTuningJoint(znQVS_AUTO_FT_CONFIG* pstAutoFTConfig,
                                                         znQVS_AUTO_FT_OUTPUT* pstOutput);
/* Writes "V1.1.3" and its terminating zero; -1 for a null buffer. */
QVS_AUTOFT_API int ZN_QVS_AutoFineTuningVersion(char* pcVersion);

static_assert(sizeof(znQVS_CAM_STATUS) == 8, "znQVS_CAM_STATUS layout");
static_assert(sizeof(znQVS_ROTATION) == 12, "znQVS_ROTATION layout");
static_assert(sizeof(znQVS_STITCH_CONFIG) == 64, "znQVS_STITCH_CONFIG layout");
static_assert(offsetof(znQVS_STITCH_CONFIG, stFOV) == 32, "znQVS_STITCH_CONFIG layout");
static_assert(offsetof(znQVS_STITCH_CONFIG, stRotation) == 52, "znQVS_STITCH_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, u32MaxMatchOffset) == 64, "znQVS_AUTO_FT_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, dScaleRatio) == 72, "znQVS_AUTO_FT_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, stQvsStitchConfig) == 80, "znQVS_AUTO_FT_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, enImageFormat) == 144, "znQVS_AUTO_FT_CONFIG layout");
/* 64-bit build: the pointer takes 8 bytes at 152 and the table input follows at 160. */
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, pcImagePrefix) == 152, "znQVS_AUTO_FT_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_CONFIG, stLutInput) == 160, "znQVS_AUTO_FT_CONFIG layout");
static_assert(sizeof(znQVS_AUTO_FT_CONFIG) == 160 + sizeof(znQVS_LUT_INPUT), "znQVS_AUTO_FT_CONFIG layout");
static_assert(offsetof(znQVS_AUTO_FT_OUTPUT, stAdjust) == 64, "znQVS_AUTO_FT_OUTPUT layout");
static_assert(sizeof(znQVS_AUTO_FT_OUTPUT) == 160, "znQVS_AUTO_FT_OUTPUT layout");

#endif /* QVS_AUTOFT_H */
