/*
 * Renders an input file once through the processor into a staged output file and gathers the
 * figures for its summary. `renderPass` prepares the processor and a writer, then walks the file
 * in blocks of up to 512 frames. Each block is read (silence once the input runs out, so the
 * latency tail is flushed), fed to the optional hash, and measured as input. It is then processed,
 * its reduction readouts are taken, the first `latency` samples are dropped, and the rest is
 * written and measured as the master. Two `Measured` meter sets read the input and the written
 * file apart from the processor's own meters. The summary is filled only after the writer is
 * destroyed and the staged file is finished.
 */
#include "tools/RenderPass.h"

#include "tools/ProcessorSetup.h"

#include "dsp/LargestMagnitude.h"

namespace mg::render
{
namespace
{
    /** A writer of the format asked for into the staged file. */
    Failure openWriter (StagedFile& staged, const OutputFormat& outFormat, double rate, int channels,
                        std::unique_ptr<juce::AudioFormatWriter>& writer)
    {
        // `stream` keeps ownership until the writer exists, so a failed `createWriterFor` leaves
        // the stream to be deleted here rather than leaked.
        auto stream = staged.openStream();
        const auto quality = 0;
        // No metadata is written, and the quality index is 0; the bit depth comes from
        // `outFormat`.
        writer.reset (outFormat.format->createWriterFor (stream.get(), rate, (unsigned int) channels, outFormat.bits, {}, quality));
        if (writer == nullptr)
            return RenderError { RenderError::Code::output, "cannot write " + juce::String (outFormat.bits) + "-bit "
                                                                + outFormat.format->getFormatName() + " at " + juce::String (rate) + " Hz" };
        stream.release(); // the writer owns it now
        return {};
    }

    /** A programme's sample peak and mean square, for its crest. */
    struct Crest
    {
        double peak = 0, sumSquares = 0;
        juce::int64 samples = 0;

        void add (const float* l, const float* r, int n) noexcept
        {
            // The right channel's search is seeded with the left's result, so `peak` is the larger
            // magnitude over both channels and all blocks so far.
            peak = std::max (peak, (double) largestMagnitude (r, n, largestMagnitude (l, n, 0.0f)));
            for (int i = 0; i < n; ++i)
                sumSquares += (double) l[i] * l[i] + (double) r[i] * r[i];
            // Both channels are summed, so the count is 2n values per call. For mono, `l` and `r`
            // are the same channel, which doubles both the sum and the count and leaves the mean
            // square unchanged.
            samples += 2 * n;
        }

        /** Peak to RMS, dB; 0 for silence. */
        float db() const noexcept
        {
            // Worked example: a full-scale sine has peak 1 and mean square 0.5, so 0 -
            // 10·log10(0.5) gives about 3.01 dB.
            if (samples == 0 || sumSquares <= 0 || peak <= 0)
                return 0;
            return (float) (20.0 * std::log10 (peak) - 10.0 * std::log10 (sumSquares / (double) samples));
        }
    };

    /** A programme as one set of meters reads it: the file as read, or as written. */
    struct Measured
    {
        Meters meters;
        Crest crest;
        ProgrammeTrace* trace = nullptr; // the report's, when it wants one

        void measure (const juce::AudioBuffer<float>& buffer, int start, int n)
        {
            const auto* l = buffer.getReadPointer (0, start);
            // A mono buffer gives channel 0 as both sides.
            const auto* r = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0, start);
            meters.measureLoudness (l, r, n);
            meters.measureTruePeak (l, r, n);
            crest.add (l, r, n);
            // The trace samples the meters after every block, so the report's time course has one
            // point per block.
            if (trace != nullptr)
                trace->take (meters);
        }

        ProgrammeLoudness figures()
        {
            // The trace is finished from the same meters before they publish the final figures
            // read below; the true peak returned is the louder channel's.
            if (trace != nullptr)
                trace->finish (meters);
            meters.publish();
            return { meters.loudnessIntegrated.load(), meters.loudnessRange.load(),
                     std::max (meters.truePeakLeftDb.load(), meters.truePeakRightDb.load()), crest.db(), meters.overCount.load() };
        }
    };

    /** What a pass reads off the processor block by block, and its meters at the end. */
    struct Readouts
    {
        // Loudness maxima start at -100, the floor that stands for no reading; reductions start at
        // 0 dB.
        float momentaryMax = -100, shortTermMax = -100, clipMax = 0, limitMax = 0;
        float blockClip = 0, blockLimit = 0; // the block just taken

        void take (QuellorEngine& engine) noexcept
        {
            momentaryMax = std::max (momentaryMax, engine.meters.loudnessMomentary.load());
            shortTermMax = std::max (shortTermMax, engine.meters.loudnessShortTerm.load());
            // `exchange (0)` reads and resets the engine's peak reduction, so each block's figure
            // covers only the block processed since the last take.
            blockClip = engine.telemetry.clipReductionPeakDb.exchange (0.0f);
            blockLimit = engine.telemetry.limitReductionPeakDb.exchange (0.0f);
            clipMax = std::max (clipMax, blockClip);
            limitMax = std::max (limitMax, blockLimit);
        }

        void report (Meters& meters, int channels, RenderSummary& summary) const
        {
            meters.publish();
            summary.loudnessIntegrated = meters.loudnessIntegrated.load();
            summary.loudnessRange = meters.loudnessRange.load();
            summary.loudnessMomentaryMax = momentaryMax;
            summary.loudnessShortTermMax = shortTermMax;
            summary.truePeakLeftDb = meters.truePeakLeftDb.load();
            // A mono file reports its one true peak for both sides.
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

    // Offline rendering is the default; `--live` keeps the processor in its real-time mode.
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
    // The file as written, measured as any meter would read it, and the
    // file as read (the summary's "before"); overs against the ceiling.
    Measured file, input;
    // The limiter ceiling is read once and serves both as the overs threshold for both meter sets
    // and as the summary's ceiling.
    const auto ceiling = processor.parameters.getRawParameterValue ("limitCeiling")->load();
    for (auto* m : { &file, &input })
    {
        m->meters.prepare (rate, renderBlockSize);
        m->meters.setOverThreshold (ceiling);
    }
    // Cleared first so that a summary filled by an earlier pass carries no stale timeline.
    summary.timeline.reset();
    if (options.timeline)
    {
        summary.timeline = std::make_shared<RenderTimeline>();
        input.trace = &summary.timeline->input;
        file.trace = &summary.timeline->master;
    }

    // Example: length 1000 and latency 64 give 1064 frames to process, as blocks of 512, 512 and
    // 40.
    const auto total = length + latency; // the tail is flushed so nothing is cut
    juce::int64 readPos = 0, processed = 0, written = 0;
    while (processed < total)
    {
        if (cancel.load())
            return RenderError::cancel();

        const auto n = (int) std::min ((juce::int64) renderBlockSize, total - processed);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        // This drops to 0 once the input is used up; the cleared buffer then feeds silence. With
        // length 1000, the blocks take 512, 488 and 0 frames from the file.
        const auto fromFile = (int) std::min ((juce::int64) n, length - readPos);
        // The reader fills the left channel and also the right only for stereo; a failed read ends
        // the render with the read error.
        if (fromFile > 0 && ! reader.read (&buffer, 0, fromFile, readPos, true, channels > 1))
            return readFailure (options.input, reader);
        readPos += std::max (fromFile, 0);
        // Each block is hashed channel by channel, left then right, for only the frames read from
        // the file, matching the analysis walk's order.
        if (audio != nullptr && fromFile > 0)
            for (int c = 0; c < channels; ++c)
                audio->add (buffer.getReadPointer (c), (size_t) fromFile * sizeof (float));
        if (fromFile > 0)
            input.measure (buffer, 0, fromFile);

        processor.processBlock (buffer, midi);
        processed += n;
        readouts.take (processor.engine);
        if (summary.timeline != nullptr)
            summary.timeline->takeReduction (processed - n - latency, rate, readouts.blockClip, readouts.blockLimit);

        // Drop the first `latency` samples so the output lines up with the input.
        const auto skip = (int) std::clamp (latency - (processed - n), (juce::int64) 0, (juce::int64) n);
        // Capping at `length - written` makes the output exactly as long as the input. With
        // latency 64: block 1 skips 64 and keeps 448, block 2 keeps 512, and block 3 keeps 40, for
        // 1000.
        const auto keep = (int) std::min ((juce::int64) (n - skip), length - written);
        if (keep > 0)
        {
            if (! writer->writeFromAudioSampleBuffer (buffer, skip, keep))
                return staged.finish().value_or (RenderError { RenderError::Code::write, "cannot write '" + shownName (staged.target()) + "'" });
            // Only the frames actually written are measured, so `file` reads the same samples a
            // meter would read from the output.
            file.measure (buffer, skip, keep);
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

    // The top-level loudness figures come from the processor's own meters, while `input` and
    // `master` below come from the separate meter sets.
    readouts.report (processor.engine.meters, channels, summary);
    summary.channels = channels;
    summary.ceilingDb = ceiling;
    summary.input = input.figures();
    summary.master = file.figures();
    // The written file's momentary histogram is kept so its integrated loudness can be computed
    // again later, as the album summary does.
    summary.fileLoudness = file.meters.momentaryHistogram();
    summary.fileTruePeakDb = summary.master.truePeakDb;
    summary.settings = settingWords (processor);
    return {};
}

} // namespace mg::render
