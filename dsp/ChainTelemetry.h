#pragma once

#include "dsp/HoldAndFall.h"

#include <array>
#include <atomic>

namespace mg
{

/** What the chain publishes for the editor besides the meters: each stage's
    gain reduction, the envelope after the clipper and the two scope traces.

    The audio thread writes; any thread reads. A "peak" holds the largest
    value since it was last read by exchange; a "held" value follows the
    readouts' hold-and-fall.
*/
struct ChainTelemetry
{
    /** Points in each scope trace; about two seconds of programme. */
    static constexpr int scopePoints = 212;

    std::array<std::atomic<float>, scopePoints> scopeInput {};   // the pre-clip envelope
    std::array<std::atomic<float>, scopePoints> scopeClipped {}; // the post-clip envelope
    std::atomic<int> scopeWrite { 0 };                           // the next point to write

    std::atomic<float> clipReductionPeakDb { 0.0f };
    std::atomic<float> limitReductionPeakDb { 0.0f };
    std::atomic<float> clipReductionHeldDb { 0.0f };
    std::atomic<float> limitReductionHeldDb { 0.0f };
    std::atomic<float> postClipPeak { 0.0f }; // linear

    /** Sets the scope's decimation and the holds' clock for the rate, and clears everything. */
    void prepare (double sampleRate) noexcept;

    /** Clears the traces, the reductions and the holds. */
    void reset() noexcept;

    /** Audio thread: one block's clipper reduction in dB over n samples. */
    void addClipReduction (float db, int n) noexcept { addReduction (clipReductionPeakDb, clipReductionHeldDb, clipHold, db, n); }
    /** Audio thread: one block's limiter reduction in dB over n samples. */
    void addLimitReduction (float db, int n) noexcept { addReduction (limitReductionPeakDb, limitReductionHeldDb, limitHold, db, n); }

    /** Audio thread: the block's envelopes, before the clipper (one magnitude
        per sample) and after it (the clipped pair). */
    void addScope (const float* preClipPeak, const float* left, const float* right, int n) noexcept;

private:
    static void atomicMax (std::atomic<float>& target, float v) noexcept
    {
        auto current = target.load (std::memory_order_relaxed);
        while (v > current && ! target.compare_exchange_weak (current, v, std::memory_order_relaxed))
        {
        }
    }

    static void addReduction (std::atomic<float>& peak, std::atomic<float>& held, HoldAndFall& hold, float db, int n) noexcept
    {
        atomicMax (peak, db);
        hold.update (db, n);
        held.store (std::max (hold.held, 0.0f), std::memory_order_relaxed);
    }

    void clearScope() noexcept;

    double sampleRate = 48000.0;
    HoldAndFall clipHold, limitHold;
    float accInput = 0.0f, accClipped = 0.0f;
    int count = 0, decimation = 1;
};

} // namespace mg
