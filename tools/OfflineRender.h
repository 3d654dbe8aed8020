#pragma once

#include "tools/RenderError.h"
#include "tools/RenderOptions.h"
#include "tools/RenderProgress.h"
#include "tools/RenderSummary.h"
#include "tools/StagedFile.h"
#include "tools/StepFile.h"

#include <atomic>

namespace mg::render
{

/** Renders options.input into options.output through the plug-in's processor.

    With --assist over the whole file (the default), the rendered file is
    measured and, when it missed the target by more than 0.1 LU, the limiter
    gain is corrected once by the miss and the file rendered again.

    Every check that needs no audio (the input's header, the output's
    format, depth, folder, space and identity) comes before the audio is
    read. The output is written to a temporary file beside the target and
    moved into place only when complete, so a failed or cancelled render
    (in either pass) leaves the target as it was. */
Failure renderFile (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                    const std::atomic<bool>& cancel);

/** renderFile without the last step: the finished output stays staged
    beside its target, for a caller that moves several files at once. The
    first render's decoded input is fed to `audio` when given (renderPass). */
Failure renderStaged (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                      const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged, stepfile::Hash* audio = nullptr);

/** renderStaged without --codec-safe's renders at a lowered ceiling: one
    render (with ASSIST's correction) and its codec check. */
Failure renderOnce (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                    const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged, stepfile::Hash* audio = nullptr);

} // namespace mg::render
