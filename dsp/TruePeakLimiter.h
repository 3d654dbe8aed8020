#pragma once

#include "dsp/AlignedDelay.h"
#include "dsp/LimiterGain.h"
#include "dsp/PeakDetector.h"
#include "dsp/Smoother.h"
#include "dsp/Units.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace mg
{

/** Stereo-linked look-ahead limiter that holds the true peak of its output at
    or below the ceiling.

    Detects on an 8x oversampled copy of the driven signal, takes a sliding
    minimum of the needed gain over the look-ahead window, smooths it with two
    moving averages in cascade and applies it to the delayed audio. The audio
    delay is fixed at prepare time whatever the look-ahead, so the plug-in's
    latency never moves.
*/
class TruePeakLimiter
{
public:
    struct Style
    {
        float lookaheadScale, autoReleaseMinMs, autoReleaseMaxMs;
    };

    static constexpr std::array<Style, 3> kStyles { {
        { 1.0f, 60.0f, 600.0f },   // Transparent
        { 0.5f, 30.0f, 300.0f },   // Punchy
        { 1.0f, 150.0f, 1500.0f }, // Dense
    } };
    static constexpr int numStyles = (int) kStyles.size();

    /** How far below the user's ceiling the limiter aims, in dB, so that the
        rounding of the output and of a true-peak reading still lands under it. */
    static constexpr double ceilingMarginDb = 0.05;

    /** The longest and shortest look-ahead, in seconds. */
    static constexpr double maxLookaheadSeconds = 0.010, minLookaheadSeconds = 0.001;
    /** Samples the audio waits beyond the detector and the longest look-ahead. */
    static constexpr int delayMargin = 5;
    /** Steps the minimum window reaches beyond the look-ahead. */
    static constexpr int windowExtra = 12;

    /** The ceiling the limiter holds for a user ceiling in dBTP. */
    static constexpr double internalCeilingDb (float userCeilingDb) noexcept
    {
        return (double) userCeilingDb - ceilingMarginDb;
    }

    void prepare (double sampleRate, int maximumBlockSize);

    // Settings, between blocks.
    void setDrive (double linearGain) noexcept { driveSmoother.setTarget (linearGain); }
    void setCeilingDb (double db) noexcept { ceilingSmoother.setTarget (db); }
    void setStyle (int newStyle) noexcept { style = std::clamp (newStyle, 0, numStyles - 1); }
    void setReleaseMs (float ms) noexcept { releaseMs = ms; }
    void setEnabled (bool on) noexcept { enabled = on; }
    /** Look-ahead in ms, scaled by the current style and held within 1..10 ms. */
    void setLookaheadMs (float ms) noexcept;

    /** Jumps both smoothers to their targets. */
    void snapToTargets() noexcept;

    /** Clears all audio and gain history; smoothers and settings are kept. */
    void reset() noexcept;

    /** Puts the limiter back where prepare() leaves it, defaults included,
        without allocating. */
    void clearInPlace() noexcept;

    /** Processes one block of at most the prepared size, in place. */
    void process (float* const* channels, int n) noexcept;

    /** The largest reduction applied since the last call, in dB (>= 0). */
    float takeReductionPeakDb() noexcept
    {
        const auto v = grPeakDb;
        grPeakDb = 0.0f;
        return v;
    }

    int getTotalDelay() const noexcept { return totalDelay; }
    /** How many steps the gain computed from a detection waits before it is
        applied: the look-ahead difference plus the detector alignment. */
    int getGainDelay() const noexcept { return maxLookahead - lookahead + detectorAlignment; }
    /** The delay of the detection path in base-rate samples (fractional). */
    double getDetectorDelay() const noexcept { return detector.getDelay(); }
    /** Extra steps the gain is held back so that detection lines up with the
        audio it protects: the audio delay allows for the detector's whole
        oversampler latency, but detection runs only the up-sampling half. */
    int getDetectorAlignment() const noexcept { return detectorAlignment; }
    int getLookahead() const noexcept { return lookahead; }
    int getWindow() const noexcept { return window; }
    int getSmoothLength() const noexcept { return gain.getSmoothLength(); }
    int getMaxLookahead() const noexcept { return maxLookahead; }
    int getMinLookahead() const noexcept { return minLookahead; }

    /** The release time in ms the next block would use. */
    float currentReleaseMs() const noexcept { return releaseTimeMs (style, releaseMs, gain.getSmoothedReductionDb()); }

    /** The detector alignment for a limiter whose audio delay assumes a
        detector latency of tpLatency: centres each detected peak in the span
        of audio that receives the full reduction. */
    static int alignmentFor (int tpLatency, double detectorDelay) noexcept;

    /** Release time in ms: the manual time, or for AUTO (below 0.5 ms) the
        style's range scaled by the smoothed reduction (full at 6 dB). */
    static float releaseTimeMs (int style, float manualMs, float smoothedReductionDb) noexcept;

    /** The one-pole coefficient that averages the reduction for AUTO release. */
    static float reductionAverageCoefficient (double sampleRate) noexcept
    {
        return (float) units::onePoleCoefficient (autoReleaseSeconds * sampleRate);
    }

private:
    // What prepare() sets before the engine's first settings arrive.
    static constexpr double defaultDriveDb = 4.0;
    static constexpr float defaultCeilingDb = -1.0f, defaultLookaheadMs = 2.0f;
    static constexpr double driveGlideSeconds = 0.010, ceilingGlideSeconds = 0.020;
    /** How long the reduction that scales the AUTO release is averaged. */
    static constexpr double autoReleaseSeconds = 0.3;

    void processDisabled (float* const* channels, int n) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int maxBlock = 16;

    PeakDetector detector;
    int tpLatency = 0;
    int detectorAlignment = 0;
    int maxLookahead = 1, minLookahead = 1, totalDelay = 0;
    int lookahead = 1, window = 13;
    float lookaheadMs = 2.0f;

    int style = 1;
    float releaseMs = 0.0f;
    bool enabled = true;

    Smoother driveSmoother, ceilingSmoother;
    LimiterGain gain;
    float grPeakDb = 0.0f;

    AlignedDelay audioDelay;
    std::vector<float> peaks; // the detected peaks of a block, then the gains applied to it

    juce::uint64 gainWrite = 0;
};

} // namespace mg
