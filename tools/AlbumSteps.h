#pragma once

#include "tools/AlbumPlan.h"
#include "tools/InputAudio.h"
#include "tools/OfflineRender.h"
#include "tools/ProcessorSetup.h"
#include "tools/ProgrammeAnalysis.h"
#include "tools/RenderProgress.h"
#include "tools/StepFile.h"

#include "assist/ProgrammeProfile.h"

#include <vector>

namespace mg::render::album
{

/** The settings a run works with, in one text: every parameter as the
    processor holds it for these options, and the output depth and factor
    choice. Steps made with other settings are refused. */
juce::String settingsOf (const RenderOptions& options);

/** The file's size and modification time now. */
Failure identify (const Path& track, TrackAnalysis& out);

/** Step 1, one track: its raw level and the hash of its audio, recorded
    with the run's settings (settingsOf). */
Failure analyse (const juce::String& settings, const Path& track, InputAudio& reader, TrackAnalysis& out,
                 const std::atomic<bool>& cancel, const analysis::Progress& progress = {});

/** Step 2, the album: the levels pooled for staging, each track profiled
    after input gain and clipper (a track per core), and the limiter gain
    searched on them together. `readers` are the tracks, in the plan's
    order; when `check` is set, each track's audio must hash as analysed.
    `settings` is settingsOf (options), worked out once by the caller;
    `progress` hears each track's profiling ("Profiling"). */
Failure plan (const RenderOptions& options, const juce::String& settings, const std::vector<TrackAnalysis>& analyses,
              std::vector<std::unique_ptr<InputAudio>>& readers, bool check, Plan& out,
              std::vector<quellor::assist::ProgrammeProfile>& profiles, const std::atomic<bool>& cancel,
              const TrackProgress& progress = {});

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
