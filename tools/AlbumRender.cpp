#include "AlbumRender.h"

#include "InputAudio.h"
#include "ProgrammeAnalysis.h"

#include "assist/InParallel.h"
#include "assist/Messages.h"
#include "assist/WholeProgrammeSearch.h"

#include <climits>
#include <cstdlib>
#include <thread>

namespace mg::render
{
namespace
{
    namespace qa = quellor::assist;

    constexpr double minimumSearchSeconds = 0.4;
    constexpr float correctionThreshold = 0.1f;

    juce::String realFolder (const juce::File& folder)
    {
        char real[PATH_MAX];
        if (::realpath (folder.getFullPathName().toRawUTF8(), real) != nullptr)
            return juce::String::fromUTF8 (real);
        return folder.getFullPathName();
    }

    juce::String fixed (float v, int decimals) { return juce::String (v, decimals); }

    juce::String names (const std::vector<AlbumTrack>& tracks, bool rendered)
    {
        juce::StringArray s;
        for (const auto& t : tracks)
            if (t.rendered == rendered)
                s.add ("'" + t.input.getFileName() + "'");
        return s.isEmpty() ? juce::String ("none") : s.joinIntoString (", ");
    }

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

    /** Renders every track; a failure stops the rest. */
    std::optional<juce::String> renderTracks (const RenderOptions& options, AlbumSummary& summary,
                                              const std::atomic<bool>& cancel)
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

        std::vector<std::optional<juce::String>> errors (summary.tracks.size());
        qa::inParallel (summary.tracks.size(), [&] (size_t i) {
            auto& t = summary.tracks[i];
            if (stop.load())
                return;
            t.summary = {};
            errors[i] = renderFile (trackOptions (options, t, summary.assist), t.summary, {}, stop);
            if (errors[i])
                stop.store (true);
            else
                t.rendered = true;
        });
        done.store (true);
        relay.join();

        for (size_t i = 0; i < errors.size(); ++i)
            if (errors[i] && *errors[i] != "cancelled")
                return "'" + summary.tracks[i].input.getFileName() + "' failed: " + *errors[i]
                       + "; the album stopped there. Rendered and kept: " + names (summary.tracks, true)
                       + "; not rendered: " + names (summary.tracks, false);
        if (cancel.load() || stop.load())
            return "cancelled; rendered and kept: " + names (summary.tracks, true);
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
}

std::optional<juce::String> renderAlbum (const RenderOptions& options, AlbumSummary& summary, const std::atomic<bool>& cancel)
{
    const auto& folder = *options.album;
    summary.folder = folder;
    auto& a = summary.assist;

    // Everything is checked before anything is read, let alone written.
    if (folder.existsAsFile())
        return "album folder '" + folder.getFullPathName() + "' is a file";
    const auto outFolder = realFolder (folder);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<std::unique_ptr<InputAudio>> readers;
    for (const auto& in : options.tracks)
    {
        auto& t = summary.tracks.emplace_back();
        t.input = in;
        t.output = folder.getChildFile (in.getFileName());
        if (! in.existsAsFile())
            return "cannot read '" + in.getFullPathName() + "': no such file; nothing rendered";
        if (folder.isDirectory() && realFolder (in.getParentDirectory()) == outFolder)
            return "'" + folder.getFullPathName() + "' is the folder of '" + in.getFileName()
                   + "': the album's renders would replace its tracks; choose another output folder";
        for (size_t k = 0; k + 1 < summary.tracks.size(); ++k)
            if (summary.tracks[k].input.getFileName() == in.getFileName())
                return "two tracks are named '" + in.getFileName() + "'; their renders would share one name in '"
                       + folder.getFullPathName() + "'";
        if (formats.findFormatForFileExtension (in.getFileExtension()) == nullptr)
            return "cannot write '" + in.getFileName() + "' into the album folder: use .wav, .aif/.aiff or .flac tracks";

        auto& reader = readers.emplace_back();
        if (auto error = InputAudio::open (in, cancel, reader))
            return *error + "; nothing rendered";
        const auto& first = *readers.front();
        const auto channels = (int) reader->numChannels;
        if (channels < 1 || channels > 2)
            return "'" + in.getFileName() + "' has " + juce::String (channels) + " channels; only mono and stereo are supported";
        if (reader->lengthInSamples <= 0)
            return "'" + in.getFileName() + "' holds no audio; nothing rendered";
        if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
            return "'" + in.getFileName() + "' has an unsupported sample rate of " + juce::String (reader->sampleRate) + " Hz";
        if (reader->sampleRate != first.sampleRate)
            return "'" + in.getFileName() + "' is at " + juce::String (reader->sampleRate) + " Hz but '"
                   + options.tracks[0].getFileName() + "' at " + juce::String (first.sampleRate)
                   + " Hz: an album is mastered at one sample rate; convert the tracks first (nothing rendered)";
        if (channels != (int) first.numChannels)
            return "'" + in.getFileName() + "' has " + juce::String (channels) + " channel(s) but '"
                   + options.tracks[0].getFileName() + "' " + juce::String ((int) first.numChannels)
                   + ": an album is mastered with one channel layout (nothing rendered)";
    }
    if (! folder.isDirectory() && ! folder.createDirectory())
        return "cannot create the album folder '" + folder.getFullPathName() + "'";

    const auto rate = readers.front()->sampleRate;
    const auto channels = (int) readers.front()->numChannels;
    qa::Input input;
    if (auto error = assistInputFor (options, channels, rate, input, a))
        return error;
    a.whole = true;

    // Staging: the tracks' captured programme taken together.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto n = readers.size();
    std::vector<qa::ProgrammeLevel> levels (n);
    std::vector<std::optional<juce::String>> errors (n);
    qa::inParallel (n, [&] (size_t i) { errors[i] = analysis::measureLevel (*readers[i], levels[i], cancel); });
    for (size_t i = 0; i < n; ++i)
        if (errors[i])
            return *errors[i] == "cancelled" ? *errors[i]
                                             : "'" + options.tracks[(int) i].getFileName() + "' ends early or is damaged; nothing rendered";
    qa::ProgrammeLevel album;
    for (const auto& l : levels)
        album.merge (l);

    auto& r = a.result;
    r = qa::wholeprogramme::stage (album, input);
    double seconds = 0;
    for (const auto& reader : readers)
        seconds += (double) reader->lengthInSamples / rate;
    a.listenSeconds = seconds;
    if (r.heardSeconds < minimumSearchSeconds)
    {
        a.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
        return "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in the album; nothing rendered";
    }

    std::vector<qa::ProgrammeProfile> profiles (n);
    std::unique_ptr<qa::WholeProgrammeModel> model;
    if (input.params.limitOn)
    {
        auto params = input.params;
        params.inputGain = r.inputGain;
        params.clipThreshold = r.clipThreshold;
        qa::inParallel (n, [&] (size_t i) { errors[i] = analysis::profileClipped (*readers[i], params, profiles[i], cancel); });
        for (size_t i = 0; i < n; ++i)
            if (errors[i])
                return *errors[i] == "cancelled" ? *errors[i]
                                                 : "'" + options.tracks[(int) i].getFileName() + "' ends early or is damaged; nothing rendered";
        std::vector<const qa::ProgrammeProfile*> tracks;
        for (const auto& p : profiles)
        {
            tracks.push_back (&p);
            a.profileBytes += p.bytes();
        }

        model = std::make_unique<qa::WholeProgrammeModel> (tracks, input, cancel);
        const auto landing = qa::wholeprogramme::land (*model, input.targetLufs, cancel);
        if (landing.cancelled)
            return juce::String ("cancelled");
        a.takeLanding (landing);
        for (size_t i = 0; i < n; ++i)
            summary.tracks[i].predictedLufs = landing.trackLufs[i];
    }
    r.ok = true;
    a.ran = true;
    a.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
    a.logLine = qa::messages::resultLine (r, input.targetLufs, a.searchMs);
    readers.clear(); // each render opens its own

    if (auto error = renderTracks (options, summary, cancel))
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
            return juce::String ("cancelled");
        a.takeCorrection (landing);
        for (auto& t : summary.tracks)
            t.rendered = false;
        if (auto error = renderTracks (options, summary, cancel))
            return error;
        measureAlbum (summary);
    }
    return {};
}

juce::String AlbumSummary::toJson() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("folder", folder.getFullPathName());
    juce::Array<juce::var> list;
    for (const auto& t : tracks)
    {
        auto* j = new juce::DynamicObject();
        j->setProperty ("input", t.input.getFullPathName());
        j->setProperty ("file", t.output.getFullPathName());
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
    s << "Album folder        " << folder.getFullPathName() << "\n";
    for (const auto& t : tracks)
        s << "Track               " << t.output.getFileName() << ": " << fixed (t.summary.fileLoudness.integrated(), 2)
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
