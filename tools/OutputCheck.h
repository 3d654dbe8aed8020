#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace mg::render
{

/** The format and depth an output is written in. */
struct OutputFormat
{
    juce::AudioFormat* format = nullptr; // one of the process's registered formats
    int bits = 32;
};

/** The format for the target's extension (.wav, .aif/.aiff, .flac) and the
    depth: the one asked for (16, 24 or 32), or the format's default: 32-bit
    float for WAV, 24-bit for AIFF and FLAC, which hold no float. A depth the
    format cannot hold is refused. */
Failure chooseFormat (const Path& target, int askedBits, OutputFormat& out);

/** One file a run will write. */
struct PlannedOutput
{
    Path target;
    juce::int64 frames = 0; // 0 when not known before decoding (a FLAC input's header may claim anything)
    int channels = 0;
    OutputFormat format;   // none for a file that is not audio (a step's record, a manifest)
    juce::int64 bytes = 0; // its size when known otherwise (a copy)

    /** A file that is not rendered audio: a record, or a copy of `size` bytes. */
    static PlannedOutput file (const Path& target, juce::int64 size = 0) { return { target, 0, 0, {}, size }; }
};

/** Checks before anything is read that every output can be written and
    replaces no input: its folder exists and takes a new file, the target is
    a regular file where there is one (never a folder, a device, a FIFO or
    a socket, which a move would replace) and its name fits the file
    system, no target is an input
    (the same file by device and inode, however either is spelt: symlinks,
    hard links, symlinked folders) or another target, and the outputs fit
    the free space and the process's file-size limit (WAV and AIFF; a FLAC's
    size is not known before it is encoded). */
Failure checkOutputs (const std::vector<PlannedOutput>& outputs, const std::vector<Path>& inputs);

} // namespace mg::render
