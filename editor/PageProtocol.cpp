/*
 * Builds the script text the plug-in sends to the editor page and reads the values the page sends
 * back. Outgoing numbers pass through safeNumber or pageValue, so every script carries finite,
 * bounded literals. Parameter statements are built per table entry from the current values, which
 * the caller's ValueOf reads. Incoming binds are first matched to commands by commandOf. Binds
 * that name no command are left for the caller to look up as parameters and convert with toBool,
 * choiceFromVar or choiceIndexOf. No state is kept between calls.
 */
#include "editor/PageProtocol.h"
#include "dsp/ParameterTexts.h"
#include "dsp/Units.h"

#include "dsp/OsTokens.h"

#include <cmath>
#include <limits>

namespace mg
{
namespace
{
    /** A meter value as the page gets it: non-finite is -100, then within ±200, 2 decimals. */
    juce::String safeNumber (double v)
    {
        // A NaN or infinite reading is replaced by -100 before the clamp: NaN gives "-100.00", and
        // 350 is clamped to give "200.00".
        if (! std::isfinite (v))
            v = -100.0;
        v = juce::jlimit (-200.0, 200.0, v);
        return juce::String (v, 2);
    }

    /** Loudness floored at the bottom of the page's scale; not a number counts as the floor. */
    double loudnessFloored (float v)
    {
        // -75 gives -70, -12.5 stays -12.5 and NaN gives -70. Negative infinity also gives -70,
        // while positive infinity passes the max and safeNumber later turns it into -100.
        return std::isnan (v) ? -70.0 : (double) std::max (v, -70.0f);
    }

    // Whatever units::gainToDb returns, the outer max keeps the result at or above floorDb.
    double peakToDb (float linear, float floorDb)
    {
        return std::max (units::gainToDb ((double) linear, (double) 0.000001f, (double) floorDb), (double) floorDb);
    }

    // Truncates toward zero, then clamps: 2.9 gives 2, -0.5 gives 0, and 9.0 with hi 3 gives 3.
    // NaN or infinity gives lo.
    int integerPart (float v, int lo, int hi)
    {
        if (! std::isfinite (v))
            return lo;
        return (int) juce::jlimit ((float) lo, (float) hi, std::trunc (v));
    }

    juce::String statement (const ParameterInfo& p, const juce::String& text)
    {
        // Builds one call such as MG.setParam('bind',1.50); the bind goes between single quotes
        // exactly as the table holds it.
        return "MG.setParam('" + textOf (p.bind) + "'," + text + ");";
    }

    // setParamStatements compares the entries it receives against these by address, so it only
    // recognises entries taken from the same table.
    constexpr const auto& deltaInfo = parameterAt ("delta");
    constexpr const auto& clipDeltaInfo = parameterAt ("clipDelta");
    constexpr const auto& limitDeltaInfo = parameterAt ("limitDelta");
    constexpr const auto& targetInfo = parameterAt ("target");
    constexpr const auto& ceilingInfo = parameterAt ("limitCeiling");
}

//==============================================================================
juce::String PageProtocol::jsString (const juce::String& text)
{
    juce::String out ("\"");

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c >= 0x20 && c <= 0x7e)
            out << juce::String::charToString ((juce::juce_wchar) c);
        else
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
    }

    return out + "\"";
}

juce::String PageProtocol::pageValue (const ParameterInfo& info, float v)
{
    switch (info.kind)
    {
        case PK::floating:
            // With 2 decimals, 1.234 gives "1.23". With 0 decimals the value is rounded, so 2.6
            // gives "3", not a truncated 2.
            return info.decimals > 0 ? juce::String ((double) v, info.decimals) : juce::String (juce::roundToInt (v));

        case PK::boolean:
            // 0.5 and above counts as on.
            return v >= 0.5f ? "true" : "false";

        case PK::choice:
            break;
    }

    // Index form truncates the raw value, so 2.0 gives "2". Label and token forms look the label
    // up through integerPart, so an out-of-range value names the first or last choice.
    if (info.pageForm == PF::index)
        return juce::String ((int) v);

    const auto label = textOf (info.choices[(size_t) integerPart (v, 0, info.choiceCount() - 1)]);
    // A label goes out in single quotes, while a token goes through jsString as a double-quoted
    // literal.
    if (info.pageForm == PF::label)
        return "'" + label + "'";
    return jsString (os::indexToToken (label));
}

juce::String PageProtocol::setParamStatements (const ParameterInfo& info, const ValueOf& valueOf)
{
    // The page shows at most one delta monitor; the first one on wins.
    if (&info == &deltaInfo || &info == &clipDeltaInfo || &info == &limitDeltaInfo)
    {
        // The order clip, limit, plain sets the priority. Whichever of the three changed, if clip
        // delta is on, the page gets only clipDelta true; with none on, it gets delta false.
        for (const auto* monitor : { &clipDeltaInfo, &limitDeltaInfo, &deltaInfo })
            if (valueOf (*monitor) >= 0.5f)
                return statement (*monitor, "true");
        return statement (deltaInfo, "false");
    }

    // Any other parameter gives one statement with its value in page form.
    auto s = statement (info, pageValue (info, valueOf (info)));

    // A target comes with the ceiling it set.
    if (&info == &targetInfo)
        s << statement (ceilingInfo, pageValue (ceilingInfo, valueOf (ceilingInfo)));
    return s;
}

juce::String PageProtocol::parameterPush (const juce::String& statements)
{
    // The guard turns the statements into a no-op while the page has not yet defined MG.setParam,
    // so nothing is called on an undefined object.
    return "if(window.MG&&MG.setParam){" + statements + "}";
}

juce::String PageProtocol::meterScript (const MeterReading& m)
{
    // Shifts each level by a fixed constant: -21.0103 dB gives 0.00 and -18 gives 3.01.
    const auto vu = [] (float levelDb) { return (double) (levelDb + 18.0f + 3.0103f); };

    juce::String s ("if(window.MG&&MG.setMeters)MG.setMeters({");
    // Every float passes through safeNumber, and overCount is written as a plain integer. The env
    // value is floored at -100 before it is formatted.
    s << "inVu:" << safeNumber (vu (m.inLevelDb))
      << ",outVu:" << safeNumber (vu (m.outLevelDb))
      << ",inPk:" << safeNumber (m.inPeakDb)
      << ",inRms:" << safeNumber (m.inRmsMaxDb)
      << ",punchIn:" << safeNumber (m.inPunchDb)
      << ",punchOut:" << safeNumber (m.outPunchDb)
      << ",tpL:" << safeNumber (m.truePeakLeftDb)
      << ",tpR:" << safeNumber (m.truePeakRightDb)
      << ",over:" << juce::String (m.overCount)
      << ",lufsI:" << safeNumber (loudnessFloored (m.loudnessIntegrated))
      << ",lufsS:" << safeNumber (loudnessFloored (m.loudnessShortTerm))
      << ",lufsM:" << safeNumber (loudnessFloored (m.loudnessMomentary))
      << ",lra:" << safeNumber (m.loudnessRange)
      << ",clipGr:" << safeNumber (m.clipReductionHeldDb)
      << ",limGr:" << safeNumber (m.limitReductionHeldDb)
      << ",clipGrNow:" << safeNumber (m.clipReductionPeakDb)
      << ",limGrNow:" << safeNumber (m.limitReductionPeakDb)
      << ",env:" << safeNumber (peakToDb (m.postClipPeak, -100.0f))
      << "});";
    return s;
}

juce::String PageProtocol::scopeScript (std::span<const float> input, std::span<const float> clipped)
{
    // Each point becomes dB with one decimal, floored at -30, with points separated by commas and
    // no trailing comma.
    const auto trace = [] (std::span<const float> points, juce::String& out) {
        for (size_t i = 0; i < points.size(); ++i)
        {
            if (i > 0)
                out << ",";
            out << juce::String (peakToDb (points[i], -30.0f), 1);
        }
    };

    juce::String s;
    // Room is reserved up front so that appending both traces seldom reallocates.
    s.preallocateBytes (3000);
    s << "if(window.MG&&MG.setScope)MG.setScope([";
    trace (input, s);
    s << "],[";
    trace (clipped, s);
    s << "]);";
    return s;
}

//==============================================================================
PageProtocol::Command PageProtocol::commandOf (const juce::String& bind)
{
    // __warmup__ is the event hookScript emits right after hooking the page; it is ignored, as are
    // the two page-only clicks.
    if (bind == "__warmup__" || bind == "brand.click" || bind == "help.tooltips")
        return Command::ignore;
    if (bind == "brand.site")
        return Command::openSite;
    if (bind == "help.manual")
        return Command::openManual;
    if (bind == "meter.in.peak" || bind == "meter.in.rms")
        return Command::resetMeters;
    if (bind == "assist.run")
        return Command::runAssist;
    if (bind == "assist.cancel")
        return Command::cancelAssist;
    // none tells the caller to try the bind as a parameter.
    return Command::none;
}

juce::String PageProtocol::bindOf (const juce::var& payload)
{
    // A missing bind, or a payload that is not an object, gives empty text.
    return payload.getProperty ("bind", {}).toString();
}

juce::var PageProtocol::valueOf (const juce::var& payload)
{
    return payload.getProperty ("value", {});
}

bool PageProtocol::toBool (const juce::var& value)
{
    // Among texts, only exact "true" and "1" count as on, so "TRUE" and "yes" are off. Other
    // values are converted to double, so 2 and -1 are both on.
    if (value.isBool())
        return (bool) value;
    if (value.isString())
    {
        const auto s = value.toString();
        return s == "true" || s == "1";
    }
    return static_cast<double> (value) != 0.0;
}

int PageProtocol::choiceFromVar (const juce::var& value, const juce::StringArray& labels)
{
    // last is 0 for an empty label list, so every result is then 0.
    const auto last = std::max (0, labels.size() - 1);

    if (! value.isString())
    {
        const auto d = static_cast<double> (value);
        if (std::isnan (d))
            return 0;
        // Numbers are truncated, then clamped: 1.9 gives 1, -3 gives 0 and 99 gives last.
        return (int) juce::jlimit (0.0, (double) last, std::trunc (d));
    }

    const auto text = value.toString().trim();
    // Labels match regardless of case, so "hard" finds "Hard".
    for (int i = 0; i < labels.size(); ++i)
        if (labels[i].equalsIgnoreCase (text))
            return i;

    // No label: the text's leading integer, as a page might send an index as text.
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    long long n = 0;
    // Digits stop being read once n exceeds the int maximum, so a long digit run cannot overflow,
    // and the clamp then gives last. "2x" gives 2, "-4" gives 0 and "abc" gives 0.
    while (juce::CharacterFunctions::isDigit (*p) && n <= std::numeric_limits<int>::max())
        n = n * 10 + (p.getAndAdvance() - '0');
    if (negative)
        n = -n;
    return (int) juce::jlimit ((long long) 0, (long long) last, n);
}

int PageProtocol::choiceIndexOf (const ParameterInfo& info, const juce::var& value)
{
    // Token-form values go through os::tokenToIndex unclamped; the bridge's setChoice clamps them
    // later. Other forms go through choiceFromVar with the parameter's labels.
    if (info.pageForm == PF::token)
        return os::tokenToIndex (value.toString());
    return choiceFromVar (value, choiceTexts (info));
}

} // namespace mg
