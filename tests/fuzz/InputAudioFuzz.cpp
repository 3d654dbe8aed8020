// The renderer's input reader: header walk, libsndfile decoding and the
// sample checks. Every sample handed on must be a finite number the chain can
// process, and no read
// may go past what the header walk allowed.
#include "FuzzFile.h"
#include "tools/InputAudio.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = fuzzScratchFile ("input.wav");
    static const std::atomic<bool> cancel { false };
    writeFuzzInput (file, data, size);

    std::unique_ptr<mg::render::InputAudio> reader;
    static const mg::render::Path path (file.getFullPathName().toStdString());
    if (mg::render::InputAudio::open (path, cancel, reader))
        return 0;

    if (reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples <= 0)
        __builtin_trap();

    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, block);
    // A FLAC may announce far more than it holds; the read fails where it ends.
    for (juce::int64 pos = 0; pos < reader->lengthInSamples && pos < (1 << 22); pos += block)
    {
        const auto n = (int) std::min ((juce::int64) block, reader->lengthInSamples - pos);
        if (! reader->read (&buffer, 0, n, pos, true, reader->numChannels > 1))
            break;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > mg::render::InputAudio::largestSample)
                    __builtin_trap();
    }
    return 0;
}
