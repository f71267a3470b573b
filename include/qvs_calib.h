#ifndef QVS_CALIB_H
#define QVS_CALIB_H
/* Public interface of the calibration engine library (libqvscalib.so). */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QVS_CALIB_API __attribute__((visibility("default")))
#else
#define QVS_CALIB_API
#endif

/* Result of a desk calibration: five little-endian doubles. */
typedef struct znQVS_CAL_RESULT {
    double max_error;        /* largest reprojection error, pixels */
    double mean_error;       /* mean reprojection error, pixels */
    double matched_count;    /* matched point count */
    double total_dist_ratio; /* total dist ratio */
    double min_dist_ratio;   /* smallest dist ratio */
} znQVS_CAL_RESULT;

/* Result of a production calibration: three doubles. */
typedef struct znQVS_CAL_PROD_RESULT {
    double max_reprojection_error;
    double mean_reprojection_error;
    double matched_point_count;
} znQVS_CAL_PROD_RESULT;

/* What a production calibration measured of its fixture, and the tolerances it was judged by. NaN where
   the pictures do not place a value. */
typedef struct znQVS_CAL_PROD_FIXTURE {
    double radius;                     /* metres, as the parallax of the sensors' overlaps places it */
    double radius_given;               /* metres */
    double radius_tolerance_percent;   /* beyond it: 21 */
    double unit_offset[3];             /* millimetres: the unit's place from the fixture's centre, calibration axes */
    double unit_offset_distance;       /* millimetres */
    double unit_offset_standard_error; /* millimetres, along the offset */
    double unit_offset_tolerance;      /* millimetres: beyond it by more than the standard error, 22 */
    double unit_offset_judged;         /* 1, or 0 where the standard error exceeds the tolerance */
} znQVS_CAL_PROD_FIXTURE;

/* znQVS_Cal and znQVS_CalProd return 0 on success, 1-6 and -1 for failures as always, and these for a
   calibration that ran to its end but cannot be trusted (its files are written all the same):
     20  pictures exchanged: a sensor's (camera's) pictures fit another one's place better
     21  the fixture radius measured from the pictures is not the one given
     22  the unit sits off the fixture's centre beyond what the fixture allows
     23  a poor fit: the reprojection error exceeds the job's bounds
     24  the board the job names was not detected in enough views (nothing is written: there is nothing
         to calibrate from)
     25  znQVS_Cal: the pictures show lenses of one kind that differ beyond what the job ties them to, and
         the views do not fix each lens alone (the calibration as tied is written) */
QVS_CALIB_API int znQVS_Cal(const char* job_file, znQVS_CAL_RESULT* result);
QVS_CALIB_API int znQVS_CalProd(unsigned int count, const char* input_calibration, const char* output_calibration,
                                float fixture_radius, const char* const* image_paths, znQVS_CAL_PROD_RESULT* result);
/* znQVS_CalProd, and what it measured of the fixture in `fixture` (filled whenever the calibration ran to
   its end, that is on 0 and on 20-23; left alone otherwise). */
QVS_CALIB_API int znQVS_CalProdWithFixture(unsigned int count, const char* input_calibration,
                                           const char* output_calibration, float fixture_radius,
                                           const char* const* image_paths, znQVS_CAL_PROD_RESULT* result,
                                           znQVS_CAL_PROD_FIXTURE* fixture);
QVS_CALIB_API int znQVS_CreateOsd(const char* source_path, const char* destination_path, int width, int height);
QVS_CALIB_API int znQVS_LutFromCalibration(const char* calibration_path, const char* mask_prefix,
                                           const char* output_prefix, float scale, int low_accuracy, int format);
QVS_CALIB_API int znQVS_MaskTransform(int count, const char* const* input_paths, const char* const* output_paths);
QVS_CALIB_API int znQVS_PolyFromCalibration(const char* calibration_path, const char* mask_prefix,
                                            const char* output_prefix, float scale, int format);
QVS_CALIB_API int znQVS_Version(char* buffer);

/* Rounds half away from zero. Shares its name with the C library's function: a program that
   links both gets one of them; load this library with dlopen to be sure of this one. */
#ifdef __cplusplus
QVS_CALIB_API double round(double x) noexcept;
#else
QVS_CALIB_API double round(double x);
#endif

#ifdef __cplusplus
}

static_assert(sizeof(znQVS_CAL_RESULT) == 40, "znQVS_CAL_RESULT is five doubles");
static_assert(sizeof(znQVS_CAL_PROD_RESULT) == 24, "znQVS_CAL_PROD_RESULT is three doubles");
static_assert(sizeof(znQVS_CAL_PROD_FIXTURE) == 80, "znQVS_CAL_PROD_FIXTURE is ten doubles");
#endif

#endif
