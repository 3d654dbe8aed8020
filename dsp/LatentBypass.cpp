/*
 * Keeps the dry input in a delay and, while bypassed, moves the processed block toward it.
 * `capture` must see each block before the chain changes it, and `mix` must run after with the
 * same n, because `mix` reads the dry delay by the block's sample index.
 */
#include "dsp/LatentBypass.h"

#include <cmath>

namespace mg
{

void LatentBypass::prepare (double sampleRate, int newLatency, int maxBlock)
{
    latency = std::max (0, newLatency);
    // At 48 kHz this is lround(0.01 × 48000), that is 480 samples.
    fadeLength = std::max (1, (int) std::lround (fadeSeconds * sampleRate));
    dry.prepare (latency, maxBlock);
    reset();
}

void LatentBypass::reset() noexcept
{
    dry.reset();
    // The fade is skipped and `position` jumps straight to its end.
    position = bypassed ? fadeLength : 0;
}

void LatentBypass::capture (const float* left, const float* right, int n) noexcept
{
    const float* in[2] = { left, right };
    dry.write (in, n);
}

void LatentBypass::mix (float* left, float* right, int n) noexcept
{
    if (! bypassed && position == 0)
        return;

    const auto step = bypassed ? 1 : -1;
    for (int i = 0; i < n; ++i)
    {
        // `position` is stepped before use, so the first sample of a fade already moves away from
        // the signal it leaves.
        position = std::clamp (position + step, 0, fadeLength);
        const auto dryLeft = dry.delayed (0, i, n, latency);
        const auto dryRight = dry.delayed (1, i, n, latency);
        if (position == fadeLength)
        {
            left[i] = dryLeft;
            right[i] = dryRight;
            continue;
        }
        // Raised cosine: no corner at either end of the fade.
        const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * position / fadeLength));
        left[i] += w * (dryLeft - left[i]);
        right[i] += w * (dryRight - right[i]);
    }
}

} // namespace mg
