#pragma once

#include "dsp/KWeighting.h"
#include "dsp/LoudnessHistogram.h"

#include "dsp/HoldAndFall.h"
#include "dsp/Oversampler.h"
#include "dsp/Units.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

namespace mg
{

/** Level, peak, crest, true-peak, over and loudness metering.

    Fed on the audio thread by the engine: the input side with the input
    delayed to line up with the output, the output side with the final output.
    Other threads read the published snapshot atomics. Loudness follows
    BS.1770 (K-weighting, 400 ms momentary, 3 s short-term, gated integrated)
    and the loudness range EBU Tech 3342, both from 0.1 LU histograms so memory
    stays constant however long the programme runs.
*/
class Meters
{
public:
    using Histogram = LoudnessHistogram;

    Meters();

    void prepare (double sampleRate, int maximumBlockSize);

    /** Input levels on the two aligned input channels. */
    void measureInput (const float* a, const float* b, int n) noexcept;
    /** Output levels on the final output. */
    void measureOutput (const float* a, const float* b, int n) noexcept;
    /** K-weighted loudness pipeline; publishes every fifth 100 ms block. */
    void measureLoudness (const float* left, const float* right, int n) noexcept;
    /** 4x true peak per channel and overs against the ceiling. */
    void measureTruePeak (const float* left, const float* right, int n) noexcept;

    void publish() noexcept;
    void resetStatistics() noexcept;
    void reset() noexcept;

    void setOverThreshold (float ceilingDb) noexcept { overThresholdDb = ceilingDb; }

    // Snapshot, read by other threads.
    std::atomic<float> inLevelDb { -100.0f };
    std::atomic<float> inPeakDb { -100.0f };
    std::atomic<float> inRmsMaxDb { -100.0f };
    std::atomic<float> inPunchDb { 0.0f };
    std::atomic<float> outLevelDb { -100.0f };
    std::atomic<float> outPunchDb { 0.0f };
    std::atomic<float> truePeakLeftDb { -100.0f };
    std::atomic<float> truePeakRightDb { -100.0f };
    std::atomic<float> loudnessIntegrated { -100.0f };
    std::atomic<float> loudnessShortTerm { -100.0f };
    std::atomic<float> loudnessMomentary { -100.0f };
    std::atomic<float> loudnessRange { 0.0f };
    std::atomic<int> overCount { 0 };

    /** Raised by other threads to restart the statistics at the next block. */
    std::atomic<bool> resetRequest { false };

    const Histogram& momentaryHistogram() const noexcept { return momentary; }

    /** For a reader on the measuring thread (the renderer's timeline): the
        100 ms loudness hops measured since the last reset, so it can tell
        when momentary and short-term moved on, and the true peak per channel
        of the last block measureTruePeak took, in dBTP. */
    juce::int64 loudnessHops() const noexcept { return hopsMeasured; }
    std::array<float, 2> lastBlockTruePeakDb() const noexcept { return lastBlockTruePeak; }

private:
    static float toDb (double linear) noexcept { return (float) units::gainToDb (linear, 1e-10, units::silentDb); }
    void updateDerivedInputValues() noexcept;
    void clearStatistics() noexcept;

    double sampleRate = 48000.0;
    double levelCoeff = 0.0;

    double inMeanSquare = 0.0, inPeakMax = 0.0, inMeanSquareMax = 0.0;
    HoldAndFall inPeakHold;
    double outMeanSquare = 0.0;
    HoldAndFall outPeakHold;

    KWeighting kWeighting;

    int hopLength = 4800, hopCount = 0, publishCountdown = 0;
    juce::int64 hopsMeasured = 0;
    double hopSum = 0.0;

    std::array<double, 4> momentaryRing {};
    std::array<double, 30> shortRing {};
    int momentaryFill = 0, shortFill = 0, momentaryIndex = 0, shortIndex = 0;

    Histogram momentary, shortTerm;

    std::unique_ptr<Oversampler> truePeakOs;
    float truePeakLeftMax = -200.0f, truePeakRightMax = -200.0f;
    std::array<float, 2> lastBlockTruePeak { -200.0f, -200.0f };
    float overThresholdDb = -1.0f;
    int overs = 0;
    bool overActive = false;
};

} // namespace mg
