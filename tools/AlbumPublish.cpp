/*
 * Publishes an album. It reads a chosen plan with its renders and refuses when a render's output
 * has changed, or when the folder is a file or holds one of the album's own tracks; otherwise it
 * creates the folder. It then plans every write and reads the earlier run's manifest for leftover
 * masters. Next it stages a copy of each master and then the new manifest, checks the outputs once
 * more and commits all staged files together through the report. Any failure before the commit
 * returns early, and the folder is kept only after the commit succeeds.
 */
#include "tools/AlbumCommands.h"

#include "tools/AlbumFolder.h"
#include "tools/AlbumManifest.h"
#include "tools/AlbumSteps.h"
#include "tools/OutputCheck.h"
#include "tools/StagedFile.h"
#include "tools/StepFileReading.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace mg::render::album
{
namespace
{
    RenderError refused (const juce::String& why) { return { RenderError::Code::input, why }; }

    /** The copy of a finished master into its album's folder, staged beside its place. */
    Failure stageCopy (const Path& from, const Path& to, const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged)
    {
        if (auto error = StagedFile::create (to, staged))
            return error;
        // Reads with plain POSIX calls in 1 MiB chunks; each exit path closes the descriptor, and
        // cancel is checked before every chunk so a long master stops promptly.
        const auto fd = ::open (from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return refused ("cannot read '" + shown (from) + "'");
        std::vector<char> buffer (1 << 20);
        auto out = staged->openStream();
        for (;;)
        {
            if (cancel.load())
            {
                ::close (fd);
                return RenderError::cancel();
            }
            const auto n = ::read (fd, buffer.data(), buffer.size());
            // A read interrupted by a signal is retried rather than taken as a read error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                ::close (fd);
                return refused ("cannot read '" + shown (from) + "'");
            }
            if (n == 0)
                break;
            out->write (buffer.data(), (size_t) n);
        }
        ::close (fd);
        // The stream is released before finish so all written bytes reach the staged file first.
        out.reset();
        return staged->finish();
    }
} // namespace

Failure publishCommand (const RenderOptions& options, const Path& planFile, const Path& folder, const std::vector<Path>& resultFiles,
                        const std::atomic<bool>& cancel, StepReport& report)
{
    Plan chosen;
    juce::String checksum;
    std::vector<Result> results;
    juce::StringArray unused;
    if (auto error = readRenders (options, planFile, resultFiles, "publish", chosen, checksum, results, unused))
        return error;
    for (const auto& r : results)
        if (auto why = outputChanged (r))
            return refused (*why);

    std::error_code error;
    // A folder that does not exist yet passes this check; it is made below.
    if (std::filesystem::exists (folder, error) && ! std::filesystem::is_directory (folder, error))
        return RenderError { RenderError::Code::output, "album folder '" + shown (folder) + "' is not a folder" };
    // weakly_canonical also resolves a folder that does not exist yet, so a spelling such as
    // out/../album still compares equal to a track's folder album.
    const auto canonicalFolder = std::filesystem::weakly_canonical (folder, error);
    for (const auto& t : chosen.tracks)
        if (std::filesystem::weakly_canonical (t.track.parent_path(), error) == canonicalFolder)
            return RenderError { RenderError::Code::output, "'" + shown (folder) + "' is the folder of '" + shownName (t.track)
                                                                + "': the masters would replace the album's tracks; choose another output folder" };

    // Made now so its outputs can be checked; taken away again while empty when the publish fails.
    AlbumFolder made;
    if (auto why = made.make (folder, true))
        return why;

    AlbumManifest manifest;
    std::vector<PlannedOutput> writes;
    StepInputs inputs { resultFiles };
    inputs.addPlan (planFile, chosen);
    std::vector<Path> names;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto name = chosen.tracks[i].track.filename();
        names.push_back (name);
        writes.push_back (PlannedOutput::file (folder / name, results[i].outputSize));
        inputs.add (results[i].output);
        manifest.masters.push_back ({ name, chosen.tracks[i].track, results[i].loudness.integrated(), results[i].truePeakDb });
        // The album's true peak is the highest master's, starting from -200.
        manifest.truePeakDb = std::max (manifest.truePeakDb, results[i].truePeakDb);
    }
    writes.push_back (PlannedOutput::file (folder / AlbumManifest::fileName));
    if (auto why = checkOutputs (writes, inputs.files))
        return why;

    auto& a = chosen.assist;
    // The album's loudness is measured from all results' loudness records pooled together, and
    // replaces the plan's measured value before it is written and reported.
    a.measuredLufs = pooled (loudnessOf (results)).integrated();
    manifest.settings = chosen.settings;
    manifest.loudnessIntegrated = a.measuredLufs;
    manifest.targetLufs = a.targetLufs;
    manifest.missedBy = a.missedBy();
    // Read before the new manifest is staged, so it still lists the earlier run's masters.
    const auto left = AlbumManifest::leftBehind (folder, names);

    std::vector<std::unique_ptr<StagedFile>> staged;
    for (size_t i = 0; i < results.size(); ++i)
        if (auto why = stageCopy (results[i].output, folder / names[i], cancel, staged.emplace_back()))
            return why;
    // A master moved under it between the check and the copy is not this render.
    for (size_t i = 0; i < results.size(); ++i)
        if (auto why = outputChanged (results[i]))
            return refused (*why);
    const auto bytes = manifest.toBytes();
    if (auto why = stageWhole (folder / AlbumManifest::fileName, bytes.getData(), bytes.getSize(), staged.emplace_back()))
        return why;
    // The last point a cancel is honoured; once the commit starts the publish runs to its end.
    if (cancel.load())
        return RenderError::cancel();
    if (auto why = report.commit (staged))
        return why;
    made.keep();

    auto& said = report.said;
    said << "published " << (int) results.size() << " masters into '" << shown (folder) << "': album " << juce::String (a.measuredLufs, 2)
         << " LUFS, true peak " << juce::String (manifest.truePeakDb, 2) << " dBTP";
    if (manifest.missedBy)
        said << "; missed the target (" << juce::String (a.targetLufs, 1) << " LUFS) by " << juce::String (*manifest.missedBy, 2) << " LU";
    if (! left.empty())
    {
        juce::StringArray shownLeft;
        for (const auto& l : left)
            shownLeft.add ("'" + shown (l) + "'");
        said << "; the folder also holds masters of an earlier run that this album does not make: " << shownLeft.joinIntoString (", ");
    }
    return {};
}

} // namespace mg::render::album
