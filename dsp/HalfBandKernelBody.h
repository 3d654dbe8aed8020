#pragma once

// The half-band kernels' loops, written once over a vector type V and compiled
// once per instruction set (HalfBandKernels*.cpp), each translation unit with
// its own code-generation flags. Everything here has internal linkage and uses
// no library templates, so no function built for a wider set can stand in for
// a narrower one at link time.
//
// V provides: width, load, store, set1, add, mul, madd (a * b + c),
// storeInterleaved (e, o, dst: dst[2k] = e[k], dst[2k + 1] = o[k]) and
// loadDeinterleaved (src, e, o).

namespace
{

/** Lanes of independent outputs per step: enough accumulators to hide the
    latency of the adds that chain through the taps. */
constexpr int unroll = 8;

template <class V>
inline typename V::Reg evenSum (const float* older, const float* newer, const float* taps, int numTaps) noexcept
{
    auto acc = V::mul (V::add (V::load (older), V::load (newer)), V::set1 (taps[0]));
    for (int j = 1; j < numTaps; ++j)
        acc = V::madd (V::add (V::load (older + j), V::load (newer - j)), V::set1 (taps[j]), acc);
    return acc;
}

/** evenSum for one sample, with the set's scalar rounding: the tail of a block. */
template <class V>
inline float evenSum1 (const float* older, const float* newer, const float* taps, int numTaps) noexcept
{
    auto acc = (older[0] + newer[0]) * taps[0];
    for (int j = 1; j < numTaps; ++j)
        acc = V::madd1 (older[j] + newer[-j], taps[j], acc);
    return acc;
}

/** evenSum for `unroll` adjacent registers at once, each tap loaded once. */
template <class V>
inline void evenSums (const float* older, const float* newer, const float* taps, int numTaps,
                      typename V::Reg (&acc)[unroll]) noexcept
{
    constexpr int w = V::width;
    auto t = V::set1 (taps[0]);
    for (int u = 0; u < unroll; ++u)
        acc[u] = V::mul (V::add (V::load (older + u * w), V::load (newer + u * w)), t);
    for (int j = 1; j < numTaps; ++j)
    {
        t = V::set1 (taps[j]);
        for (int u = 0; u < unroll; ++u)
            acc[u] = V::madd (V::add (V::load (older + j + u * w), V::load (newer - j + u * w)), t, acc[u]);
    }
}

template <class V>
void upKernel (const float* in, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    constexpr int w = V::width;
    const auto c = V::set1 (centre);
    const auto reach = 2 * numTaps - 1;
    int i = 0;
    for (; i + unroll * w <= n; i += unroll * w)
    {
        typename V::Reg acc[unroll];
        evenSums<V> (in + i - reach, in + i, taps, numTaps, acc);
        for (int u = 0; u < unroll; ++u)
            V::storeInterleaved (acc[u], V::mul (V::load (in + i + u * w - (numTaps - 1)), c), out + 2 * (i + u * w));
    }
    for (; i + w <= n; i += w)
        V::storeInterleaved (evenSum<V> (in + i - reach, in + i, taps, numTaps),
                             V::mul (V::load (in + i - (numTaps - 1)), c), out + 2 * i);
    for (; i < n; ++i)
    {
        out[2 * i] = evenSum1<V> (in + i - reach, in + i, taps, numTaps);
        out[2 * i + 1] = in[i - (numTaps - 1)] * centre;
    }
}

template <class V>
void downKernel (const float* even, const float* odd, int n, const float* taps, int numTaps, float centre, float* out) noexcept
{
    constexpr int w = V::width;
    const auto c = V::set1 (centre);
    const auto reach = 2 * numTaps - 1;
    int i = 0;
    for (; i + unroll * w <= n; i += unroll * w)
    {
        typename V::Reg acc[unroll];
        evenSums<V> (even + i - reach, even + i, taps, numTaps, acc);
        for (int u = 0; u < unroll; ++u)
            V::store (V::madd (V::load (odd + i + u * w), c, acc[u]), out + i + u * w);
    }
    for (; i + w <= n; i += w)
        V::store (V::madd (V::load (odd + i), c, evenSum<V> (even + i - reach, even + i, taps, numTaps)), out + i);
    for (; i < n; ++i)
        out[i] = V::madd1 (odd[i], centre, evenSum1<V> (even + i - reach, even + i, taps, numTaps));
}

template <class V>
void splitKernel (const float* in, int n, float* even, float* odd) noexcept
{
    constexpr int w = V::width;
    int i = 0;
    for (; i + w <= n; i += w)
        V::loadDeinterleaved (in + 2 * i, even + i, odd + i);
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

} // namespace
