#pragma once

#include "dsp/ParameterTable.h"
#include "dsp/Smoother.h"

#include <juce_dsp/juce_dsp.h>

namespace mg
{

/** The clipper: a stereo soft knee around a threshold, run at whatever rate
    the oversampler around it gives.

    The threshold and the knee's half-width glide over about 20 ms of audio
    whatever the rate, so a block at 16x takes the same time to settle as one
    at 1x. The static law, clipMagnitude, is also what ASSIST's search assumes.
*/
class SoftClipper
{
public:
    /** The knee constants for one threshold and half-width. */
    struct Knee
    {
        float threshold = -1.0f; // -1 marks the cache invalid
        float soft = 0.0f;
        float low = 0.0f, high = 0.0f, scale = 0.0f;

        void rebuild (float t, float w) noexcept;
        float apply (float x) const noexcept;
    };

    /** The clipper law for one magnitude, threshold t (linear) and half-width w (dB). */
    static float clipMagnitude (float a, float t, float w) noexcept;

    /** The knee's half-width in dB at the softest setting (100 %). */
    static constexpr double maxHalfWidthDb = clipKneeHalfWidthDb;
    /** The knee's half-width in dB at a softness in percent (clamped to 0..100). */
    static double halfWidthDb (float percent) noexcept { return std::clamp (percent, 0.0f, 100.0f) * 0.01 * maxHalfWidthDb; }
    /** How long the threshold and the knee take to glide, in seconds. */
    static constexpr double glideSeconds = 0.02;

    /** spec.sampleRate is the rate before oversampling. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Jumps to the targets and forgets the block's peak. */
    void reset() noexcept;

    /** The threshold as a linear gain. */
    void setThreshold (double linear) noexcept { thresholdSmoother.setTarget (linear); }
    /** The softness in percent, 0 (hard) to 100. */
    void setSoftness (float percent) noexcept
    {
        softSmoother.setTarget (halfWidthDb (percent));
    }
    void snapToTargets() noexcept;

    /** Clips n samples of each channel in place, running at `factor` times the base rate. */
    void process (float* left, float* right, int n, int factor) noexcept;

    /** The reduction in dB the current law gives the largest magnitude seen
        since the last call (0 when nothing was clipped); starts a new block. */
    float takeReductionDb() noexcept;

    /** Forgets the largest magnitude seen, as a block in which the clipper is off. */
    void skipBlock() noexcept { inputPeak = 0.0f; }

private:
    void followRate (int factor) noexcept;
    /** process() with the threshold and the knee at their targets: the same
        law sample by sample, without the glide's per-sample work, and the
        samples under the knee (most of them) left as they are. */
    void processSettled (float* left, float* right, int n) noexcept;

    double baseRate = 48000.0;
    double smootherRate = 0.0;
    int rateFactor = -1;
    Smoother thresholdSmoother, softSmoother;
    Knee knee;
    float inputPeak = 0.0f;
};

} // namespace mg
