/*
 * Puts the soft-knee law into practice for each block. Knee caches the edges and scale for one
 * threshold and half-width. process steps both smoothers per sample and rebuilds the knee only
 * when a value changes. processSettled uses the fixed knee and touches only samples above its
 * lower edge. inputPeak keeps the largest input magnitude until takeReductionDb turns it into
 * decibels through clipMagnitude.
 */
#include "dsp/SoftClipper.h"
#include "dsp/Units.h"

#include "dsp/LargestMagnitude.h"

namespace mg
{

void SoftClipper::Knee::rebuild (float t, float w) noexcept
{
    threshold = t;
    soft = w;
    // A half-width under 0.001 dB is a hard clip: the knee collapses onto the threshold and scale
    // 0 disables the curve.
    if (w < 0.001f)
    {
        low = high = t;
        scale = 0.0f;
    }
    else
    {
        // The knee spans w dB either side of t; with t = 1 and w = 6, that is about 0.5 to 2.
        low = t * units::dbToGain<float> (-w);
        high = t * units::dbToGain<float> (w);
        scale = units::dbPerDoubling<float> / w;
    }
}

float SoftClipper::Knee::apply (float x) const noexcept
{
    const auto a = std::abs (x);
    if (a <= low)
        return x;

    float out;
    // At or above the upper edge, or with a hard knee, the magnitude is pinned to the threshold.
    if (a >= high || scale <= 0.0f)
    {
        out = threshold;
    }
    else
    {
        // u is the distance above the lower edge in doublings, times scale; the gain then falls
        // with its square.
        const auto u = std::log2 (a / low) * scale;
        out = a * std::exp2 (-u * u * soft / (4.0f * units::dbPerDoubling<float>) );
    }
    return x < 0.0f ? -out : out;
}

float SoftClipper::clipMagnitude (float a, float t, float w) noexcept
{
    if (w < 0.001f)
        return std::min (a, t);
    // A temporary knee, so the readout uses exactly the law that process applies.
    Knee k;
    k.rebuild (t, w);
    return k.apply (a);
}

void SoftClipper::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    baseRate = spec.sampleRate;
    // Because smootherRate starts at 0, the first prepare always sets the time constants.
    if (baseRate != smootherRate)
    {
        smootherRate = baseRate;
        thresholdSmoother.setTimeConstant (glideSeconds, baseRate);
        softSmoother.setTimeConstant (glideSeconds, baseRate);
    }
    reset();
}

void SoftClipper::reset() noexcept
{
    snapToTargets();
    inputPeak = 0.0f;
    // -1 makes the next followRate recompute the smoothers for the oversampled rate.
    rateFactor = -1;
}

void SoftClipper::snapToTargets() noexcept
{
    thresholdSmoother.snap();
    softSmoother.snap();
    // -1 invalidates the knee cache, so the next block rebuilds the knee from the snapped values.
    knee.threshold = -1.0f;
}

void SoftClipper::followRate (int factor) noexcept
{
    if (factor == rateFactor)
        return;
    rateFactor = factor;
    // The glides run at the oversampled rate, so they still last 20 ms: at 48 kHz times 4, that is
    // 3840 steps.
    const auto rate = baseRate * factor;
    if (rate != smootherRate)
    {
        smootherRate = rate;
        thresholdSmoother.setTimeConstant (glideSeconds, rate);
        softSmoother.setTimeConstant (glideSeconds, rate);
    }
}

void SoftClipper::process (float* left, float* right, int n, int factor) noexcept
{
    followRate (factor);
    if (thresholdSmoother.isSettled() && softSmoother.isSettled())
    {
        processSettled (left, right, n);
        return;
    }

    auto peak = inputPeak;
    for (int i = 0; i < n; ++i)
    {
        const auto t = thresholdSmoother.step();
        const auto w = softSmoother.step();
        if (t != knee.threshold || w != knee.soft)
            knee.rebuild (t, w);

        // The peak is read before clipping, because the readout measures how far the input went
        // past the law.
        peak = std::max (peak, std::abs (left[i]));
        left[i] = knee.apply (left[i]);
        peak = std::max (peak, std::abs (right[i]));
        right[i] = knee.apply (right[i]);
    }
    inputPeak = peak;
}

void SoftClipper::processSettled (float* left, float* right, int n) noexcept
{
    // The values every step() of a settled smoother returns.
    const auto t = thresholdSmoother.value();
    const auto w = softSmoother.value();
    if (t != knee.threshold || w != knee.soft)
        knee.rebuild (t, w);

    inputPeak = largestMagnitude (right, n, largestMagnitude (left, n, inputPeak));
    // Written so that a sample that is not a number takes the law as before.
    const auto low = knee.low;
    for (auto* x : { left, right })
        for (int i = 0; i < n; ++i)
            if (! (std::abs (x[i]) <= low))
                x[i] = knee.apply (x[i]);
}

float SoftClipper::takeReductionDb() noexcept
{
    float reduction = 0.0f;
    if (inputPeak > 1e-9f)
    {
        // The law at the current targets is applied to the peak. For example, a peak of 2 clipped
        // to 1 gives about 6 dB, and the result is floored at 0.
        const auto r = clipMagnitude (inputPeak, thresholdSmoother.value(), softSmoother.value());
        if (r > 1e-9f)
            reduction = std::max (units::gainToDb<float> (inputPeak / r), 0.0f);
    }
    inputPeak = 0.0f;
    return reduction;
}

} // namespace mg
