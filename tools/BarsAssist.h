#pragma once

#include "tools/InputAudio.h"
#include "tools/RenderOptions.h"
#include "tools/RenderSummary.h"

#include "plugin/QuellorProcessor.h"

#include <atomic>

namespace mg::render
{

/** ASSIST as the plug-in runs it: eight bars of the file (from --listen-from,
    or the loudest stretch of that length) go through the processor's own
    recorder, are searched on, and the proposal is set on the processor's
    input gain, clip threshold and limiter gain. */
Failure listenToBars (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options, AssistSummary& out,
                      const std::atomic<bool>& cancel);

/** Start (in frames, on a 512-frame block) of the stretch of `frames` with the
    most power, 0.5 (L² + R²), or 0 when the file is not longer than that. */
WalkEnd loudestStretch (juce::AudioFormatReader& reader, juce::int64 frames, const std::atomic<bool>& cancel,
                        juce::int64& start);

} // namespace mg::render
