// The half-band kernels four samples per register, with SSE2, which every
// x86-64 processor has: separate multiplies and adds, as the scalar loops round.
#if defined(__x86_64__) || defined(_M_X64)

#include "dsp/HalfBandKernelBody.h"

#include <emmintrin.h>

namespace
{
// Every multiply and add is a separate instruction, so each lane rounds twice per tap.
struct Sse2
{
    using Reg = __m128;
    // Four lanes per register, so the unrolled loop takes 32 samples per step.
    static constexpr int width = 4;
    static Reg load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (Reg a, float* p) noexcept { _mm_storeu_ps (p, a); }
    static Reg set1 (float v) noexcept { return _mm_set1_ps (v); }
    static Reg add (Reg a, Reg b) noexcept { return _mm_add_ps (a, b); }
    static Reg mul (Reg a, Reg b) noexcept { return _mm_mul_ps (a, b); }
    // The product is rounded before the add, unlike the AVX2 set's fused form.
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    // The same unfused form for the samples of the tail.
    static float madd1 (float a, float b, float c) noexcept { return a * b + c; }
    static void storeInterleaved (Reg e, Reg o, float* dst) noexcept
    {
        // `unpacklo` gives e0 o0 e1 o1 and `unpackhi` gives e2 o2 e3 o3, stored as eight
        // consecutive floats.
        _mm_storeu_ps (dst, _mm_unpacklo_ps (e, o));
        _mm_storeu_ps (dst + 4, _mm_unpackhi_ps (e, o));
    }
    static void loadDeinterleaved (const float* src, float* e, float* o) noexcept
    {
        const auto a = _mm_loadu_ps (src), b = _mm_loadu_ps (src + 4);
        // Selector (2,0,2,0) picks src[0], src[2], src[4], src[6], the even samples. Selector
        // (3,1,3,1) below picks the odd ones.
        _mm_storeu_ps (e, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (o, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
};
} // namespace

namespace mg::halfband::sse2
{
void up (const float* in, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    upKernel<Sse2> (in, n, taps, numTaps, centre, out);
}

void down (const float* even, const float* odd, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    downKernel<Sse2> (even, odd, n, taps, numTaps, centre, out);
}

void split (const float* in, int n, float* even, float* odd) noexcept
{
    splitKernel<Sse2> (in, n, even, odd);
}
} // namespace mg::halfband::sse2

#endif
