#pragma once

namespace mg
{

/** The inner loops of the half-band stages, for one channel of one block.

    A half-band filter of 4T - 1 taps has, besides its centre, only T distinct
    non-zero taps (every second tap is zero and the rest are symmetric), so each
    output is T sums of a sample pair times a tap plus, on the other phase, the
    centre tap times one sample. Every kernel set computes each output with the
    same operations in the same order as the scalar loops; the SSE2 set is
    therefore exact, the AVX2 set fuses the multiply-adds and so rounds
    slightly differently. No kernel allocates, locks or keeps state: the
    stages own the histories the pointers reach back into.
*/
struct HalfBandKernels
{
    /** Which instruction set the kernels use. */
    enum class Set
    {
        portable,
        sse2,
        avx2
    };

    /** 2x up-sampling: out[2i] = sum_j taps[j] * (in[i - 2T + 1 + j] + in[i - j]),
        out[2i + 1] = centre * in[i - T + 1], for i in [0, n). `in` reaches back
        2T - 1 samples. */
    void (*up) (const float* in, int n, const float* taps, int numTaps, float centre, float* out) noexcept;

    /** 2x down-sampling of a split block: out[i] = sum_j taps[j] * (even[i - 2T + 1 + j]
        + even[i - j]) + centre * odd[i]. `even` reaches back 2T - 1 samples; `odd`
        is already aligned with the outputs. */
    void (*down) (const float* even, const float* odd, int n, const float* taps, int numTaps, float centre, float* out) noexcept;

    /** even[i] = in[2i], odd[i] = in[2i + 1] for i in [0, n). */
    void (*split) (const float* in, int n, float* even, float* odd) noexcept;

    Set set;

    /** The kernels of one set; a set the processor lacks falls back to the
        widest it has. */
    static const HalfBandKernels& get (Set) noexcept;

    /** Whether this processor runs the set. */
    static bool available (Set) noexcept;

    /** The widest set the processor runs, unless the environment variable
        QUELLOR_KERNELS names another one ("portable", "sse2", "avx2") that it
        also runs: how the benchmarks compare the sets. */
    static Set best() noexcept;
};

} // namespace mg
