#pragma once

#include "assist/Result.h"

namespace mg::quellor::assist
{

/** The scripts ASSIST sends to the page and the lines it writes to the
    standard error stream. */
namespace messages
{
    /** A value with exactly two decimals; never "-0.00". */
    juce::String twoDecimals (float value);

    juce::String listening();
    juce::String idle();

    /** The proposal for the page; limGain only when a limiter drive was searched. */
    juce::String proposal (const Result& result);

    /** The summary of a finished search. */
    juce::String resultLine (const Result& result, float targetLufs, double searchMs);

    /** The line for a run that heard too little programme. */
    juce::String heardOnlyLine (double heardSeconds, double elapsedSeconds);

    /** Writes a line and a newline to the standard error stream and flushes it. */
    void writeToStandardError (const juce::String& line);
}

} // namespace mg::quellor::assist
