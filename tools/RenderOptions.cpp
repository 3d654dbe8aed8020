#include "RenderOptions.h"

#include "plugin/ParameterTable.h"

namespace mg::render
{
namespace
{
    juce::String str (std::string_view s) { return juce::String (s.data(), s.size()); }

    juce::String describeRange (const ParameterInfo& p)
    {
        switch (p.kind)
        {
            case PK::floating:
                return juce::String (p.start, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " to "
                       + juce::String (p.end, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                       + (p.label.empty() ? juce::String() : " " + str (p.label));
            case PK::boolean:
                return "on or off";
            case PK::choice:
            {
                juce::StringArray texts;
                for (auto c : p.choices)
                    if (! c.empty())
                        texts.add (str (c));
                return "0 to " + juce::String (texts.size() - 1) + ", or one of " + texts.joinIntoString (", ");
            }
        }
        return {};
    }

    bool parseNumber (const juce::String& text, double& v)
    {
        const auto s = text.trim().toStdString();
        if (s.empty())
            return false;
        char* end = nullptr;
        v = std::strtod (s.c_str(), &end);
        return end == s.c_str() + s.size() && std::isfinite (v);
    }

    /** "a, b or c" */
    juce::String listed (const juce::StringArray& words)
    {
        if (words.size() < 2)
            return words.joinIntoString ("");
        return words.joinIntoString (", ", 0, words.size() - 1) + " or " + words[words.size() - 1];
    }

    int choiceIndex (const juce::String& text, const juce::StringArray& names)
    {
        for (int i = 0; i < names.size(); ++i)
            if (text.trim().equalsIgnoreCase (names[i]))
                return i;
        return -1;
    }

    int choiceIndex (const juce::String& text, std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const auto* name : names)
        {
            if (text.trim().equalsIgnoreCase (name))
                return i;
            ++i;
        }
        return -1;
    }
}

juce::StringArray choiceWords (std::string_view id)
{
    juce::StringArray words;
    if (const auto* p = findParameter (id))
        for (int i = 0; i < p->choiceCount(); ++i)
            words.add (str (p->choices[(size_t) i]).toLowerCase());
    return words;
}

std::optional<juce::String> parseParameterValue (const juce::String& id, const juce::String& text, float& value)
{
    const auto* p = findParameter (id.toStdString());
    if (p == nullptr)
    {
        juce::StringArray ids;
        for (const auto& q : parameterTable)
            ids.add (str (q.id));
        return "unknown parameter '" + id + "' (known: " + ids.joinIntoString (", ") + ")";
    }

    const auto bad = [&] { return "invalid value '" + text + "' for " + id + " (" + describeRange (*p) + ")"; };
    double v = 0;

    switch (p->kind)
    {
        case PK::floating:
            if (! parseNumber (text, v))
                return bad();
            if (v < p->start || v > p->end)
                return id + "=" + text + " is out of range (" + describeRange (*p) + ")";
            value = (float) v;
            return {};

        case PK::boolean:
        {
            const auto t = text.trim().toLowerCase();
            if (t == "on" || t == "true" || t == "1")
            {
                value = 1.0f;
                return {};
            }
            if (t == "off" || t == "false" || t == "0")
            {
                value = 0.0f;
                return {};
            }
            return bad();
        }

        case PK::choice:
        {
            for (size_t i = 0; i < p->choices.size() && ! p->choices[i].empty(); ++i)
                if (text.trim().equalsIgnoreCase (str (p->choices[i])))
                {
                    value = (float) i;
                    return {};
                }
            if (! parseNumber (text, v) || v != std::floor (v))
                return bad();
            if (v < p->start || v > p->end)
                return id + "=" + text + " is out of range (" + describeRange (*p) + ")";
            value = (float) v;
            return {};
        }
    }
    return bad();
}

bool wantsJson (const std::vector<std::string>& args)
{
    for (const auto& a : args)
    {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

std::optional<juce::String> parseArguments (const std::vector<std::string>& args, RenderOptions& out)
{
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& raw = args[i];
        if (optionsEnded || raw.empty() || raw[0] != '-' || raw == "-")
        {
            files.push_back (raw);
            continue;
        }
        const auto a = juce::String::fromUTF8 (raw.data(), (int) raw.size());
        std::string valueBytes; // the value as given, for a file name
        auto next = [&] (juce::String& v) -> bool {
            if (i + 1 >= args.size())
                return false;
            valueBytes = args[++i];
            v = juce::String::fromUTF8 (valueBytes.data(), (int) valueBytes.size());
            return true;
        };
        juce::String v;

        if (a == "--")
            optionsEnded = true;
        else if (a == "--help" || a == "-h")
            out.help = true;
        else if (a == "--live")
            out.live = true;
        else if (a == "--json")
            out.json = true;
        else if (a == "--no-progress")
            out.progress = false;
        else if (a == "--bits")
        {
            if (! next (v))
                return juce::String ("--bits needs a value: 16, 24 or 32");
            if (v != "16" && v != "24" && v != "32")
                return "--bits must be 16, 24 or 32, not '" + v + "'";
            out.bitDepth = v.getIntValue();
        }
        else if (a == "--set")
        {
            if (! next (v) || ! v.containsChar ('='))
                return juce::String ("--set needs ID=VALUE");
            const auto id = v.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = v.fromFirstOccurrenceOf ("=", false, false);
            float checked = 0;
            if (auto error = parseParameterValue (id, text, checked))
                return error;
            out.sets.emplace_back (id, text);
        }
        else if (a == "--preset")
        {
            if (! next (v) || valueBytes.empty())
                return juce::String ("--preset needs a file");
            out.preset = absolutePath (valueBytes);
        }
        else if (a == "--assist")
            out.assist = true;
        else if (a == "--listen")
        {
            const auto index = next (v) ? choiceIndex (v, { "whole", "bars" }) : -1;
            if (index < 0)
                return "--listen must be whole or bars" + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.listen = index == 0 ? RenderOptions::Listen::whole : RenderOptions::Listen::bars;
        }
        else if (a == "--analyse" || a == "--plan" || a == "--apply" || a == "--correct")
        {
            if (out.step != RenderOptions::Step::none)
                return juce::String ("give one of --analyse, --plan, --apply and --correct");
            out.step = a == "--analyse" ? RenderOptions::Step::analyse
                       : a == "--plan"  ? RenderOptions::Step::plan
                       : a == "--apply" ? RenderOptions::Step::apply
                                        : RenderOptions::Step::correct;
        }
        else if (a == "--result")
        {
            if (! next (v) || valueBytes.empty())
                return juce::String ("--result needs a file");
            out.result = absolutePath (valueBytes);
        }
        else if (a == "--threads")
        {
            double n = 0;
            if (! next (v) || ! parseNumber (v, n) || n < 1 || n > 1024 || n != std::floor (n))
                return "--threads needs a whole number from 1 to 1024" + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.threads = (int) n;
        }
        else if (a == "--album")
        {
            if (! next (v) || v.isEmpty())
                return juce::String ("--album needs an output folder, then the tracks");
            out.album = absolutePath (valueBytes);
        }
        else if (a == "--listen-from")
        {
            double seconds = 0;
            if (! next (v) || ! parseNumber (v, seconds) || seconds < 0)
                return "--listen-from needs a time in seconds, 0 or more" + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.listenFrom = seconds;
        }
        else if (a == "--tempo")
        {
            double bpm = 0;
            if (! next (v) || ! parseNumber (v, bpm) || bpm < 30 || bpm > 300)
                return "--tempo needs beats per minute from 30 to 300" + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.tempo = bpm;
        }
        else if (a == "--bars-of")
        {
            const juce::String bad ("--bars-of needs a time signature such as 4/4 or 6/8");
            if (! next (v))
                return bad;
            const auto num = v.upToFirstOccurrenceOf ("/", false, false).trim();
            const auto den = v.fromFirstOccurrenceOf ("/", false, false).trim();
            if (! v.containsChar ('/') || ! num.containsOnly ("0123456789") || ! den.containsOnly ("0123456789")
                || num.isEmpty() || den.isEmpty() || num.length() > 3 || den.length() > 3
                || num.getIntValue() < 1 || den.getIntValue() < 1)
                return bad + ", not '" + v + "'";
            out.barsOf = std::make_pair (num.getIntValue(), den.getIntValue());
        }
        else if (a == "--target")
        {
            const auto words = choiceWords ("target");
            const auto index = next (v) ? choiceIndex (v, words) : -1;
            if (index < 0)
                return "--target must be " + listed (words) + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.target = index;
        }
        else if (a == "--intensity")
        {
            const auto words = choiceWords ("assistIntensity");
            const auto index = next (v) ? choiceIndex (v, words) : -1;
            if (index < 0)
                return "--intensity must be " + listed (words) + (v.isEmpty() ? juce::String() : ", not '" + v + "'");
            out.intensity = index;
        }
        else
            return "unknown option '" + shown (raw) + "' (see --help; after -- every argument is a file)";
    }

    if (out.help)
        return {};
    if (out.step != RenderOptions::Step::none)
    {
        using Step = RenderOptions::Step;
        const auto bars = out.listen || out.listenFrom || out.tempo || out.barsOf;
        if (out.album || bars)
            return juce::String ("--analyse, --plan, --apply and --correct are the steps of an album: no --album, --listen, --listen-from, --tempo or --bars-of");
        const auto count = files.size();
        const auto wrong = (out.step == Step::analyse && count != 2) || (out.step == Step::plan && count < 2)
                           || (out.step == Step::apply && count != 3) || (out.step == Step::correct && count < 3);
        if (wrong)
            return juce::String ("the steps take: --analyse TRACK ANALYSIS, --plan PLAN ANALYSIS..., --apply PLAN TRACK OUTPUT, --correct PLAN SECOND RESULT...");
        if (out.result && out.step != Step::apply)
            return juce::String ("--result goes with --apply");
        for (const auto& f : files)
        {
            if (f.empty())
                return juce::String ("a file name is empty");
            out.stepFiles.push_back (absolutePath (f));
        }
        return {};
    }
    if (out.result)
        return juce::String ("--result goes with --apply");
    if (! out.assist && (out.listen || out.listenFrom || out.tempo || out.barsOf || out.target || out.intensity))
        return juce::String ("--listen, --listen-from, --tempo, --bars-of, --target and --intensity go with --assist");
    const auto bars = out.listenFrom || out.tempo || out.barsOf;
    if (out.listen == RenderOptions::Listen::whole && bars)
        return juce::String ("--listen whole hears the whole file; --listen-from, --tempo and --bars-of choose eight bars");

    if (out.album)
    {
        if (! out.assist)
            return juce::String ("--album goes with --assist: it finds one setting for all the tracks");
        if (out.listen == RenderOptions::Listen::bars || bars)
            return juce::String ("--album hears every track whole; --listen bars, --listen-from, --tempo and --bars-of do not apply");
        if (files.empty())
            return juce::String ("--album OUTDIR needs the tracks after it (see --help)");
        for (const auto& f : files)
            if (f.empty())
                return juce::String ("a track's name is empty");
        for (const auto& f : files)
            out.tracks.push_back (absolutePath (f));
        return {};
    }

    if (files.size() != 2)
        return juce::String ("expected an input and an output file (see --help)");
    if (files[0].empty() || files[1].empty())
        return juce::String ("a file name is empty");

    out.input = absolutePath (files[0]);
    out.output = absolutePath (files[1]);
    return {};
}

juce::String usage()
{
    return "usage: quellor-render [options] [--] INPUT OUTPUT\n"
           "       quellor-render --assist [options] --album OUTDIR [--] TRACK...\n"
           "       quellor-render [options] --analyse TRACK ANALYSIS | --plan PLAN ANALYSIS... |\n"
           "                      --apply PLAN TRACK OUTPUT | --correct PLAN PLAN2 RESULT...\n"
           "\n"
           "Renders an audio file (WAV, AIFF or FLAC, mono or stereo) through Quellor\n"
           "and prints the output's loudness, true peak and gain reduction.\n"
           "The output has the input's rate and length, lined up sample for sample.\n"
           "A file whose audio stops before its header says (cut short, damaged) is\n"
           "an error that says how much is there, and nothing is written; a WAV\n"
           "written to a pipe (data size 0xFFFFFFFF) is read to the end of the file.\n"
           "Samples that are not numbers (NaN, infinite) are rendered as silence,\n"
           "with a warning that counts them; a file with samples beyond +600 dBFS\n"
           "(1e30, far past any audio) is refused, as the chain cannot process them.\n"
           "Every check that needs no audio (the output's format and depth, its\n"
           "folder, free space, that it is not an input) is made before anything is\n"
           "read. The output is written beside its target and moved into place only\n"
           "when complete: a failure, or a signal (Ctrl+C, a closed terminal, kill,\n"
           "a closed pipe on standard output), leaves the target as it was.\n"
           "File names are taken as the file system's bytes (they need not be UTF-8);\n"
           "messages show bytes that are not UTF-8 as \\xHH. After --, every argument\n"
           "is a file, so a file may be called -x.wav.\n"
           "\n"
           "options:\n"
           "  --set ID=VALUE   set a parameter in its own unit (repeatable), e.g.\n"
           "                   --set limitGain=6.5 --set osRender=128x --set clipOn=off\n"
           "  --preset FILE    start from a saved Quellor state\n"
           "  --bits N         16, 24 or 32 (float); default: 32-bit float for WAV,\n"
           "                   24 for AIFF and FLAC (which hold no float). Dither follows\n"
           "                   the depth (off for float) unless --set dither=... is given\n"
           "  --live           use the live oversampling factor instead of the render one\n"
           "  --json           print the summary as one JSON object; a failure too, as\n"
           "                   {\"error\": {\"code\", \"message\"}, \"kept\": [files]}\n"
           "  --no-progress    no progress: on a terminal the bars (listening,\n"
           "                   rendering), elsewhere a line as each step starts\n"
           "\n"
           "ASSIST (a one-command master to a loudness target):\n"
           "  --assist         set INPUT, CLIP and the limiter GAIN so that the master\n"
           "                   lands on the target, then render. By default ASSIST\n"
           "                   hears the whole file (every block the loudness gates\n"
           "                   count), measures the rendered file and, if it missed\n"
           "                   the target by more than 0.1 LU, corrects the GAIN once\n"
           "                   and renders again. Programme louder than the target\n"
           "                   even undriven is brought down by the OUTPUT trim. When\n"
           "                   the target is out of reach, the summary says why and\n"
           "                   what would reach it.\n"
           "  --listen L       whole (the default) or bars: listen to eight bars as\n"
           "                   the plug-in does, and render with that proposal\n"
           "  --listen-from S  bars: start listening S seconds in (default: the\n"
           "                   loudest stretch of the listening length)\n"
           "  --tempo BPM      bars: tempo for the eight bars, 30 to 300 (default 120)\n"
           "  --bars-of N/D    bars: time signature (default 4/4)\n"
           "                   (--listen-from, --tempo and --bars-of imply --listen bars)\n"
           "  --target T       streaming (-14 LUFS, -1 dBTP), cd (-9, -0.3) or hot\n"
           "                   (-8, -0.1); sets the ceiling too unless limitCeiling\n"
           "                   is set (default: the preset's or the default target)\n"
           "  --intensity I    mild, moderate or aggressive clipping (1, 2.5, 4 dB)\n"
           "  --album OUTDIR   master the TRACKs as one album: one setting for all of\n"
           "                   them, chosen so that the tracks taken together land on\n"
           "                   the target while keeping their loudness relative to\n"
           "                   each other as far as the shared clipper and limiter\n"
           "                   allow; each track is rendered into OUTDIR under its own\n"
           "                   name, a track per core. The tracks must share one sample\n"
           "                   rate and channel count (they are not resampled); OUTDIR\n"
           "                   must not be a folder holding the tracks, and no output\n"
           "                   may be one of the tracks (however linked). All or\n"
           "                   nothing: the masters go into OUTDIR together when every\n"
           "                   pass (the correction too) has succeeded; a failure or a\n"
           "                   signal leaves OUTDIR exactly as it was. The summary gives\n"
           "                   each track's and the album's integrated loudness and\n"
           "                   true peak.\n"
           "\n"
           "The album's steps, run apart (scripts/catalogue runs them on Slurm); the\n"
           "masters are byte for byte those of --album with the same options:\n"
           "  --analyse TRACK ANALYSIS   one track's level and a hash of its audio\n"
           "  --plan PLAN ANALYSIS...    the album's setting: PLAN, PLAN.preset (for\n"
           "                   --preset) and PLAN.model, the model the correction needs\n"
           "  --apply PLAN TRACK OUTPUT  one master with the plan's setting, and its\n"
           "                   result (--result FILE; default OUTPUT.result)\n"
           "  --correct PLAN PLAN2 RESULT...  the album measured; PLAN2 corrects it, or\n"
           "                   says none is needed (then --apply PLAN2 renders nothing)\n"
           "                   Every file records the settings, its format's version, a\n"
           "                   checksum and what it was made from; one that does not\n"
           "                   match is refused with the reason. A step whose file is\n"
           "                   there and valid does nothing, so steps can run again.\n"
           "  --threads N      cores for the work (default: SLURM_CPUS_PER_TASK, else all)\n"
           "\n"
           "The summary says what ASSIST set, what it predicted and what the output\n"
           "measured. The whole-file analysis keeps 13.5 to 19 kB per second of\n"
           "programme (at most 68 MB for an hour), never the audio itself.\n"
           "\n"
           "exit status: 0 done, 1 the render failed (the reason on standard error),\n"
           "2 the command line was not understood.\n";
}

} // namespace mg::render
