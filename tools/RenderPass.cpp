#include "tools/RenderPass.h"

namespace mg::render
{
namespace
{
    /** A writer of the format asked for into the staged file. */
    Failure openWriter (StagedFile& staged, const OutputFormat& outFormat, double rate, int channels,
                        std::unique_ptr<juce::AudioFormatWriter>& writer)
    {
        auto stream = staged.openStream();
        const auto quality = 0;
        writer.reset (outFormat.format->createWriterFor (stream.get(), rate, (unsigned int) channels, outFormat.bits, {}, quality));
        if (writer == nullptr)
            return RenderError { RenderError::Code::output, "cannot write " + juce::String (outFormat.bits) + "-bit "
                                                                + outFormat.format->getFormatName() + " at " + juce::String (rate) + " Hz" };
        stream.release(); // the writer owns it now
        return {};
    }

    /** Writes `keep` samples of the block from `skip` on, and measures them as
        the file's own meters would; false when the write failed. */
    bool writeAndMeasure (juce::AudioFormatWriter& writer, Meters& fileMeters, const juce::AudioBuffer<float>& buffer, int skip, int keep)
    {
        if (! writer.writeFromAudioSampleBuffer (buffer, skip, keep))
            return false;
        const auto* l = buffer.getReadPointer (0, skip);
        const auto* r = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0, skip);
        fileMeters.measureLoudness (l, r, keep);
        fileMeters.measureTruePeak (l, r, keep);
        return true;
    }

    /** What a pass reads off the processor block by block, and its meters at the end. */
    struct Readouts
    {
        float momentaryMax = -100, shortTermMax = -100, clipMax = 0, limitMax = 0;

        void take (QuellorEngine& engine) noexcept
        {
            momentaryMax = std::max (momentaryMax, engine.meters.loudnessMomentary.load());
            shortTermMax = std::max (shortTermMax, engine.meters.loudnessShortTerm.load());
            clipMax = std::max (clipMax, engine.telemetry.clipReductionPeakDb.exchange (0.0f));
            limitMax = std::max (limitMax, engine.telemetry.limitReductionPeakDb.exchange (0.0f));
        }

        void report (Meters& meters, int channels, RenderSummary& summary) const
        {
            meters.publish();
            summary.loudnessIntegrated = meters.loudnessIntegrated.load();
            summary.loudnessRange = meters.loudnessRange.load();
            summary.loudnessMomentaryMax = momentaryMax;
            summary.loudnessShortTermMax = shortTermMax;
            summary.truePeakLeftDb = meters.truePeakLeftDb.load();
            summary.truePeakRightDb = channels > 1 ? meters.truePeakRightDb.load() : meters.truePeakLeftDb.load();
            summary.overCount = meters.overCount.load();
            summary.clipReductionMaxDb = clipMax;
            summary.limitReductionMaxDb = limitMax;
        }
    };
}

Failure renderPass (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options, const OutputFormat& outFormat,
                    StagedFile& staged, RenderSummary& summary, const std::function<void (double)>& progress,
                    const std::atomic<bool>& cancel, stepfile::Hash* audio)
{
    static_assert (renderBlockSize == 512, "the audio hash is fed in the analysis walk's blocks");
    const auto channels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;
    const auto rate = reader.sampleRate;

    processor.setNonRealtime (! options.live);
    processor.setRateAndBufferSizeDetails (rate, renderBlockSize);
    processor.prepareToPlay (rate, renderBlockSize);
    const auto latency = (juce::int64) processor.getLatencySamples();

    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto error = openWriter (staged, outFormat, rate, channels, writer))
        return error;

    juce::AudioBuffer<float> buffer (channels, renderBlockSize);
    juce::MidiBuffer midi;
    Readouts readouts;
    Meters fileMeters; // the file as written, measured as any meter would read it
    fileMeters.prepare (rate, renderBlockSize);

    const auto total = length + latency; // the tail is flushed so nothing is cut
    juce::int64 readPos = 0, processed = 0, written = 0;
    while (processed < total)
    {
        if (cancel.load())
            return RenderError::cancel();

        const auto n = (int) std::min ((juce::int64) renderBlockSize, total - processed);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        const auto fromFile = (int) std::min ((juce::int64) n, length - readPos);
        if (fromFile > 0 && ! reader.read (&buffer, 0, fromFile, readPos, true, channels > 1))
            return readFailure (options.input, reader);
        readPos += std::max (fromFile, 0);
        if (audio != nullptr && fromFile > 0)
            for (int c = 0; c < channels; ++c)
                audio->add (buffer.getReadPointer (c), (size_t) fromFile * sizeof (float));

        processor.processBlock (buffer, midi);
        processed += n;
        readouts.take (processor.engine);

        // Drop the first `latency` samples so the output lines up with the input.
        const auto skip = (int) std::clamp (latency - (processed - n), (juce::int64) 0, (juce::int64) n);
        const auto keep = (int) std::min ((juce::int64) (n - skip), length - written);
        if (keep > 0)
        {
            if (! writeAndMeasure (*writer, fileMeters, buffer, skip, keep))
                return staged.finish().value_or (RenderError { RenderError::Code::write, "cannot write '" + shownName (staged.target()) + "'" });
            written += keep;
        }

        if (progress)
            progress ((double) processed / (double) total);
    }

    // Finishes the file (headers, FLAC frames); a write that fails only
    // now, as the header is rewritten, still fails the render.
    writer.reset();
    if (auto error = staged.finish())
        return error;

    readouts.report (processor.engine.meters, channels, summary);
    fileMeters.publish();
    summary.fileLoudness = fileMeters.momentaryHistogram();
    summary.fileTruePeakDb = std::max (fileMeters.truePeakLeftDb.load(), fileMeters.truePeakRightDb.load());
    return {};
}

} // namespace mg::render
