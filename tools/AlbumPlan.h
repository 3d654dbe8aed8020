#pragma once

#include "tools/NativePath.h"
#include "tools/RenderSummary.h"

#include "assist/ProgrammeLevel.h"

#include <utility>
#include <vector>

/** The records the album's steps hand each other, apart from how they are
    made, so that their readers stand alone. */
namespace mg::render::album
{

/** What the analysis of one track keeps: what it was made from (the file's
    size and modification time, a hash of its decoded audio, the settings of
    the run) and the programme's raw level. */
struct TrackAnalysis
{
    Path track;
    juce::int64 size = 0, modified = 0; // bytes; nanoseconds since 1970
    juce::String audioHash;
    juce::String settings;
    double rate = 0;
    int channels = 0;
    juce::int64 frames = 0;
    quellor::assist::ProgrammeLevel::Totals level;
};

/** The album's one setting and what it predicts for each track. A
    correction (of the first plan, or of an earlier correction) may find
    nothing to correct: it then renders nothing, and holds what the last
    render measured. */
struct Plan
{
    juce::String settings;
    std::vector<TrackAnalysis> tracks; // identities and levels, in the album's order
    std::vector<float> predictedLufs;
    AssistSummary assist;
    bool renders = true;    // false: a correction that found the renders before it on target, or could do no more
    juce::String firstPlan; // a correction's plan before it (the one it corrects), by checksum
    Path modelFile;         // the first plan's PLAN.model, which its corrections share
    juce::String model;     // ... and its checksum: a model of another plan is refused
    float aimLufs = -100;   // the loudness the model was asked to land on: the target, then past it by the misses
    /** Each earlier render's aim and the album's loudness it measured, oldest first. */
    std::vector<std::pair<float, float>> rounds;
};

/** Corrections an album gets at most: after the first render, each measures
    the album again and aims from the last two renders (their aims and what
    they measured), so a model that is off by more at one drive than at
    another still lands. */
inline constexpr size_t maxCorrections = 3;

} // namespace mg::render::album
