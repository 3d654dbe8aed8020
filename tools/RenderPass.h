#pragma once

#include "tools/InputAudio.h"
#include "tools/OutputCheck.h"
#include "tools/RenderOptions.h"
#include "tools/RenderSummary.h"
#include "tools/StagedFile.h"
#include "tools/StepFile.h"

#include "plugin/QuellorProcessor.h"

#include <atomic>
#include <functional>

namespace mg::render
{

/** The host's block size for a render. */
inline constexpr int renderBlockSize = 512;

/** One render of the whole file through the processor into `staged`, lined
    up with the input (the processor's latency dropped, its tail flushed),
    with the summary's readouts: the processor's meters, and the written
    file as any loudness meter reads it. The decoded input is fed to
    `audio`, when given, as an analysis walk feeds it (512-frame blocks,
    left then right), so a step can tell the track is the one it planned. */
Failure renderPass (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options, const OutputFormat& outFormat,
                    StagedFile& staged, RenderSummary& summary, const std::function<void (double)>& progress,
                    const std::atomic<bool>& cancel, stepfile::Hash* audio = nullptr);

} // namespace mg::render
