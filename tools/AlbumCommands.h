#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"
#include "tools/RenderOptions.h"

#include <atomic>
#include <vector>

namespace mg::render::album
{

// The steps as commands over files, for a batch system that runs them apart.

/** --analyse TRACK FILE; nothing is done when FILE is up to date for the track and settings. */
Failure analyseCommand (const RenderOptions& options, const Path& track, const Path& file, const std::atomic<bool>& cancel,
                        juce::String& said);

/** --plan PLAN ANALYSIS...: writes PLAN, PLAN.preset (the setting, for --preset) and PLAN.model. */
Failure planCommand (const RenderOptions& options, const std::vector<Path>& analyses, const Path& planFile,
                     const std::atomic<bool>& cancel, juce::String& said);

/** --apply PLAN TRACK OUTPUT: renders the track with the plan's setting, moves
    it into place and writes the result beside it (or to --result). */
Failure applyCommand (const RenderOptions& options, const Path& planFile, const Path& track, const Path& output,
                      const Path& resultFile, const std::atomic<bool>& cancel, juce::String& said);

/** --correct PLAN SECOND RESULT...: writes the second plan. */
Failure correctCommand (const RenderOptions& options, const Path& planFile, const Path& secondFile,
                        const std::vector<Path>& results, const std::atomic<bool>& cancel, juce::String& said);

} // namespace mg::render::album
