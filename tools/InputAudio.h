#pragma once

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
    and counted. */
class InputAudio : public juce::AudioFormatReader
{
public:
    /** Opens the file, or returns why not (a message naming the file). The
        header walk stops early when `cancel` is set. */
    static std::optional<juce::String> open (const juce::File& file, const std::atomic<bool>& cancel,
                                             std::unique_ptr<InputAudio>& out);

    ~InputAudio() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** Samples replaced by silence because they were NaN or infinite, so far. */
    juce::int64 nonFiniteSamples() const noexcept { return nonFinite; }

    /** Frames the header announces (lengthInSamples may be less when that is absurd). */
    juce::int64 framesAnnounced() const noexcept;

    /** Frames the last failed read got before the file ended. */
    juce::int64 framesReadable() const noexcept { return readable; }

private:
    struct Handle;
    explicit InputAudio (std::unique_ptr<Handle>);

    std::unique_ptr<Handle> handle;
    std::vector<float> interleaved;
    juce::int64 nonFinite = 0, readable = 0;
};

} // namespace mg::render
