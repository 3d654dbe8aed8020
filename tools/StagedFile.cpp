/*
 * Writes an output to a hidden temporary in its target's folder and later moves it onto the
 * target. Stream buffers writes in 64 KiB and puts them at explicit offsets with pwrite, recording
 * the first failure's errno in the StagedFile. finish then checks that error, the file's size and
 * the sync to disk. commitAll keeps every existing target aside, renames every temporary into
 * place, and undoes them all if any step fails. The destructor removes a temporary that was never
 * placed, and any backup still held.
 */
#include "tools/StagedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mg::render
{
namespace
{
    /** The process's file-creation mask, read without changing it (umask()
        would, for every thread, for a moment). */
    mode_t creationMask()
    {
        // Computed once per process from the "Umask:" line of /proc/self/status. If the line is
        // missing or holds anything but octal digits, 022 is used.
        static const mode_t mask = [] {
            const auto status = juce::File ("/proc/self/status").loadFileAsString();
            const auto value = status.fromFirstOccurrenceOf ("Umask:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
            if (value.isEmpty() || ! value.containsOnly ("01234567"))
                return (mode_t) 022;
            mode_t m = 0;
            // Read as octal: "0022" gives 0, 0, 2, then 2*8+2 = 18, which is 022.
            for (auto c : value)
                m = (mode_t) (m * 8 + (mode_t) (c - '0'));
            return m;
        }();
        return mask;
    }

    // ENOSPC and EDQUOT (quota exceeded) are both reported to the user as a full disk.
    juce::String why (int error)
    {
        if (error == ENOSPC || error == EDQUOT)
            return "the disk is full";
        if (error == EFBIG)
            return "the file would pass the file-size limit";
        return juce::String (std::strerror (error));
    }

    // pwrite may write fewer bytes than asked, so the loop carries on from where it stopped. An
    // interrupted call is retried. A write of zero bytes counts as ENOSPC, so the loop cannot
    // spin. The failure's errno goes into `error`.
    bool writeAt (int fd, const char* data, size_t n, juce::int64 offset, int& error)
    {
        while (n > 0)
        {
            const auto done = ::pwrite (fd, data, n, (off_t) offset);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
            {
                error = done < 0 ? errno : ENOSPC;
                return false;
            }
            data += done;
            n -= (size_t) done;
            offset += done;
        }
        return true;
    }

    // fsync on the folder makes a rename inside it durable. If the folder cannot be opened, that
    // step is skipped without an error.
    void syncFolder (const Path& folder)
    {
        const auto fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
}

/** Writes through a buffer at explicit offsets, so the writers' rewind to
    their header costs no seek state. */
class StagedFile::Stream : public juce::OutputStream
{
public:
    explicit Stream (StagedFile& f) : file (f) { buffer.reserve (capacity); }
    // Closing the stream flushes what is buffered. A failure there can only be seen through
    // writeError, which finish reports.
    ~Stream() override { flushBuffer(); }

    void flush() override { flushBuffer(); }

    // The buffer is flushed first so its bytes land at the old offset. After that, moving is only
    // a change of the offset the next writes use.
    bool setPosition (juce::int64 newPosition) override
    {
        if (! flushBuffer())
            return false;
        position = newPosition;
        return true;
    }

    // The logical position includes bytes still waiting in the buffer.
    juce::int64 getPosition() override { return position + (juce::int64) buffer.size(); }

    bool write (const void* data, size_t n) override
    {
        // After the first failure, every later write is refused, so writeError keeps the first
        // errno.
        if (file.writeError != 0)
            return false;
        if (buffer.size() + n > capacity && ! flushBuffer())
            return false;
        // Large writes skip the buffer. The buffer is empty here: either it was just flushed, or n
        // equals capacity and it was already empty.
        if (n >= capacity)
        {
            if (! writeAt (file.fd, static_cast<const char*> (data), n, position, file.writeError))
                return false;
            position += (juce::int64) n;
            // `end` is the furthest byte written, which finish compares against the file's real
            // size.
            file.end = std::max (file.end, position);
            return true;
        }
        buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + n);
        return true;
    }

private:
    static constexpr size_t capacity = 1 << 16;
    StagedFile& file;
    std::vector<char> buffer;
    juce::int64 position = 0; // of the buffer's first byte

    bool flushBuffer()
    {
        if (buffer.empty())
            return file.writeError == 0;
        // The position advances and the buffer is cleared even on failure. A recorded error makes
        // every later flush fail.
        const auto ok = file.writeError == 0 && writeAt (file.fd, buffer.data(), buffer.size(), position, file.writeError);
        position += (juce::int64) buffer.size();
        if (ok)
            file.end = std::max (file.end, position);
        buffer.clear();
        return ok;
    }
};

StagedFile::StagedFile (Path target, Path temporary, int descriptor)
    : targetPath (std::move (target)), tempPath (std::move (temporary)), fd (descriptor)
{
}

// Closing happens before unlinking. A temporary that was placed now has the target's name, so it
// is not removed.
StagedFile::~StagedFile()
{
    if (fd >= 0)
        ::close (fd);
    if (! placed)
        ::unlink (tempPath.c_str());
    if (backedUp)
        ::unlink (backupPath.c_str());
}

Failure StagedFile::create (const Path& target, std::unique_ptr<StagedFile>& out)
{
    auto folder = target.parent_path();
    auto pattern = (folder / ".quellor-XXXXXX").native();
    // The temporary is made in the target's own folder, so the final rename stays on one file
    // system. mkostemp fills the X's in `pattern` with the actual name.
    const auto fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
    {
        const auto error = errno;
        return RenderError { RenderError::Code::output, "cannot write into '" + shown (folder) + "': " + why (error) };
    }
    // mkstemp makes the file private; a master gets the usual permissions.
    ::fchmod (fd, 0666 & ~creationMask());
    out.reset (new StagedFile (target, Path (pattern), fd));
    return {};
}

std::unique_ptr<juce::OutputStream> StagedFile::openStream() { return std::make_unique<Stream> (*this); }

Failure StagedFile::finish()
{
    const auto failed = [this] (int error) {
        return RenderError { RenderError::Code::write, "cannot write '" + shownName (targetPath) + "': " + why (error) };
    };
    if (writeError != 0)
        return failed (writeError);
    struct stat st
    {};
    // A file smaller than the furthest offset written means data went missing. This is reported as
    // a full disk.
    if (::fstat (fd, &st) != 0 || st.st_size < end)
        return failed (ENOSPC);
    if (::fdatasync (fd) != 0)
        return failed (errno);
    return {};
}

Failure stageWhole (const Path& target, const void* data, size_t bytes, std::unique_ptr<StagedFile>& out)
{
    if (auto error = StagedFile::create (target, out))
        return error;
    // The temporary stream is destroyed at the end of this statement, which flushes its buffer
    // before finish runs. The ignored result of write resurfaces through finish.
    out->openStream()->write (data, bytes);
    return out->finish();
}

Failure writeWhole (const Path& target, const void* data, size_t bytes)
{
    std::unique_ptr<StagedFile> staged;
    // On every return, `staged` is destroyed, which removes the temporary if it was not placed.
    if (auto error = stageWhole (target, data, bytes, staged))
        return error;
    return commitAll ({ staged.get() }).error;
}

/** The moves of commitAll, one file at a time, and their undoing. */
struct Commit
{
    /** Keeps what the target holds under a second name: a hard link, so the
        target never goes missing; where the file system has none, the
        target itself moved aside. */
    static bool keepAside (StagedFile& f)
    {
        struct stat st
        {};
        // lstat is used so that a symbolic link at the target is replaced itself rather than
        // followed. A missing target needs no backup.
        if (::lstat (f.targetPath.c_str(), &st) != 0)
            return errno == ENOENT; // nothing there to keep
        if (S_ISDIR (st.st_mode))
        {
            errno = EISDIR; // a folder is never replaced by a master
            return false;
        }
        // The backup sits beside the temporary, so it is in the same folder and file system.
        f.backupPath = f.tempPath.native() + "-old";
        // A hard link keeps the target present throughout. The rename fallback leaves a gap, which
        // movedAside records. If both fail, errno holds the rename's error.
        if (::link (f.targetPath.c_str(), f.backupPath.c_str()) == 0)
            f.backedUp = true;
        else if (::rename (f.targetPath.c_str(), f.backupPath.c_str()) == 0)
            f.backedUp = f.movedAside = true;
        return f.backedUp;
    }

    static bool place (StagedFile& f)
    {
        // rename replaces an existing target in one step.
        if (::rename (f.tempPath.c_str(), f.targetPath.c_str()) != 0)
            return false;
        f.placed = true;
        return true;
    }

    /** Puts the target back as it was; false when that failed too. */
    static bool undo (StagedFile& f)
    {
        // A placed or moved-aside file is undone by renaming the backup back, or, when there was
        // no old target, by removing the new file. Flags are cleared only on success, so a failed
        // undo is reported to the caller.
        bool restored = true;
        if (f.placed || f.movedAside)
            restored = f.backedUp ? ::rename (f.backupPath.c_str(), f.targetPath.c_str()) == 0
                                  : ::unlink (f.targetPath.c_str()) == 0;
        else if (f.backedUp)
            ::unlink (f.backupPath.c_str()); // the hard link of a target never replaced
        if (restored)
            f.placed = f.movedAside = f.backedUp = false;
        return restored;
    }
};

// Runs in three phases: keep aside, place, then clean up. errno is passed at the failing call,
// before the undo loop can change it.
CommitResult commitAll (const std::vector<StagedFile*>& files)
{
    CommitResult result;
    const auto fail = [&] (StagedFile& f, int error) {
        // Every file is undone, including ones not yet touched; for those, undo does nothing.
        // Targets that could not be restored are listed in `kept`, since they now hold this run's
        // output.
        for (auto* g : files)
            if (Commit::undo (*g) == false)
                result.kept.push_back (g->targetPath);
        result.error = RenderError { RenderError::Code::write, "cannot move the finished render onto '" + shown (f.targetPath) + "': " + why (error) };
        return result;
    };

    for (auto* f : files)
        if (! Commit::keepAside (*f))
            return fail (*f, errno);
    for (auto* f : files)
        if (! Commit::place (*f))
            return fail (*f, errno);

    for (auto* f : files)
    {
        result.kept.push_back (f->targetPath);
        if (f->backedUp)
            ::unlink (f->backupPath.c_str());
        // Cleared so the destructor does not unlink the backup a second time.
        f->backedUp = false;
        syncFolder (f->targetPath.parent_path());
    }
    return result;
}

} // namespace mg::render
