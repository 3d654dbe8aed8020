/*
 * Streams an input file through one shared block loop, once to measure the raw programme's level
 * and once to profile it after an engine's clip stage. The walk reads 512-frame blocks into a
 * buffer of at least two channels, pads the end with silent frames, copies a mono left channel
 * into the right, and checks the cancel flag before each block. Only frames decoded from the file
 * go to the hash. profileClipped asks for as many silent frames as the engine's latency, and drops
 * the first latency frames the engine puts out.
 */
#include "tools/ProgrammeAnalysis.h"

#include "assist/Search.h"

namespace mg::render::analysis
{
namespace
{
    constexpr int block = 512;

    /** Calls use (left, right, n) for each block of the file, and then for
        `tail` frames of silence. */
    template <typename Use>
    WalkEnd walk (juce::AudioFormatReader& reader, juce::int64 tail, const std::atomic<bool>& cancel,
                  const Progress& progress, stepfile::Hash* audio, Use&& use)
    {
        const auto length = reader.lengthInSamples;
        const auto stereo = reader.numChannels > 1;
        // At least two channels even for a mono file, so the right pointer exists to take the copy
        // of the left.
        juce::AudioBuffer<float> buffer (std::max (2, (int) reader.numChannels), block);
        for (juce::int64 pos = 0; pos < length + tail; pos += block)
        {
            if (cancel.load())
                return WalkEnd::cancelled;
            const auto n = (int) std::min ((juce::int64) block, length + tail - pos);
            buffer.clear();
            // Frames of this block still inside the file: with length 1000, tail 100 and pos 512,
            // n and fromFile are both 488; at pos 1024, n is 76 and fromFile clamps to 0, so that
            // block is the silence clear() left.
            const auto fromFile = (int) std::clamp (length - pos, (juce::int64) 0, (juce::int64) n);
            if (fromFile > 0 && ! reader.read (&buffer, 0, fromFile, pos, true, stereo))
                return WalkEnd::readFailed;
            auto* l = buffer.getWritePointer (0);
            auto* r = buffer.getWritePointer (1);
            if (audio != nullptr && fromFile > 0)
            {
                // Only decoded frames are hashed, left then right, before the mono copy, so
                // padding never enters the hash and a mono file's one channel is hashed once.
                audio->add (l, (size_t) fromFile * sizeof (float));
                if (stereo)
                    audio->add (r, (size_t) fromFile * sizeof (float));
            }
            if (! stereo)
                std::copy (l, l + n, r);
            use (l, r, n);
            if (progress)
                progress ((double) (pos + n) / (double) (length + tail));
        }
        return WalkEnd::finished;
    }
}

WalkEnd measureLevel (juce::AudioFormatReader& reader, quellor::assist::ProgrammeLevel& level,
                      const std::atomic<bool>& cancel, const Progress& progress, stepfile::Hash* audio)
{
    return walk (reader, 0, cancel, progress, audio, [&level] (float* l, float* r, int n) { level.add (l, r, n); });
}

WalkEnd profileClipped (juce::AudioFormatReader& reader, const QuellorEngine::Params& params,
                        quellor::assist::ProgrammeProfile& profile, const std::atomic<bool>& cancel,
                        const Progress& progress, stepfile::Hash* audio)
{
    juce::ScopedNoDenormals noDenormals;

    // The engine as the plug-in's search runs it for the clipped programme.
    const auto rate = reader.sampleRate;
    QuellorEngine engine;
    quellor::assist::search::prepareClipStage (engine, params, rate, block);

    // Passed to the walk as its tail, so the last latency frames of programme still come out of
    // the engine.
    const auto latency = (juce::int64) engine.getLatencySamples();
    profile.prepare (rate, reader.lengthInSamples);
    juce::int64 processed = 0;
    const auto end = walk (reader, latency, cancel, progress, audio, [&] (float* l, float* r, int n) {
        // Not offline, so the live factor is the one used, as while listening.
        engine.process (l, r, n, false);
        // The first `latency` frames out are the engine's delay, not programme.
        const auto skip = (int) std::clamp (latency - processed, (juce::int64) 0, (juce::int64) n);
        // With latency 700, the first block skips all 512 frames, the second skips 188, and every
        // later block skips none.
        profile.add (l + skip, r + skip, n - skip);
        processed += n;
    });
    profile.finish();
    return end;
}

} // namespace mg::render::analysis
