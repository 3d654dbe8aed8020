#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace mg::render
{

/** An output written beside its target under a short hidden name
    (".quellor-XXXXXX", so it fits whatever the target's name) and moved
    onto the target only when the whole run has succeeded.

    Every write is checked, the header rewrites at the end included, and
    the data reaches the disk before the file may replace anything: a full
    disk or a file-size limit is a failure of the render, never a short
    master. The temporary is removed when the object goes without having
    been moved into place, so a failure or a cancel leaves nothing. */
class StagedFile
{
public:
    /** Creates the empty temporary in the target's folder, or says why not
        (the folder is missing, not writable, ...). */
    static Failure create (const Path& target, std::unique_ptr<StagedFile>& out);

    ~StagedFile();

    /** A buffered stream into the temporary for an audio writer, which owns
        it. Failures are recorded here for finish(). */
    std::unique_ptr<juce::OutputStream> openStream();

    /** After the stream has been closed: the first write that failed, or
        whether the data could not be brought to the disk. */
    Failure finish();

    const Path& target() const noexcept { return targetPath; }
    const Path& temporary() const noexcept { return tempPath; }

    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

private:
    class Stream;
    StagedFile (Path target, Path temporary, int fd);

    Path targetPath, tempPath, backupPath;
    int fd = -1;
    int writeError = 0;      // errno of the first failed write
    juce::int64 end = 0;     // bytes the stream wrote up to
    bool placed = false;     // moved onto the target
    bool backedUp = false;   // backupPath holds what the target was before
    bool movedAside = false; // ... and the target is not there meanwhile

    friend struct Commit;
    friend struct CommitResult commitAll (const std::vector<StagedFile*>& files);
};

/** What moving the staged files onto their targets left on disk. */
struct CommitResult
{
    Failure error;
    std::vector<Path> kept; // the targets that now hold this run's output
};

/** Writes a whole small file (a record, a preset) the same way: beside its
    name, then moved into place once complete. */
Failure writeWhole (const Path& target, const void* data, size_t bytes);

/** The same file staged only, to go into place with others through commitAll. */
Failure stageWhole (const Path& target, const void* data, size_t bytes, std::unique_ptr<StagedFile>& out);

/** Moves every file onto its target, all or none: each existing target is
    kept aside first, and when any move fails every target is put back as it
    was. Signals are not looked at here: once begun, the moves finish. */
CommitResult commitAll (const std::vector<StagedFile*>& files);

} // namespace mg::render
