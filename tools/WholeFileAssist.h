#pragma once

#include "tools/InputAudio.h"
#include "tools/RenderOptions.h"
#include "tools/RenderProgress.h"
#include "tools/RenderSummary.h"

#include "assist/Input.h"
#include "assist/ProgrammeProfile.h"
#include "plugin/QuellorProcessor.h"

#include <atomic>

namespace mg::render
{

/** What whole-file ASSIST keeps between its search and a correction. */
struct WholeFileAnalysis
{
    quellor::assist::Input input;
    quellor::assist::ProgrammeProfile profile;
};

/** Hears the whole file (every block, the meters' gates deciding what
    counts) and sets the proposal that lands all of it on the target on the
    processor. Two walks over the file (the raw level, then the programme
    after input gain and clipper), shown as one "Listening" step. */
Failure listenToWholeFile (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options,
                           WholeFileAnalysis& analysis, AssistSummary& out, const RenderProgress& progress,
                           const std::atomic<bool>& cancel);

/** The landing that corrects a render that missed by the measured miss: the
    model's error is nearly the same a little way off, so it aims past the
    target by the miss, once. */
Failure correctLanding (const WholeFileAnalysis& analysis, AssistSummary& assist, const std::atomic<bool>& cancel);

} // namespace mg::render
