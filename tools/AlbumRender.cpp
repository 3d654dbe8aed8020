#include "AlbumRender.h"

#include "InputAudio.h"
#include "OutputCheck.h"
#include "ProgrammeAnalysis.h"

#include "assist/InParallel.h"
#include "assist/Messages.h"
#include "assist/WholeProgrammeSearch.h"

#include <mutex>
#include <thread>

namespace mg::render
{
namespace
{
    namespace qa = quellor::assist;

    constexpr double minimumSearchSeconds = 0.4;
    constexpr float correctionThreshold = 0.1f;

    juce::String fixed (float v, int decimals) { return juce::String (v, decimals); }

    /** The options for one track's render with the album's settings. */
    RenderOptions trackOptions (const RenderOptions& album, const AlbumTrack& track, const AssistSummary& a)
    {
        auto o = album;
        o.input = track.input;
        o.output = track.output;
        o.assist = false;
        o.album.reset();
        o.tracks.clear();
        o.target.reset();
        o.intensity.reset();
        o.listen.reset();
        o.sets.emplace_back ("target", juce::String (a.target));
        o.sets.emplace_back ("assistIntensity", juce::String (a.intensity));
        o.sets.emplace_back ("limitCeiling", juce::String (a.ceilingDb, 2));
        o.sets.emplace_back ("inputGain", juce::String (a.result.inputGain, 2));
        o.sets.emplace_back ("clipThreshold", juce::String (a.result.clipThreshold, 2));
        if (a.result.limitGainSet)
            o.sets.emplace_back ("limitGain", juce::String (a.result.limitGain, 2));
        if (a.outputGainSet)
            o.sets.emplace_back ("outputGain", juce::String (a.outputGain, 2));
        return o;
    }

    using Staged = std::vector<std::unique_ptr<StagedFile>>;

    /** Renders every track beside its target; a failure stops the others.
        Each track's earlier staged render (the first pass's, when this is
        the correction) gives way to its new one. */
    Failure renderPass (const RenderOptions& options, AlbumSummary& summary, Staged& staged, const char* step,
                        const RenderProgress& progress, const std::atomic<bool>& cancel)
    {
        std::atomic<bool> stop { false }, done { false };
        // The user's cancel reaches the renders through the album's own stop.
        std::thread relay ([&] {
            while (! done.load() && ! stop.load())
            {
                if (cancel.load())
                    stop.store (true);
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });

        std::mutex reporting;
        size_t finished = 0;
        if (progress)
            progress (step, 0.0);
        std::vector<Failure> errors (summary.tracks.size());
        qa::inParallel (summary.tracks.size(), [&] (size_t i) {
            auto& t = summary.tracks[i];
            if (stop.load())
                return;
            t.summary = {};
            staged[i].reset();
            errors[i] = renderStaged (trackOptions (options, t, summary.assist), t.summary, {}, stop, staged[i]);
            if (errors[i])
                stop.store (true);
            else if (progress)
            {
                const std::scoped_lock lock (reporting);
                progress (step, (double) ++finished / (double) summary.tracks.size());
            }
        });
        done.store (true);
        relay.join();

        for (size_t i = 0; i < errors.size(); ++i)
            if (errors[i] && errors[i]->code != RenderError::Code::cancelled)
                return RenderError { errors[i]->code, "'" + shownName (summary.tracks[i].input) + "' failed: " + errors[i]->message
                                                          + "; the album stopped there" };
        if (cancel.load() || stop.load())
            return RenderError::cancel();
        return {};
    }

    void measureAlbum (AlbumSummary& summary)
    {
        Meters::Histogram all;
        summary.truePeakDb = -200;
        for (const auto& t : summary.tracks)
        {
            const auto& h = t.summary.fileLoudness;
            for (size_t b = 0; b < all.count.size(); ++b)
            {
                all.count[b] += h.count[b];
                all.sum[b] += h.sum[b];
            }
            all.total += h.total;
            all.blocks += h.blocks;
            summary.truePeakDb = std::max (summary.truePeakDb, t.summary.fileTruePeakDb);
        }
        summary.loudnessIntegrated = all.integrated();
        summary.assist.measuredLufs = summary.loudnessIntegrated;
        summary.assist.measuredTruePeakDb = summary.truePeakDb;
    }

    /** Opens and checks every track and every output, reading no audio. */
    Failure checkAlbum (const RenderOptions& options, AlbumSummary& summary, const std::atomic<bool>& cancel,
                        std::vector<std::unique_ptr<InputAudio>>& readers, bool& folderCreated)
    {
        const auto refused = [] (RenderError::Code code, const juce::String& why) { return RenderError { code, why + "; nothing rendered" }; };
        const auto& folder = summary.folder;
        std::error_code error;
        if (std::filesystem::exists (folder, error) && ! std::filesystem::is_directory (folder, error))
            return refused (RenderError::Code::output, "album folder '" + shown (folder) + "' is a file");
        const auto outFolder = std::filesystem::weakly_canonical (folder, error);

        std::vector<PlannedOutput> outputs;
        for (const auto& in : options.tracks)
        {
            auto& t = summary.tracks.emplace_back();
            t.input = in;
            t.output = folder / in.filename();
            auto& reader = readers.emplace_back();
            if (auto why = openTrack (in, cancel, reader))
                return why->code == RenderError::Code::cancelled ? *why : refused (why->code, why->message);

            if (std::filesystem::weakly_canonical (in.parent_path(), error) == outFolder)
                return refused (RenderError::Code::output, "'" + shown (folder) + "' is the folder of '" + shownName (in)
                                                               + "': the album's renders would replace its tracks; choose another output folder");
            for (size_t k = 0; k + 1 < summary.tracks.size(); ++k)
                if (summary.tracks[k].input.filename() == in.filename())
                    return refused (RenderError::Code::output, "two tracks are named '" + shownName (in) + "'; their renders would share one name in '" + shown (folder) + "'");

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
            planned.frames = reader->lengthChecked() ? reader->lengthInSamples : 0;
            planned.channels = channels;
            if (auto why = chooseFormat (t.output, options.bitDepth, planned.format))
                return refused (why->code, why->message);
        }

        // The folder is made now so its outputs can be checked; a run that
        // fails takes it away again while it is still empty.
        if (! std::filesystem::exists (folder, error))
        {
            if (! std::filesystem::create_directory (folder, error))
                return refused (RenderError::Code::output, "cannot create the album folder '" + shown (folder) + "': " + juce::String (error.message()));
            folderCreated = true;
        }
        if (auto why = checkOutputs (outputs, options.tracks))
            return refused (why->code, why->message);
        return {};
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

Failure renderAlbum (const RenderOptions& options, AlbumSummary& summary, const RenderProgress& progress,
                     const std::atomic<bool>& cancel)
{
    summary.folder = *options.album;
    auto& a = summary.assist;

    std::vector<std::unique_ptr<InputAudio>> readers;
    bool folderCreated = false;
    // Whatever stops the run, the folder is left as it was found.
    struct FolderGuard
    {
        const Path& folder;
        bool& created;
        ~FolderGuard()
        {
            std::error_code ignored;
            if (created)
                std::filesystem::remove (folder, ignored); // only while empty
        }
    } guard { summary.folder, folderCreated };

    if (auto error = checkAlbum (options, summary, cancel, readers, folderCreated))
        return error;

    const auto rate = readers.front()->sampleRate;
    const auto channels = (int) readers.front()->numChannels;
    qa::Input input;
    if (auto error = assistInputFor (options, channels, rate, input, a))
        return RenderError { RenderError::Code::input, *error };
    a.whole = true;

    const auto fromWalk = [&] (const std::vector<std::optional<juce::String>>& errors) -> Failure {
        for (size_t i = 0; i < errors.size(); ++i)
            if (errors[i])
            {
                if (*errors[i] == "cancelled")
                    return RenderError::cancel();
                auto why = readFailure (options.tracks[i], *readers[i]);
                why.message << "; nothing rendered";
                return why;
            }
        return {};
    };

    // Staging: the tracks' captured programme taken together.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto n = readers.size();
    std::vector<qa::ProgrammeLevel> levels (n);
    std::vector<std::optional<juce::String>> errors (n);
    qa::inParallel (n, [&] (size_t i) { errors[i] = analysis::measureLevel (*readers[i], levels[i], cancel); });
    if (auto error = fromWalk (errors))
        return error;
    qa::ProgrammeLevel album;
    for (const auto& l : levels)
        album.merge (l);

    auto& r = a.result;
    r = qa::wholeprogramme::stage (album, input);
    a.dcShare = album.dcShare();
    double seconds = 0;
    for (const auto& reader : readers)
        seconds += (double) reader->lengthInSamples / rate;
    a.listenSeconds = seconds;
    if (r.heardSeconds < minimumSearchSeconds)
    {
        a.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
        return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in the album; nothing rendered" };
    }

    std::vector<qa::ProgrammeProfile> profiles (n);
    std::unique_ptr<qa::WholeProgrammeModel> model;
    if (input.params.limitOn)
    {
        auto params = input.params;
        params.inputGain = r.inputGain;
        params.clipThreshold = r.clipThreshold;
        qa::inParallel (n, [&] (size_t i) { errors[i] = analysis::profileClipped (*readers[i], params, profiles[i], cancel); });
        if (auto error = fromWalk (errors))
            return error;
        std::vector<const qa::ProgrammeProfile*> tracks;
        for (const auto& p : profiles)
        {
            tracks.push_back (&p);
            a.profileBytes += p.bytes();
        }

        model = std::make_unique<qa::WholeProgrammeModel> (tracks, input, cancel);
        const auto landing = qa::wholeprogramme::land (*model, input.targetLufs, cancel);
        if (landing.cancelled)
            return RenderError::cancel();
        a.takeLanding (landing);
        for (size_t i = 0; i < n; ++i)
            summary.tracks[i].predictedLufs = landing.trackLufs[i];
    }
    r.ok = true;
    a.ran = true;
    a.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
    a.logLine = qa::messages::resultLine (r, input.targetLufs, a.searchMs);
    readers.clear(); // each render opens its own

    Staged staged (n);
    if (auto error = renderPass (options, summary, staged, "Rendering", progress, cancel))
        return error;
    measureAlbum (summary);

    if (const auto miss = a.measuredLufs - a.targetLufs;
        model != nullptr && std::abs (miss) > correctionThreshold && a.measuredLufs > -100.0f && a.canCorrect (miss))
    {
        // As for one file: aim past the target by the miss, once, and render every track again.
        qa::WholeProgrammeModel again (*model);
        again.setOutputGainDb (input.params.outputGain);
        const auto landing = qa::wholeprogramme::land (again, a.targetLufs - miss, cancel);
        if (landing.cancelled)
            return RenderError::cancel();
        a.takeCorrection (landing);
        if (auto error = renderPass (options, summary, staged, "Correcting", progress, cancel))
            return error;
        measureAlbum (summary);
    }

    // Every pass has succeeded: the outputs go into place together.
    std::vector<StagedFile*> files;
    for (auto& s : staged)
        files.push_back (s.get());
    const auto commit = commitAll (files);
    for (auto& t : summary.tracks)
        t.rendered = std::find (commit.kept.begin(), commit.kept.end(), t.output) != commit.kept.end();
    folderCreated = folderCreated && commit.kept.empty();
    return commit.error;
}

juce::String AlbumSummary::toJson() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("folder", shown (folder));
    juce::Array<juce::var> list;
    for (const auto& t : tracks)
    {
        auto* j = new juce::DynamicObject();
        j->setProperty ("input", shown (t.input));
        j->setProperty ("file", shown (t.output));
        j->setProperty ("rendered", t.rendered);
        j->setProperty ("predictedLufs", t.predictedLufs);
        j->setProperty ("loudnessIntegrated", t.summary.fileLoudness.integrated());
        j->setProperty ("truePeakDb", t.summary.fileTruePeakDb);
        j->setProperty ("clipReductionMaxDb", t.summary.clipReductionMaxDb);
        j->setProperty ("limitReductionMaxDb", t.summary.limitReductionMaxDb);
        list.add (juce::var (j));
    }
    o->setProperty ("tracks", list);
    o->setProperty ("loudnessIntegrated", loudnessIntegrated);
    o->setProperty ("truePeakDb", truePeakDb);

    // The shared setting, as a single file's summary gives it.
    RenderSummary shared;
    shared.assist = assist;
    const auto parsed = juce::JSON::parse (shared.toJson());
    o->setProperty ("assist", parsed["assist"]);
    return juce::JSON::toString (juce::var (o), true);
}

juce::String AlbumSummary::toText() const
{
    juce::String s;
    s << "Album folder        " << shown (folder) << "\n";
    for (const auto& t : tracks)
        s << "Track               " << shownName (t.output) << ": " << fixed (t.summary.fileLoudness.integrated(), 2)
          << " LUFS, true peak " << fixed (t.summary.fileTruePeakDb, 2) << " dBTP (predicted "
          << fixed (t.predictedLufs, 2) << " LUFS)\n";
    s << "Album               " << fixed (loudnessIntegrated, 2) << " LUFS, true peak " << fixed (truePeakDb, 2) << " dBTP\n";
    RenderSummary shared;
    shared.assist = assist;
    const auto text = shared.toText();
    s << text.fromFirstOccurrenceOf ("ASSIST listened", true, false).replace ("the whole file", "every track whole");
    return s;
}

} // namespace mg::render
