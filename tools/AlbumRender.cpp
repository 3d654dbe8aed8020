/*
 * Runs an album master in one process. checkAlbum opens every track and checks every output before
 * any audio is read. analyseAll measures each track, album::plan stages and lands them together,
 * and renderPass renders every track beside its target. The correction loop then renders again
 * until album::correct returns no further plan. Index i names the same track in summary.tracks,
 * options.tracks, readers, analyses, staged and the plan's vectors, so that order must hold
 * through every step. Nothing reaches the folder until commitAlbum commits every staged file in
 * one call.
 */
#include "tools/AlbumRender.h"

#include "tools/AlbumFolder.h"
#include "tools/AlbumManifest.h"
#include "tools/AlbumSteps.h"
#include "tools/InputAudio.h"
#include "tools/MasterReport.h"
#include "tools/OutputCheck.h"
#include "tools/ProgrammeAnalysis.h"

#include "assist/Messages.h"
#include "assist/WholeProgrammeSearch.h"
#include "base/InParallel.h"

#include <thread>

namespace mg::render
{
namespace
{
    namespace qa = quellor::assist;

    using Staged = std::vector<std::unique_ptr<StagedFile>>;

    /** Renders every track beside its target; a failure stops the others.
        Each track's earlier staged render (the first pass's, when this is
        the correction) gives way to its new one. */
    Failure renderPass (const RenderOptions& options, const album::Plan& plan, AlbumSummary& summary, Staged& staged,
                        const char* step, const TrackProgress& progress, const std::atomic<bool>& cancel)
    {
        // stop is shared by every render and set by the first failure or by the relay; done tells
        // the relay the pass is over, since while neither is set it loops on its own.
        std::atomic<bool> stop { false }, done { false };
        // The user's cancel reaches the renders through the album's own stop.
        std::thread relay ([&] {
            // The relay ends as soon as stop is set, whether by the user's cancel or by a failed
            // track; after done it may still finish one 50 ms sleep before join returns.
            while (! done.load() && ! stop.load())
            {
                if (cancel.load())
                    stop.store (true);
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });

        std::vector<Failure> errors (summary.tracks.size());
        inParallel (summary.tracks.size(), [&] (size_t i) {
            auto& t = summary.tracks[i];
            // A track not yet started when another failed is skipped, leaving its error empty.
            if (stop.load())
                return;
            // Readouts from an earlier pass are cleared first, so measureAlbum never mixes a new
            // render with an old one.
            t.summary = {};
            staged[i].reset();
            RenderProgress shown;
            if (progress)
                shown = [&progress, i, step] (const char* s, double f) { progress (i, std::string_view (s) == "Encoding" ? s : step, f); };
            // Each track gets the album's options narrowed to itself with the plan's one setting;
            // its failure sets stop so the other renders end early.
            errors[i] = renderStaged (album::trackOptions (options, plan, t.input, t.output), t.summary, shown, stop, staged[i]);
            if (errors[i])
                stop.store (true);
        });
        // done is set only after inParallel returns, so the relay is joined once every render has
        // finished.
        done.store (true);
        relay.join();

        // In track order, the first real failure wins over cancellations: if track 3 fails while
        // tracks 1 and 2 come back cancelled, track 3's message is returned.
        for (size_t i = 0; i < errors.size(); ++i)
            if (errors[i] && errors[i]->code != RenderError::Code::cancelled)
                return RenderError { errors[i]->code, "'" + shownName (summary.tracks[i].input) + "' failed: " + errors[i]->message
                                                          + "; the album stopped there" };
        // Either flag with no real failure reports the pass as cancelled, even if some tracks had
        // finished.
        if (cancel.load() || stop.load())
            return RenderError::cancel();
        return {};
    }

    // Copied in track order, so entry i is track i's for pooling and for album::correct.
    std::vector<Meters::Histogram> trackLoudness (const AlbumSummary& summary)
    {
        std::vector<Meters::Histogram> tracks;
        for (const auto& t : summary.tracks)
            tracks.push_back (t.summary.fileLoudness);
        return tracks;
    }

    // The album's peak is the highest track's, starting from -200 dB; its loudness pools every
    // track's gated blocks rather than averaging per-track figures. Both are copied into the
    // assist summary.
    void measureAlbum (AlbumSummary& summary)
    {
        summary.truePeakDb = -200;
        for (const auto& t : summary.tracks)
            summary.truePeakDb = std::max (summary.truePeakDb, t.summary.fileTruePeakDb);
        summary.loudnessIntegrated = album::pooled (trackLoudness (summary)).integrated();
        summary.assist.measuredLufs = summary.loudnessIntegrated;
        summary.assist.measuredTruePeakDb = summary.truePeakDb;
    }

    /** Opens and checks every track and every output, reading no audio. */
    Failure checkAlbum (const RenderOptions& options, AlbumSummary& summary, const std::atomic<bool>& cancel,
                        std::vector<std::unique_ptr<InputAudio>>& readers, AlbumFolder& made)
    {
        // Every refusal is marked as having rendered nothing, except a cancel while opening, which
        // is returned unchanged.
        const auto refused = [] (RenderError::Code code, const juce::String& why) { return RenderError { code, why + "; nothing rendered" }; };
        const auto& folder = summary.folder;
        std::error_code error;
        // A missing folder is allowed, since it is made further down; only something other than a
        // directory at that path is refused.
        if (std::filesystem::exists (folder, error) && ! std::filesystem::is_directory (folder, error))
            return refused (RenderError::Code::output, "album folder '" + shown (folder) + "' is a file");
        // Canonical forms let a track's folder be matched against the output folder through
        // relative parts or links, even before the folder exists.
        const auto outFolder = std::filesystem::weakly_canonical (folder, error);

        std::vector<PlannedOutput> outputs;
        for (const auto& in : options.tracks)
        {
            // Tracks and readers are appended before any check, so on a refusal the summary holds
            // the tracks seen so far.
            auto& t = summary.tracks.emplace_back();
            t.input = in;
            t.output = folder / in.filename();
            auto& reader = readers.emplace_back();
            if (auto why = openTrack (in, cancel, reader))
                return why->code == RenderError::Code::cancelled ? *why : refused (why->code, why->message);

            // Outputs keep their input's file name, so a render in the input's own folder would
            // overwrite its source.
            if (std::filesystem::weakly_canonical (in.parent_path(), error) == outFolder)
                return refused (RenderError::Code::output, "'" + shown (folder) + "' is the folder of '" + shownName (in)
                                                               + "': the album's renders would replace its tracks; choose another output folder");
            // Only earlier tracks are compared (the one just added is last), so a repeated name is
            // refused at its second occurrence.
            for (size_t k = 0; k + 1 < summary.tracks.size(); ++k)
                if (summary.tracks[k].input.filename() == in.filename())
                    return refused (RenderError::Code::output, "two tracks are named '" + shownName (in) + "'; their renders would share one name in '" + shown (folder) + "'");

            // Every track is held to the first; for the first track itself both tests compare it
            // with itself and pass.
            const auto& first = *readers.front();
            const auto channels = (int) reader->numChannels;
            if (reader->sampleRate != first.sampleRate)
                return refused (RenderError::Code::input, "'" + shownName (in) + "' is at " + juce::String (reader->sampleRate) + " Hz but '"
                                                              + shownName (options.tracks[0]) + "' at " + juce::String (first.sampleRate)
                                                              + " Hz: an album is mastered at one sample rate; convert the tracks first");
            if (channels != (int) first.numChannels)
                return refused (RenderError::Code::input, "'" + shownName (in) + "' has " + juce::String (channels) + " channel(s) but '"
                                                              + shownName (options.tracks[0]) + "' " + juce::String ((int) first.numChannels)
                                                              + ": an album is mastered with one channel layout");

            auto& planned = outputs.emplace_back();
            planned.target = t.output;
            // A length the reader could not confirm is planned as zero frames.
            planned.frames = reader->lengthChecked() ? reader->lengthInSamples : 0;
            planned.channels = channels;
            if (auto why = chooseFormat (t.output, options.bitDepth, planned.format))
                return refused (why->code, why->message);
        }

        // The folder is made now so its outputs can be checked; a run that
        // fails takes it away again while it is still empty.
        if (auto why = made.make (folder))
            return refused (why->code, why->message);
        // The manifest and report go through the same output checks against the inputs as the
        // masters.
        outputs.push_back (PlannedOutput::file (folder / AlbumManifest::fileName));
        outputs.push_back (PlannedOutput::file (folder / albumReportName));
        if (auto why = checkOutputs (outputs, options.tracks))
            return refused (why->code, why->message);
        return {};
    }

    /** Every track's analysis, a track per core. */
    Failure analyseAll (const RenderOptions& options, const juce::String& settings, std::vector<std::unique_ptr<InputAudio>>& readers,
                        std::vector<album::TrackAnalysis>& analyses, const std::atomic<bool>& cancel, const TrackProgress& progress)
    {
        // Each thread writes only its own error slot and uses only its own reader and analysis by
        // index.
        std::vector<Failure> errors (readers.size());
        inParallel (readers.size(), [&] (size_t i) {
            analysis::Progress shown;
            if (progress)
                shown = [&progress, i] (double f) { progress (i, "Analysing", f); };
            errors[i] = album::analyse (settings, options.tracks[i], *readers[i], analyses[i], cancel, shown);
        });
        // The first failure in track order is returned; a cancel is passed on without the suffix.
        for (auto& error : errors)
            if (error)
            {
                if (error->code != RenderError::Code::cancelled)
                    error->message << "; nothing rendered";
                return error;
            }
        return {};
    }

    /** Every pass has succeeded: the outputs go into place together, with
        the folder's manifest. */
    Failure commitAlbum (AlbumSummary& summary, Staged& staged, const juce::String& settings, AlbumFolder& made)
    {
        // Each master is listed by file name with its input and its own loudness and peak, beside
        // the album's pooled figures, target and miss.
        AlbumManifest manifest;
        std::vector<Path> names;
        for (const auto& t : summary.tracks)
        {
            names.push_back (t.output.filename());
            manifest.masters.push_back ({ t.output.filename(), t.input, t.summary.fileLoudness.integrated(), t.summary.fileTruePeakDb });
        }
        manifest.settings = settings;
        manifest.loudnessIntegrated = summary.loudnessIntegrated;
        manifest.truePeakDb = summary.truePeakDb;
        manifest.targetLufs = summary.assist.targetLufs;
        manifest.missedBy = summary.assist.missedBy();
        // Worked out from the names this run makes, before anything is committed.
        summary.leftBehind = AlbumManifest::leftBehind (summary.folder, names);
        const auto bytes = manifest.toBytes();
        // The manifest and report are staged after the n track files, so one commitAll moves them
        // all.
        if (auto error = stageWhole (summary.folder / AlbumManifest::fileName, bytes.getData(), bytes.getSize(), staged.emplace_back()))
            return error;
        // The report goes in with the masters or not at all: it tells of them as in place.
        auto placed = summary;
        for (auto& t : placed.tracks)
            t.rendered = true;
        const auto page = masterReport (albumReport (placed));
        if (auto error = stageWhole (summary.folder / albumReportName, page.toRawUTF8(), page.getNumBytesAsUTF8(), staged.emplace_back()))
            return error;

        std::vector<StagedFile*> files;
        for (auto& s : staged)
            files.push_back (s.get());
        const auto commit = commitAll (files);
        // A track counts as rendered only if commitAll reports its output kept, so kept() lists
        // just those after a partial commit.
        for (auto& t : summary.tracks)
            t.rendered = std::find (commit.kept.begin(), commit.kept.end(), t.output) != commit.kept.end();
        // Once any file is in the folder it is kept, so AlbumFolder does not take it away on the
        // way out.
        if (! commit.kept.empty())
            made.keep();
        return commit.error;
    }
}

std::vector<Path> AlbumSummary::kept() const
{
    std::vector<Path> files;
    for (const auto& t : tracks)
        if (t.rendered)
            files.push_back (t.output);
    return files;
}

Failure renderAlbum (const RenderOptions& options, AlbumSummary& summary, const TrackProgress& progress,
                     const std::atomic<bool>& cancel)
{
    // options.album must be set; it is read without a check.
    summary.folder = *options.album;
    auto& a = summary.assist;

    std::vector<std::unique_ptr<InputAudio>> readers;
    // Whatever stops the run, the folder is left as it was found.
    AlbumFolder made;
    // The readers opened here serve both analysis and profiling.
    if (auto error = checkAlbum (options, summary, cancel, readers, made))
        return error;

    // The same steps a batch system runs apart (--analyse, --plan, --apply,
    // --correct), here in one process with nothing written between them.
    const auto n = readers.size();
    // The same settings text goes into every analysis and the plan, and the manifest records it
    // again at commit.
    const auto settings = album::settingsOf (options);
    std::vector<album::TrackAnalysis> analyses (n);
    if (auto error = analyseAll (options, settings, readers, analyses, cancel, progress))
        return error;

    album::Plan plan;
    std::vector<qa::ProgrammeProfile> profiles;
    // check is false: the readers just analysed are the ones profiled, in this same process, so
    // the audio hash is not compared.
    const auto planned = album::plan (options, settings, analyses, readers, false, plan, profiles, cancel, progress);
    // Copied before the failure test, so a refused plan still leaves its staging and log line in
    // the summary.
    a = plan.assist;
    if (planned)
        return planned;
    for (size_t i = 0; i < n; ++i)
        summary.tracks[i].predictedLufs = plan.predictedLufs[i];
    // The readers are closed before rendering, since each render opens the file itself.
    readers.clear(); // each render opens its own

    // One staged slot per track; commitAlbum appends the manifest's and the report's.
    Staged staged (n);
    if (auto error = renderPass (options, plan, summary, staged, "Rendering", progress, cancel))
        return error;
    measureAlbum (summary);

    // Corrected until it lands, or no correction is left; each aims from the renders so far.
    for (auto current = plan;;)
    {
        album::Plan next;
        if (auto error = album::correct (options, current, profiles, trackLoudness (summary), next, cancel))
            return error;
        if (! next.renders)
            break;
        // From here the summary shows the correction's setting and landing, even if this pass then
        // fails.
        a = next.assist;
        if (auto error = renderPass (options, next, summary, staged, "Correcting", progress, cancel))
            return error;
        measureAlbum (summary);
        current = std::move (next);
    }

    // Every pass has succeeded; only now does anything go into the folder.
    return commitAlbum (summary, staged, album::settingsOf (options), made);
}

} // namespace mg::render
