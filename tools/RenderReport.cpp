/*
 * Turns render and album summaries into `--json` objects and plain-text reports.
 * `RenderSummary::toVar` and `toText` first convert a mono file measured as a single channel
 * through `asRead`. `asRead` lowers every LUFS figure by `singleToDualLu` and marks the copy as
 * read, which ends the recursion. Shared helpers build each programme's loudness entry and each
 * codec's decoded peak entry for both single files and albums. `AssistSummary` adds the settings
 * ASSIST chose, its prediction, the correction passes and, when the target was missed, the
 * explanation from `outOfReach`. `AlbumSummary` lists each track's file figures, the album's
 * figures, older files found in the folder and the shared ASSIST setting.
 */
#include "tools/AlbumRender.h"
#include "tools/OfflineRender.h"

#include "dsp/ParameterTable.h"

namespace mg::render
{
namespace
{
    /** A ratio that may be missing, as --json gives it: null when missing. */
    juce::var orNull (std::optional<float> v) { return v ? juce::var (*v) : juce::var(); }

    // The PLR is null when the programme gives none, as `orNull` writes it.
    juce::var loudnessVar (const ProgrammeLoudness& p)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("loudnessIntegrated", p.loudnessIntegrated);
        o->setProperty ("loudnessRange", p.loudnessRange);
        o->setProperty ("truePeakDb", p.truePeakDb);
        o->setProperty ("plr", orNull (p.plr()));
        o->setProperty ("crestDb", p.crestDb);
        o->setProperty ("overs", p.overs);
        return juce::var (o);
    }

    /** "-17.5 LUFS, range 8.2 LU, true peak 0.10 dBTP, PLR 17.6 dB". */
    juce::String loudnessText (const ProgrammeLoudness& p)
    {
        // A missing PLR is printed as "-" instead of a number.
        const auto plr = p.plr();
        return fixed (p.loudnessIntegrated, 1) + " LUFS, range " + fixed (p.loudnessRange, 1) + " LU, true peak " + fixed (p.truePeakDb, 2)
               + " dBTP, PLR " + (plr ? fixed (*plr, 1) + " dB" : juce::String ("-"));
    }

    juce::var codecsVar (const std::vector<CodecPeak>& peaks, float ceilingDb)
    {
        juce::Array<juce::var> list;
        for (const auto& c : peaks)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("codec", c.key);
            o->setProperty ("name", c.name);
            o->setProperty ("rate", c.rate);
            o->setProperty ("truePeakDb", c.truePeakDb);
            // Peaks within 0.005 dB of the ceiling count as held, matching the two-decimal
            // display. With a ceiling of -1.00, a peak of -0.996 shows as -1.00 and is not marked
            // over.
            o->setProperty ("overCeiling", c.truePeakDb > ceilingDb + 0.005f);
            list.add (juce::var (o));
        }
        return list;
    }

    /** "After AAC 256 kb/s   -0.62 dBTP, over the ceiling by 0.38 dB". */
    juce::String codecsText (const std::vector<CodecPeak>& peaks, float ceilingDb)
    {
        juce::String s;
        for (const auto& c : peaks)
        {
            // Labels are padded to 20 columns so the figures line up with the report's other rows.
            const auto label = "After " + c.name;
            s << label.paddedRight (' ', 20) << fixed (c.truePeakDb, 2) << " dBTP"
              << (c.truePeakDb > ceilingDb + 0.005f ? ", over the ceiling by " + fixed (c.truePeakDb - ceilingDb, 2) + " dB" : juce::String())
              << "\n";
        }
        return s;
    }

    /** How a mono file was measured, for the summary. */
    constexpr const char* monoConvention = "dual mono: its channel counted for left and right, as played on two speakers and as "
                                           "the plug-in meters it (3 dB above a single-channel reading; --mono-loudness single)";
    constexpr const char* singleConvention = "a single channel, as BS.1770 reads one channel and libebur128 and ffmpeg read a mono "
                                             "file by default (3.01 dB under dual mono, as the plug-in meters it)";

    /** The summary's name of a choice: its word on the command line. */
    juce::String choiceWord (std::string_view id, int index)
    {
        const auto words = choiceWords (id);
        // An out-of-range index shows as the nearest end word instead of reading outside the list.
        return words[std::clamp (index, 0, words.size() - 1)];
    }
}

RenderSummary RenderSummary::asRead() const
{
    // Dual-mono readings, and copies already converted, are returned unchanged, so the lowering is
    // never applied twice.
    if (! singleChannel || read)
        return *this;
    auto s = *this;
    s.read = true;
    // Values at -100 or below stand for no reading and are left as they are, so silence stays at
    // the floor.
    const auto lower = [] (float& lufs) {
        if (lufs > -100.0f)
            lufs -= singleToDualLu;
    };
    // Only absolute LUFS values are lowered. The loudness range is a difference and the true peaks
    // are sample levels, so neither depends on how the channel is counted.
    for (auto* v : { &s.loudnessIntegrated, &s.loudnessMomentaryMax, &s.loudnessShortTermMax, &s.input.loudnessIntegrated,
                     &s.master.loudnessIntegrated, &s.assist.targetLufs, &s.assist.result.landedLufs, &s.assist.measuredLufs,
                     &s.assist.firstMeasuredLufs })
        lower (*v);
    if (s.codecSafety)
        lower (s.codecSafety->firstLoudness);
    if (timeline != nullptr)
    {
        // The timeline is copied before it is lowered, because the copy of the summary would
        // otherwise share and alter this summary's timeline.
        s.timeline = std::make_shared<RenderTimeline> (*timeline);
        for (auto* trace : { &s.timeline->input, &s.timeline->master })
            for (auto* series : { &trace->shortTerm, &trace->momentary })
                for (auto& v : *series)
                    lower (v);
    }
    return s;
}

juce::var RenderSummary::toVar() const
{
    // Converts to the single-channel reading first; the copy has `read` set, so the second call
    // builds the object.
    if (singleChannel && ! read)
        return asRead().toVar();
    auto* o = new juce::DynamicObject();
    o->setProperty ("file", file);
    o->setProperty ("sampleRate", sampleRate);
    o->setProperty ("seconds", seconds);
    o->setProperty ("loudnessIntegrated", loudnessIntegrated);
    o->setProperty ("loudnessRange", loudnessRange);
    o->setProperty ("loudnessMomentaryMax", loudnessMomentaryMax);
    o->setProperty ("loudnessShortTermMax", loudnessShortTermMax);
    o->setProperty ("channels", channels);
    o->setProperty ("ceilingDb", ceilingDb);
    // `monoMeasuredAs` appears only for mono files; stereo has no choice of convention.
    if (channels == 1)
        o->setProperty ("monoMeasuredAs", singleChannel ? "single channel" : "dual mono");
    o->setProperty ("truePeakLeftDb", truePeakLeftDb);
    // Mono has no separate right channel, so its right peak is written as null.
    o->setProperty ("truePeakRightDb", channels > 1 ? juce::var (truePeakRightDb) : juce::var());
    o->setProperty ("truePeakDb", master.truePeakDb);
    o->setProperty ("input", loudnessVar (input));
    o->setProperty ("master", loudnessVar (master));
    o->setProperty ("overCount", overCount);
    if (! codecPeaks.empty())
        o->setProperty ("codecs", codecsVar (codecPeaks, codecSafety ? codecSafety->targetCeilingDb : ceilingDb));
    if (codecSafety)
    {
        const auto& c = *codecSafety;
        auto* safe = new juce::DynamicObject();
        safe->setProperty ("targetCeilingDb", c.targetCeilingDb);
        safe->setProperty ("ceilingDb", ceilingDb);
        // The drop from the target's ceiling to the one rendered; 0 when no re-render was needed.
        safe->setProperty ("loweredBy", c.targetCeilingDb - ceilingDb);
        safe->setProperty ("renders", c.renders);
        safe->setProperty ("firstLoudness", c.firstLoudness);
        safe->setProperty ("loudness", assist.measuredLufs);
        safe->setProperty ("firstLimitReductionMaxDb", c.firstLimitReductionDb);
        safe->setProperty ("firstCodecs", codecsVar (c.firstPeaks, c.targetCeilingDb));
        // `held` uses the same 0.005 dB tolerance as the per-codec `overCeiling` flags.
        safe->setProperty ("held", largestCodecPeakDb() <= c.targetCeilingDb + 0.005f);
        o->setProperty ("codecSafe", juce::var (safe));
    }
    o->setProperty ("clipReductionMaxDb", clipReductionMaxDb);
    o->setProperty ("limitReductionMaxDb", limitReductionMaxDb);
    if (assist.ran)
        o->setProperty ("assist", assist.toVar());
    return juce::var (o);
}

juce::String RenderSummary::toJson() const { return juce::JSON::toString (toVar(), true); }

juce::var AssistSummary::toVar() const
{
    const auto& r = result;
    auto* a = new juce::DynamicObject();
    a->setProperty ("listen", whole ? "whole" : "bars");
    a->setProperty ("basis", whole ? "the whole programme" : "eight bars");
    // `barsMissedBy` is rounded to hundredths of an LU.
    if (const auto missed = barsMissedBy())
        a->setProperty ("barsMissedBy", std::round ((double) *missed * 100.0) / 100.0);
    a->setProperty ("listenFrom", listenFrom);
    a->setProperty ("listenSeconds", listenSeconds);
    a->setProperty ("heardSeconds", r.heardSeconds);
    a->setProperty ("target", choiceWord ("target", target));
    a->setProperty ("targetLufs", targetLufs);
    a->setProperty ("intensity", choiceWord ("assistIntensity", intensity));
    a->setProperty ("rawRmsDb", r.rawRmsDb);
    a->setProperty ("rawTruePeakDb", r.rawTruePeakDb);
    a->setProperty ("inputGain", r.inputGain);
    a->setProperty ("clipThreshold", r.clipThreshold);
    // A null `limitGain` means ASSIST left the limiter's gain unchanged.
    a->setProperty ("limitGain", r.limitGainSet ? juce::var (r.limitGain) : juce::var());
    a->setProperty ("outputGain", outputGainSet ? juce::var (outputGain) : juce::var());
    a->setProperty ("ceilingDb", ceilingDb);
    a->setProperty ("landedLufs", r.landedLufs);
    // There is a prediction only when ASSIST set the limiter gain; it is the loudness it expected
    // to land on.
    a->setProperty ("predictedLufs", r.limitGainSet ? juce::var (r.landedLufs) : juce::var());
    a->setProperty ("measuredLufs", measuredLufs);
    a->setProperty ("measuredTruePeakDb", measuredTruePeakDb);
    a->setProperty ("corrected", corrected);
    if (const auto why = outOfReach(); why.isNotEmpty())
        a->setProperty ("outOfReach", why);
    if (corrected)
    {
        a->setProperty ("firstMeasuredLufs", firstMeasuredLufs);
        a->setProperty ("firstLimitGain", firstLimitGain);
        a->setProperty ("corrections", corrections);
    }
    const auto missed = missedBy();
    a->setProperty ("missedBy", missed ? juce::var (std::round ((double) *missed * 100.0) / 100.0) : juce::var());
    a->setProperty ("passes", r.passes);
    a->setProperty ("searchMs", searchMs);
    // The profile's size is reported only when the whole programme was heard.
    if (whole)
        a->setProperty ("modelBytes", (juce::int64) profileBytes);
    return juce::var (a);
}

juce::String RenderSummary::toText() const
{
    if (singleChannel && ! read)
        return asRead().toText();
    juce::String s;
    s << "Output              " << file << "\n"
      << "Length              " << fixed ((float) seconds, 2) << " s at " << juce::String (sampleRate, 0) << " Hz"
      << (channels == 1 ? ", mono" : "") << "\n"
      << "Input (before)      " << loudnessText (input) << "\n"
      << "Master (after)      " << loudnessText (master) << "\n"
      << "Integrated loudness " << fixed (loudnessIntegrated, 1) << " LUFS\n"
      << "Loudness range      " << fixed (loudnessRange, 1) << " LU\n"
      << "Max momentary       " << fixed (loudnessMomentaryMax, 1) << " LUFS\n"
      << "Max short-term      " << fixed (loudnessShortTermMax, 1) << " LUFS\n";
    if (channels > 1)
        s << "True peak L / R     " << fixed (truePeakLeftDb, 2) << " / " << fixed (truePeakRightDb, 2) << " dBTP\n";
    else
        s << "True peak           " << fixed (truePeakLeftDb, 2) << " dBTP\n"
          << "Mono measured as    " << (singleChannel ? singleConvention : monoConvention) << "\n";
    if (codecSafety)
    {
        const auto& c = *codecSafety;
        // `renders == 0` means every decoded peak already held the target, so the ceiling was
        // never lowered.
        s << "Codec-safe ceiling  " << (c.renders == 0 ? "not lowered: every decoded peak held " + fixed (c.targetCeilingDb, 2) + " dBTP" : "lowered by " + fixed (c.targetCeilingDb - ceilingDb, 2) + " dB to " + fixed (ceilingDb, 2) + " dBTP; loudness " + fixed (c.firstLoudness, 2) + " -> " + fixed (assist.measuredLufs, 2) + " LUFS, limiter up to " + fixed (c.firstLimitReductionDb, 2) + " -> " + fixed (limitReductionMaxDb, 2) + " dB")
          << (largestCodecPeakDb() > c.targetCeilingDb + 0.005f ? "; a decoded peak is still over " + fixed (c.targetCeilingDb, 2) + " dBTP" : juce::String())
          << "\n";
    }
    // Adds nothing when no codec check ran, since the list of peaks is empty.
    s << codecsText (codecPeaks, codecSafety ? codecSafety->targetCeilingDb : ceilingDb);
    s << "Overs               " << overCount << "\n"
      << "Clipper reduction   " << fixed (clipReductionMaxDb, 2) << " dB max\n"
      << "Limiter reduction   " << fixed (limitReductionMaxDb, 2) << " dB max\n";
    // Adds nothing when ASSIST did not run, as `AssistSummary::toText` returns an empty string
    // then.
    s << assist.toText ("the whole file");
    return s;
}

juce::String AssistSummary::toText (const char* heard) const
{
    if (! ran)
        return {};
    const auto& r = result;
    juce::String s;
    if (whole)
        s << "ASSIST listened     " << heard << ": " << fixed (r.heardSeconds, 1) << " s of programme\n";
    else
        s << "ASSIST listened     " << fixed (r.heardSeconds, 1) << " s from " << juce::String (listenFrom, 2)
          << " s: eight bars, on which the prediction below rests\n";
    // A positive input gain is printed with an explicit "+".
    s << "ASSIST set          INPUT " << (r.inputGain >= 0 ? "+" : "") << fixed (r.inputGain, 2) << " dB, CLIP "
      << fixed (r.clipThreshold, 2) << " dBFS, GAIN "
      << (r.limitGainSet ? fixed (r.limitGain, 2) + " dB" : juce::String ("unchanged (limiter out)"))
      << (outputGainSet ? ", OUTPUT " + fixed (outputGain, 2) + " dB (too loud even undriven)" : juce::String())
      << "\n"
      << "ASSIST predicted    " << (r.limitGainSet ? fixed (r.landedLufs, 2) + " LUFS" : juce::String ("-"))
      << " (target " << fixed (targetLufs, 1) << " LUFS, ceiling " << fixed (ceilingDb, 2) << " dBTP)\n"
      << "Output measured     " << fixed (measuredLufs, 2) << " LUFS, true peak "
      << fixed (measuredTruePeakDb, 2) << " dBTP\n";
    if (const auto missed = barsMissedBy())
        s << "Eight bars missed   by " << (*missed > 0 ? "+" : "") << fixed (*missed, 2)
          << " LU: the whole file is not like the bars heard; the default, --listen whole, hears all of it and lands on the target\n";
    // The first checked case wins: a correction that ran, then a whole-file hit within the
    // threshold, then an explanation from `outOfReach`; otherwise no correction line is printed.
    if (corrected)
        s << "Correction pass     ran: the first render measured " << fixed (firstMeasuredLufs, 2)
          << " LUFS with GAIN " << fixed (firstLimitGain, 2) << " dB; rendered again with GAIN "
          << fixed (r.limitGain, 2) << " dB" << (corrections > 1 ? " (" + juce::String (corrections) + " corrections)" : juce::String()) << "\n";
    else if (whole && r.limitGainSet && std::abs (measuredLufs - targetLufs) <= correctionThreshold)
        s << "Correction pass     not needed (within 0.1 LU)\n";
    else if (const auto why = outOfReach(); why.isNotEmpty())
        s << "Correction pass     not run: " << why << "\n";
    if (const auto missed = missedBy())
        s << "Target missed       by " << (*missed > 0 ? "+" : "") << fixed (*missed, 2) << " LU (measured " << fixed (measuredLufs, 2)
          << " LUFS against " << fixed (targetLufs, 1) << ")\n";
    return s;
}

juce::String AssistSummary::outOfReach() const
{
    // There is only something to explain for a whole-file listen that set the limiter gain and
    // measured a real loudness above the -100 floor.
    if (! whole || ! result.limitGainSet || measuredLufs <= -100.0f)
        return {};
    const auto miss = measuredLufs - targetLufs;
    // A hit within the threshold, or a render already corrected, needs no explanation.
    if (std::abs (miss) <= correctionThreshold || corrected)
        return {};
    // The miss is rounded up to the next tenth: a miss of 1.23 LU is advised as "1.3 dB".
    const auto by = juce::String (std::ceil (std::abs (miss) * 10.0f) / 10.0f, 1) + " dB";
    // The causes are checked in order: too loud with the OUTPUT trim at -12 dB, then too quiet
    // because of DC, then too quiet with GAIN at +24 dB. Anything else gets the generic message.
    if (miss > 0 && outputGainSet && outputGain <= -12.0f)
        return "the target is out of reach: the programme is too loud for it even undriven, with the OUTPUT trim at its lowest (-12 dB); "
               "turn the file down by about "
               + by + " and master it again";
    if (miss < 0 && dcShare > 0.5f)
        return "the target is out of reach: " + juce::String (juce::roundToInt (dcShare * 100.0f))
               + " % of the programme's power is a constant offset (DC), which loudness does not count and the limiter's ceiling does; "
                 "remove the offset (a high-pass filter) and master it again";
    // The stronger-intensity hint is left out when intensity is already 2, the highest.
    if (miss < 0 && result.limitGain >= 24.0f)
        return "the target is out of reach: the limiter's GAIN is at its largest (+24 dB); "
               + juce::String (intensity < 2 ? "a stronger --intensity clips more before the limiter, or " : "")
               + "raise the file by about " + by + " and master it again";
    return "the target is out of reach at these settings";
}

juce::String AlbumSummary::toJson() const { return juce::JSON::toString (toVar(), true); }

juce::var AlbumSummary::toVar() const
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
        // A track's loudness is recomputed from its written file's histogram, not taken from the
        // processor's meters.
        j->setProperty ("loudnessIntegrated", t.summary.fileLoudness.integrated());
        j->setProperty ("truePeakDb", t.summary.fileTruePeakDb);
        j->setProperty ("input", loudnessVar (t.summary.input));
        if (! t.summary.codecPeaks.empty())
            j->setProperty ("codecs", codecsVar (t.summary.codecPeaks, t.summary.ceilingDb));
        j->setProperty ("clipReductionMaxDb", t.summary.clipReductionMaxDb);
        j->setProperty ("limitReductionMaxDb", t.summary.limitReductionMaxDb);
        list.add (juce::var (j));
    }
    o->setProperty ("tracks", list);
    o->setProperty ("loudnessIntegrated", loudnessIntegrated);
    o->setProperty ("truePeakDb", truePeakDb);
    juce::Array<juce::var> left;
    for (const auto& l : leftBehind)
        left.add (shown (l));
    o->setProperty ("leftBehind", left);

    // The shared setting, as a single file's summary gives it.
    o->setProperty ("assist", assist.ran ? assist.toVar() : juce::var());
    return juce::var (o);
}

juce::String AlbumSummary::toText() const
{
    juce::String s;
    s << "Album folder        " << shown (folder) << "\n";
    for (const auto& t : tracks)
        s << "Track               " << shownName (t.output) << ": " << fixed (t.summary.fileLoudness.integrated(), 2)
          << " LUFS, true peak " << fixed (t.summary.fileTruePeakDb, 2) << " dBTP (predicted "
          << fixed (t.predictedLufs, 2) << " LUFS; input " << fixed (t.summary.input.loudnessIntegrated, 2) << " LUFS, true peak "
          << fixed (t.summary.input.truePeakDb, 2) << " dBTP)\n";
    for (const auto& t : tracks)
        if (! t.summary.codecPeaks.empty())
        {
            juce::StringArray peaks;
            for (const auto& c : t.summary.codecPeaks)
                peaks.add (c.name + " " + fixed (c.truePeakDb, 2) + (c.truePeakDb > t.summary.ceilingDb + 0.005f ? " (over)" : ""));
            s << "Decoded peaks       " << shownName (t.output) << ": " << peaks.joinIntoString (", ") << " dBTP\n";
        }
    s << "Album               " << fixed (loudnessIntegrated, 2) << " LUFS, true peak " << fixed (truePeakDb, 2) << " dBTP\n";
    // Files left over from earlier runs are listed only when there are any; they are named, not
    // deleted.
    if (! leftBehind.empty())
    {
        juce::StringArray names;
        for (const auto& l : leftBehind)
            names.add (shown (l));
        s << "Also in the folder  " << names.joinIntoString (", ") << " (masters of an earlier run that this album does not make; not deleted)\n";
    }
    // The shared ASSIST block prints only when ASSIST ran, as for a single file.
    s << assist.toText ("every track whole");
    return s;
}

} // namespace mg::render
