/*
 * Runs four album steps as commands over step files: analysing one track, planning the album from
 * analyses, applying a plan to one track, and correcting a plan from measured renders. Each
 * command first reads its settings or plan and checks every output it will write against its
 * inputs. It then returns early with an "up to date" report when the file already on disk was made
 * from the same inputs and settings. Otherwise it computes its result, stages every output and
 * commits them together through StepReport. Failures come back as a Failure, and success sets
 * report.said.
 */
#include "tools/AlbumCommands.h"

#include "tools/AlbumRecords.h"
#include "tools/AlbumSteps.h"
#include "tools/InputAudio.h"
#include "tools/OfflineRender.h"
#include "tools/OutputCheck.h"
#include "tools/ProcessorSetup.h"
#include "tools/StagedFile.h"
#include "tools/StepFileReading.h"

#include <iostream>

namespace mg::render::album
{
namespace
{
    namespace qa = quellor::assist;

    // Marks the inputs, not the outputs, as the cause, as when a track is not in the plan or its
    // audio differs.
    RenderError refused (const juce::String& why) { return { RenderError::Code::input, why }; }
}

Failure analyseCommand (const RenderOptions& options, const Path& track, const Path& file, const std::atomic<bool>& cancel,
                        StepReport& report)
{
    juce::String settings;
    // The settings text is what kept analyses and plans are compared against, so changing the
    // options makes earlier step files stale.
    if (auto error = settingsText (options, settings))
        return error;
    if (auto error = checkOutputs ({ PlannedOutput::file (file) }, { track }))
        return error;
    // Failures are returned as values, so the negation means the read succeeded. A kept analysis
    // counts only for the same track, the same settings and a track whose size and modification
    // time still match. A failed read falls through to analysing again.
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

    // The track is opened only after the up-to-date check, so an unchanged analysis reads no
    // audio.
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
    // The checksums identify the exact analyses a plan was made from. Joined by spaces, they are
    // compared with the kept plan's "analyses" property below.
    if (auto error = readAnalyses (files, settings, analyses, checksums))
        return error;
    // The model and preset paths both come from the plan's path, so all three are checked, kept
    // and committed as one.
    const auto modelFile = withSuffix (planFile, ".model"), presetFile = withSuffix (planFile, ".preset");
    {
        // The inputs are the analysis files plus every track they name, so no output may land on a
        // track or an analysis.
        StepInputs inputs { files };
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
        // With an error_code, is_regular_file returns false instead of throwing, so a missing or
        // unreadable preset only makes the plan stale.
        if (! readPlanFile (planFile, kept, nullptr, &json) && kept.settings == settings && json["analyses"].toString() == checksums.joinIntoString (" ")
            && sameFile (kept.modelFile, modelFile) && ! readModel (kept, unused) && std::filesystem::is_regular_file (presetFile, error))
        {
            report.said = "'" + shown (planFile) + "' is up to date";
            return {};
        }
    }

    // There is one reader per analysis, in the same order. Every track is opened before planning,
    // so a missing track fails before any work.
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
    // The model's header records how many profiles follow as its binary body, and encode returns
    // both the bytes and their checksum.
    juce::var modelJson (new juce::DynamicObject());
    modelJson.getDynamicObject()->setProperty ("tracks", (int) profiles.size());
    const auto model = stepfile::encode ("model", modelJson, toBytes (profiles));
    if (auto error = stageWhole (modelFile, model.bytes.getData(), model.bytes.getSize(), staged.emplace_back()))
        return error;
    made.modelFile = modelFile;
    // This is set before the plan is turned into JSON, so the plan that is written names this
    // exact model.
    made.model = model.checksum;

    juce::MemoryBlock state;
    // The preset is the state for the first track under the new plan, with no output path.
    if (auto error = stateFor (trackOptions (options, made, analyses.front().track, {}), state))
        return error;
    if (auto error = stageWhole (presetFile, state.getData(), state.getSize(), staged.emplace_back()))
        return error;
    auto json = toVar (made);
    json.getDynamicObject()->setProperty ("analyses", checksums.joinIntoString (" "));
    if (auto error = stepfile::stage (planFile, "plan", json, staged.emplace_back()))
        return error;
    // The model, preset and plan go into place together. On failure report.kept names what could
    // not be put back.
    if (auto error = report.commit (staged))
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
    // A correction that renders nothing succeeds without writing anything, so the masters of
    // earlier plans stay as they are.
    if (! chosen.renders)
    {
        report.said = "'" + shown (planFile) + "' corrects nothing: the renders before it stand";
        return {};
    }
    // The match goes through sameFile rather than comparing paths as strings.
    const auto entry = std::find_if (chosen.tracks.begin(), chosen.tracks.end(), [&] (const auto& t) { return sameFile (t.track, track); });
    if (entry == chosen.tracks.end())
        return refused ("'" + shown (track) + "' is not one of the tracks of '" + shown (planFile) + "'");
    // changed yields a reason only when the track no longer matches its entry.
    if (auto why = changed (*entry))
        return refused (*why);

    {
        // The master is checked with the entry's frame and channel counts and the format the bit
        // depth chooses.
        PlannedOutput master { output, entry->frames, entry->channels, {} };
        if (auto error = chooseFormat (output, options.bitDepth, master.format))
            return error;
        StepInputs inputs;
        inputs.addPlan (planFile, chosen);
        if (auto error = checkOutputs ({ master, PlannedOutput::file (resultFile) }, inputs.files))
            return error;
    }

    if (Result kept; ! readResult (resultFile, kept))
    {
        // A kept result counts only for the same plan checksum and output path, and an output file
        // that has not changed since it was recorded.
        if (kept.plan == checksum && sameFile (kept.output, output) && ! outputChanged (kept))
        {
            report.said = "'" + shown (output) + "' is up to date";
            return {};
        }
    }

    RenderSummary summary;
    std::unique_ptr<StagedFile> master;
    stepfile::Hash audio;
    // The master is rendered into a staged file, and the audio that was read is hashed into
    // `audio` for the check below.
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
    // The output's identity must be recorded before the commit, so it is read from the staged
    // temporary file.
    if (auto error = identify (master->temporary(), written))
        return error;
    result.outputSize = written.size;
    result.outputModified = written.modified;

    std::vector<std::unique_ptr<StagedFile>> staged;
    // The master and its result are committed together, so neither is in place without the other.
    staged.push_back (std::move (master));
    if (auto error = stepfile::stage (resultFile, "result", toVar (result), staged.emplace_back()))
        return error;
    if (auto error = report.commit (staged))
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
    // Reads the plan being corrected, its checksum and every result with its checksum, refusing
    // under the step name "correct".
    if (auto error = readRenders (options, planFile, resultFiles, "correct", previous, checksum, results, checksums))
        return error;
    const auto presetFile = withSuffix (nextFile, ".preset");
    {
        StepInputs inputs { resultFiles };
        inputs.addPlan (planFile, previous);
        for (const auto& r : results)
            inputs.add (r.output);
        if (auto error = checkOutputs ({ PlannedOutput::file (nextFile), PlannedOutput::file (presetFile) }, inputs.files))
            return error;
    }

    {
        Plan kept;
        juce::var json;
        // The next plan is up to date when it records this plan's checksum and was made from the
        // same results.
        if (! readPlanFile (nextFile, kept, nullptr, &json) && kept.firstPlan == checksum && json["results"].toString() == checksums.joinIntoString (" "))
        {
            report.said = "'" + shown (nextFile) + "' is up to date";
            return {};
        }
    }

    std::vector<qa::ProgrammeProfile> profiles;
    // The correction works from the profiles in the model that planCommand wrote.
    if (auto error = readModel (previous, profiles))
        return error;

    Plan next;
    // The result checksums are stored below, which lets the next run of this step detect a changed
    // result.
    if (auto error = correct (options, previous, profiles, loudnessOf (results), next, cancel))
        return error;
    next.firstPlan = checksum;
    auto json = toVar (next);
    json.getDynamicObject()->setProperty ("results", checksums.joinIntoString (" "));
    std::vector<std::unique_ptr<StagedFile>> staged;
    // A preset is staged only when the next plan renders. Otherwise only the plan is written, and
    // applyCommand will treat it as correcting nothing.
    if (next.renders)
    {
        juce::MemoryBlock state;
        if (auto error = stateFor (trackOptions (options, next, previous.tracks.front().track, {}), state))
            return error;
        if (auto error = stageWhole (presetFile, state.getData(), state.getSize(), staged.emplace_back()))
            return error;
    }
    if (auto error = stepfile::stage (nextFile, "plan", json, staged.emplace_back()))
        return error;
    if (auto error = report.commit (staged))
        return error;
    // The report shows three cases: a correction was made, the target was missed with no
    // correction left, or the album needed none.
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

} // namespace mg::render::album
