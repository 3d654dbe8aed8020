#pragma once

#include "assist/Result.h"
#include "assist/WholeProgrammeSearch.h"
#include "dsp/Meters.h"
#include "tools/CodecCheck.h"
#include "tools/RenderTimeline.h"

#include <memory>
#include <optional>

namespace mg::render
{

/** What --assist heard and proposed, and what the output measured. */
struct AssistSummary
{
    bool ran = false;
    bool whole = false; // the whole file was heard (not eight bars)
    quellor::assist::Result result;
    double listenFrom = 0;         // seconds into the file where listening started
    double listenSeconds = 0;      // planned listening time (eight bars; the file's length when whole)
    double searchMs = 0;           // whole file: the analysis and the search together
    int target = 0, intensity = 1; // choice indices
    float targetLufs = -14;
    float ceilingDb = -1;       // the limiter's ceiling the render used
    bool outputGainSet = false; // programme too loud even undriven: the output trim brought it down
    float outputGain = 0;
    float measuredLufs = -100, measuredTruePeakDb = -200; // the written file
    bool corrected = false;                               // a later render corrected the first one's miss
    int corrections = 0;                                  // renders after the first
    float firstMeasuredLufs = -100, firstLimitGain = 0, firstOutputGain = 0;
    size_t profileBytes = 0; // what the whole-file model kept
    float dcShare = 0;       // of the programme's power: a constant offset, which loudness does not count

    /** The least programme, in seconds, a whole-programme search works on. */
    static constexpr double minimumSearchSeconds = 0.4;
    /** LU: a whole-programme render that misses its target by more is corrected once. */
    static constexpr float correctionThreshold = 0.1f;

    /** Whether the render just measured (measuredLufs) missed by more than
        the threshold and can be corrected. */
    bool needsCorrection() const noexcept
    {
        const auto miss = measuredLufs - targetLufs;
        return std::abs (miss) > correctionThreshold && measuredLufs > -100.0f && canCorrect (miss);
    }

    /** Whether a render that missed the target by `miss` LU (measured minus
        target) can be corrected: not when the limiter gain is already at its
        largest and more is wanted, nor when the output trim is at its lowest
        and less is. */
    bool canCorrect (float miss) const noexcept
    {
        return result.limitGainSet && ! (miss < 0 && result.limitGain >= 24.0f)
               && ! (miss > 0 && outputGainSet && outputGain <= -12.0f);
    }
    juce::String logLine; // the ASSIST line for the standard error stream

    /** By how much (LU, measured minus target) the last whole-programme
        render missed its target when that is more than the correction's
        threshold; nothing when it landed or nothing was aimed at. */
    std::optional<float> missedBy() const noexcept
    {
        const auto miss = measuredLufs - targetLufs;
        if (! whole || ! result.limitGainSet || measuredLufs <= -100.0f || std::abs (miss) <= correctionThreshold)
            return {};
        return miss;
    }

    /** LU: eight bars whose prediction the whole file misses by more did not
        stand for it, and the summary says so. */
    static constexpr float barsMissThreshold = 0.5f;

    /** By how much (LU, measured minus predicted) the whole file missed the
        prediction made from eight bars, when by more than the threshold. */
    std::optional<float> barsMissedBy() const noexcept
    {
        const auto miss = measuredLufs - result.landedLufs;
        if (whole || ! result.limitGainSet || measuredLufs <= -100.0f || std::abs (miss) <= barsMissThreshold)
            return {};
        return miss;
    }

    /** Why a whole-programme render that missed its target could not be
        corrected, and what would reach it; empty when it landed or was corrected. */
    juce::String outOfReach() const;

    /** The report's ASSIST part; `heard` names what was heard whole ("the
        whole file", "every track whole"). */
    juce::var toVar() const;
    juce::String toText (const char* heard) const;

    /** Takes the whole programme's landing: the limiter gain and output trim it found. */
    void takeLanding (const quellor::assist::wholeprogramme::Landing& landing)
    {
        result.limitGainSet = true;
        result.limitGain = landing.limitGain;
        result.landedLufs = landing.predictedLufs;
        result.passes = landing.passes;
        outputGainSet = landing.outputTrimmed;
        outputGain = landing.outputGain;
    }

    /** Takes the landing that corrects the first render's miss, keeping what
        the first render measured and used. */
    void takeCorrection (const quellor::assist::wholeprogramme::Landing& landing)
    {
        if (! corrected)
        {
            firstMeasuredLufs = measuredLufs;
            firstLimitGain = result.limitGain;
            firstOutputGain = outputGain;
        }
        corrected = true;
        ++corrections;
        result.limitGain = landing.limitGain;
        result.passes += landing.passes;
        outputGainSet = landing.outputTrimmed;
        outputGain = landing.outputGain;
    }
};

/** LU: a mono file's dual-mono reading over its single-channel one (10 log10 2). */
inline constexpr float singleToDualLu = 3.0103f;

/** A programme's loudness as the summary's "before" gives it. */
struct ProgrammeLoudness
{
    float loudnessIntegrated = -100, loudnessRange = 0, truePeakDb = -200;
    float crestDb = 0; // sample peak over RMS, the whole programme
    int overs = 0;     // passes over the limiter's ceiling

    /** Peak to loudness ratio: the true peak over the integrated loudness,
        in dB; nothing for a programme too quiet to have a loudness. */
    std::optional<float> plr() const noexcept
    {
        if (loudnessIntegrated <= -100.0f || truePeakDb <= -200.0f)
            return {};
        return truePeakDb - loudnessIntegrated;
    }
};

/** What the renderer reports when it is done. */
struct RenderSummary
{
    juce::String file;
    double sampleRate = 0;
    double seconds = 0;
    float ceilingDb = -1; // the limiter's ceiling as rendered
    int channels = 2;     // a mono file's one channel is measured as dual mono, as the plug-in's meters do
    // --mono-loudness single: the figures are given as one channel reads
    // (asRead), once they are all measured; `read` marks a summary so given.
    bool singleChannel = false, read = false;
    // The file as read and as written, by the same meters: before and after.
    ProgrammeLoudness input, master;
    std::vector<std::pair<juce::String, juce::String>> settings; // every parameter as rendered, in --set's words
    std::shared_ptr<RenderTimeline> timeline;                    // the course over time, when a report wants it
    std::vector<CodecPeak> codecPeaks;                           // --codec-check

    /** What --codec-safe did: the ceiling it rendered at in the end, and
        what the first render at the target's ceiling measured. */
    struct CodecSafety
    {
        int renders = 0; // at a lowered ceiling
        float targetCeilingDb = 0, firstLoudness = -100, firstLimitReductionDb = 0;
        std::vector<CodecPeak> firstPeaks;
    };
    std::optional<CodecSafety> codecSafety;

    /** The largest decoded peak of --codec-check; -200 when none ran. */
    float largestCodecPeakDb() const noexcept
    {
        float p = -200.0f;
        for (const auto& c : codecPeaks)
            p = std::max (p, c.truePeakDb);
        return p;
    }
    float loudnessIntegrated = -100, loudnessRange = 0;
    float loudnessMomentaryMax = -100, loudnessShortTermMax = -100;
    float truePeakLeftDb = -200, truePeakRightDb = -200;
    int overCount = 0;
    float clipReductionMaxDb = 0, limitReductionMaxDb = 0;
    AssistSummary assist;
    // The written file as any loudness meter reads it (lined up, without the
    // processor's latency): its gated blocks pool into an album's loudness.
    Meters::Histogram fileLoudness;
    float fileTruePeakDb = -200;
    juce::StringArray warnings; // for the standard error stream; the render still succeeded

    /** The summary as the chosen reading gives it: for a mono file read as
        one channel, every loudness (and ASSIST's target) 3.01 LU under the
        dual-mono measurement. Exact for every block louder than -67 LUFS,
        the absolute gate's reach. */
    RenderSummary asRead() const;

    juce::var toVar() const;
    juce::String toJson() const;
    juce::String toText() const;
};

/** A number as the text report gives it. */
inline juce::String fixed (float v, int decimals) { return juce::String (v, decimals); }

} // namespace mg::render
