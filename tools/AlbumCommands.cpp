#include "tools/AlbumCommands.h"

#include "tools/AlbumRecords.h"
#include "tools/InputAudio.h"
#include "tools/OfflineRender.h"
#include "tools/ProcessorSetup.h"
#include "tools/StagedFile.h"

#include <iostream>

namespace mg::render::album
{
namespace
{
    namespace qa = quellor::assist;

    RenderError refused (const juce::String& why) { return { RenderError::Code::input, why }; }

    bool sameFile (const Path& a, const Path& b)
    {
        std::error_code error;
        return std::filesystem::weakly_canonical (a, error) == std::filesystem::weakly_canonical (b, error);
    }

    /** Why a track no longer is what its analysis was made from, or nothing. */
    std::optional<juce::String> changed (const TrackAnalysis& analysed)
    {
        TrackAnalysis now;
        if (auto error = identify (analysed.track, now))
            return error->message;
        if (now.size != analysed.size || now.modified != analysed.modified)
            return "'" + shown (analysed.track) + "' has changed since it was analysed; analyse it again";
        return {};
    }

    Failure readPlan (const Path& file, const RenderOptions& options, Plan& plan, juce::String& checksum)
    {
        juce::var json;
        if (auto error = stepfile::read (file, "plan", json, nullptr, &checksum))
            return error;
        plan = planFrom (json);
        juce::String settings;
        if (auto error = settingsText (options, settings))
            return error;
        if (plan.settings != settings)
            return refused ("'" + shown (file) + "' was made with other settings than these (preset, --set, --target, --intensity, --bits, --live); plan again or give the same ones");
        return {};
    }

    Path withSuffix (const Path& file, const char* suffix) { return Path (file.native() + suffix); }

    /** Every analysis readable, made with these settings, of a track unchanged
        since, each track once and named apart, all at one rate and layout. */
    Failure readAnalyses (const std::vector<Path>& files, const juce::String& settings, std::vector<TrackAnalysis>& analyses,
                          juce::StringArray& checksums)
    {
        for (const auto& f : files)
        {
            juce::var json;
            juce::String checksum;
            if (auto error = stepfile::read (f, "analysis", json, nullptr, &checksum))
                return error;
            auto t = analysisFrom (json);
            if (t.settings != settings)
                return refused ("'" + shown (f) + "' was analysed with other settings than these (preset, --set, --target, --intensity, --bits, --live); analyse again or give the same ones");
            if (auto why = changed (t))
                return refused (*why);
            for (const auto& other : analyses)
            {
                if (sameFile (other.track, t.track))
                    return refused ("'" + shown (t.track) + "' is in the album twice");
                if (other.track.filename() == t.track.filename())
                    return refused ("two tracks are named '" + shownName (t.track) + "'; their masters would share one name");
            }
            if (! analyses.empty() && (t.rate != analyses.front().rate || t.channels != analyses.front().channels))
                return refused ("'" + shown (t.track) + "' differs from '" + shown (analyses.front().track)
                                + "' in sample rate or channels: an album is mastered at one rate and layout");
            analyses.push_back (t);
            checksums.add (checksum);
        }
        if (analyses.empty())
            return refused ("--plan needs the analyses of the album's tracks");
        return {};
    }

    /** One result of the plan for every track, in the plan's order. */
    Failure readResults (const Path& planFile, const Plan& first, const juce::String& checksum, const std::vector<Path>& results,
                         std::vector<Meters::Histogram>& rendered, juce::StringArray& checksums)
    {
        rendered.assign (first.tracks.size(), {});
        std::vector<bool> found (first.tracks.size(), false);
        for (const auto& f : results)
        {
            juce::var json;
            juce::String resultChecksum;
            if (auto error = stepfile::read (f, "result", json, nullptr, &resultChecksum))
                return error;
            const auto r = resultFrom (json);
            if (! r)
                return refused ("'" + shown (f) + "' holds no result");
            if (r->plan != checksum)
                return refused ("'" + shown (f) + "' is the result of another plan; render again");
            const auto at = std::find_if (first.tracks.begin(), first.tracks.end(), [&] (const auto& t) { return sameFile (t.track, r->track); });
            if (at == first.tracks.end())
                return refused ("'" + shown (f) + "' is the result of a track not in '" + shown (planFile) + "'");
            const auto i = (size_t) (at - first.tracks.begin());
            rendered[i] = r->loudness;
            found[i] = true;
            checksums.add (resultChecksum);
        }
        for (size_t i = 0; i < found.size(); ++i)
            if (! found[i])
                return refused ("no result for '" + shown (first.tracks[i].track) + "': render it first");
        return {};
    }
} // namespace

Failure analyseCommand (const RenderOptions& options, const Path& track, const Path& file, const std::atomic<bool>& cancel,
                        juce::String& said)
{
    juce::String settings;
    if (auto error = settingsText (options, settings))
        return error;
    juce::var json;
    if (! stepfile::read (file, "analysis", json))
    {
        const auto kept = analysisFrom (json);
        TrackAnalysis now;
        if (sameFile (kept.track, track) && kept.settings == settings && ! identify (track, now) && now.size == kept.size
            && now.modified == kept.modified)
        {
            said = "'" + shown (file) + "' is up to date";
            return {};
        }
    }

    std::unique_ptr<InputAudio> reader;
    if (auto error = openTrack (track, cancel, reader))
        return error;
    TrackAnalysis analysed;
    if (auto error = analyse (settings, track, *reader, analysed, cancel))
        return error;
    if (auto error = stepfile::write (file, "analysis", toVar (analysed)))
        return error;
    said = "analysed '" + shown (track) + "' into '" + shown (file) + "'";
    return {};
}

Failure planCommand (const RenderOptions& options, const std::vector<Path>& files, const Path& planFile,
                     const std::atomic<bool>& cancel, juce::String& said)
{
    juce::String settings;
    if (auto error = settingsText (options, settings))
        return error;

    std::vector<TrackAnalysis> analyses;
    juce::StringArray checksums;
    if (auto error = readAnalyses (files, settings, analyses, checksums))
        return error;

    {
        juce::var json;
        if (! stepfile::read (planFile, "plan", json) && json["settings"].toString() == settings
            && json["analyses"].toString() == checksums.joinIntoString (" ") && std::filesystem::exists (withSuffix (planFile, ".model")))
        {
            said = "'" + shown (planFile) + "' is up to date";
            return {};
        }
    }

    std::vector<std::unique_ptr<InputAudio>> readers (analyses.size());
    for (size_t i = 0; i < analyses.size(); ++i)
        if (auto error = openTrack (analyses[i].track, cancel, readers[i]))
            return error;
    Plan made;
    std::vector<qa::ProgrammeProfile> profiles;
    if (auto error = plan (options, settings, analyses, readers, true, made, profiles, cancel))
        return error;

    auto json = toVar (made);
    json.getDynamicObject()->setProperty ("analyses", checksums.joinIntoString (" "));
    juce::var modelJson (new juce::DynamicObject());
    modelJson.getDynamicObject()->setProperty ("tracks", (int) profiles.size());
    juce::MemoryBlock state;
    if (auto error = stateFor (trackOptions (options, made, analyses.front().track, {}), state))
        return error;
    // The model and the preset first: a plan in place means all three are.
    if (auto error = stepfile::write (withSuffix (planFile, ".model"), "model", modelJson, toBytes (profiles)))
        return error;
    if (auto error = writeWhole (withSuffix (planFile, ".preset"), state.getData(), state.getSize()))
        return error;
    if (auto error = stepfile::write (planFile, "plan", json))
        return error;
    said = "planned " + juce::String ((int) analyses.size()) + " tracks into '" + shown (planFile) + "': " + json["assist"]["shown"].toString();
    std::cerr << made.assist.logLine << std::endl;
    return {};
}

Failure applyCommand (const RenderOptions& options, const Path& planFile, const Path& track, const Path& output,
                      const Path& resultFile, const std::atomic<bool>& cancel, juce::String& said)
{
    Plan chosen;
    juce::String checksum;
    if (auto error = readPlan (planFile, options, chosen, checksum))
        return error;
    if (! chosen.renders)
    {
        said = "'" + shown (planFile) + "' corrects nothing: the first renders stand";
        return {};
    }
    const auto entry = std::find_if (chosen.tracks.begin(), chosen.tracks.end(), [&] (const auto& t) { return sameFile (t.track, track); });
    if (entry == chosen.tracks.end())
        return refused ("'" + shown (track) + "' is not one of the tracks of '" + shown (planFile) + "'");
    if (auto why = changed (*entry))
        return refused (*why);

    {
        juce::var json;
        TrackAnalysis now;
        if (! stepfile::read (resultFile, "result", json))
            if (const auto kept = resultFrom (json); kept && kept->plan == checksum && sameFile (kept->output, output)
                                                     && ! identify (output, now) && now.size == kept->outputSize && now.modified == kept->outputModified)
            {
                said = "'" + shown (output) + "' is up to date";
                return {};
            }
    }

    RenderSummary summary;
    std::unique_ptr<StagedFile> staged;
    if (auto error = renderStaged (trackOptions (options, chosen, track, output), summary, {}, cancel, staged))
        return error;
    if (auto error = commitAll ({ staged.get() }).error)
        return error;
    Result result;
    result.track = track;
    result.output = output;
    result.plan = checksum;
    result.loudness = summary.fileLoudness;
    result.truePeakDb = summary.fileTruePeakDb;
    TrackAnalysis written;
    if (auto error = identify (output, written))
        return error;
    result.outputSize = written.size;
    result.outputModified = written.modified;
    if (auto error = stepfile::write (resultFile, "result", toVar (result)))
        return error;
    for (const auto& warning : summary.warnings)
        std::cerr << "quellor-render: warning: " << warning << std::endl;
    said = "rendered '" + shown (output) + "': " + juce::String (summary.fileLoudness.integrated(), 2) + " LUFS, true peak "
           + juce::String (summary.fileTruePeakDb, 2) + " dBTP";
    return {};
}

Failure correctCommand (const RenderOptions& options, const Path& planFile, const Path& secondFile,
                        const std::vector<Path>& results, const std::atomic<bool>& cancel, juce::String& said)
{
    Plan first;
    juce::String checksum;
    if (auto error = readPlan (planFile, options, first, checksum))
        return error;
    if (first.second)
        return refused ("'" + shown (planFile) + "' is already a correction; give the first plan");

    std::vector<Meters::Histogram> rendered;
    juce::StringArray checksums;
    if (auto error = readResults (planFile, first, checksum, results, rendered, checksums))
        return error;

    {
        juce::var json;
        if (! stepfile::read (secondFile, "plan", json) && json["firstPlan"].toString() == checksum
            && json["results"].toString() == checksums.joinIntoString (" "))
        {
            said = "'" + shown (secondFile) + "' is up to date";
            return {};
        }
    }

    juce::var modelJson;
    juce::MemoryBlock bytes;
    if (auto error = stepfile::read (withSuffix (planFile, ".model"), "model", modelJson, &bytes))
        return error;
    std::vector<qa::ProgrammeProfile> profiles;
    if (first.assist.result.limitGainSet && ! fromBytes (bytes, first.tracks.size(), profiles))
        return refused ("'" + shown (withSuffix (planFile, ".model")) + "' does not hold the model of '" + shown (planFile) + "'; plan again");

    Plan second;
    if (auto error = correct (options, first, profiles, rendered, second, cancel))
        return error;
    second.firstPlan = checksum;
    auto json = toVar (second);
    json.getDynamicObject()->setProperty ("results", checksums.joinIntoString (" "));
    if (second.renders)
    {
        juce::MemoryBlock state;
        if (auto error = stateFor (trackOptions (options, second, first.tracks.front().track, {}), state))
            return error;
        if (auto error = writeWhole (withSuffix (secondFile, ".preset"), state.getData(), state.getSize()))
            return error;
    }
    if (auto error = stepfile::write (secondFile, "plan", json))
        return error;
    said = second.renders ? "the album measured " + juce::String (second.assist.firstMeasuredLufs, 2) + " LUFS: corrected into '" + shown (secondFile) + "'"
                          : "the album measured " + juce::String (second.assist.measuredLufs, 2) + " LUFS: no correction needed";
    return {};
}

} // namespace mg::render::album
