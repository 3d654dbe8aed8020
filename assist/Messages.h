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

    /** While listening: how much programme has been heard of the planned time. */
    juce::String listening (double heardSeconds, double plannedSeconds);
    /** A run that ended without a proposal, and why, for the engineer to read. */
    juce::String idleBecause (const juce::String& why);

    /** Why a run heard too little to propose anything. */
    juce::String heardOnlyReason (double heardSeconds);
    juce::String cancelledReason();
    juce::String searchFailedReason();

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
