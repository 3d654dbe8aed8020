#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <optional>

namespace mg::render
{

/** The renderer's reader for input files (WAV, AIFF, FLAC) that may be
    damaged or hostile.

    Before anything is decoded, a WAV or AIFF file's chunks are walked and
    checked against the file's real size: a chunk that claims more than the
    file holds is refused, except the audio data chunk of a WAV written to a
    pipe (size 0xFFFFFFFF), which means "until the end of the file". A header
    that announces more audio than the file holds is an error saying how much
    is there. Decoding is done by libsndfile, which is fuzzed for exactly this
    kind of input. A read that comes up short (a FLAC that ends early) fails,
    and samples that are not finite numbers are replaced by silence one by one
    and counted. A sample beyond ±1e30 (+600 dBFS) fails the read: no
    programme is that loud, and the chain's float arithmetic would overflow
    on it and render silence. */
class InputAudio : public juce::AudioFormatReader
{
public:
    /** Opens the file, or returns why not (a message naming the file). The
        header walk stops early when `cancel` is set. */
    static Failure open (const Path& file, const std::atomic<bool>& cancel, std::unique_ptr<InputAudio>& out);

    /** The largest magnitude a sample may have; see above. */
    static constexpr float largestSample = 1e30f;

    ~InputAudio() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** Samples replaced by silence because they were NaN or infinite, so far. */
    juce::int64 nonFiniteSamples() const noexcept { return nonFinite; }

    /** Frames the header announces (lengthInSamples may be less when that is absurd). */
    juce::int64 framesAnnounced() const noexcept;

    /** Whether lengthInSamples was checked against the bytes the file holds
        (WAV, AIFF); a FLAC's is only what its header claims until decoded. */
    bool lengthChecked() const noexcept;

    /** Frames the last failed read got before the file ended. */
    juce::int64 framesReadable() const noexcept { return readable; }

    /** The largest magnitude of a sample beyond largestSample, once one was
        read (that read failed); 0 before. */
    float outOfRange() const noexcept { return beyond; }

private:
    struct Handle;
    explicit InputAudio (std::unique_ptr<Handle>);

    std::unique_ptr<Handle> handle;
    std::vector<float> interleaved;
    juce::int64 nonFinite = 0, readable = 0;
    float beyond = 0.0f;
};

/** Opens an input track and checks what the renderer needs of it (mono or
    stereo, some audio, a sample rate from 8 to 384 kHz). */
Failure openTrack (const Path& file, const std::atomic<bool>& cancel, std::unique_ptr<InputAudio>& out);

/** Why a read of the file failed: its audio ends before its header says,
    or a sample is beyond what the chain can process. */
RenderError readFailure (const Path& file, const InputAudio& reader);

/** How a walk over a file's audio ended. */
enum class WalkEnd
{
    finished,
    cancelled,
    readFailed // the audio ends early, or a sample is beyond what the chain can process
};

/** The renderer's error for how a walk ended: nothing, a cancel, or readFailure. */
Failure walkFailure (WalkEnd end, const Path& file, const InputAudio& reader);

} // namespace mg::render
