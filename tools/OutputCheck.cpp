/*
 * Picks an output's format and depth from its file name and checks, before any audio is read, that
 * every planned output can be written. checkOutputs runs checkOne, checkWritable and checkSize on
 * each output in turn and returns the first refusal. checkSize adds each known size to a
 * per-file-system total, and those totals are compared with free space only after every output is
 * seen. Refusals carry RenderError's output code, and all calls share one function-local format
 * manager.
 */
#include "tools/OutputCheck.h"

#include "tools/StagedFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mg::render
{
namespace
{
    juce::AudioFormatManager& formats()
    {
        static juce::AudioFormatManager manager;
        // The comma expression registers the basic formats once, on the first call; static
        // initialisation runs it a single time even across threads.
        [[maybe_unused]] static const bool registered = (manager.registerBasicFormats(), true);
        return manager;
    }

    RenderError refused (const juce::String& why) { return { RenderError::Code::output, why }; }

    /** The folder resolved (symlinks, "..") and the name as given. */
    Path resolved (const Path& target)
    {
        std::error_code error;
        // Only the folder is canonicalised, so different spellings of one folder compare equal;
        // when that fails, as for a missing folder, the parent is used as given.
        auto folder = std::filesystem::canonical (target.parent_path(), error);
        return (error ? target.parent_path() : folder) / target.filename();
    }

    /** Bytes a WAV or AIFF of this length takes, with room for its header. */
    juce::int64 pcmBytes (const PlannedOutput& o)
    {
        if (o.bytes > 0)
            return o.bytes;
        // Example: 7,938,000 frames, 2 channels, 24 bits: 7,938,000 × 2 × 3 + 4096 = 47,632,096
        // bytes, shown as 47.6 MB.
        return o.frames * o.channels * (o.format.bits / 8) + 4096;
    }

    juce::String megabytes (juce::int64 bytes) { return juce::String ((double) bytes / 1.0e6, 1) + " MB"; }

    /** Whether a name fits in its folder (the name's own limit, not the path's). */
    std::optional<long> nameLimit (const Path& target)
    {
        // pathconf gives -1 when the limit is unknown or the call fails, which refuses nothing;
        // the name is measured in bytes.
        const auto limit = ::pathconf (target.parent_path().c_str(), _PC_NAME_MAX);
        if (limit > 0 && (long) target.filename().native().size() > limit)
            return limit;
        return {};
    }
}

Failure chooseFormat (const Path& target, int askedBits, OutputFormat& out)
{
    const auto extension = extensionOf (target);
    auto* format = extension.isEmpty() ? nullptr : formats().findFormatForFileExtension (extension);
    if (format == nullptr)
        return refused ("cannot write '" + shownName (target) + "': use a .wav, .aif/.aiff or .flac file name");
    const auto depths = format->getPossibleBitDepths();
    // The format is stored before the depth check, so a refusal leaves it filled.
    out.format = format;
    // Without --bits, 32 where the format offers it, otherwise 24.
    out.bits = askedBits != 0 ? askedBits : (depths.contains (32) ? 32 : 24);
    if (! depths.contains (out.bits))
    {
        juce::StringArray offered;
        for (auto bits : { 16, 24, 32 })
            if (depths.contains (bits))
                offered.add (juce::String (bits));
        // Example: asking 32 of a format offering 16 and 24 gives "holds 16 or 24 bits; use --bits
        // 16 or --bits 24".
        return refused (format->getFormatName().upToFirstOccurrenceOf (" ", false, false).toUpperCase() + " holds "
                        + offered.joinIntoString (" or ") + " bits; use --bits " + offered.joinIntoString (" or --bits ")
                        + " for '" + shownName (target) + "'");
    }
    return {};
}

namespace
{
    /** Bytes per file system the outputs need, and one folder on it. */
    using Needed = std::map<dev_t, std::pair<juce::int64, Path>>;

    /** The output's folder takes a new file: what a read-only or foreign
        folder refuses. An unnamed file, so the folder never shows it. */
    Failure checkWritable (const PlannedOutput& o)
    {
        const auto folder = o.target.parent_path();
        // O_TMPFILE makes an unnamed file in the folder, which closing discards, testing the
        // folder with the rights a real write needs.
        if (const auto fd = ::open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); fd >= 0)
            ::close (fd);
        else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) // a file system without unnamed files
        {
            std::unique_ptr<StagedFile> probe;
            if (auto why = StagedFile::create (o.target, probe))
                return why;
        }
        else
            return refused ("cannot write into '" + shown (folder) + "': " + juce::String (std::strerror (errno)));
        return {};
    }

    /** A WAV's or AIFF's size, known before rendering: counted against its file
        system's free space and the process's file-size limit. */
    Failure checkSize (const PlannedOutput& o, Needed& needed)
    {
        const auto folder = o.target.parent_path();
        struct stat st
        {};
        // Only sizes known now count: an explicit byte size, or audio with a known frame count in
        // a format other than FLAC.
        const auto known = o.bytes > 0 || (o.frames > 0 && o.format.format != nullptr && ! o.format.format->getFormatName().containsIgnoreCase ("flac"));
        // An unknown size, or a folder stat cannot read, is skipped rather than refused.
        if (! known || ::stat (folder.c_str(), &st) != 0)
            return {};
        // Outputs on one file system add into one entry keyed by device; the last folder seen is
        // kept for statvfs and the message.
        auto& [bytes, where] = needed[st.st_dev];
        bytes += pcmBytes (o);
        where = folder;

        struct rlimit limit
        {};
        // The file-size limit applies to each file, not the total, and only when it is finite.
        if (::getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (juce::uint64) pcmBytes (o) > (juce::uint64) limit.rlim_cur)
            return refused ("'" + shownName (o.target) + "' would take " + megabytes (pcmBytes (o)) + ", more than this process may write to one file ("
                            + megabytes ((juce::int64) limit.rlim_cur) + ", ulimit -f)");
        return {};
    }

    /** One output: its folder, its name, and that it is no input and no other output. */
    Failure checkOne (const PlannedOutput& o, const std::vector<Path>& inputs, std::map<Path, const Path*>& targets)
    {
        const auto folder = o.target.parent_path();
        std::error_code error;
        if (! std::filesystem::is_directory (folder, error))
            return refused ("output folder '" + shown (folder) + "' does not exist");
        if (std::filesystem::is_directory (o.target, error))
            return refused ("output '" + shown (o.target) + "' is a folder");
        if (std::filesystem::exists (o.target, error) && ! std::filesystem::is_regular_file (o.target, error))
            return refused ("output '" + shown (o.target) + "' is not a regular file (a device, a FIFO or a socket), which a finished file would replace; choose another name");
        if (const auto limit = nameLimit (o.target))
            return refused ("the name '" + shownName (o.target) + "' is too long for its folder's file system ("
                            + juce::String ((int) o.target.filename().native().size()) + " bytes; at most " + juce::String (*limit) + ")");

        // A symlinked track or a hard link under another name is the same file.
        for (const auto& input : inputs)
            if (std::filesystem::equivalent (o.target, input, error))
                return refused ("the output '" + shown (o.target) + "' would overwrite the input '" + shown (input)
                                + "' (the same file); choose another output");

        // emplace fails when an earlier output resolved to the same path; the map points at that
        // earlier target, which lives in outputs for the whole call.
        if (const auto [at, added] = targets.emplace (resolved (o.target), &o.target); ! added)
            return refused ("'" + shown (*at->second) + "' and '" + shown (o.target) + "' are the same output file");
        return {};
    }
}

Failure checkOutputs (const std::vector<PlannedOutput>& outputs, const std::vector<Path>& inputs)
{
    std::map<Path, const Path*> targets;
    Needed needed;
    for (const auto& o : outputs)
    {
        // checkOne runs first, so the later checks see a folder that exists.
        if (auto error = checkOne (o, inputs, targets))
            return error;
        if (auto error = checkWritable (o))
            return error;
        if (auto error = checkSize (o, needed))
            return error;
    }

    for (const auto& [device, use] : needed)
    {
        struct statvfs fs
        {};
        if (::statvfs (use.second.c_str(), &fs) != 0)
            continue;
        // Blocks available to an unprivileged process times the fragment size.
        const auto free = (juce::int64) fs.f_bavail * (juce::int64) fs.f_frsize;
        if (use.first > free)
            return refused ("the output" + juce::String (outputs.size() > 1 ? "s need " : " needs ") + megabytes (use.first) + " but '"
                            + shown (use.second) + "' has " + megabytes (free) + " free");
    }
    return {};
}

} // namespace mg::render
