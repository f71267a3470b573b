#pragma once
// Element-wise transcendental functions over arrays of doubles, two at a time where the C library
// offers vector versions (x86-64 glibc), one at a time elsewhere. Every element goes through the
// same path whatever its position, so a point's value never depends on its neighbours.

#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define QVS_VECTOR_MATH 1
#include <emmintrin.h>
extern "C" {
__m128d _ZGVbN2vv_atan2(__m128d y, __m128d x);
__m128d _ZGVbN2v_atan(__m128d x);
__m128d _ZGVbN2v_asin(__m128d x);
__m128d _ZGVbN2v_sin(__m128d x);
__m128d _ZGVbN2v_cos(__m128d x);
}
#endif

namespace qvs::vmath {

#ifdef QVS_VECTOR_MATH

template <typename F>
inline void apply1(F f, const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, f(_mm_loadu_pd(x + i)));
    if (i < n) _mm_store_sd(out + i, f(_mm_set1_pd(x[i])));
}

inline void atan2(const double* y, const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _ZGVbN2vv_atan2(_mm_loadu_pd(y + i), _mm_loadu_pd(x + i)));
    if (i < n) _mm_store_sd(out + i, _ZGVbN2vv_atan2(_mm_set1_pd(y[i]), _mm_set1_pd(x[i])));
}
inline void atan(const double* x, double* out, std::size_t n) { apply1(_ZGVbN2v_atan, x, out, n); }
inline void asin(const double* x, double* out, std::size_t n) { apply1(_ZGVbN2v_asin, x, out, n); }
inline void sin(const double* x, double* out, std::size_t n) { apply1(_ZGVbN2v_sin, x, out, n); }
inline void cos(const double* x, double* out, std::size_t n) { apply1(_ZGVbN2v_cos, x, out, n); }

#else

inline void atan2(const double* y, const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::atan2(y[i], x[i]);
}
inline void atan(const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::atan(x[i]);
}
inline void asin(const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::asin(x[i]);
}
inline void sin(const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(x[i]);
}
inline void cos(const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::cos(x[i]);
}

#endif

}  // namespace qvs::vmath
