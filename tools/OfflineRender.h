#pragma once

#include "RenderOptions.h"

#include "assist/Result.h"

#include <atomic>
#include <functional>

namespace mg::render
{

/** What --assist heard and proposed. */
struct AssistSummary
{
    bool ran = false;
    quellor::assist::Result result;
    double listenFrom = 0;     // seconds into the file where listening started
    double listenSeconds = 0;  // planned listening time (eight bars)
    double searchMs = 0;
    int target = 0, intensity = 1;  // choice indices
    float targetLufs = -14;
    juce::String logLine;      // the ASSIST line for the standard error stream
};

/** What the renderer reports when it is done. */
struct RenderSummary
{
    juce::String file;
    double sampleRate = 0;
    double seconds = 0;
    float loudnessIntegrated = -100, loudnessRange = 0;
    float loudnessMomentaryMax = -100, loudnessShortTermMax = -100;
    float truePeakLeftDb = -200, truePeakRightDb = -200;
    int overCount = 0;
    float clipReductionMaxDb = 0, limitReductionMaxDb = 0;
    AssistSummary assist;
    juce::StringArray warnings;  // for the standard error stream; the render still succeeded

    juce::String toJson() const;
    juce::String toText() const;
};

/** Renders options.input into options.output through the plug-in's processor.

    The output is written to a temporary file beside the target and renamed
    into place only when complete, so a failed or cancelled render leaves no
    half-written output. Returns an error message, or nothing on success.
*/
std::optional<juce::String> renderFile (const RenderOptions& options, RenderSummary& summary,
                                        const std::function<void (double)>& progress,
                                        const std::atomic<bool>& cancel);

} // namespace mg::render
