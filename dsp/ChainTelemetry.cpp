/*
 * Publishes the chain's telemetry: prepare fixes the scope's decimation for the rate and then
 * clears everything through reset, and addScope folds each audio block into running maxima that
 * become one scope point every `decimation` samples, written round a ring of scopePoints.
 */
#include "dsp/ChainTelemetry.h"

#include <cmath>

namespace mg
{

void ChainTelemetry::prepare (double rate) noexcept
{
    sampleRate = rate;
    // Two seconds spread over the points: at 48 kHz, 96000 / 212 ≈ 452.8 rounds to 453 samples per
    // point; never below 1.
    decimation = std::max (1, (int) std::round (2.0 * sampleRate / scopePoints));
    reset();
}

void ChainTelemetry::clearScope() noexcept
{
    for (auto& v : scopeInput)
        v.store (0.0f, std::memory_order_relaxed);
    for (auto& v : scopeClipped)
        v.store (0.0f, std::memory_order_relaxed);
    accInput = accClipped = 0.0f;
    count = 0;
    scopeWrite.store (0, std::memory_order_release);
}

void ChainTelemetry::reset() noexcept
{
    clearScope();
    clipHold.prepare (sampleRate);
    limitHold.prepare (sampleRate);
    clipReductionPeakDb.store (0.0f);
    limitReductionPeakDb.store (0.0f);
    clipReductionHeldDb.store (0.0f);
    limitReductionHeldDb.store (0.0f);
    postClipPeak.store (0.0f);
}

void ChainTelemetry::addScope (const float* preClipPeak, const float* left, const float* right, int n) noexcept
{
    float blockMax = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto clipped = std::max (std::abs (left[i]), std::abs (right[i]));
        blockMax = std::max (blockMax, clipped);
        accInput = std::max (accInput, preClipPeak[i]);
        accClipped = std::max (accClipped, clipped);
        // count carries over between blocks, so one point may gather samples from several blocks.
        if (++count >= decimation)
        {
            const auto slot = scopeWrite.load (std::memory_order_relaxed);
            scopeInput[(size_t) slot].store (accInput, std::memory_order_relaxed);
            scopeClipped[(size_t) slot].store (accClipped, std::memory_order_relaxed);
            // The release store comes after both point stores; the index wraps from 211 back to 0.
            scopeWrite.store ((slot + 1) % scopePoints, std::memory_order_release);
            accInput = accClipped = 0.0f;
            count = 0;
        }
    }
    atomicMax (postClipPeak, blockMax);
}

} // namespace mg
