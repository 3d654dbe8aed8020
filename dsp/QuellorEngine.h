#pragma once

#include "dsp/HoldAndFall.h"
#include "dsp/Meters.h"
#include "dsp/OsRack.h"
#include "dsp/Smoother.h"
#include "dsp/TruePeakLimiter.h"

#include <array>
#include <atomic>
#include <vector>

namespace mg
{

/** The whole stereo signal chain: input gain, the soft-knee clipper inside the
    chosen oversampler, the true-peak limiter, the delta monitors, output gain,
    TPDF dither and the meters, at one constant latency.

    Every shorter path (no oversampling, a stage switched off) is padded with
    delay lines, so no setting moves the latency the host sees and the dry and
    processed signals used by the delta monitors and the meters stay aligned.
*/
class QuellorEngine
{
public:
    /** The per-block snapshot of every setting the chain uses. */
    struct Params
    {
        bool clipOn = true;
        bool limitOn = true;
        float inputGain = 0.0f;
        float clipThreshold = -6.0f;
        float clipSoft = 25.0f;
        float limitGain = 4.0f;
        float limitCeiling = -1.0f;
        float limitLookahead = 2.0f;
        float limitRelease = 0.0f;
        juce::int32 limitStyle = 1;
        float outputGain = 0.0f;
        juce::int32 osLive = 2;
        juce::int32 osRender = 4;
        bool osGlobal = false;
        bool delta = false;
        bool clipDelta = false;
        bool limitDelta = false;
        juce::int32 ditherBits = 24;
    };

    /** The clipper's knee constants for one threshold and half-width. */
    struct Knee
    {
        float threshold = -1.0f;  // -1 marks the cache invalid
        float soft = 0.0f;
        float low = 0.0f, high = 0.0f, scale = 0.0f;

        void rebuild (float t, float w) noexcept;
        float apply (float x) const noexcept;
    };

    /** The clipper law for one magnitude, threshold t (linear) and half-width w (dB). */
    static float clipMagnitude (float a, float t, float w) noexcept;

    static constexpr int scopePoints = 212;

    QuellorEngine();

    void prepare (double sampleRate, int maximumBlockSize);
    void setParams (const Params& p) noexcept;
    void snapToTargets() noexcept;
    void reset() noexcept;
    /** Processes any number of samples in place, in pieces of at most the prepared size. */
    void process (float* left, float* right, int n, bool nonRealtime) noexcept;

    /** The plug-in's latency in samples; fixed after prepare. */
    int getLatencySamples() const noexcept { return fixedOsLatency + limiter.getTotalDelay(); }
    int getFixedOsLatency() const noexcept { return fixedOsLatency; }
    int getPreparedBlockSize() const noexcept { return maxBlock; }
    int getLimiterDelay() const noexcept { return limiter.getTotalDelay(); }
    int getCurrentOsIndex() const noexcept { return clipRack.current; }
    const Params& getParams() const noexcept { return params; }
    const TruePeakLimiter& getLimiter() const noexcept { return limiter; }

    Meters meters;

    std::array<std::atomic<float>, scopePoints> scopeInput {};
    std::array<std::atomic<float>, scopePoints> scopeClipped {};
    std::atomic<int> scopeWrite { 0 };

    std::atomic<float> clipReductionPeakDb { 0.0f };
    std::atomic<float> limitReductionPeakDb { 0.0f };
    std::atomic<float> clipReductionHeldDb { 0.0f };
    std::atomic<float> limitReductionHeldDb { 0.0f };
    std::atomic<float> postClipPeak { 0.0f };

private:
    struct Dither
    {
        juce::uint32 state = 0;
        float lsb = 0.0f, invLsb = 1.0f;

        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (float) (state >> 8) * (1.0f / 16777216.0f);
        }
    };

    void processBlock (float* left, float* right, int n, bool nonRealtime) noexcept;
    int chooseOsIndex (bool nonRealtime) noexcept;
    void runClipper (float* left, float* right, int n, int index, bool nonRealtime) noexcept;
    void runDelta (float* left, float* right, int n) noexcept;
    void clearScope() noexcept;

    float scopeAccInput = 0.0f, scopeAccClipped = 0.0f;
    int scopeCount = 0, scopeDecimation = 1;

    Params params;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int fixedOsLatency = 0;
    int clipRateFactor = -1;

    OsRack clipRack, dryRack;

    double smootherRate = 0.0;
    Smoother clipThresholdSmoother, clipSoftSmoother;

    Knee knee;
    float clipInputPeak = 0.0f;

    TruePeakLimiter limiter;

    std::array<Dither, 2> dither;

    Smoother inputGainSmoother, outputGainSmoother, deltaDriveSmoother;

    std::array<std::vector<float>, 2> compRing, dryCompRing, meterRing, clipRing, dryRing;
    juce::uint64 maskA = 0, maskB = 0;
    juce::uint64 compWrite = 0, meterWrite = 0, alignWrite = 0;

    std::vector<float> preClipPeak;
    std::array<std::vector<float>, 2> meterDry, dryCopy;

    HoldAndFall clipGrHold, limGrHold;
};

} // namespace mg
