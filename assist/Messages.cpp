/*
 * Builds the scripts sent to the page and the summary lines written to the standard error stream.
 * Each page script first checks that window.MG and the function it calls exist, so a page that
 * lacks them ignores the message. Numbers pass through fixed snprintf formats.
 */
#include "assist/Messages.h"

#include <cstdio>
#include <iostream>

namespace mg::quellor::assist::messages
{
namespace
{
    template <typename... Args>
    juce::String printed (const char* format, Args... args)
    {
        // snprintf truncates anything longer, so a formatted text is cut at 511 bytes.
        char buffer[512];
        std::snprintf (buffer, sizeof (buffer), format, args...);
        return juce::String::fromUTF8 (buffer);
    }
}

juce::String twoDecimals (float value)
{
    // Round first so that a tiny negative value is written as 0.00, not -0.00.
    auto rounded = std::round ((double) value * 100.0) / 100.0;
    // For example, -0.004 rounds to -0.0, which compares equal to 0.0 and is replaced by +0.0, so
    // it prints "0.00". NaN and infinities also print as "0.00".
    if (rounded == 0.0 || ! std::isfinite (rounded))
        rounded = 0.0;
    return printed ("%.2f", rounded);
}

juce::String listening() { return "if(window.MG&&MG.setAssist)MG.setAssist('listening');"; }

juce::String idle() { return "if(window.MG&&MG.setAssist)MG.setAssist('idle');"; }

juce::String listening (double heardSeconds, double plannedSeconds)
{
    // Shown to a tenth of a second: 3.26 s prints as 3.3. AssistRun::sendProgress compares these
    // strings, so it only resends when a tenth changes.
    return printed ("if(window.MG&&MG.setAssist)MG.setAssist('listening',{heard:%.1f,planned:%.1f});", heardSeconds, plannedSeconds);
}

juce::String idleBecause (const juce::String& why)
{
    // The reason travels as a JSON string: every character outside ASCII escaped.
    return "if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:" + juce::JSON::toString (juce::var (why)) + "});";
}

juce::String heardOnlyReason (double heardSeconds)
{
    return printed ("heard only %.1f s \u2014 start playback", heardSeconds);
}

// Decoded as UTF-8 because the reason contains a non-ASCII dash.
juce::String cancelledReason() { return juce::String::fromUTF8 ("cancelled \u2014 settings restored"); }

juce::String searchFailedReason() { return juce::String::fromUTF8 ("the search failed \u2014 settings restored"); }

juce::String proposal (const Result& result)
{
    juce::String s;
    s << "if(window.MG&&MG.assistResult)MG.assistResult({inputGain:" << twoDecimals (result.inputGain)
      << ",clip:" << twoDecimals (result.clipThreshold);
    // Without limitGainSet the key is left out, and AssistRun puts the limiter gain back as the
    // run found it.
    if (result.limitGainSet)
        s << ",limGain:" << twoDecimals (result.limitGain);
    s << "});";
    return s;
}

juce::String resultLine (const Result& r, float targetLufs, double searchMs)
{
    // %+.2f always shows a sign on the input gain, for example +1.50 or -2.25.
    const auto head = printed ("Quellor ASSIST: heard %.1f s, raw %.1f dBFS RMS / %.1f dBTP -> INPUT %+.2f, CLIP %.2f, ",
                               (double) r.heardSeconds, (double) r.rawRmsDb, (double) r.rawTruePeakDb,
                               (double) r.inputGain, (double) r.clipThreshold);
    // With the limiter out nothing was searched, so there is no landing to report.
    if (! r.limitGainSet)
        return head
               + printed ("GAIN unchanged (limiter out); switch the LIMITER on to land on the target (%.1f LUFS), %.0f ms",
                          (double) targetLufs, searchMs);
    return head
           + printed ("GAIN %.2f; lands %.2f LUFS (target %.1f), %d passes, %.0f ms", (double) r.limitGain,
                      (double) r.landedLufs, (double) targetLufs, (int) r.passes, searchMs);
}

juce::String heardOnlyLine (double heardSeconds, double elapsedSeconds)
{
    return printed ("Quellor ASSIST: heard only %.1f s of programme in %.1f s - nothing set", heardSeconds, elapsedSeconds);
}

void writeToStandardError (const juce::String& line)
{
    // std::endl flushes the stream, so each line appears as soon as it is written.
    std::cerr << line.toStdString() << std::endl;
}

} // namespace mg::quellor::assist::messages
