#pragma once

#include "tools/AlbumRecords.h"
#include "tools/RenderOptions.h"

#include <optional>
#include <vector>

/** The steps' files read and checked before a step uses them: each whole
    (its checksum) and complete (its record), made with the settings given,
    of tracks unchanged since, bound to the files it names. Every refusal
    names the file and says what would mend it. */
namespace mg::render::album
{

/** The same file however it is spelt (a folder's symlink, "..", a trailing slash). */
bool sameFile (const Path& a, const Path& b);

/** The file beside `file` whose name ends in `suffix` (PLAN.model, PLAN.preset). */
Path withSuffix (const Path& file, const char* suffix);

/** Why a track no longer is what its analysis was made from, or nothing. */
std::optional<juce::String> changed (const TrackAnalysis& analysed);

/** Why a render's output is no longer the file its result measured (gone, or
    another size or time), or nothing. */
std::optional<juce::String> outputChanged (const Result& r);

Failure readAnalysis (const Path& file, TrackAnalysis& out, juce::String* checksum = nullptr);
Failure readPlanFile (const Path& file, Plan& plan, juce::String* checksum = nullptr, juce::var* json = nullptr);
Failure readResult (const Path& file, Result& out, juce::String* checksum = nullptr);

/** A plan made with these options' settings, and its checksum. */
Failure readPlan (const Path& file, const RenderOptions& options, Plan& plan, juce::String& checksum);

/** The plan's model, which must be the very one it was made with. */
Failure readModel (const Plan& plan, std::vector<quellor::assist::ProgrammeProfile>& profiles);

/** Every analysis readable, made with these settings, of a track unchanged
    since, each track once and named apart, all at one rate and layout. */
Failure readAnalyses (const std::vector<Path>& files, const juce::String& settings, std::vector<TrackAnalysis>& analyses,
                      juce::StringArray& checksums);

/** One result of the plan for every track, in the plan's order. */
Failure readResults (const Path& planFile, const Plan& plan, const juce::String& checksum, const std::vector<Path>& files,
                     std::vector<Result>& results, juce::StringArray& checksums);

/** A plan that renders, read with these settings, and a result of it for
    each of its tracks, in the plan's order; `step` names the step for the
    refusal of a plan that renders nothing. */
Failure readRenders (const RenderOptions& options, const Path& planFile, const std::vector<Path>& resultFiles, const char* step,
                     Plan& plan, juce::String& checksum, std::vector<Result>& results, juce::StringArray& checksums);

/** The results' loudness, for pooling into the album's. */
std::vector<Meters::Histogram> loudnessOf (const std::vector<Result>& results);

/** What a step reads and must never write over: its step files, the
files those name, and the tracks. */
struct StepInputs
{
    std::vector<Path> files;
    void add (const Path& p) { files.push_back (p); }
    void addPlan (const Path& planFile, const Plan& plan)
    {
        add (planFile);
        add (withSuffix (planFile, ".preset"));
        add (plan.modelFile);
        for (const auto& t : plan.tracks)
            add (t.track);
    }
};

} // namespace mg::render::album
