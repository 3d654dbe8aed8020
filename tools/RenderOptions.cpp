#include "tools/RenderOptions.h"
#include "dsp/ParameterTexts.h"

#include "dsp/ParameterTable.h"

namespace mg::render
{
namespace
{
    juce::String describeRange (const ParameterInfo& p)
    {
        switch (p.kind)
        {
            case PK::floating:
                return juce::String (p.start, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " to "
                       + juce::String (p.end, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                       + (p.label.empty() ? juce::String() : " " + textOf (p.label));
            case PK::boolean:
                return "on or off";
            case PK::choice:
            {
                const auto texts = choiceTexts (p);
                return "0 to " + juce::String (texts.size() - 1) + ", or one of " + texts.joinIntoString (", ");
            }
        }
        return {};
    }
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

std::optional<std::pair<int, int>> timeSignature (const juce::String& v)
{
    const auto num = v.upToFirstOccurrenceOf ("/", false, false).trim();
    const auto den = v.fromFirstOccurrenceOf ("/", false, false).trim();
    if (! v.containsChar ('/') || ! num.containsOnly ("0123456789") || ! den.containsOnly ("0123456789") || num.isEmpty()
        || den.isEmpty() || num.length() > 3 || den.length() > 3 || num.getIntValue() < 1 || den.getIntValue() < 1)
        return {};
    return std::make_pair (num.getIntValue(), den.getIntValue());
}

juce::StringArray choiceWords (std::string_view id)
{
    juce::StringArray words;
    if (const auto* p = findParameter (id))
        for (const auto& text : choiceTexts (*p))
            words.add (text.toLowerCase());
    return words;
}

std::optional<juce::String> parseParameterValue (const juce::String& id, const juce::String& text, float& value)
{
    const auto* p = findParameter (id.toStdString());
    if (p == nullptr)
    {
        juce::StringArray ids;
        for (const auto& q : parameterTable)
            ids.add (textOf (q.id));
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
            if (const auto index = choiceIndex (text, choiceTexts (*p)); index >= 0)
            {
                value = (float) index;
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

} // namespace mg::render
