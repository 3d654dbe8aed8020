#pragma once

#include "dsp/AlignedDelay.h"
#include "dsp/ChainTelemetry.h"
#include "dsp/LatentBypass.h"
#include "dsp/Meters.h"
#include "dsp/OsRack.h"
#include "dsp/ParameterTable.h"
#include "dsp/Smoother.h"
#include "dsp/SoftClipper.h"
#include "dsp/TpdfDither.h"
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
    /** The chain's settings; a default-made one holds the parameters' defaults. */
    struct Params
    {
        bool clipOn = parameterDefault ("clipOn") >= 0.5f;
        bool limitOn = parameterDefault ("limitOn") >= 0.5f;
        float inputGain = parameterDefault ("inputGain");
        float clipThreshold = parameterDefault ("clipThreshold");
        float clipSoft = parameterDefault ("clipSoft");
        float limitGain = parameterDefault ("limitGain");
        float limitCeiling = parameterDefault ("limitCeiling");
        float limitLookahead = parameterDefault ("limitLookahead");
        float limitRelease = parameterDefault ("limitRelease");
        juce::int32 limitStyle = (juce::int32) parameterDefault ("limitStyle");
        float outputGain = parameterDefault ("outputGain");
        juce::int32 osLive = (juce::int32) parameterDefault ("osLive");
        juce::int32 osRender = (juce::int32) parameterDefault ("osRender");
        bool osGlobal = parameterDefault ("osGlobal") >= 0.5f;
        bool delta = parameterDefault ("delta") >= 0.5f;
        bool clipDelta = parameterDefault ("clipDelta") >= 0.5f;
        bool limitDelta = parameterDefault ("limitDelta") >= 0.5f;
        juce::int32 ditherBits = ditherDepths[(size_t) parameterDefault ("dither")];
    };

    static constexpr int scopePoints = ChainTelemetry::scopePoints;

    QuellorEngine();

    /** Builds every part for the rate and the largest block. Allocates. */
    void prepare (double sampleRate, int maximumBlockSize);
    /** Takes the settings for the next block; the smoothers glide to them. */
    void setParams (const Params& p) noexcept;
    /** Jumps every smoother to its target. */
    void snapToTargets() noexcept;
    /** Clears the audio history, the readouts and the scope; settings, filters and dither are kept. */
    void reset() noexcept;
    /** Puts the engine back where prepare() with the same rate and block size
        leaves it, filters, dither and smoothers included, without allocating:
        the recovery the audio thread can afford after a runaway block. */
    void clearInPlace() noexcept;
    /** The host's bypass: from the next block the dry input comes out at the
        chain's latency, after a short crossfade; the chain keeps running
        beside it, so coming back is as smooth, and the meters measure what
        is heard. */
    void setBypassed (bool shouldBeBypassed) noexcept { bypass.setBypassed (shouldBeBypassed); }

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
    ChainTelemetry telemetry;

private:
    void processBlock (float* left, float* right, int n, bool nonRealtime) noexcept;
    int chooseOsIndex (bool nonRealtime) noexcept;
    void runClipper (float* left, float* right, int n, int index, bool nonRealtime) noexcept;
    void runDelta (float* left, float* right, int n) noexcept;

    Params params;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int fixedOsLatency = 0;

    OsRack clipRack, dryRack;
    SoftClipper clipper;
    TruePeakLimiter limiter;
    TpdfDither dither;
    LatentBypass bypass;

    Smoother inputGainSmoother, outputGainSmoother, deltaDriveSmoother;

    // Every path is padded to one latency: the input the meters see waits for
    // the whole chain; the clipper's output (and its dry twin) waits for the
    // slowest oversampler; the delta monitors read both again behind the limiter.
    AlignedDelay meterDelay, clipPathDelay, dryPathDelay, clipTap, dryTap;

    std::vector<float> preClipPeak;
    std::array<std::vector<float>, 2> meterDry, dryCopy;
};

} // namespace mg
