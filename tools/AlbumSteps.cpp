/*
 * Carries out the album's steps other than rendering. analyse records each track's identity, level
 * and audio hash. plan pools those levels to stage the album once, profiles every track after the
 * staged input gain and clipper, and lands one limiter gain on all the profiles together.
 * trackOptions turns a plan into one track's render options, and correct measures the renders
 * together and, while corrections remain, aims and lands a new limiter gain. A Plan carries the
 * analyses, aim and rounds from step to step, and every per-track vector follows the analyses'
 * order.
 */
#include "tools/AlbumSteps.h"

#include "tools/ProcessorSetup.h"
#include "tools/ProgrammeAnalysis.h"

#include "assist/Messages.h"
#include "assist/WholeProgrammeSearch.h"
#include "base/InParallel.h"

#include <sys/stat.h>

namespace mg::render::album
{
namespace
{
    namespace qa = quellor::assist;

    // Every refusal made here is reported as an input error.
    RenderError refused (const juce::String& why) { return { RenderError::Code::input, why }; }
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
    // Nanoseconds since the epoch: 10 s and 250 ns give 10,000,000,250.
    out.modified = (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec;
    return {};
}

Failure analyse (const juce::String& settings, const Path& track, InputAudio& reader, TrackAnalysis& out,
                 const std::atomic<bool>& cancel, const analysis::Progress& progress)
{
    // identify runs first, so the size and time recorded are those seen just before the audio was
    // read for the hash.
    if (auto error = identify (track, out))
        return error;
    out.settings = settings;
    stepfile::Hash audio;
    qa::ProgrammeLevel level;
    // The level walk also fills the audio hash, so one pass over the file gives both.
    if (auto error = walkFailure (analysis::measureLevel (reader, level, cancel, progress, &audio), track, reader))
        return error;
    out.audioHash = audio.hex();
    out.level = level.totals();
    out.rate = reader.sampleRate;
    out.channels = (int) reader.numChannels;
    out.frames = reader.lengthInSamples;
    return {};
}

namespace
{
    /** Staging from the tracks' programme taken together. */
    Failure stage (const std::vector<TrackAnalysis>& analyses, const qa::Input& input, AssistSummary& a)
    {
        // Every track's frames are turned into seconds at the first track's rate.
        const auto rate = analyses.front().rate;
        qa::ProgrammeLevel album;
        double seconds = 0;
        for (const auto& t : analyses)
        {
            qa::ProgrammeLevel level;
            // Each track's stored totals are restored and merged, so staging sees one programme:
            // two tracks of 4,410,000 frames at 44,100 Hz make 200 s.
            level.restore (t.level);
            album.merge (level);
            seconds += (double) t.frames / rate;
        }
        auto& r = a.result;
        r = qa::wholeprogramme::stage (album, input);
        a.dcShare = album.dcShare();
        a.listenSeconds = seconds;
        // If staging heard too little programme across the whole album, the run is refused, with a
        // log line setting the seconds heard against the album's length.
        if (r.heardSeconds < AssistSummary::minimumSearchSeconds)
        {
            a.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
            return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in the album; nothing rendered" };
        }
        return {};
    }

    /** Every track after input gain and clipper, a track per core; when
        `check` is set, each track's audio must hash as analysed. */
    Failure profile (const std::vector<TrackAnalysis>& analyses, std::vector<std::unique_ptr<InputAudio>>& readers, bool check,
                     const QuellorEngine::Params& params, std::vector<qa::ProgrammeProfile>& profiles, const std::atomic<bool>& cancel,
                     const TrackProgress& progress)
    {
        const auto n = analyses.size();
        std::vector<WalkEnd> ends (n, WalkEnd::finished);
        std::vector<stepfile::Hash> audio (n);
        // Each thread writes only its own slot of ends, profiles and audio; the results are judged
        // afterwards in track order.
        inParallel (n, [&] (size_t i) {
            analysis::Progress shown;
            if (progress)
                shown = [&progress, i] (double f) { progress (i, "Profiling", f); };
            ends[i] = analysis::profileClipped (*readers[i], params, profiles[i], cancel, shown, &audio[i]);
        });
        for (size_t i = 0; i < n; ++i)
        {
            if (auto why = walkFailure (ends[i], analyses[i].track, *readers[i]))
            {
                if (why->code != RenderError::Code::cancelled)
                    why->message << "; nothing rendered";
                return why;
            }
            // The profiling walk also hashed the audio, so with check set a file changed since
            // analysis is caught without another read.
            if (check && audio[i].hex() != analyses[i].audioHash)
                return refused ("'" + shown (analyses[i].track) + "' holds other audio than when it was analysed; analyse it again");
        }
        return {};
    }

    /** The limiter gain that lands the tracks together on `targetLufs`, and each track's loudness then. */
    Failure land (const std::vector<qa::ProgrammeProfile>& profiles, const qa::Input& input, float targetLufs, AssistSummary& a,
                  bool correction, std::vector<float>* trackLufs, const std::atomic<bool>& cancel)
    {
        std::vector<const qa::ProgrammeProfile*> tracks;
        for (const auto& p : profiles)
            tracks.push_back (&p);
        qa::WholeProgrammeModel model (tracks, input, cancel);
        // A correction starts the model at the options' output gain and is recorded through
        // takeCorrection; the first landing goes through takeLanding.
        if (correction)
            model.setOutputGainDb (input.params.outputGain);
        const auto landing = qa::wholeprogramme::land (model, targetLufs, cancel);
        if (landing.cancelled)
            return RenderError::cancel();
        if (correction)
            a.takeCorrection (landing);
        else
            a.takeLanding (landing);
        // trackLufs is optional: correct passes null and keeps the first plan's predictions.
        if (trackLufs != nullptr)
            *trackLufs = landing.trackLufs;
        return {};
    }
}

Failure plan (const RenderOptions& options, const juce::String& settings, const std::vector<TrackAnalysis>& analyses,
              std::vector<std::unique_ptr<InputAudio>>& readers, bool check, Plan& out,
              std::vector<qa::ProgrammeProfile>& profiles, const std::atomic<bool>& cancel, const TrackProgress& progress)
{
    auto& a = out.assist;
    out.tracks = analyses;
    out.settings = settings;
    qa::Input input;
    // The first track's channel count and rate stand for the album's.
    if (auto error = assistInputFor (options, analyses.front().channels, analyses.front().rate, input, a))
        return error;
    a.whole = true;

    // searchMs spans staging, profiling and landing together.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (auto error = stage (analyses, input, a))
        return error;

    auto& r = a.result;
    // Sized before profiling so each thread writes its own index.
    profiles = std::vector<qa::ProgrammeProfile> (analyses.size());
    if (input.params.limitOn)
    {
        auto params = input.params;
        // The profiles are taken with the staging's input gain and clip threshold, so only the
        // limiter gain is left to search.
        params.inputGain = r.inputGain;
        params.clipThreshold = r.clipThreshold;
        if (auto error = profile (analyses, readers, check, params, profiles, cancel, progress))
            return error;
        for (const auto& p : profiles)
            a.profileBytes += p.bytes();
        if (auto error = land (profiles, input, input.targetLufs, a, false, &out.predictedLufs, cancel))
            return error;
    }
    else
    {
        // With no profiles, correct returns at once, so no correction pass follows.
        profiles.clear(); // nothing to land: the limiter is out
        // Each track's prediction is then -100, the same as AlbumTrack's default.
        out.predictedLufs.assign (analyses.size(), -100.0f);
    }
    // The first aim is the target itself; correct records it with what the renders measured.
    out.aimLufs = input.targetLufs;
    r.ok = true;
    a.ran = true;
    a.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
    a.logLine = qa::messages::resultLine (r, input.targetLufs, a.searchMs);
    return {};
}

RenderOptions trackOptions (const RenderOptions& album, const Plan& plan, const Path& track, const Path& output)
{
    const auto& a = plan.assist;
    // The album's options are copied and cleared of everything album- and assist-specific, so each
    // track renders as a single file with fixed settings.
    auto o = album;
    o.input = track;
    o.output = output;
    o.assist = false;
    o.album.reset();
    o.tracks.clear();
    o.target.reset();
    o.intensity.reset();
    o.listen.reset();
    // The plan's choices go in as parameter sets with two decimals (an input gain of 3.456 becomes
    // "3.46"); limitGain and outputGain are added only when the plan set them.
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
        all.merge (h);
    return all;
}

namespace
{
    /** Where the next correction aims. After one render: past the target by
        its miss, as for one file. After two or more: along the line through
        the last two (aim, measured) points, where its slope is believable. */
    float nextAim (const std::vector<std::pair<float, float>>& rounds, float target)
    {
        const auto [aim, measured] = rounds.back();
        auto slope = 1.0f;
        // With one round, output is assumed to move one LU per LU of aim.
        if (rounds.size() > 1)
        {
            const auto [earlierAim, earlierMeasured] = rounds[rounds.size() - 2];
            // Aims closer than 0.005 LU give no usable slope, and a slope outside 0.25 to 4 is not
            // believed; either way 1 is kept.
            if (std::abs (aim - earlierAim) > 0.005f)
                if (const auto s = (measured - earlierMeasured) / (aim - earlierAim); s >= 0.25f && s <= 4.0f)
                    slope = s;
        }
        // Target -14, round (-14, -14.6): aim -13.4. Then round (-13.4, -14.1): slope 0.5 / 0.6 ≈
        // 0.833, aim -13.4 + 0.1 / 0.833 ≈ -13.28.
        return aim - (measured - target) / slope;
    }
}

Failure correct (const RenderOptions& options, const Plan& previous, const std::vector<qa::ProgrammeProfile>& profiles,
                 const std::vector<Meters::Histogram>& rendered, Plan& next, const std::atomic<bool>& cancel)
{
    // next starts as a copy, so a plan returned with renders false still carries the previous
    // setting and aim; only measuredLufs is new.
    next = previous;
    next.renders = false;
    auto& a = next.assist;
    a.measuredLufs = pooled (rendered).integrated();
    // No profiles means the limiter is out; rounds counts the corrections already made, so at most
    // maxCorrections follow the first render.
    if (profiles.empty() || ! a.needsCorrection() || previous.rounds.size() >= maxCorrections)
        return {};

    // The round recorded is the aim just rendered and the loudness it measured.
    next.rounds.emplace_back (previous.aimLufs, a.measuredLufs);
    next.aimLufs = nextAim (next.rounds, a.targetLufs);
    qa::Input input;
    // A throwaway summary keeps assistInputFor from overwriting the plan's assist fields, which
    // land then updates.
    AssistSummary unused;
    if (auto error = assistInputFor (options, previous.tracks.front().channels, previous.tracks.front().rate, input, unused))
        return error;
    if (auto error = land (profiles, input, next.aimLufs, a, true, nullptr, cancel))
        return error;
    next.renders = true;
    return {};
}

} // namespace mg::render::album
