#include "AlbumSteps.h"

#include "ProgrammeAnalysis.h"

#include "assist/InParallel.h"
#include "assist/Messages.h"
#include "assist/WholeProgrammeSearch.h"

#include <iostream>

#include <sys/stat.h>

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

    // ------------------------------------------------------------ records

    /** A path's bytes as hex: names need not be UTF-8, JSON text must be. */
    juce::String pathText (const Path& p) { return juce::String::toHexString (p.c_str(), (int) p.native().size(), 0); }
    Path pathFrom (const juce::var& v)
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (v.toString());
        return Path (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    }

    juce::var toVar (const TrackAnalysis& t)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("track", pathText (t.track));
        o->setProperty ("shown", shown (t.track));
        o->setProperty ("size", juce::String (t.size));
        o->setProperty ("modified", juce::String (t.modified));
        o->setProperty ("audioHash", t.audioHash);
        o->setProperty ("settings", t.settings);
        o->setProperty ("rate", stepfile::exact (t.rate));
        o->setProperty ("channels", t.channels);
        o->setProperty ("frames", juce::String (t.frames));
        o->setProperty ("power", stepfile::exact (t.level.power));
        o->setProperty ("sumLeft", stepfile::exact (t.level.sumLeft));
        o->setProperty ("sumRight", stepfile::exact (t.level.sumRight));
        o->setProperty ("levelFrames", juce::String (t.level.frames));
        o->setProperty ("peak", stepfile::exact (t.level.peak));
        return juce::var (o);
    }

    TrackAnalysis analysisFrom (const juce::var& v)
    {
        TrackAnalysis t;
        t.track = pathFrom (v["track"]);
        t.size = v["size"].toString().getLargeIntValue();
        t.modified = v["modified"].toString().getLargeIntValue();
        t.audioHash = v["audioHash"].toString();
        t.settings = v["settings"].toString();
        t.rate = stepfile::exactDouble (v["rate"]);
        t.channels = (int) v["channels"];
        t.frames = v["frames"].toString().getLargeIntValue();
        t.level.power = stepfile::exactDouble (v["power"]);
        t.level.sumLeft = stepfile::exactDouble (v["sumLeft"]);
        t.level.sumRight = stepfile::exactDouble (v["sumRight"]);
        t.level.frames = v["levelFrames"].toString().getLargeIntValue();
        t.level.peak = stepfile::exactFloat (v["peak"]);
        return t;
    }

    juce::var toVar (const Plan& p)
    {
        const auto& a = p.assist;
        const auto& r = a.result;
        auto* o = new juce::DynamicObject();
        o->setProperty ("settings", p.settings);
        o->setProperty ("second", p.second);
        o->setProperty ("renders", p.renders);
        o->setProperty ("firstPlan", p.firstPlan);
        juce::Array<juce::var> tracks;
        for (size_t i = 0; i < p.tracks.size(); ++i)
        {
            auto t = toVar (p.tracks[i]);
            t.getDynamicObject()->setProperty ("predictedLufs", stepfile::exact (i < p.predictedLufs.size() ? p.predictedLufs[i] : -100.0f));
            tracks.add (t);
        }
        o->setProperty ("tracks", tracks);
        auto* s = new juce::DynamicObject();
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "inputGain", r.inputGain }, { "clipThreshold", r.clipThreshold }, { "limitGain", r.limitGain }, { "heardSeconds", r.heardSeconds }, { "rawRmsDb", r.rawRmsDb }, { "rawTruePeakDb", r.rawTruePeakDb }, { "landedLufs", r.landedLufs }, { "targetLufs", a.targetLufs }, { "ceilingDb", a.ceilingDb }, { "outputGain", a.outputGain }, { "measuredLufs", a.measuredLufs }, { "measuredTruePeakDb", a.measuredTruePeakDb }, { "firstMeasuredLufs", a.firstMeasuredLufs }, { "firstLimitGain", a.firstLimitGain }, { "firstOutputGain", a.firstOutputGain }, { "dcShare", a.dcShare } })
            s->setProperty (name, stepfile::exact (value));
        s->setProperty ("limitGainSet", r.limitGainSet);
        s->setProperty ("outputGainSet", a.outputGainSet);
        s->setProperty ("corrected", a.corrected);
        s->setProperty ("passes", r.passes);
        s->setProperty ("target", a.target);
        s->setProperty ("intensity", a.intensity);
        s->setProperty ("listenSeconds", stepfile::exact (a.listenSeconds));
        s->setProperty ("searchMs", stepfile::exact (a.searchMs));
        s->setProperty ("profileBytes", juce::String ((juce::int64) a.profileBytes));
        s->setProperty ("logLine", a.logLine);
        // For a person reading it: the setting in dB.
        s->setProperty ("shown", "INPUT " + juce::String (r.inputGain, 2) + " dB, CLIP " + juce::String (r.clipThreshold, 2)
                                     + " dBFS, GAIN " + juce::String (r.limitGain, 2) + " dB, OUTPUT " + juce::String (a.outputGain, 2) + " dB");
        o->setProperty ("assist", juce::var (s));
        return juce::var (o);
    }

    Plan planFrom (const juce::var& v)
    {
        Plan p;
        p.settings = v["settings"].toString();
        p.second = (bool) v["second"];
        p.renders = (bool) v["renders"];
        p.firstPlan = v["firstPlan"].toString();
        if (const auto* tracks = v["tracks"].getArray())
            for (const auto& t : *tracks)
            {
                p.tracks.push_back (analysisFrom (t));
                p.predictedLufs.push_back (stepfile::exactFloat (t["predictedLufs"]));
            }
        const auto& s = v["assist"];
        auto& a = p.assist;
        auto& r = a.result;
        r.ok = true;
        a.ran = true;
        a.whole = true;
        r.inputGain = stepfile::exactFloat (s["inputGain"]);
        r.clipThreshold = stepfile::exactFloat (s["clipThreshold"]);
        r.limitGain = stepfile::exactFloat (s["limitGain"]);
        r.heardSeconds = stepfile::exactFloat (s["heardSeconds"]);
        r.rawRmsDb = stepfile::exactFloat (s["rawRmsDb"]);
        r.rawTruePeakDb = stepfile::exactFloat (s["rawTruePeakDb"]);
        r.landedLufs = stepfile::exactFloat (s["landedLufs"]);
        r.limitGainSet = (bool) s["limitGainSet"];
        r.passes = (int) s["passes"];
        a.targetLufs = stepfile::exactFloat (s["targetLufs"]);
        a.ceilingDb = stepfile::exactFloat (s["ceilingDb"]);
        a.outputGain = stepfile::exactFloat (s["outputGain"]);
        a.outputGainSet = (bool) s["outputGainSet"];
        a.measuredLufs = stepfile::exactFloat (s["measuredLufs"]);
        a.measuredTruePeakDb = stepfile::exactFloat (s["measuredTruePeakDb"]);
        a.corrected = (bool) s["corrected"];
        a.firstMeasuredLufs = stepfile::exactFloat (s["firstMeasuredLufs"]);
        a.firstLimitGain = stepfile::exactFloat (s["firstLimitGain"]);
        a.firstOutputGain = stepfile::exactFloat (s["firstOutputGain"]);
        a.dcShare = stepfile::exactFloat (s["dcShare"]);
        a.target = (int) s["target"];
        a.intensity = (int) s["intensity"];
        a.listenSeconds = stepfile::exactDouble (s["listenSeconds"]);
        a.searchMs = stepfile::exactDouble (s["searchMs"]);
        a.profileBytes = (size_t) s["profileBytes"].toString().getLargeIntValue();
        a.logLine = s["logLine"].toString();
        return p;
    }

    /** The model's blocks, every track's in turn: rate, frames and block
        count, then its peaks, peak offsets and energies as raw bytes. */
    juce::MemoryBlock toBytes (const std::vector<qa::ProgrammeProfile>& profiles)
    {
        juce::MemoryOutputStream out;
        for (const auto& p : profiles)
        {
            out.writeDouble (p.getSampleRate());
            out.writeInt64 (p.getLength());
            out.writeInt64 ((juce::int64) p.getNumBlocks());
            out.write (p.peaks().data(), p.peaks().size() * sizeof (float));
            out.write (p.peakOffsets().data(), p.peakOffsets().size());
            out.write (p.energies().data(), p.energies().size() * sizeof (float));
        }
        return out.getMemoryBlock();
    }

    bool fromBytes (const juce::MemoryBlock& bytes, size_t tracks, std::vector<qa::ProgrammeProfile>& profiles)
    {
        juce::MemoryInputStream in (bytes, false);
        profiles = std::vector<qa::ProgrammeProfile> (tracks);
        for (auto& p : profiles)
        {
            if (in.getNumBytesRemaining() < 24)
                return false;
            const auto rate = in.readDouble();
            const auto frames = in.readInt64();
            const auto blocks = in.readInt64();
            if (blocks < 0 || (juce::uint64) in.getNumBytesRemaining() < (juce::uint64) blocks * 9u)
                return false;
            std::vector<float> peaks ((size_t) blocks), energies ((size_t) blocks);
            std::vector<std::uint8_t> offsets ((size_t) blocks);
            in.read (peaks.data(), (int) (peaks.size() * sizeof (float)));
            in.read (offsets.data(), (int) offsets.size());
            in.read (energies.data(), (int) (energies.size() * sizeof (float)));
            if (! (rate >= 8000.0 && rate <= 384000.0) || ! p.restore (rate, frames, std::move (peaks), std::move (offsets), std::move (energies)))
                return false;
        }
        return in.isExhausted();
    }

    /** A render's measured result: the output as a loudness meter reads it. */
    struct Result
    {
        Path track, output;
        juce::int64 outputSize = 0, outputModified = 0;
        juce::String plan; // checksum of the plan it rendered
        Meters::Histogram loudness;
        float truePeakDb = -200;
    };

    juce::var toVar (const Result& r)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("track", pathText (r.track));
        o->setProperty ("output", pathText (r.output));
        o->setProperty ("shown", shown (r.output));
        o->setProperty ("outputSize", juce::String (r.outputSize));
        o->setProperty ("outputModified", juce::String (r.outputModified));
        o->setProperty ("plan", r.plan);
        o->setProperty ("loudnessIntegrated", juce::String (r.loudness.integrated(), 2));
        o->setProperty ("truePeakDb", stepfile::exact (r.truePeakDb));
        juce::Array<juce::var> bins;
        for (size_t b = 0; b < r.loudness.count.size(); ++b)
            if (r.loudness.count[b] != 0 || r.loudness.sum[b] != 0.0)
                bins.add (juce::Array<juce::var> { (int) b, (int) r.loudness.count[b], stepfile::exact (r.loudness.sum[b]) });
        o->setProperty ("bins", bins);
        o->setProperty ("total", stepfile::exact (r.loudness.total));
        o->setProperty ("blocks", juce::String ((juce::int64) r.loudness.blocks));
        return juce::var (o);
    }

    std::optional<Result> resultFrom (const juce::var& v)
    {
        Result r;
        r.track = pathFrom (v["track"]);
        r.output = pathFrom (v["output"]);
        r.outputSize = v["outputSize"].toString().getLargeIntValue();
        r.outputModified = v["outputModified"].toString().getLargeIntValue();
        r.plan = v["plan"].toString();
        r.truePeakDb = stepfile::exactFloat (v["truePeakDb"]);
        if (const auto* bins = v["bins"].getArray())
            for (const auto& b : *bins)
            {
                const auto index = (int) b[0];
                if (index < 0 || index >= (int) r.loudness.count.size())
                    return {};
                r.loudness.count[(size_t) index] = (juce::uint32) (juce::int64) b[1];
                r.loudness.sum[(size_t) index] = stepfile::exactDouble (b[2]);
            }
        r.loudness.total = stepfile::exactDouble (v["total"]);
        r.loudness.blocks = (juce::uint64) v["blocks"].toString().getLargeIntValue();
        return r;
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
} // namespace

juce::String settingsOf (const RenderOptions& options)
{
    juce::String text;
    settingsText (options, text);
    return text;
}

Failure identify (const Path& track, TrackAnalysis& out)
{
    struct stat st
    {};
    if (::stat (track.c_str(), &st) != 0)
        return refused ("cannot read '" + shown (track) + "': no such file");
    out.track = track;
    out.size = (juce::int64) st.st_size;
    out.modified = (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec;
    return {};
}

Failure analyse (const juce::String& settings, const Path& track, InputAudio& reader, TrackAnalysis& out,
                 const std::atomic<bool>& cancel)
{
    if (auto error = identify (track, out))
        return error;
    out.settings = settings;
    stepfile::Hash audio;
    qa::ProgrammeLevel level;
    if (auto error = walkFailure (analysis::measureLevel (reader, level, cancel, {}, &audio), track, reader))
        return error;
    out.audioHash = audio.hex();
    out.level = level.totals();
    out.rate = reader.sampleRate;
    out.channels = (int) reader.numChannels;
    out.frames = reader.lengthInSamples;
    return {};
}

Failure plan (const RenderOptions& options, const juce::String& settings, const std::vector<TrackAnalysis>& analyses,
              std::vector<std::unique_ptr<InputAudio>>& readers, bool check, Plan& out,
              std::vector<qa::ProgrammeProfile>& profiles, const std::atomic<bool>& cancel)
{
    auto& a = out.assist;
    out.tracks = analyses;
    out.settings = settings;
    const auto rate = analyses.front().rate;
    qa::Input input;
    if (auto error = assistInputFor (options, analyses.front().channels, rate, input, a))
        return error;
    a.whole = true;

    // Staging: the tracks' programme taken together.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    qa::ProgrammeLevel album;
    double seconds = 0;
    for (const auto& t : analyses)
    {
        qa::ProgrammeLevel level;
        level.restore (t.level);
        album.merge (level);
        seconds += (double) t.frames / rate;
    }
    auto& r = a.result;
    r = qa::wholeprogramme::stage (album, input);
    a.dcShare = album.dcShare();
    a.listenSeconds = seconds;
    if (r.heardSeconds < AssistSummary::minimumSearchSeconds)
    {
        a.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
        return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in the album; nothing rendered" };
    }

    const auto n = analyses.size();
    profiles = std::vector<qa::ProgrammeProfile> (n);
    if (input.params.limitOn)
    {
        auto params = input.params;
        params.inputGain = r.inputGain;
        params.clipThreshold = r.clipThreshold;
        std::vector<WalkEnd> ends (n, WalkEnd::finished);
        std::vector<stepfile::Hash> audio (n);
        qa::inParallel (n, [&] (size_t i) { ends[i] = analysis::profileClipped (*readers[i], params, profiles[i], cancel, {}, &audio[i]); });
        for (size_t i = 0; i < n; ++i)
        {
            if (auto why = walkFailure (ends[i], analyses[i].track, *readers[i]))
            {
                if (why->code != RenderError::Code::cancelled)
                    why->message << "; nothing rendered";
                return why;
            }
            if (check && audio[i].hex() != analyses[i].audioHash)
                return refused ("'" + shown (analyses[i].track) + "' holds other audio than when it was analysed; analyse it again");
        }
        std::vector<const qa::ProgrammeProfile*> tracks;
        for (const auto& p : profiles)
        {
            tracks.push_back (&p);
            a.profileBytes += p.bytes();
        }
        qa::WholeProgrammeModel model (tracks, input, cancel);
        const auto landing = qa::wholeprogramme::land (model, input.targetLufs, cancel);
        if (landing.cancelled)
            return RenderError::cancel();
        a.takeLanding (landing);
        out.predictedLufs = landing.trackLufs;
    }
    else
    {
        profiles.clear(); // nothing to land: the limiter is out
        out.predictedLufs.assign (n, -100.0f);
    }
    r.ok = true;
    a.ran = true;
    a.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
    a.logLine = qa::messages::resultLine (r, input.targetLufs, a.searchMs);
    return {};
}

RenderOptions trackOptions (const RenderOptions& album, const Plan& plan, const Path& track, const Path& output)
{
    const auto& a = plan.assist;
    auto o = album;
    o.input = track;
    o.output = output;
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

Meters::Histogram pooled (const std::vector<Meters::Histogram>& tracks)
{
    Meters::Histogram all;
    for (const auto& h : tracks)
    {
        for (size_t b = 0; b < all.count.size(); ++b)
        {
            all.count[b] += h.count[b];
            all.sum[b] += h.sum[b];
        }
        all.total += h.total;
        all.blocks += h.blocks;
    }
    return all;
}

Failure correct (const RenderOptions& options, const Plan& first, const std::vector<qa::ProgrammeProfile>& profiles,
                 const std::vector<Meters::Histogram>& rendered, Plan& second, const std::atomic<bool>& cancel)
{
    second = first;
    second.second = true;
    second.renders = false;
    auto& a = second.assist;
    a.measuredLufs = pooled (rendered).integrated();
    if (profiles.empty() || ! a.needsCorrection())
        return {};
    const auto miss = a.measuredLufs - a.targetLufs;

    // As for one file: aim past the target by the miss, once, and render every track again.
    qa::Input input;
    AssistSummary unused;
    if (auto error = assistInputFor (options, first.tracks.front().channels, first.tracks.front().rate, input, unused))
        return error;
    std::vector<const qa::ProgrammeProfile*> tracks;
    for (const auto& p : profiles)
        tracks.push_back (&p);
    qa::WholeProgrammeModel model (tracks, input, cancel);
    model.setOutputGainDb (input.params.outputGain);
    const auto landing = qa::wholeprogramme::land (model, a.targetLufs - miss, cancel);
    if (landing.cancelled)
        return RenderError::cancel();
    a.takeCorrection (landing);
    second.renders = true;
    return {};
}

// ---------------------------------------------------------------- the commands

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

    // Every analysis readable, made with these settings, of a track unchanged since.
    std::vector<TrackAnalysis> analyses;
    juce::StringArray checksums;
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

    // One result of this plan for every track, in the plan's order.
    std::vector<Meters::Histogram> rendered (first.tracks.size());
    std::vector<bool> found (first.tracks.size(), false);
    juce::StringArray checksums;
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
