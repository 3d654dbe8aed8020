/*
 * Describes parameter values for the help and reads them from --set. describeRange and
 * describeValue write a ParameterInfo by its kind: floating, boolean or choice.
 * parseParameterValue finds the parameter by id and then accepts a value according to that kind.
 * For a floating parameter it takes a named word or a number in range. For a switch it takes a
 * switch word. For a choice it takes a name, the start of a name, a depth or an index. It returns
 * nothing on success, or a one-line reason with close matches on failure. namedValues is shared by
 * describing and parsing, so a word shown in the help is also a word that is accepted.
 */
#include "tools/RenderOptions.h"
#include "dsp/ParameterTexts.h"

#include "base/NearestWords.h"
#include "dsp/ParameterTable.h"

namespace mg::render
{
namespace
{
    /** A number as the help writes it: no trailing zeros. */
    juce::String plainNumber (float v) { return juce::String (v, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); }

    /** Values of a number parameter that the editor shows as a word. */
    struct NamedValue
    {
        std::string_view id, word;
        float value;
    };
    // Only limitRelease has a named value: "auto" stands for 0. The help then reads "..., auto for
    // 0", describeValue shows 0 as "auto", and --set limitRelease=auto is accepted.
    constexpr NamedValue namedValues[] = { { "limitRelease", "auto", 0.0f } };

    const NamedValue* namedValue (std::string_view id, const juce::String& word)
    {
        // The word is trimmed and compared ignoring case; the returned pointer points into
        // namedValues.
        for (const auto& n : namedValues)
            if (n.id == id && word.trim().equalsIgnoreCase (textOf (n.word)))
                return &n;
        return nullptr;
    }

    /** " (did you mean a or b?)" when some of `known` are near `typed`. */
    juce::String didYouMean (const juce::String& typed, const juce::StringArray& known)
    {
        // Gives an empty string when nothing is near, else text such as "; did you mean 'a' or
        // 'b'?".
        const auto near = nearestWords (typed, known);
        juce::StringArray quoted;
        for (const auto& n : near)
            quoted.add ("'" + n + "'");
        return near.isEmpty() ? juce::String() : "; did you mean " + quoted.joinIntoString (" or ") + "?";
    }
}

juce::String describeRange (const ParameterInfo& p)
{
    switch (p.kind)
    {
        case PK::floating:
        {
            // For example, a start of 0, an end of 1000 and the label "ms" give "0 to 1000 ms".
            juce::String s = plainNumber (p.start) + " to " + plainNumber (p.end) + (p.label.empty() ? juce::String() : " " + textOf (p.label));
            for (const auto& n : namedValues)
                if (n.id == p.id)
                    s << ", " << textOf (n.word) << " for " << plainNumber (n.value);
            return s;
        }
        case PK::boolean:
            return "on or off";
        case PK::choice:
        {
            const auto texts = choiceTexts (p);
            // Three choices A, B and C give "0 to 2, or one of A, B, C".
            return "0 to " + juce::String (texts.size() - 1) + ", or one of " + texts.joinIntoString (", ");
        }
    }
    return {};
}

juce::String describeValue (const ParameterInfo& p, float value)
{
    switch (p.kind)
    {
        case PK::floating:
            // The comparison is exact, so only a value of exactly 0 is shown as "auto".
            for (const auto& n : namedValues)
                if (n.id == p.id && n.value == value)
                    return textOf (n.word);
            return plainNumber (value) + (p.label.empty() ? juce::String() : " " + textOf (p.label));
        case PK::boolean:
            return value >= 0.5f ? "on" : "off";
        case PK::choice:
            // The index is clamped, so a value outside the choices shows the first or the last
            // name.
            return choiceTexts (p)[std::clamp ((int) value, 0, p.choiceCount() - 1)];
    }
    return {};
}

juce::String describeDefault (const ParameterInfo& p) { return describeValue (p, p.defaultValue); }

int choiceFromWord (const juce::String& text, const juce::StringArray& names)
{
    // An exact name wins even when it is also the start of another name.
    if (const auto exact = choiceIndex (text, names); exact >= 0)
        return exact;
    const auto t = text.trim();
    int found = -1;
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        // "16" for "16-bit"; "punch" for "Punchy", "trans" for
        // "Transparent" (the editor's five letters), "mod" for "MODERATE".
        const auto depth = name.endsWithIgnoreCase ("-bit") && t.equalsIgnoreCase (name.dropLastCharacters (4));
        // A start of only one or two letters never matches.
        const auto start = t.length() >= 3 && name.startsWithIgnoreCase (t);
        if (depth || start)
        {
            // A text that could mean two names selects neither. A name that matches both as a
            // depth and as a start counts once.
            if (found >= 0)
                return -1; // the start of more than one
            found = i;
        }
    }
    return found;
}

bool parseNumber (const juce::String& text, double& v)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod (s.c_str(), &end);
    // The whole trimmed text must be used up, so "5ms" is refused; "inf" and "nan" pass strtod but
    // fail isfinite.
    return end == s.c_str() + s.size() && std::isfinite (v);
}

juce::String listed (const juce::StringArray& words)
{
    if (words.size() < 2)
        return words.joinIntoString ("");
    // For example, {a, b, c} gives "a, b or c"; one word gives that word, and no words give an
    // empty string.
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
    // Each side must be 1 to 3 digits and at least 1, so "7/8" gives (7, 8). "4/", "/4" and
    // "4/4/4" are all refused: in the last, the right side "4/4" is not all digits.
    if (! v.containsChar ('/') || ! num.containsOnly ("0123456789") || ! den.containsOnly ("0123456789") || num.isEmpty()
        || den.isEmpty() || num.length() > 3 || den.length() > 3 || num.getIntValue() < 1 || den.getIntValue() < 1)
        return {};
    return std::make_pair (num.getIntValue(), den.getIntValue());
}

juce::StringArray choiceWords (std::string_view id)
{
    juce::StringArray words;
    // An unknown id gives an empty list.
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
        // An unknown id is answered with every known id, with the closest ones suggested first.
        return "unknown parameter '" + id + "'" + didYouMean (id, ids) + " (known: " + ids.joinIntoString (", ") + "; see --help)";
    }

    // Only choices and switches have words to suggest; a bad number gets just the range.
    const auto bad = [&] {
        juce::StringArray words;
        if (p->kind == PK::choice)
            words = choiceTexts (*p);
        else if (p->kind == PK::boolean)
            words = { "on", "off" };
        return "invalid value '" + text + "' for " + id + didYouMean (text, words) + " (" + describeRange (*p) + ")";
    };
    double v = 0;

    switch (p->kind)
    {
        case PK::floating:
            // A named value is checked before the number is parsed, and it is not range-checked.
            if (const auto* named = namedValue (p->id, text))
            {
                value = named->value;
                return {};
            }
            if (! parseNumber (text, v))
                return bad();
            // Both ends of the range are included.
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
            if (const auto index = choiceFromWord (text, choiceTexts (*p)); index >= 0)
            {
                value = (float) index;
                return {};
            }
            // A choice number must be a whole number: "2.0" is accepted, "1.5" is refused.
            if (! parseNumber (text, v) || v != std::floor (v))
                return bad();
            if (v < p->start || v > p->end)
                return id + "=" + text + " is out of range (" + describeRange (*p) + ")";
            value = (float) v;
            return {};
        }
    }
    // Reached only when the kind is none of the three cases above.
    return bad();
}

} // namespace mg::render
