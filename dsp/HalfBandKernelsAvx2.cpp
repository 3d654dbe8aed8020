// The half-band kernels eight samples per register, with AVX2 and fused
// multiply-adds. Built with those instructions enabled (see the build's dsp
// source list) and called only when the processor reports them.
#if defined(__x86_64__) || defined(_M_X64)

#include "dsp/HalfBandKernelBody.h"

#include <immintrin.h>

namespace
{
// Eight lanes per register, so the unrolled loop takes 64 samples per step. The tail goes through
// `madd1` one sample at a time.
struct Avx2
{
    using Reg = __m256;
    static constexpr int width = 8;
    static Reg load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (Reg a, float* p) noexcept { _mm256_storeu_ps (p, a); }
    static Reg set1 (float v) noexcept { return _mm256_set1_ps (v); }
    static Reg add (Reg a, Reg b) noexcept { return _mm256_add_ps (a, b); }
    static Reg mul (Reg a, Reg b) noexcept { return _mm256_mul_ps (a, b); }
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    // A single-lane fused multiply-add, so the tail samples round once per tap, as the vector
    // lanes do.
    static float madd1 (float a, float b, float c) noexcept { return _mm_cvtss_f32 (_mm_fmadd_ss (_mm_set_ss (a), _mm_set_ss (b), _mm_set_ss (c))); }
    static void storeInterleaved (Reg e, Reg o, float* dst) noexcept
    {
        // The unpacks work within each 128-bit half. `lo` is e0 o0 e1 o1 | e4 o4 e5 o5 and `hi` is
        // e2 o2 e3 o3 | e6 o6 e7 o7.
        const auto lo = _mm256_unpacklo_ps (e, o), hi = _mm256_unpackhi_ps (e, o);
        // Selector 0x20 joins the low halves of `lo` and `hi` into e0 o0 … e3 o3. Selector 0x31
        // joins the high halves into e4 o4 … e7 o7.
        _mm256_storeu_ps (dst, _mm256_permute2f128_ps (lo, hi, 0x20));
        _mm256_storeu_ps (dst + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
    }
    static void loadDeinterleaved (const float* src, float* e, float* o) noexcept
    {
        const auto a = _mm256_loadu_ps (src), b = _mm256_loadu_ps (src + 8);
        // Within each half this gives ev = s0 s2 s8 s10 | s4 s6 s12 s14. The 64-bit permute
        // (3,1,2,0) then orders the pairs into s0 s2 s4 … s14.
        const auto ev = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const auto od = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        _mm256_storeu_ps (e, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (ev), _MM_SHUFFLE (3, 1, 2, 0))));
        _mm256_storeu_ps (o, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (od), _MM_SHUFFLE (3, 1, 2, 0))));
    }
};
} // namespace

namespace mg::halfband::avx2
{
void up (const float* in, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    upKernel<Avx2> (in, n, taps, numTaps, centre, out);
}

void down (const float* even, const float* odd, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    downKernel<Avx2> (even, odd, n, taps, numTaps, centre, out);
}

void split (const float* in, int n, float* even, float* odd) noexcept
{
    splitKernel<Avx2> (in, n, even, odd);
}
} // namespace mg::halfband::avx2

#endif
