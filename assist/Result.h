#pragma once

#include <juce_core/juce_core.h>

namespace mg::quellor::assist
{

/** What one ASSIST search found. Written once by the worker, read once by the
    run after the worker has finished. */
struct Result
{
    bool ok = false;               // the proposal may be applied
    float inputGain = 0.0f;        // dB
    float clipThreshold = -6.0f;   // dBFS
    float limitGain = 4.0f;        // dB, meaningful only when limitGainSet
    bool limitGainSet = false;     // a limiter drive was searched
    float heardSeconds = 0.0f;     // captured programme
    float rawRmsDb = -100.0f;      // before any processing
    float rawTruePeakDb = -100.0f; // before any processing
    float landedLufs = -100.0f;    // predicted; -100 when no limiter search ran
    juce::int32 passes = 0;        // loudness-model evaluations used
};

} // namespace mg::quellor::assist
