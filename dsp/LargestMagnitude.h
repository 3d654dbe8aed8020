#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mg
{

/** The largest of peak and the magnitudes of x[0..n). A sample that is not a
    number leaves it as it was, as std::max (peak, NaN) does. */
inline float largestMagnitude (const float* x, int n, float peak) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Four lanes at a time; max is exact, so the order does not matter.
    const auto signBits = _mm_set1_ps (-0.0f);
    auto lanes = _mm_set1_ps (peak);
    for (; i + 4 <= n; i += 4)
        lanes = _mm_max_ps (_mm_andnot_ps (signBits, _mm_loadu_ps (x + i)), lanes);
    alignas (16) float four[4];
    _mm_store_ps (four, lanes);
    peak = std::max (std::max (four[0], four[1]), std::max (four[2], four[3]));
#endif
    for (; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

/** out[i] = the largest magnitude among a[8i..8i+8) and b[8i..8i+8), for i in
    [0, n): the louder channel's peak over each base-rate sample's eight
    up-sampled ones. */
inline void largestMagnitudeOfEights (const float* a, const float* b, int n, float* out) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto* x = a + 8 * i;
        const auto* y = b + 8 * i;
#if defined(__SSE2__)
        const auto signBits = _mm_set1_ps (-0.0f);
        const auto m = _mm_max_ps (_mm_max_ps (_mm_andnot_ps (signBits, _mm_loadu_ps (x)), _mm_andnot_ps (signBits, _mm_loadu_ps (x + 4))),
                                   _mm_max_ps (_mm_andnot_ps (signBits, _mm_loadu_ps (y)), _mm_andnot_ps (signBits, _mm_loadu_ps (y + 4))));
        const auto pairs = _mm_max_ps (m, _mm_movehl_ps (m, m));
        out[i] = _mm_cvtss_f32 (_mm_max_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
#else
        float p = 0.0f;
        for (int k = 0; k < 8; ++k)
            p = std::max (p, std::max (std::abs (x[k]), std::abs (y[k])));
        out[i] = p;
#endif
    }
}

} // namespace mg
