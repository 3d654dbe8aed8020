#include "tools/AlbumCommands.h"

#include "tools/AlbumFolder.h"
#include "tools/AlbumManifest.h"
#include "tools/AlbumRecords.h"
#include "tools/AlbumSteps.h"
#include "tools/InputAudio.h"
#include "tools/OfflineRender.h"
#include "tools/OutputCheck.h"
#include "tools/ProcessorSetup.h"
#include "tools/StagedFile.h"

#include <cerrno>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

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

    Path withSuffix (const Path& file, const char* suffix) { return Path (file.native() + suffix); }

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

    Failure unusable (const Path& file, const char* what, const juce::String& why, const char* remedy)
    {
        return refused ("'" + shown (file) + "' is not a usable " + what + " (" + why + "); " + remedy);
    }

    /** A step file and the record in it, checked whole and complete. */
    Failure readAnalysis (const Path& file, TrackAnalysis& out, juce::String* checksum = nullptr)
    {
        juce::var json;
        if (auto error = stepfile::read (file, "analysis", json, nullptr, checksum))
            return error;
        if (auto why = analysisFrom (json, out))
            return unusable (file, "analysis", *why, "analyse the track again");
        return {};
    }

    Failure readPlanFile (const Path& file, Plan& plan, juce::String* checksum = nullptr, juce::var* json = nullptr)
    {
        juce::var record;
        if (auto error = stepfile::read (file, "plan", record, nullptr, checksum))
            return error;
        if (auto why = planFrom (record, plan))
            return unusable (file, "plan", *why, "plan again");
        if (json != nullptr)
            *json = record;
        return {};
    }

    Failure readResult (const Path& file, Result& out, juce::String* checksum = nullptr)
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
        juce::String settings;
        if (auto error = settingsText (options, settings))
            return error;
        if (plan.settings != settings)
            return refused ("'" + shown (file) + "' was made with other settings than these (preset, --set, --target, --intensity, --bits, --live); plan again or give the same ones");
        return {};
    }

    /** The plan's model, which must be the very one it was made with. */
    Failure readModel (const Plan& plan, std::vector<qa::ProgrammeProfile>& profiles)
    {
        juce::var json;
        juce::MemoryBlock bytes;
        juce::String checksum;
        if (auto error = stepfile::read (plan.modelFile, "model", json, &bytes, &checksum))
            return refused (error->message + " (the plan's model: plan again)");
        if (checksum != plan.model)
            return refused ("'" + shown (plan.modelFile) + "' is not the model this album was planned with; plan again");
        if (plan.assist.result.limitGainSet ? ! fromBytes (bytes, plan.tracks, profiles) : bytes.getSize() != 0)
            return refused ("'" + shown (plan.modelFile) + "' does not hold the model of the album's tracks; plan again");
        return {};
    }

    /** What a step reads and must never write over: its step files, the
        files those name, and the tracks. */
    struct Inputs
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

    /** Every analysis readable, made with these settings, of a track unchanged
        since, each track once and named apart, all at one rate and layout. */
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
    Failure readResults (const Path& planFile, const Plan& plan, const juce::String& checksum, const std::vector<Path>& files,
                         std::vector<Result>& results, juce::StringArray& checksums)
    {
        results.assign (plan.tracks.size(), {});
        std::vector<bool> found (plan.tracks.size(), false);
        for (const auto& f : files)
        {
            Result r;
            juce::String resultChecksum;
            if (auto error = readResult (f, r, &resultChecksum))
                return error;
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
        for (size_t i = 0; i < found.size(); ++i)
            if (! found[i])
                return refused ("no result for '" + shown (plan.tracks[i].track) + "': render it first");
        return {};
    }

    std::vector<Meters::Histogram> loudnessOf (const std::vector<Result>& results)
    {
        std::vector<Meters::Histogram> all;
        for (const auto& r : results)
            all.push_back (r.loudness);
        return all;
    }

    /** A plan that renders, read with these settings, and a result of it for
        each of its tracks, in the plan's order; `step` names the step for
        the refusal of a plan that renders nothing. */
    Failure readRenders (const RenderOptions& options, const Path& planFile, const std::vector<Path>& resultFiles, const char* step,
                         Plan& plan, juce::String& checksum, std::vector<Result>& results, juce::StringArray& checksums)
    {
        if (auto error = readPlan (planFile, options, plan, checksum))
            return error;
        if (! plan.renders)
            return refused ("'" + shown (planFile) + "' renders nothing; " + step + " the plan before it, with its results");
        return readResults (planFile, plan, checksum, resultFiles, results, checksums);
    }

    /** Whether a master is still the file its result measured. */
    std::optional<juce::String> masterChanged (const Result& r)
    {
        TrackAnalysis now;
        std::error_code error;
        if (! std::filesystem::is_regular_file (r.output, error) || identify (r.output, now))
            return "'" + shown (r.output) + "' is missing; render it again";
        if (now.size != r.outputSize || now.modified != r.outputModified)
            return "'" + shown (r.output) + "' has changed since it was rendered; render it again";
        return {};
    }

    /** A record staged beside its name, for commitAll. */
    Failure stageRecord (const Path& file, const char* kind, const juce::var& json, std::vector<std::unique_ptr<StagedFile>>& staged,
                         const juce::MemoryBlock& binary = {})
    {
        const auto encoded = stepfile::encode (kind, json, binary);
        return stageWhole (file, encoded.bytes.getData(), encoded.bytes.getSize(), staged.emplace_back());
    }

    /** Moves what a step staged into place together; on failure the report
        names whatever could not be put back. */
    Failure commitStaged (std::vector<std::unique_ptr<StagedFile>>& staged, StepReport& report)
    {
        std::vector<StagedFile*> files;
        for (auto& s : staged)
            files.push_back (s.get());
        auto commit = commitAll (files);
        if (commit.error)
            report.kept = commit.kept;
        return commit.error;
    }

    /** The copy of a finished master into its album's folder, staged beside its place. */
    Failure stageCopy (const Path& from, const Path& to, const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged)
    {
        if (auto error = StagedFile::create (to, staged))
            return error;
        const auto fd = ::open (from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return refused ("cannot read '" + shown (from) + "'");
        std::vector<char> buffer (1 << 20);
        auto out = staged->openStream();
        for (;;)
        {
            if (cancel.load())
            {
                ::close (fd);
                return RenderError::cancel();
            }
            const auto n = ::read (fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                ::close (fd);
                return refused ("cannot read '" + shown (from) + "'");
            }
            if (n == 0)
                break;
            out->write (buffer.data(), (size_t) n);
        }
        ::close (fd);
        out.reset();
        return staged->finish();
    }
} // namespace

Failure analyseCommand (const RenderOptions& options, const Path& track, const Path& file, const std::atomic<bool>& cancel,
                        StepReport& report)
{
    juce::String settings;
    if (auto error = settingsText (options, settings))
        return error;
    if (auto error = checkOutputs ({ PlannedOutput::file (file) }, { track }))
        return error;
    if (TrackAnalysis kept; ! readAnalysis (file, kept))
    {
        TrackAnalysis now;
        if (sameFile (kept.track, track) && kept.settings == settings && ! identify (track, now) && now.size == kept.size
            && now.modified == kept.modified)
        {
            report.said = "'" + shown (file) + "' is up to date";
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
    report.said = "analysed '" + shown (track) + "' into '" + shown (file) + "'";
    return {};
}

Failure planCommand (const RenderOptions& options, const std::vector<Path>& files, const Path& planFile,
                     const std::atomic<bool>& cancel, StepReport& report)
{
    juce::String settings;
    if (auto error = settingsText (options, settings))
        return error;

    std::vector<TrackAnalysis> analyses;
    juce::StringArray checksums;
    if (auto error = readAnalyses (files, settings, analyses, checksums))
        return error;
    const auto modelFile = withSuffix (planFile, ".model"), presetFile = withSuffix (planFile, ".preset");
    {
        Inputs inputs { files };
        for (const auto& t : analyses)
            inputs.add (t.track);
        if (auto error = checkOutputs ({ PlannedOutput::file (planFile), PlannedOutput::file (modelFile), PlannedOutput::file (presetFile) },
                                       inputs.files))
            return error;
    }

    // Up to date only when the plan, its model and its preset all are: a
    // damaged or foreign model is made again with its plan.
    {
        Plan kept;
        juce::var json;
        std::vector<qa::ProgrammeProfile> unused;
        std::error_code error;
        if (! readPlanFile (planFile, kept, nullptr, &json) && kept.settings == settings && json["analyses"].toString() == checksums.joinIntoString (" ")
            && sameFile (kept.modelFile, modelFile) && ! readModel (kept, unused) && std::filesystem::is_regular_file (presetFile, error))
        {
            report.said = "'" + shown (planFile) + "' is up to date";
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

    // The plan names its model by path and checksum, and all three go into place together.
    std::vector<std::unique_ptr<StagedFile>> staged;
    juce::var modelJson (new juce::DynamicObject());
    modelJson.getDynamicObject()->setProperty ("tracks", (int) profiles.size());
    const auto model = stepfile::encode ("model", modelJson, toBytes (profiles));
    if (auto error = stageWhole (modelFile, model.bytes.getData(), model.bytes.getSize(), staged.emplace_back()))
        return error;
    made.modelFile = modelFile;
    made.model = model.checksum;

    juce::MemoryBlock state;
    if (auto error = stateFor (trackOptions (options, made, analyses.front().track, {}), state))
        return error;
    if (auto error = stageWhole (presetFile, state.getData(), state.getSize(), staged.emplace_back()))
        return error;
    auto json = toVar (made);
    json.getDynamicObject()->setProperty ("analyses", checksums.joinIntoString (" "));
    if (auto error = stageRecord (planFile, "plan", json, staged))
        return error;
    if (auto error = commitStaged (staged, report))
        return error;
    report.said = "planned " + juce::String ((int) analyses.size()) + " tracks into '" + shown (planFile) + "': " + json["assist"]["shown"].toString();
    std::cerr << made.assist.logLine << std::endl;
    return {};
}

Failure applyCommand (const RenderOptions& options, const Path& planFile, const Path& track, const Path& output,
                      const Path& resultFile, const std::atomic<bool>& cancel, StepReport& report)
{
    Plan chosen;
    juce::String checksum;
    if (auto error = readPlan (planFile, options, chosen, checksum))
        return error;
    if (! chosen.renders)
    {
        report.said = "'" + shown (planFile) + "' corrects nothing: the renders before it stand";
        return {};
    }
    const auto entry = std::find_if (chosen.tracks.begin(), chosen.tracks.end(), [&] (const auto& t) { return sameFile (t.track, track); });
    if (entry == chosen.tracks.end())
        return refused ("'" + shown (track) + "' is not one of the tracks of '" + shown (planFile) + "'");
    if (auto why = changed (*entry))
        return refused (*why);

    {
        PlannedOutput master { output, entry->frames, entry->channels, {} };
        if (auto error = chooseFormat (output, options.bitDepth, master.format))
            return error;
        Inputs inputs;
        inputs.addPlan (planFile, chosen);
        if (auto error = checkOutputs ({ master, PlannedOutput::file (resultFile) }, inputs.files))
            return error;
    }

    if (Result kept; ! readResult (resultFile, kept))
    {
        TrackAnalysis now;
        if (kept.plan == checksum && sameFile (kept.output, output) && ! identify (output, now) && now.size == kept.outputSize
            && now.modified == kept.outputModified)
        {
            report.said = "'" + shown (output) + "' is up to date";
            return {};
        }
    }

    RenderSummary summary;
    std::unique_ptr<StagedFile> master;
    stepfile::Hash audio;
    if (auto error = renderStaged (trackOptions (options, chosen, track, output), summary, {}, cancel, master, &audio))
        return error;
    // Size and time can stay the same while the audio does not (a re-export
    // of the same length, a copy that keeps times): the audio itself decides.
    if (audio.hex() != entry->audioHash)
        return refused ("'" + shown (track) + "' holds other audio than when it was analysed; analyse and plan again");

    Result result;
    result.track = track;
    result.output = output;
    result.plan = checksum;
    result.loudness = summary.fileLoudness;
    result.truePeakDb = summary.fileTruePeakDb;
    TrackAnalysis written; // the staged master keeps its size and time when it is moved into place
    if (auto error = identify (master->temporary(), written))
        return error;
    result.outputSize = written.size;
    result.outputModified = written.modified;

    std::vector<std::unique_ptr<StagedFile>> staged;
    staged.push_back (std::move (master));
    if (auto error = stageRecord (resultFile, "result", toVar (result), staged))
        return error;
    if (auto error = commitStaged (staged, report))
        return error;
    for (const auto& warning : summary.warnings)
        std::cerr << "quellor-render: warning: " << warning << std::endl;
    report.said = "rendered '" + shown (output) + "': " + juce::String (summary.fileLoudness.integrated(), 2) + " LUFS, true peak "
                  + juce::String (summary.fileTruePeakDb, 2) + " dBTP";
    return {};
}

Failure correctCommand (const RenderOptions& options, const Path& planFile, const Path& nextFile,
                        const std::vector<Path>& resultFiles, const std::atomic<bool>& cancel, StepReport& report)
{
    Plan previous;
    juce::String checksum;
    std::vector<Result> results;
    juce::StringArray checksums;
    if (auto error = readRenders (options, planFile, resultFiles, "correct", previous, checksum, results, checksums))
        return error;
    const auto presetFile = withSuffix (nextFile, ".preset");
    {
        Inputs inputs { resultFiles };
        inputs.addPlan (planFile, previous);
        for (const auto& r : results)
            inputs.add (r.output);
        if (auto error = checkOutputs ({ PlannedOutput::file (nextFile), PlannedOutput::file (presetFile) }, inputs.files))
            return error;
    }

    {
        Plan kept;
        juce::var json;
        if (! readPlanFile (nextFile, kept, nullptr, &json) && kept.firstPlan == checksum && json["results"].toString() == checksums.joinIntoString (" "))
        {
            report.said = "'" + shown (nextFile) + "' is up to date";
            return {};
        }
    }

    std::vector<qa::ProgrammeProfile> profiles;
    if (auto error = readModel (previous, profiles))
        return error;

    Plan next;
    if (auto error = correct (options, previous, profiles, loudnessOf (results), next, cancel))
        return error;
    next.firstPlan = checksum;
    auto json = toVar (next);
    json.getDynamicObject()->setProperty ("results", checksums.joinIntoString (" "));
    std::vector<std::unique_ptr<StagedFile>> staged;
    if (next.renders)
    {
        juce::MemoryBlock state;
        if (auto error = stateFor (trackOptions (options, next, previous.tracks.front().track, {}), state))
            return error;
        if (auto error = stageWhole (presetFile, state.getData(), state.getSize(), staged.emplace_back()))
            return error;
    }
    if (auto error = stageRecord (nextFile, "plan", json, staged))
        return error;
    if (auto error = commitStaged (staged, report))
        return error;
    const auto& a = next.assist;
    if (next.renders)
        report.said = "the album measured " + juce::String (a.measuredLufs, 2) + " LUFS: corrected into '" + shown (nextFile) + "'";
    else if (const auto missed = a.missedBy())
        report.said = "the album measured " + juce::String (a.measuredLufs, 2) + " LUFS: missed the target by " + juce::String (*missed, 2)
                      + " LU, and no correction is left that would reach it";
    else
        report.said = "the album measured " + juce::String (a.measuredLufs, 2) + " LUFS: no correction needed";
    return {};
}

Failure publishCommand (const RenderOptions& options, const Path& planFile, const Path& folder, const std::vector<Path>& resultFiles,
                        const std::atomic<bool>& cancel, StepReport& report)
{
    Plan chosen;
    juce::String checksum;
    std::vector<Result> results;
    juce::StringArray unused;
    if (auto error = readRenders (options, planFile, resultFiles, "publish", chosen, checksum, results, unused))
        return error;
    for (const auto& r : results)
        if (auto why = masterChanged (r))
            return refused (*why);

    std::error_code error;
    if (std::filesystem::exists (folder, error) && ! std::filesystem::is_directory (folder, error))
        return RenderError { RenderError::Code::output, "album folder '" + shown (folder) + "' is not a folder" };
    const auto canonicalFolder = std::filesystem::weakly_canonical (folder, error);
    for (const auto& t : chosen.tracks)
        if (std::filesystem::weakly_canonical (t.track.parent_path(), error) == canonicalFolder)
            return RenderError { RenderError::Code::output, "'" + shown (folder) + "' is the folder of '" + shownName (t.track)
                                                                + "': the masters would replace the album's tracks; choose another output folder" };

    // Made now so its outputs can be checked; taken away again while empty when the publish fails.
    AlbumFolder made;
    if (auto why = made.make (folder, true))
        return why;

    AlbumManifest manifest;
    std::vector<PlannedOutput> writes;
    Inputs inputs { resultFiles };
    inputs.addPlan (planFile, chosen);
    std::vector<Path> names;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto name = chosen.tracks[i].track.filename();
        names.push_back (name);
        writes.push_back (PlannedOutput::file (folder / name, results[i].outputSize));
        inputs.add (results[i].output);
        manifest.masters.push_back ({ name, chosen.tracks[i].track, results[i].loudness.integrated(), results[i].truePeakDb });
        manifest.truePeakDb = std::max (manifest.truePeakDb, results[i].truePeakDb);
    }
    writes.push_back (PlannedOutput::file (folder / AlbumManifest::fileName));
    if (auto why = checkOutputs (writes, inputs.files))
        return why;

    auto& a = chosen.assist;
    a.measuredLufs = pooled (loudnessOf (results)).integrated();
    manifest.settings = chosen.settings;
    manifest.loudnessIntegrated = a.measuredLufs;
    manifest.targetLufs = a.targetLufs;
    manifest.missedBy = a.missedBy();
    const auto left = AlbumManifest::leftBehind (folder, names);

    std::vector<std::unique_ptr<StagedFile>> staged;
    for (size_t i = 0; i < results.size(); ++i)
        if (auto why = stageCopy (results[i].output, folder / names[i], cancel, staged.emplace_back()))
            return why;
    // A master moved under it between the check and the copy is not this render.
    for (size_t i = 0; i < results.size(); ++i)
        if (auto why = masterChanged (results[i]))
            return refused (*why);
    const auto bytes = manifest.toBytes();
    if (auto why = stageWhole (folder / AlbumManifest::fileName, bytes.getData(), bytes.getSize(), staged.emplace_back()))
        return why;
    if (cancel.load())
        return RenderError::cancel();
    if (auto why = commitStaged (staged, report))
        return why;
    made.keep();

    auto& said = report.said;
    said << "published " << (int) results.size() << " masters into '" << shown (folder) << "': album " << juce::String (a.measuredLufs, 2)
         << " LUFS, true peak " << juce::String (manifest.truePeakDb, 2) << " dBTP";
    if (manifest.missedBy)
        said << "; missed the target (" << juce::String (a.targetLufs, 1) << " LUFS) by " << juce::String (*manifest.missedBy, 2) << " LU";
    if (! left.empty())
    {
        juce::StringArray shownLeft;
        for (const auto& l : left)
            shownLeft.add ("'" + shown (l) + "'");
        said << "; the folder also holds masters of an earlier run that this album does not make: " << shownLeft.joinIntoString (", ");
    }
    return {};
}

} // namespace mg::render::album
