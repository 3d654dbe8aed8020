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
            if (t == "on" || t == "true" || t == "1") { value = 1.0f; return {}; }
            if (t == "off" || t == "false" || t == "0") { value = 0.0f; return {}; }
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

std::optional<juce::String> parseArguments (const juce::StringArray& args, RenderOptions& out)
{
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&] (juce::String& v) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        juce::String v;

        if (a == "--help" || a == "-h")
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
            if (! next (v))
                return juce::String ("--preset needs a file");
            out.preset = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        }
        else if (a.startsWith ("-") && a != "-")
            return "unknown option '" + a + "' (see --help)";
        else
            files.add (a);
    }

    if (out.help)
        return {};
    if (files.size() != 2)
        return juce::String ("expected an input and an output file (see --help)");

    out.input = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
    out.output = juce::File::getCurrentWorkingDirectory().getChildFile (files[1]);
    return {};
}

juce::String usage()
{
    return "usage: quellor-render [options] INPUT OUTPUT\n"
           "\n"
           "Renders an audio file (WAV, AIFF or FLAC, mono or stereo) through Quellor\n"
           "and prints the output's loudness, true peak and gain reduction.\n"
           "The output has the input's rate and length, lined up sample for sample.\n"
           "\n"
           "options:\n"
           "  --set ID=VALUE   set a parameter in its own unit (repeatable), e.g.\n"
           "                   --set limitGain=6.5 --set osRender=128x --set clipOn=off\n"
           "  --preset FILE    start from a saved Quellor state\n"
           "  --bits N         16, 24 or 32 (float); default 32, FLAC 24. Dither follows\n"
           "                   the depth (off for float) unless --set dither=... is given\n"
           "  --live           use the live oversampling factor instead of the render one\n"
           "  --json           print the summary as one JSON object\n"
           "  --no-progress    no progress bar\n";
}

} // namespace mg::render
