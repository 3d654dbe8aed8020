/*
 * Chooses the single-file assist setting from a few bars. listenToBars sizes the listening window
 * from tempo and bars, then picks where to start: a given time, or the loudest stretch. It feeds
 * the file from there into the processor's assist recorder and hands what was recorded to the
 * search, whose proposal is set on the processor for the render that follows. The recorder belongs
 * to the processor, so it is prepared and armed before record, and propose asks it to stop.
 */
#include "tools/BarsAssist.h"

#include "tools/ProcessorSetup.h"

#include "assist/AssistRun.h"
#include "assist/Messages.h"
#include "assist/Search.h"
#include "dsp/Units.h"

namespace mg::render
{
namespace
{
    namespace qa = quellor::assist;
    // Frames per read and per power measurement; loudestStretch's chunk is a whole number of
    // these, so its blocks start at multiples of 512.
    constexpr int block = 512;

    /** Where listening starts: --listen-from, or the loudest stretch. */
    Failure listeningStart (InputAudio& reader, const RenderOptions& options, double seconds, const std::atomic<bool>& cancel,
                            juce::int64& start)
    {
        const auto rate = reader.sampleRate;
        const auto length = reader.lengthInSamples;
        if (! options.listenFrom)
            return walkFailure (loudestStretch (reader, (juce::int64) (seconds * rate), cancel, start), options.input, reader);

        // Compared as a double first: a huge time would overflow the frame index.
        const auto from = *options.listenFrom * rate;
        // --listen-from 30 at 48,000 Hz starts at frame 1,440,000; a time past the end is clamped
        // to the length and refused below.
        start = from < (double) length ? (juce::int64) from : length;
        // A start exactly at the end is refused too, since nothing would be left to hear.
        if (start >= length)
            return RenderError { RenderError::Code::input, "--listen-from " + juce::String (*options.listenFrom) + " s is past the end of '"
                                                               + shownName (options.input) + "' (" + juce::String ((double) length / rate, 2) + " s)" };
        return {};
    }

    /** Feeds the file from `start` to the processor's recorder, as the audio
        callback would, until it is full or the file ends; silent blocks are
        skipped by the recorder. `end` is where reading stopped. */
    Failure record (qa::Recorder& recorder, InputAudio& reader, const RenderOptions& options, juce::int64 start,
                    const std::atomic<bool>& cancel, juce::int64& end)
    {
        const auto length = reader.lengthInSamples;
        // A mono file's channel 0 feeds both sides of the recorder.
        const auto stereo = reader.numChannels > 1;
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, block);
        end = start;
        // A file that ends first leaves the recorder partly filled, for listenToBars to judge.
        while (end < length && recorder.state.load() != qa::Recorder::full)
        {
            if (cancel.load())
                return RenderError::cancel();
            // Only the file's last block may be shorter than 512 frames.
            const auto n = (int) std::min ((juce::int64) block, length - end);
            if (! reader.read (&buffer, 0, n, end, true, stereo))
                return readFailure (options.input, reader);
            recorder.capture (buffer.getReadPointer (0), buffer.getReadPointer (stereo ? 1 : 0), n);
            end += n;
        }
        return {};
    }

    /** Searches what the recorder heard and sets the proposal on the processor. */
    Failure propose (QuellorProcessor& processor, double rate, const RenderOptions& options, AssistSummary& out,
                     const std::atomic<bool>& cancel)
    {
        auto& recorder = processor.assistRecorder();
        // Only the frames written so far are copied, before the stop request, so the search works
        // on its own copy while the render reuses the recorder.
        const auto frames = (ptrdiff_t) recorder.writePosition.load();
        const std::vector<float> left (recorder.left.begin(), recorder.left.begin() + frames);
        const std::vector<float> right (recorder.right.begin(), recorder.right.begin() + frames);
        recorder.requestStop(); // the render that follows runs through the same processor

        const auto input = assistInput (processor, rate, out, options);

        const auto searchStart = juce::Time::getMillisecondCounterHiRes();
        // Cancel is checked only after the search returns, so a cancelled search's result is
        // dropped.
        out.result = qa::search::run (left, right, input, cancel);
        out.searchMs = juce::Time::getMillisecondCounterHiRes() - searchStart;
        if (cancel.load())
            return RenderError::cancel();

        out.ran = true;
        // The log line is set even when no proposal is found.
        out.logLine = qa::messages::resultLine (out.result, input.targetLufs, out.searchMs);
        if (! out.result.ok)
            return RenderError { RenderError::Code::assist, "ASSIST found no proposal; nothing rendered" };
        applyProposal (processor, out);
        return {};
    }
}

Failure listenToBars (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options, AssistSummary& out,
                      const std::atomic<bool>& cancel)
{
    const auto rate = reader.sampleRate;
    applyAssistChoices (processor, options);

    // barsOf {6, 8} gives 6 × 4 / 8 = 3 quarter notes; without it, 4, and the tempo defaults to
    // 120.
    const auto quarterNotes = options.barsOf ? options.barsOf->first * 4.0 / options.barsOf->second : 4.0;
    out.listenSeconds = qa::AssistRun::listeningSeconds (options.tempo.value_or (120.0), quarterNotes, rate);

    juce::int64 start = 0, end = 0;
    if (auto error = listeningStart (reader, options, out.listenSeconds, cancel, start))
        return error;
    // Reported in seconds, however the start was chosen.
    out.listenFrom = (double) start / rate;

    auto& recorder = processor.assistRecorder();
    recorder.prepare (rate);
    recorder.arm (out.listenSeconds);
    if (auto error = record (recorder, reader, options, start, cancel, end))
        return error;

    const auto heard = (double) recorder.writePosition.load() / rate;
    // Only a recorder that did not fill is judged; the bar is the shorter of the window and the
    // assist minimum. The log sets heard seconds against the span read, which is longer when
    // silent blocks were skipped.
    if (recorder.state.load() != qa::Recorder::full && heard < std::min (out.listenSeconds, qa::AssistRun::minimumProgrammeSeconds))
    {
        out.logLine = qa::messages::heardOnlyLine (heard, (double) (end - start) / rate);
        return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (heard, 1) + " s of programme from "
                                                            + juce::String (out.listenFrom, 1) + " s on; nothing rendered" };
    }
    return propose (processor, rate, options, out, cancel);
}

WalkEnd loudestStretch (juce::AudioFormatReader& reader, juce::int64 frames, const std::atomic<bool>& cancel, juce::int64& start)
{
    // 65,536-frame reads, split into 512-frame power blocks.
    constexpr int chunk = 128 * block;
    const auto length = reader.lengthInSamples;
    const auto stereo = reader.numChannels > 1;
    std::vector<double> powers;

    juce::AudioBuffer<float> buffer ((int) reader.numChannels, chunk);
    for (juce::int64 pos = 0; pos < length; pos += chunk)
    {
        if (cancel.load())
            return WalkEnd::cancelled;
        const auto n = (int) std::min ((juce::int64) chunk, length - pos);
        if (! reader.read (&buffer, 0, n, pos, true, stereo))
            return WalkEnd::readFailed;
        const auto* l = buffer.getReadPointer (0);
        const auto* r = buffer.getReadPointer (stereo ? 1 : 0);
        for (int b = 0; b < n; b += block)
            powers.push_back (units::stereoPower (l + b, r + b, std::min (n, b + block) - b));
    }

    // Window length in blocks, rounded up and at least one: 88,200 frames (2 s at 44,100 Hz) gives
    // 173.
    const auto k = (size_t) std::max ((juce::int64) 1, (frames + block - 1) / block);
    start = 0;
    // A file no longer than the window is heard from its start.
    if (powers.size() <= k)
        return WalkEnd::finished;

    double window = 0.0;
    for (size_t i = 0; i < k; ++i)
        window += powers[i];
    auto best = window;
    size_t bestBlock = 0;
    for (size_t b = 1; b + k <= powers.size(); ++b)
    {
        // Slides the sum on by one block: the block entering is added and the one leaving dropped.
        window += powers[b + k - 1] - powers[b - 1];
        // A new best must beat the old by a relative 1e-12, so equal stretches and rounding drift
        // in the running sum keep the earliest start.
        if (window > best * (1.0 + 1e-12))
            best = window, bestBlock = b;
    }
    start = (juce::int64) bestBlock * block;
    return WalkEnd::finished;
}

} // namespace mg::render
