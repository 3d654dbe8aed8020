/*
 * A stereo-linked look-ahead limiter: prepare() sizes the detector, the audio delay and the gain
 * stage from the sample rate, and process() runs each block through them. Drive is applied in
 * place, and the detector writes one peak per sample into `peaks`. Each peak becomes a reduction
 * in dB against the gliding ceiling and passes through the gain stage, whose results overwrite
 * `peaks` as linear gains. The audio is then delayed by the fixed `totalDelay` and multiplied by
 * those gains. `gainWrite` counts samples across blocks in both the enabled and the disabled path,
 * and prepare() must run before process().
 */
#include "dsp/TruePeakLimiter.h"
#include "dsp/Units.h"

#include "dsp/OsRack.h"

namespace mg
{

// At 48 kHz the look-ahead runs from ceil(48) = 48 to ceil(480) = 480 samples, and totalDelay is
// tpLatency + 480 + 5.
void TruePeakLimiter::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = 2;
    maxBlock = std::max (maximumBlockSize, 16);

    detector.prepare (sampleRate, maxBlock);
    tpLatency = detector.getOversamplerLatency();
    detectorAlignment = alignmentFor (tpLatency, detector.getDelay());

    maxLookahead = std::max (1, (int) std::ceil (sampleRate * maxLookaheadSeconds));
    minLookahead = std::max (1, (int) std::ceil (sampleRate * minLookaheadSeconds));
    totalDelay = tpLatency + maxLookahead + delayMargin;

    audioDelay.prepare (totalDelay, maxBlock);
    // The second size is the largest value getGainDelay() can return, which happens when the
    // look-ahead is at its minimum.
    gain.prepare (maxLookahead, maxLookahead - minLookahead + detectorAlignment,
                  reductionAverageCoefficient (sampleRate));
    peaks.assign ((size_t) maxBlock, 0.0f);

    driveSmoother.setTimeConstant (driveGlideSeconds, sampleRate);
    ceilingSmoother.setTimeConstant (ceilingGlideSeconds, sampleRate);

    // This needs minLookahead and maxLookahead set first, since setLookaheadMs() clamps to them.
    clearInPlace();
}

void TruePeakLimiter::clearInPlace() noexcept
{
    driveSmoother.setTarget ((float) units::dbToGain (defaultDriveDb));
    ceilingSmoother.setTarget ((float) internalCeilingDb (defaultCeilingDb));
    snapToTargets();
    // The style is set before setLookaheadMs(), which reads its look-ahead scale.
    style = 1;
    releaseMs = 0.0f;
    enabled = true;
    setLookaheadMs (defaultLookaheadMs);

    reset();
}

void TruePeakLimiter::setLookaheadMs (float ms) noexcept
{
    lookaheadMs = ms;
    // For 2 ms at 48 kHz in style 1 (scale 0.5), 0.002 × 48000 × 0.5 = 48 samples, which is
    // clamped to 48..480, giving a window of 60 and a smooth length of (48 + 1) / 2 = 24.
    const auto samples = (int) std::nearbyint ((double) ms * 0.001 * sampleRate
                                               * (double) kStyles[(size_t) style].lookaheadScale);
    lookahead = std::clamp (samples, minLookahead, maxLookahead);
    window = lookahead + windowExtra;

    gain.setSmoothLength (std::max (1, (lookahead + 1) / 2), gainWrite);
}

void TruePeakLimiter::snapToTargets() noexcept
{
    driveSmoother.snap();
    ceilingSmoother.snap();
}

void TruePeakLimiter::reset() noexcept
{
    audioDelay.reset();
    gain.clear();
    grPeakDb = 0.0f;
    gainWrite = 0;
    detector.reset();
}

int TruePeakLimiter::alignmentFor (int latency, double delay) noexcept
{
    // The hold reaches 7 samples ahead of a detection and 6 behind it (the
    // window's 12 extra steps and the 5-sample margin of the audio delay, less
    // what the smoothing takes); a step's sub-samples span 7/8 of a sample.
    constexpr double kHoldAhead = 7.0, kHoldBehind = 6.0, kStepSpan = 7.0 / 8.0;
    // This gives centre = (7 − 6 + 0.875) / 2 = 0.9375, so latency 10 with delay 9.5 gives
    // lround(1.4375) = 1; a negative result is clamped to 0.
    constexpr double centre = (kHoldAhead - kHoldBehind + kStepSpan) / 2.0;
    return std::max (0, (int) std::lround ((double) latency - delay + centre));
}

float TruePeakLimiter::releaseTimeMs (int style, float manualMs, float smoothedReductionDb) noexcept
{
    if (manualMs >= 0.5f)
        return manualMs;
    const auto& row = kStyles[(size_t) std::clamp (style, 0, numStyles - 1)];
    // In style 0 with 3 dB of smoothed reduction, t = 0.5 and the release is 60 + 540 × 0.5 = 330
    // ms.
    const auto t = std::clamp (smoothedReductionDb / 6.0f, 0.0f, 1.0f);
    return row.autoReleaseMinMs + (row.autoReleaseMaxMs - row.autoReleaseMinMs) * t;
}

void TruePeakLimiter::process (float* const* channels, int n) noexcept
{
    jassert (n <= maxBlock);
    // An empty block returns before any smoother, counter or delay moves.
    if (n <= 0)
        return;

    if (! enabled)
    {
        processDisabled (channels, n);
        return;
    }

    float* left = channels[0];
    float* right = channels[1];

    // Drive goes on in place before detection, so the detector and the delayed audio both see the
    // driven signal.
    driveSmoother.applyGain (left, right, n);

    detector.process (left, right, n, peaks.data());

    const auto release = (double) currentReleaseMs();
    const auto relCoeff = (float) units::onePoleCoefficient (sampleRate * release * 0.001);
    const auto gainDelay = (juce::uint64) getGainDelay();
    const auto windowLength = (juce::uint64) window;

    // Below `clear` a peak needs no reduction: its level in dB is under a
    // settled ceiling by far more than the logarithm's rounding, so the need
    // worked out would be exactly 0. A gliding ceiling is always worked out.
    const auto clear = ceilingSmoother.isSettled() ? (float) (units::dbToGain (ceilingSmoother.value()) * 0.999) : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto c = ceilingSmoother.step();
        const auto p = peaks[(size_t) i];
        // The need is the ceiling minus the peak's level, capped at 0, and the floor keeps the
        // logarithm away from 0. With a ceiling of −1.05 dB and a peak of 0 dB, the need is −1.05
        // dB.
        const auto need = p < clear ? 0.0f : std::min (c - units::gainToDb<float> (std::max (p, units::limiterFloorGain)), 0.0f);
        const auto gDb = gain.step (gainWrite, need, relCoeff, windowLength, gainDelay);
        grPeakDb = std::max (grPeakDb, -gDb);
        // From here `peaks` holds linear gains, and exactly 0 dB maps to 1.0 without calling exp2.
        peaks[(size_t) i] = gDb == 0.0f ? 1.0f : units::dbToGain<float> (gDb);
        ++gainWrite;
    }

    // The delayed audio lines up with the gains only because totalDelay includes the detector
    // latency and the longest look-ahead.
    audioDelay.process (channels, n, totalDelay);
    for (int i = 0; i < n; ++i)
    {
        left[i] = peaks[(size_t) i] * left[i];
        right[i] = peaks[(size_t) i] * right[i];
    }
}

void TruePeakLimiter::processDisabled (float* const* channels, int n) noexcept
{
    audioDelay.process (channels, n, totalDelay);
    gain.clear();
    // The sample counter keeps advancing while bypassed, and the snap stops re-enabling from
    // gliding from stale values.
    gainWrite += (juce::uint64) n;
    snapToTargets();
}

} // namespace mg
