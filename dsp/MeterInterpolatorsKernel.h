#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

/** The largest magnitude of short FIRs over one channel of one block, for a
    vector width of the instruction set it is compiled for: the inner loop of
    MeterInterpolators, and of the detector's high band. */
namespace mg::meters
{

/** Four floats to a register: the x86-64 baseline's width; eight with AVX. */
using FourLanes = float __attribute__ ((vector_size (16)));
using EightLanes = float __attribute__ ((vector_size (32)));

/** Registers of sums kept at once: enough to cover the latency of the
    multiply-adds that chain through the taps. */
inline constexpr int sumRegisters = 8;

/** Outputs computed together. A block's last group reads up to this many
    samples past it. */
template <typename Lanes>
inline constexpr int groupLength = (int) (sizeof (Lanes) / sizeof (float)) * sumRegisters;

/** One position's taps (oldest sample first) and where they start in the
    channel's history window. */
struct PhaseView
{
    const float* taps;
    int count;
    int start;
};

/** peaks[i] = max (peaks[i], |sum over taps of each position|) for i in
    [0, n). Groups of outputs keep their sums in registers across the taps and
    the positions; the last group may read up to a group past the block, into
    padding whose sums are dropped. */
template <typename Lanes>
void runPhases (const float* history, int n, const PhaseView* phases, size_t numPhases, float* peaks) noexcept
{
    constexpr int width = (int) (sizeof (Lanes) / sizeof (float)), lanes = sumRegisters, group = groupLength<Lanes>;
    const auto load = [] (const float* p) noexcept {
        Lanes v;
        std::memcpy (&v, p, sizeof v);
        return v;
    };
    for (int i0 = 0; i0 < n; i0 += group)
    {
        Lanes most[lanes] {};
        for (size_t ph = 0; ph < numPhases; ++ph)
        {
            const auto& p = phases[ph];
            Lanes acc[lanes] {};
            const auto* x = history + p.start + i0;
            for (int j = 0; j < p.count; ++j)
            {
                const auto t = p.taps[j];
                for (int v = 0; v < lanes; ++v)
                    acc[v] += t * load (x + j + v * width);
            }
            for (int v = 0; v < lanes; ++v)
            {
                const auto magnitude = acc[v] > -acc[v] ? acc[v] : -acc[v];
                most[v] = magnitude > most[v] ? magnitude : most[v];
            }
        }
        const auto m = std::min (group, n - i0);
        for (int k = 0; k < m; ++k)
            peaks[i0 + k] = std::max (peaks[i0 + k], most[k / width][k % width]);
    }
}

} // namespace mg::meters
