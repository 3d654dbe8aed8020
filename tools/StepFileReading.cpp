/*
 * Reads the files the album's steps hand each other (analyses, a plan, its model, render results)
 * through stepfile::read, turns each record into its struct, and refuses with an input error that
 * names the file and says which step to run again. The single-file readers only check that a file
 * is whole and its record complete. readPlan adds the settings check, readAnalyses adds settings,
 * unchanged tracks, duplicate tracks and one rate and layout, and readResults binds each result to
 * the plan's checksum and to one of its tracks. readRenders chains readPlan and then readResults.
 */
#include "tools/StepFileReading.h"

#include "tools/AlbumSteps.h"

namespace mg::render::album
{
namespace
{
    // Every refusal here carries the input code, whatever the cause.
    RenderError refused (const juce::String& why) { return { RenderError::Code::input, why }; }

    // For a file that passed its checksum but whose record would not convert, giving messages like
    // "'a.plan' is not a usable plan (why); plan again".
    Failure unusable (const Path& file, const char* what, const juce::String& why, const char* remedy)
    {
        return refused ("'" + shown (file) + "' is not a usable " + what + " (" + why + "); " + remedy);
    }
}

bool sameFile (const Path& a, const Path& b)
{
    // One error code serves both calls; weakly_canonical resolves the part of each path that
    // exists and normalises the rest, so paths to files not yet written can still be compared.
    std::error_code error;
    return std::filesystem::weakly_canonical (a, error) == std::filesystem::weakly_canonical (b, error);
}

// Appends rather than replacing the extension: "album.plan" with ".model" gives
// "album.plan.model".
Path withSuffix (const Path& file, const char* suffix) { return Path (file.native() + suffix); }

std::optional<juce::String> changed (const TrackAnalysis& analysed)
{
    // Identifies the track as it is now and compares its size and modification time with those its
    // analysis recorded; a failure to identify is returned as the reason.
    TrackAnalysis now;
    if (auto error = identify (analysed.track, now))
        return error->message;
    if (now.size != analysed.size || now.modified != analysed.modified)
        return "'" + shown (analysed.track) + "' has changed since it was analysed; analyse it again";
    return {};
}

std::optional<juce::String> outputChanged (const Result& r)
{
    TrackAnalysis now;
    std::error_code error;
    // A path that is not a regular file, or that cannot be identified, is reported as missing.
    if (! std::filesystem::is_regular_file (r.output, error) || identify (r.output, now))
        return "'" + shown (r.output) + "' is missing; render it again";
    if (now.size != r.outputSize || now.modified != r.outputModified)
        return "'" + shown (r.output) + "' has changed since it was rendered; render it again";
    return {};
}

Failure readAnalysis (const Path& file, TrackAnalysis& out, juce::String* checksum)
{
    juce::var json;
    // stepfile::read has already checked kind, version and checksum; analysisFrom then checks the
    // record's contents.
    if (auto error = stepfile::read (file, "analysis", json, nullptr, checksum))
        return error;
    if (auto why = analysisFrom (json, out))
        return unusable (file, "analysis", *why, "analyse the track again");
    return {};
}

Failure readPlanFile (const Path& file, Plan& plan, juce::String* checksum, juce::var* json)
{
    juce::var record;
    if (auto error = stepfile::read (file, "plan", record, nullptr, checksum))
        return error;
    if (auto why = planFrom (record, plan))
        return unusable (file, "plan", *why, "plan again");
    // The record is handed out only after planFrom accepted it.
    if (json != nullptr)
        *json = record;
    return {};
}

Failure readResult (const Path& file, Result& out, juce::String* checksum)
{
    juce::var json;
    if (auto error = stepfile::read (file, "result", json, nullptr, checksum))
        return error;
    if (auto why = resultFrom (json, out))
        return unusable (file, "result", *why, "render the track again");
    return {};
}

Failure readPlan (const Path& file, const RenderOptions& options, Plan& plan, juce::String& checksum)
{
    if (auto error = readPlanFile (file, plan, &checksum))
        return error;
    // The current options are turned into the same settings text the plan stored and compared as
    // plain strings; settingsDifference names what differs.
    juce::String settings;
    if (auto error = settingsText (options, settings))
        return error;
    if (plan.settings != settings)
        return refused ("'" + shown (file) + "' was made with other settings than these (" + settingsDifference (plan.settings, settings)
                        + "); plan again or give the same preset, --set, --target, --intensity, --bits and --live");
    return {};
}

Failure readModel (const Plan& plan, std::vector<quellor::assist::ProgrammeProfile>& profiles)
{
    juce::var json;
    juce::MemoryBlock bytes;
    juce::String checksum;
    if (auto error = stepfile::read (plan.modelFile, "model", json, &bytes, &checksum))
        return refused (error->message + " (the plan's model: plan again)");
    // A model file rewritten since planning is refused even when it is whole, because its checksum
    // no longer matches the one the plan recorded.
    if (checksum != plan.model)
        return refused ("'" + shown (plan.modelFile) + "' is not the model this album was planned with; plan again");
    // With a limiter gain set, the bytes must decode into profiles for the plan's tracks; without
    // one, the model must hold no binary bytes at all, so even a 10-byte block is refused.
    if (plan.assist.result.limitGainSet ? ! fromBytes (bytes, plan.tracks, profiles) : bytes.getSize() != 0)
        return refused ("'" + shown (plan.modelFile) + "' does not hold the model of the album's tracks; plan again");
    return {};
}

Failure readAnalyses (const std::vector<Path>& files, const juce::String& settings, std::vector<TrackAnalysis>& analyses,
                      juce::StringArray& checksums)
{
    for (const auto& f : files)
    {
        TrackAnalysis t;
        juce::String checksum;
        if (auto error = readAnalysis (f, t, &checksum))
            return error;
        if (t.settings != settings)
            return refused ("'" + shown (f) + "' was analysed with other settings than these (" + settingsDifference (t.settings, settings)
                            + "); analyse again or give the same preset, --set, --target, --intensity, --bits and --live");
        if (auto why = changed (t))
            return refused (*why);
        // Each new analysis is checked against those already accepted: sameFile catches one file
        // spelt two ways, and an equal file name from another folder is refused as well.
        for (const auto& other : analyses)
        {
            if (sameFile (other.track, t.track))
                return refused ("'" + shown (t.track) + "' is in the album twice");
            if (other.track.filename() == t.track.filename())
                return refused ("two tracks are named '" + shownName (t.track) + "'; their masters would share one name");
        }
        // Comparing with the first is enough, since every accepted analysis already matched it.
        if (! analyses.empty() && (t.rate != analyses.front().rate || t.channels != analyses.front().channels))
            return refused ("'" + shown (t.track) + "' differs from '" + shown (analyses.front().track)
                            + "' in sample rate or channels: an album is mastered at one rate and layout");
        // Pushed together, so index i of analyses and of checksums belong to the same track.
        analyses.push_back (t);
        checksums.add (checksum);
    }
    // Checked after the loop, so an empty list is refused only when no file failed first.
    if (analyses.empty())
        return refused ("--plan needs the analyses of the album's tracks");
    return {};
}

Failure readResults (const Path& planFile, const Plan& plan, const juce::String& checksum, const std::vector<Path>& files,
                     std::vector<Result>& results, juce::StringArray& checksums)
{
    // Results are slotted by the track's position in the plan, so their order follows the plan;
    // the checksums, though, are added in the order the files were given.
    results.assign (plan.tracks.size(), {});
    std::vector<bool> found (plan.tracks.size(), false);
    for (const auto& f : files)
    {
        Result r;
        juce::String resultChecksum;
        if (auto error = readResult (f, r, &resultChecksum))
            return error;
        // r.plan is the checksum of the plan the result was rendered from.
        if (r.plan != checksum)
            return refused ("'" + shown (f) + "' is the result of another plan; render again");
        const auto at = std::find_if (plan.tracks.begin(), plan.tracks.end(), [&] (const auto& t) { return sameFile (t.track, r.track); });
        if (at == plan.tracks.end())
            return refused ("'" + shown (f) + "' is the result of a track not in '" + shown (planFile) + "'");
        const auto i = (size_t) (at - plan.tracks.begin());
        if (found[i])
            return refused ("two results are of '" + shown (r.track) + "'");
        results[i] = r;
        found[i] = true;
        checksums.add (resultChecksum);
    }
    // The first track without a result, in the plan's order, is the one reported.
    for (size_t i = 0; i < found.size(); ++i)
        if (! found[i])
            return refused ("no result for '" + shown (plan.tracks[i].track) + "': render it first");
    return {};
}

// One histogram per result, in the results' order.
std::vector<Meters::Histogram> loudnessOf (const std::vector<Result>& results)
{
    std::vector<Meters::Histogram> all;
    for (const auto& r : results)
        all.push_back (r.loudness);
    return all;
}

Failure readRenders (const RenderOptions& options, const Path& planFile, const std::vector<Path>& resultFiles, const char* step,
                     Plan& plan, juce::String& checksum, std::vector<Result>& results, juce::StringArray& checksums)
{
    if (auto error = readPlan (planFile, options, plan, checksum))
        return error;
    // A plan that renders nothing is refused before any result file is read; `step` completes the
    // message, as in "'x' renders nothing; <step> the plan before it".
    if (! plan.renders)
        return refused ("'" + shown (planFile) + "' renders nothing; " + step + " the plan before it, with its results");
    return readResults (planFile, plan, checksum, resultFiles, results, checksums);
}
} // namespace mg::render::album
