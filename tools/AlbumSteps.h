#pragma once

#include "tools/InputAudio.h"
#include "tools/OfflineRender.h"
#include "tools/ProcessorSetup.h"
#include "tools/StepFile.h"

#include "assist/ProgrammeLevel.h"
#include "assist/ProgrammeProfile.h"

#include <vector>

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
    bool second = false;    // made by the correction step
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

/** The settings a run works with, in one text: every parameter as the
    processor holds it for these options, and the output depth and factor
    choice. Steps made with other settings are refused. */
juce::String settingsOf (const RenderOptions& options);

/** The file's size and modification time now. */
Failure identify (const Path& track, TrackAnalysis& out);

/** Step 1, one track: its raw level and the hash of its audio, recorded
    with the run's settings (settingsOf). */
Failure analyse (const juce::String& settings, const Path& track, InputAudio& reader, TrackAnalysis& out,
                 const std::atomic<bool>& cancel);

/** Step 2, the album: the levels pooled for staging, each track profiled
    after input gain and clipper (a track per core), and the limiter gain
    searched on them together. `readers` are the tracks, in the plan's
    order; when `check` is set, each track's audio must hash as analysed.
    `settings` is settingsOf (options), worked out once by the caller. */
Failure plan (const RenderOptions& options, const juce::String& settings, const std::vector<TrackAnalysis>& analyses,
              std::vector<std::unique_ptr<InputAudio>>& readers, bool check, Plan& out,
              std::vector<quellor::assist::ProgrammeProfile>& profiles, const std::atomic<bool>& cancel);

/** Step 3's options: one track rendered with the plan's setting. */
RenderOptions trackOptions (const RenderOptions& album, const Plan& plan, const Path& track, const Path& output);

/** Step 4: the renders of `previous` (the first plan or a correction)
    measured together; when they missed the target by more than 0.1 LU and
    corrections are left, the plan that corrects them (`next.renders`). */
Failure correct (const RenderOptions& options, const Plan& previous, const std::vector<quellor::assist::ProgrammeProfile>& profiles,
                 const std::vector<Meters::Histogram>& rendered, Plan& next, const std::atomic<bool>& cancel);

/** All tracks' gated blocks together: the album's loudness. */
Meters::Histogram pooled (const std::vector<Meters::Histogram>& tracks);

} // namespace mg::render::album
