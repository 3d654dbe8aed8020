/*
 * Builds the portable half-band kernels from the shared loop body, declares the SSE2 and AVX2 ones
 * built in their own translation units, and chooses among the sets at run time. `available` asks
 * the processor once per set, `best` settles the choice once per process, and `get` hands out one
 * static table per set. On x86-64, `get` returns the SSE2 table for any set it cannot honour
 * except `portable`. Elsewhere it always returns the portable table.
 */
#include "dsp/HalfBandKernels.h"

#include "dsp/HalfBandKernelBody.h"

#include <cstdlib>
#include <cstring>

namespace
{
/** One sample per step, for processors without a vector set here. */
struct Portable
{
    using Reg = float;
    // With width 1, the single-register loop of each kernel takes every sample the unrolled loop
    // leaves. The scalar tail loops therefore never run.
    static constexpr int width = 1;
    static Reg load (const float* p) noexcept { return *p; }
    static void store (Reg a, float* p) noexcept { *p = a; }
    static Reg set1 (float v) noexcept { return v; }
    static Reg add (Reg a, Reg b) noexcept { return a + b; }
    static Reg mul (Reg a, Reg b) noexcept { return a * b; }
    static Reg madd (Reg a, Reg b, Reg c) noexcept { return a * b + c; }
    // The same expression as `madd`, so the unrolled, single-register and tail paths all round
    // alike.
    static float madd1 (float a, float b, float c) noexcept { return a * b + c; }
    static void storeInterleaved (Reg e, Reg o, float* dst) noexcept
    {
        dst[0] = e;
        dst[1] = o;
    }
    static void loadDeinterleaved (const float* src, float* e, float* o) noexcept
    {
        *e = src[0];
        *o = src[1];
    }
};

void portableUp (const float* in, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    upKernel<Portable> (in, n, taps, numTaps, centre, out);
}

void portableDown (const float* even, const float* odd, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    downKernel<Portable> (even, odd, n, taps, numTaps, centre, out);
}

void portableSplit (const float* in, int n, float* even, float* odd) noexcept
{
    splitKernel<Portable> (in, n, even, odd);
}
} // namespace

#if defined(__x86_64__) || defined(_M_X64)
#define QUELLOR_X86_KERNELS 1
namespace mg::halfband
{
namespace sse2
{
    void up (const float*, int, const float*, int, float, float*) noexcept;
    void down (const float*, const float*, int, const float*, int, float, float*) noexcept;
    void split (const float*, int, float*, float*) noexcept;
}
namespace avx2
{
    void up (const float*, int, const float*, int, float, float*) noexcept;
    void down (const float*, const float*, int, const float*, int, float, float*) noexcept;
    void split (const float*, int, float*, float*) noexcept;
}
} // namespace mg::halfband
#else
#define QUELLOR_X86_KERNELS 0
#endif

namespace mg
{

bool HalfBandKernels::available (Set s) noexcept
{
    switch (s)
    {
        case Set::portable: return true;
#if QUELLOR_X86_KERNELS
        case Set::sse2: return true;
        case Set::avx2:
        {
            // Kept in a static so the processor is queried once. FMA is required too, because the
            // AVX2 set's `madd` is a fused multiply-add.
            static const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
            return avx2;
        }
#else
        case Set::sse2:
        case Set::avx2: return false;
#endif
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

HalfBandKernels::Set HalfBandKernels::best() noexcept
{
    static const Set chosen = [] {
        // A processor with AVX2 but no FMA gets `sse2` here.
        auto widest = available (Set::avx2) ? Set::avx2 : (available (Set::sse2) ? Set::sse2 : Set::portable);
        // The environment is read only on the first call. For example, QUELLOR_KERNELS=sse2 on an
        // AVX2 machine yields `sse2`, while an unknown name or an unavailable set leaves the
        // widest set in place.
        if (const char* forced = std::getenv ("QUELLOR_KERNELS"))
        {
            const struct
            {
                const char* name;
                Set set;
            } names[] = {
                { "portable", Set::portable }, { "sse2", Set::sse2 }, { "avx2", Set::avx2 }
            };
            for (const auto& n : names)
                if (std::strcmp (forced, n.name) == 0 && available (n.set))
                    widest = n.set;
        }
        return widest;
    }();
    return chosen;
}

const HalfBandKernels& HalfBandKernels::get (Set s) noexcept
{
    static const HalfBandKernels portable { portableUp, portableDown, portableSplit, Set::portable };
#if QUELLOR_X86_KERNELS
    static const HalfBandKernels sse2 { halfband::sse2::up, halfband::sse2::down, halfband::sse2::split, Set::sse2 };
    static const HalfBandKernels avx2 { halfband::avx2::up, halfband::avx2::down, halfband::avx2::split, Set::avx2 };
    // An AVX2 request on a processor without it falls through to SSE2, which every x86-64
    // processor runs.
    if (s == Set::avx2 && available (Set::avx2))
        return avx2;
    // Here `s` is `sse2`, or an `avx2` that is not available.
    if (s != Set::portable)
        return sse2;
#else
    (void) s;
#endif
    return portable;
}

} // namespace mg
