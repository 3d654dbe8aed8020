#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"
#include "tools/RenderOptions.h"
#include "tools/StagedFile.h"

#include <atomic>
#include <vector>

namespace mg::render::album
{

// The steps as commands over files, for a batch system that runs them apart.
// Each checks every file it will write before it reads any audio, as --album
// checks its masters: a regular file or nothing where it goes, in a folder
// that takes it, never one of the step's inputs (the step files it reads and
// the tracks they name, however linked) nor another of its own outputs. What
// one step writes goes into place together, or not at all.

/** What a step said, and on failure the files it could not put back. */
struct StepReport
{
    juce::String said;
    std::vector<Path> kept;

    /** Moves what the step staged into place together; on failure `kept`
        names whatever could not be put back. */
    Failure commit (const std::vector<std::unique_ptr<StagedFile>>& staged)
    {
        std::vector<StagedFile*> files;
        for (const auto& s : staged)
            files.push_back (s.get());
        auto done = commitAll (files);
        if (done.error)
            kept = done.kept;
        return done.error;
    }
};

/** --analyse TRACK FILE; nothing is done when FILE is up to date for the track and settings. */
Failure analyseCommand (const RenderOptions& options, const Path& track, const Path& file, const std::atomic<bool>& cancel,
                        StepReport& report);

/** --plan PLAN ANALYSIS...: writes PLAN, PLAN.preset (the setting, for --preset) and PLAN.model. */
Failure planCommand (const RenderOptions& options, const std::vector<Path>& analyses, const Path& planFile,
                     const std::atomic<bool>& cancel, StepReport& report);

/** --apply PLAN TRACK OUTPUT: renders the track with the plan's setting and
    moves it into place with its result (--result), both or neither. The
    track must still hold the audio it was analysed with. */
Failure applyCommand (const RenderOptions& options, const Path& planFile, const Path& track, const Path& output,
                      const Path& resultFile, const std::atomic<bool>& cancel, StepReport& report);

/** --correct PLAN NEXT RESULT...: the renders of PLAN (the first plan or a
    correction) measured; NEXT corrects them, or says no more is needed or possible. */
Failure correctCommand (const RenderOptions& options, const Path& planFile, const Path& nextFile,
                        const std::vector<Path>& results, const std::atomic<bool>& cancel, StepReport& report);

/** --publish PLAN OUTDIR RESULT...: the masters PLAN's results name, copied
    into OUTDIR under their tracks' names with the album's manifest, all or
    none. Says the album's loudness and true peak, by how much it missed the
    target, and which masters of an earlier run OUTDIR still holds. */
Failure publishCommand (const RenderOptions& options, const Path& planFile, const Path& folder, const std::vector<Path>& results,
                        const std::atomic<bool>& cancel, StepReport& report);

} // namespace mg::render::album
