#include "OfflineRender.h"

#include "InputAudio.h"
#include "OutputCheck.h"
#include "ProgrammeAnalysis.h"
#include "StagedFile.h"

#include "assist/AssistRun.h"
#include "assist/Messages.h"
#include "assist/Search.h"
#include "assist/WholeProgrammeSearch.h"
#include "plugin/ParameterTable.h"
#include "plugin/QuellorProcessor.h"
#include "plugin/StateText.h"

namespace mg::render
{
namespace
{
    constexpr int blockSize = 512;

    void setParameter (QuellorProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    juce::String fixed (float v, int decimals) { return juce::String (v, decimals); }

    /** The summary's name of a choice: its word on the command line. */
    juce::String choiceWord (std::string_view id, int index)
    {
        const auto words = choiceWords (id);
        return words[std::clamp (index, 0, words.size() - 1)];
    }

    int choiceOf (QuellorProcessor& p, const char* id)
    {
        const auto* info = findParameter (id);
        return std::clamp ((int) p.parameters.getRawParameterValue (id)->load(), 0, info->choiceCount() - 1);
    }

    /** Start (in frames, on a 512-frame block) of the stretch of `frames` with the
        most power, 0.5 (L² + R²), or 0 when the file is not longer than that. */
    std::optional<juce::String> loudestStretch (juce::AudioFormatReader& reader, juce::int64 frames,
                                                const std::atomic<bool>& cancel, juce::int64& start)
    {
        constexpr int block = 512, chunk = 128 * block;
        const auto length = reader.lengthInSamples;
        const auto stereo = reader.numChannels > 1;
        std::vector<double> powers;

        juce::AudioBuffer<float> buffer ((int) reader.numChannels, chunk);
        for (juce::int64 pos = 0; pos < length; pos += chunk)
        {
            if (cancel.load())
                return juce::String ("cancelled");
            const auto n = (int) std::min ((juce::int64) chunk, length - pos);
            if (! reader.read (&buffer, 0, n, pos, true, stereo))
                return juce::String ("ends early");
            const auto* l = buffer.getReadPointer (0);
            const auto* r = buffer.getReadPointer (stereo ? 1 : 0);
            for (int b = 0; b < n; b += block)
            {
                double sum = 0.0;
                for (int i = b, e = std::min (n, b + block); i < e; ++i)
                    sum += 0.5 * ((double) l[i] * l[i] + (double) r[i] * r[i]);
                powers.push_back (sum);
            }
        }

        const auto k = (size_t) std::max ((juce::int64) 1, (frames + block - 1) / block);
        start = 0;
        if (powers.size() <= k)
            return {};

        double window = 0.0;
        for (size_t i = 0; i < k; ++i)
            window += powers[i];
        auto best = window;
        size_t bestBlock = 0;
        for (size_t b = 1; b + k <= powers.size(); ++b)
        {
            window += powers[b + k - 1] - powers[b - 1];
            if (window > best * (1.0 + 1e-12))
                best = window, bestBlock = b;
        }
        start = (juce::int64) bestBlock * block;
        return {};
    }

    /** The target (with its ceiling) and intensity asked for, and the three
        settings ASSIST proposes neutralised, as pressing ASSIST does. */
    void applyAssistChoices (QuellorProcessor& processor, const RenderOptions& options)
    {
        // A target brings its own true-peak ceiling, as choosing it on the page does.
        if (options.target)
        {
            setParameter (processor, "target", (float) *options.target);
            const auto ceilingSet = std::any_of (options.sets.begin(), options.sets.end(),
                                                 [] (const auto& s) { return s.first == "limitCeiling"; });
            if (! ceilingSet)
                setParameter (processor, "limitCeiling", quellor::assist::targetCeilingAt (*options.target));
        }
        if (options.intensity)
            setParameter (processor, "assistIntensity", (float) *options.intensity);
        processor.neutraliseProposedSettings();
    }

    /** Listens to the file as the plug-in would and applies the proposal to the
        processor's input gain, clip threshold and limiter gain. */
    Failure runAssist (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options, AssistSummary& out,
                       const std::atomic<bool>& cancel)
    {
        namespace qa = quellor::assist;
        constexpr int block = 512;
        const auto rate = reader.sampleRate;
        const auto length = reader.lengthInSamples;
        const auto stereo = reader.numChannels > 1;

        applyAssistChoices (processor, options);

        const auto quarterNotes = options.barsOf ? options.barsOf->first * 4.0 / options.barsOf->second : 4.0;
        out.listenSeconds = qa::AssistRun::listeningSeconds (options.tempo.value_or (120.0), quarterNotes, rate);

        juce::int64 start = 0;
        if (options.listenFrom)
        {
            // Compared as a double first: a huge time would overflow the frame index.
            const auto from = *options.listenFrom * rate;
            start = from < (double) length ? (juce::int64) from : length;
            if (start >= length)
                return RenderError { RenderError::Code::input, "--listen-from " + juce::String (*options.listenFrom) + " s is past the end of '"
                                                                   + shownName (options.input) + "' (" + juce::String ((double) length / rate, 2) + " s)" };
        }
        else if (auto error = walkFailure (loudestStretch (reader, (juce::int64) (out.listenSeconds * rate), cancel, start), options.input, reader))
        {
            return error;
        }
        out.listenFrom = (double) start / rate;

        // The capture of the audio callback: silent blocks are skipped.
        auto& recorder = processor.assistRecorder();
        recorder.prepare (rate);
        recorder.arm (out.listenSeconds);
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, block);
        auto pos = start;
        while (pos < length && recorder.state.load() != qa::Recorder::full)
        {
            if (cancel.load())
                return RenderError::cancel();
            const auto n = (int) std::min ((juce::int64) block, length - pos);
            if (! reader.read (&buffer, 0, n, pos, true, stereo))
                return readFailure (options.input, reader);
            recorder.capture (buffer.getReadPointer (0), buffer.getReadPointer (stereo ? 1 : 0), n);
            pos += n;
        }

        const auto frames = (size_t) recorder.writePosition.load();
        const auto heard = (double) frames / rate;
        if (recorder.state.load() != qa::Recorder::full && heard < std::min (out.listenSeconds, qa::AssistRun::minimumProgrammeSeconds))
        {
            out.logLine = qa::messages::heardOnlyLine (heard, (double) (pos - start) / rate);
            return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (heard, 1) + " s of programme from "
                                                                + juce::String (out.listenFrom, 1) + " s on; nothing rendered" };
        }

        const std::vector<float> left (recorder.left.begin(), recorder.left.begin() + (ptrdiff_t) frames);
        const std::vector<float> right (recorder.right.begin(), recorder.right.begin() + (ptrdiff_t) frames);
        recorder.requestStop(); // the render that follows runs through the same processor

        out.target = choiceOf (processor, "target");
        out.intensity = choiceOf (processor, "assistIntensity");
        const auto input = qa::inputFrom (processor, rate);
        out.targetLufs = input.targetLufs;

        const auto searchStart = juce::Time::getMillisecondCounterHiRes();
        out.result = qa::search::run (left, right, input, cancel);
        out.searchMs = juce::Time::getMillisecondCounterHiRes() - searchStart;
        if (cancel.load())
            return RenderError::cancel();

        out.ran = true;
        out.logLine = qa::messages::resultLine (out.result, input.targetLufs, out.searchMs);
        if (! out.result.ok)
            return RenderError { RenderError::Code::assist, "ASSIST found no proposal; nothing rendered" };

        setParameter (processor, "inputGain", out.result.inputGain);
        setParameter (processor, "clipThreshold", out.result.clipThreshold);
        if (out.result.limitGainSet)
            setParameter (processor, "limitGain", out.result.limitGain);
        return {};
    }

    /** The processor, exactly as a host would drive it: the file's layout, the
        preset, the --set values, and dither following the output depth. */
    Failure configure (QuellorProcessor& processor, const RenderOptions& options, int channels, int bits)
    {
        const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        if (! processor.setBusesLayout ({ { set }, { set } }))
            return refused ("the processor refused the channel layout");

        if (options.preset)
        {
            // Read within a limit, so a device or a huge file cannot run away.
            constexpr size_t presetReadLimit = 1u << 20;
            juce::MemoryBlock blob;
            if (auto why = untrusted::readFileWithin (options.preset->c_str(), presetReadLimit, blob))
                return refused ("cannot read preset '" + shown (*options.preset) + "': " + *why);
            juce::String why;
            const auto xml = StateText::parse (blob.getData(), (int) blob.getSize(), &why);
            if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
                return refused ("'" + shownName (*options.preset) + "' is not a Quellor preset"
                                + (xml == nullptr && why.isNotEmpty() ? " (" + why + ")" : juce::String()));
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
        }

        bool ditherSet = false;
        for (const auto& [id, text] : options.sets)
        {
            float v = 0;
            if (auto error = parseParameterValue (id, text, v))
                return refused (*error);
            setParameter (processor, id, v);
            ditherSet = ditherSet || id == "dither";
        }
        if (! ditherSet)
            setParameter (processor, "dither", bits == 16 ? 1.0f : (bits == 24 ? 2.0f : 0.0f));
        return {};
    }

    /** One render of the whole file into `temp`, with the summary's readouts. */
    Failure renderPass (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options,
                        const OutputFormat& outFormat, StagedFile& staged, RenderSummary& summary,
                        const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
    {
        const auto channels = (int) reader.numChannels;
        const auto length = reader.lengthInSamples;
        const auto rate = reader.sampleRate;

        processor.setNonRealtime (! options.live);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        const auto latency = (juce::int64) processor.getLatencySamples();

        // Written beside the target and moved into place only when the run is done.
        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = staged.openStream();
            const auto quality = 0;
            writer.reset (outFormat.format->createWriterFor (stream.get(), rate, (unsigned int) channels, outFormat.bits, {}, quality));
            if (writer == nullptr)
                return RenderError { RenderError::Code::output, "cannot write " + juce::String (outFormat.bits) + "-bit "
                                                                    + outFormat.format->getFormatName() + " at " + juce::String (rate) + " Hz" };
            stream.release(); // the writer owns it now
        }
        const auto writeFailed = [&staged] {
            return staged.finish().value_or (RenderError { RenderError::Code::write, "cannot write '" + shownName (staged.target()) + "'" });
        };

        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        auto& engine = processor.engine;
        auto& meters = engine.meters;
        float momentaryMax = -100, shortTermMax = -100, clipMax = 0, limitMax = 0;

        // The file as written, measured as any meter would read it.
        Meters fileMeters;
        fileMeters.prepare (rate, blockSize);

        const auto total = length + latency; // the tail is flushed so nothing is cut
        juce::int64 readPos = 0, processed = 0, written = 0;
        while (processed < total)
        {
            if (cancel.load())
                return RenderError::cancel();

            const auto n = (int) std::min ((juce::int64) blockSize, total - processed);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            const auto fromFile = (int) std::min ((juce::int64) n, length - readPos);
            if (fromFile > 0)
            {
                if (! reader.read (&buffer, 0, fromFile, readPos, true, channels > 1))
                    return readFailure (options.input, reader);
                readPos += fromFile;
            }

            processor.processBlock (buffer, midi);
            processed += n;

            momentaryMax = std::max (momentaryMax, meters.loudnessMomentary.load());
            shortTermMax = std::max (shortTermMax, meters.loudnessShortTerm.load());
            clipMax = std::max (clipMax, engine.telemetry.clipReductionPeakDb.exchange (0.0f));
            limitMax = std::max (limitMax, engine.telemetry.limitReductionPeakDb.exchange (0.0f));

            // Drop the first `latency` samples so the output lines up with the input.
            const auto blockStart = processed - n;
            const auto skip = (int) std::clamp (latency - blockStart, (juce::int64) 0, (juce::int64) n);
            const auto keep = (int) std::min ((juce::int64) (n - skip), length - written);
            if (keep > 0)
            {
                if (! writer->writeFromAudioSampleBuffer (buffer, skip, keep))
                    return writeFailed();
                written += keep;
                const auto* l = buffer.getReadPointer (0, skip);
                const auto* r = buffer.getReadPointer (channels > 1 ? 1 : 0, skip);
                fileMeters.measureLoudness (l, r, keep);
                fileMeters.measureTruePeak (l, r, keep);
            }

            if (progress)
                progress ((double) processed / (double) total);
        }

        // Finishes the file (headers, FLAC frames); a write that fails only
        // now, as the header is rewritten, still fails the render.
        writer.reset();
        if (auto error = staged.finish())
            return error;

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

        fileMeters.publish();
        summary.fileLoudness = fileMeters.momentaryHistogram();
        summary.fileTruePeakDb = std::max (fileMeters.truePeakLeftDb.load(), fileMeters.truePeakRightDb.load());
        return {};
    }

    /** What whole-file ASSIST keeps between its search and a correction. */
    struct WholeFileAnalysis
    {
        quellor::assist::Input input;
        quellor::assist::ProgrammeProfile profile;
    };

    /** Sets ASSIST's proposal on the processor. */
    void applyProposal (QuellorProcessor& processor, const AssistSummary& a)
    {
        setParameter (processor, "inputGain", a.result.inputGain);
        setParameter (processor, "clipThreshold", a.result.clipThreshold);
        if (a.result.limitGainSet)
            setParameter (processor, "limitGain", a.result.limitGain);
        if (a.outputGainSet)
            setParameter (processor, "outputGain", a.outputGain);
    }

    /** Hears the whole file (every block, the meters' gates deciding what
        counts) and applies the proposal that lands all of it on the target. */
    Failure runWholeAssist (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options,
                            WholeFileAnalysis& analysis, AssistSummary& out, const RenderProgress& progress,
                            const std::atomic<bool>& cancel)
    {
        namespace qa = quellor::assist;
        const auto rate = reader.sampleRate;
        const auto seconds = (double) reader.lengthInSamples / rate;
        applyAssistChoices (processor, options);
        out.whole = true;
        out.listenFrom = 0.0;
        out.listenSeconds = seconds;
        out.target = choiceOf (processor, "target");
        out.intensity = choiceOf (processor, "assistIntensity");

        auto& input = analysis.input;
        input = qa::inputFrom (processor, rate);
        out.targetLufs = input.targetLufs;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        qa::ProgrammeLevel level;
        // Two passes over the file, shown as one step.
        const auto half = [&progress] (double offset) {
            return progress ? analysis::Progress ([&progress, offset] (double f) { progress ("Listening", offset + 0.5 * f); })
                            : analysis::Progress();
        };
        if (auto error = walkFailure (analysis::measureLevel (reader, level, cancel, half (0.0)), options.input, reader))
            return error;

        auto& r = out.result;
        r = qa::wholeprogramme::stage (level, input);
        out.dcShare = level.dcShare();
        if (r.heardSeconds < AssistSummary::minimumSearchSeconds)
        {
            out.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
            return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in '"
                                                                + shownName (options.input) + "'; nothing rendered" };
        }

        if (input.params.limitOn)
        {
            auto params = input.params;
            params.inputGain = r.inputGain;
            params.clipThreshold = r.clipThreshold;
            if (auto error = walkFailure (analysis::profileClipped (reader, params, analysis.profile, cancel, half (0.5)), options.input, reader))
                return error;
            out.profileBytes = analysis.profile.bytes();

            qa::WholeProgrammeModel model ({ &analysis.profile }, input, cancel);
            const auto landing = qa::wholeprogramme::land (model, input.targetLufs, cancel);
            if (landing.cancelled)
                return RenderError::cancel();
            out.takeLanding (landing);
        }
        r.ok = true;
        out.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
        out.ran = true;
        out.logLine = qa::messages::resultLine (r, input.targetLufs, out.searchMs);
        applyProposal (processor, out);
        return {};
    }
}

juce::String RenderSummary::toJson() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("file", file);
    o->setProperty ("sampleRate", sampleRate);
    o->setProperty ("seconds", seconds);
    o->setProperty ("loudnessIntegrated", loudnessIntegrated);
    o->setProperty ("loudnessRange", loudnessRange);
    o->setProperty ("loudnessMomentaryMax", loudnessMomentaryMax);
    o->setProperty ("loudnessShortTermMax", loudnessShortTermMax);
    o->setProperty ("truePeakLeftDb", truePeakLeftDb);
    o->setProperty ("truePeakRightDb", truePeakRightDb);
    o->setProperty ("overCount", overCount);
    o->setProperty ("clipReductionMaxDb", clipReductionMaxDb);
    o->setProperty ("limitReductionMaxDb", limitReductionMaxDb);
    if (assist.ran)
    {
        const auto& r = assist.result;
        auto* a = new juce::DynamicObject();
        a->setProperty ("listen", assist.whole ? "whole" : "bars");
        a->setProperty ("listenFrom", assist.listenFrom);
        a->setProperty ("listenSeconds", assist.listenSeconds);
        a->setProperty ("heardSeconds", r.heardSeconds);
        a->setProperty ("target", choiceWord ("target", assist.target));
        a->setProperty ("targetLufs", assist.targetLufs);
        a->setProperty ("intensity", choiceWord ("assistIntensity", assist.intensity));
        a->setProperty ("rawRmsDb", r.rawRmsDb);
        a->setProperty ("rawTruePeakDb", r.rawTruePeakDb);
        a->setProperty ("inputGain", r.inputGain);
        a->setProperty ("clipThreshold", r.clipThreshold);
        a->setProperty ("limitGain", r.limitGainSet ? juce::var (r.limitGain) : juce::var());
        a->setProperty ("outputGain", assist.outputGainSet ? juce::var (assist.outputGain) : juce::var());
        a->setProperty ("ceilingDb", assist.ceilingDb);
        a->setProperty ("landedLufs", r.landedLufs);
        a->setProperty ("predictedLufs", r.limitGainSet ? juce::var (r.landedLufs) : juce::var());
        a->setProperty ("measuredLufs", assist.measuredLufs);
        a->setProperty ("measuredTruePeakDb", assist.measuredTruePeakDb);
        a->setProperty ("corrected", assist.corrected);
        if (const auto why = assist.outOfReach(); why.isNotEmpty())
            a->setProperty ("outOfReach", why);
        if (assist.corrected)
        {
            a->setProperty ("firstMeasuredLufs", assist.firstMeasuredLufs);
            a->setProperty ("firstLimitGain", assist.firstLimitGain);
        }
        a->setProperty ("passes", r.passes);
        a->setProperty ("searchMs", assist.searchMs);
        if (assist.whole)
            a->setProperty ("modelBytes", (juce::int64) assist.profileBytes);
        o->setProperty ("assist", juce::var (a));
    }
    return juce::JSON::toString (juce::var (o), true);
}

juce::String RenderSummary::toText() const
{
    juce::String s;
    s << "Output              " << file << "\n"
      << "Length              " << fixed ((float) seconds, 2) << " s at " << juce::String (sampleRate, 0) << " Hz\n"
      << "Integrated loudness " << fixed (loudnessIntegrated, 1) << " LUFS\n"
      << "Loudness range      " << fixed (loudnessRange, 1) << " LU\n"
      << "Max momentary       " << fixed (loudnessMomentaryMax, 1) << " LUFS\n"
      << "Max short-term      " << fixed (loudnessShortTermMax, 1) << " LUFS\n"
      << "True peak L / R     " << fixed (truePeakLeftDb, 2) << " / " << fixed (truePeakRightDb, 2) << " dBTP\n"
      << "Overs               " << overCount << "\n"
      << "Clipper reduction   " << fixed (clipReductionMaxDb, 2) << " dB max\n"
      << "Limiter reduction   " << fixed (limitReductionMaxDb, 2) << " dB max\n";
    if (assist.ran)
    {
        const auto& r = assist.result;
        if (assist.whole)
            s << "ASSIST listened     the whole file: " << fixed (r.heardSeconds, 1) << " s of programme\n";
        else
            s << "ASSIST listened     " << fixed (r.heardSeconds, 1) << " s from " << juce::String (assist.listenFrom, 2) << " s\n";
        s << "ASSIST set          INPUT " << (r.inputGain >= 0 ? "+" : "") << fixed (r.inputGain, 2) << " dB, CLIP "
          << fixed (r.clipThreshold, 2) << " dBFS, GAIN "
          << (r.limitGainSet ? fixed (r.limitGain, 2) + " dB" : juce::String ("unchanged (limiter out)"))
          << (assist.outputGainSet ? ", OUTPUT " + fixed (assist.outputGain, 2) + " dB (too loud even undriven)" : juce::String())
          << "\n"
          << "ASSIST predicted    " << (r.limitGainSet ? fixed (r.landedLufs, 2) + " LUFS" : juce::String ("-"))
          << " (target " << fixed (assist.targetLufs, 1) << " LUFS, ceiling " << fixed (assist.ceilingDb, 2) << " dBTP)\n"
          << "Output measured     " << fixed (assist.measuredLufs, 2) << " LUFS, true peak "
          << fixed (assist.measuredTruePeakDb, 2) << " dBTP\n";
        if (assist.corrected)
            s << "Correction pass     ran: the first render measured " << fixed (assist.firstMeasuredLufs, 2)
              << " LUFS with GAIN " << fixed (assist.firstLimitGain, 2) << " dB; rendered again with GAIN "
              << fixed (r.limitGain, 2) << " dB\n";
        else if (assist.whole && r.limitGainSet && std::abs (assist.measuredLufs - assist.targetLufs) <= AssistSummary::correctionThreshold)
            s << "Correction pass     not needed (within 0.1 LU)\n";
        else if (const auto why = assist.outOfReach(); why.isNotEmpty())
            s << "Correction pass     not run: " << why << "\n";
    }
    return s;
}

juce::String AssistSummary::outOfReach() const
{
    if (! whole || ! result.limitGainSet || measuredLufs <= -100.0f)
        return {};
    const auto miss = measuredLufs - targetLufs;
    if (std::abs (miss) <= correctionThreshold || corrected)
        return {};
    const auto by = juce::String (std::ceil (std::abs (miss) * 10.0f) / 10.0f, 1) + " dB";
    if (miss > 0 && outputGainSet && outputGain <= -12.0f)
        return "the target is out of reach: the programme is too loud for it even undriven, with the OUTPUT trim at its lowest (-12 dB); "
               "turn the file down by about "
               + by + " and master it again";
    if (miss < 0 && dcShare > 0.5f)
        return "the target is out of reach: " + juce::String (juce::roundToInt (dcShare * 100.0f))
               + " % of the programme's power is a constant offset (DC), which loudness does not count and the limiter's ceiling does; "
                 "remove the offset (a high-pass filter) and master it again";
    if (miss < 0 && result.limitGain >= 24.0f)
        return "the target is out of reach: the limiter's GAIN is at its largest (+24 dB); "
               + juce::String (intensity < 2 ? "a stronger --intensity clips more before the limiter, or " : "")
               + "raise the file by about " + by + " and master it again";
    return "the target is out of reach at these settings";
}

std::optional<juce::String> assistInputFor (const RenderOptions& options, int channels, double sampleRate,
                                            quellor::assist::Input& input, AssistSummary& summary)
{
    namespace qa = quellor::assist;
    QuellorProcessor processor;
    if (auto error = configure (processor, options, channels, 32))
        return error->message;
    applyAssistChoices (processor, options);
    summary.target = choiceOf (processor, "target");
    summary.intensity = choiceOf (processor, "assistIntensity");
    summary.targetLufs = qa::targetLufsAt (summary.target);
    summary.ceilingDb = processor.parameters.getRawParameterValue ("limitCeiling")->load();
    input = qa::inputFrom (processor, sampleRate);
    return {};
}

Failure settingsText (const RenderOptions& options, juce::String& text)
{
    QuellorProcessor processor;
    if (auto error = configure (processor, options, 2, 32))
        return error;
    applyAssistChoices (processor, options);
    text.clear();
    for (const auto& p : parameterTable)
    {
        const auto id = juce::String (p.id.data(), p.id.size());
        text << id << "=" << juce::String (processor.parameters.getRawParameterValue (id)->load(), 6) << ";";
    }
    text << "bits=" << options.bitDepth << ";live=" << (options.live ? 1 : 0);
    return {};
}

Failure stateFor (const RenderOptions& options, juce::MemoryBlock& state)
{
    QuellorProcessor processor;
    if (auto error = configure (processor, options, 2, 32))
        return error;
    processor.getStateInformation (state);
    return {};
}

Failure renderStaged (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                      const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged)
{
    namespace qa = quellor::assist;
    const auto& in = options.input;
    const auto& out = options.output;

    // Everything that can be checked is, before the audio is read.
    std::unique_ptr<InputAudio> reader;
    if (auto error = openTrack (in, cancel, reader))
        return error;
    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto rate = reader->sampleRate;

    OutputFormat format;
    if (auto error = chooseFormat (out, options.bitDepth, format))
        return error;
    if (auto error = checkOutputs ({ { out, reader->lengthChecked() ? length : 0, channels, format } }, { in }))
        return error;

    auto processor = std::make_unique<QuellorProcessor>();
    if (auto error = configure (*processor, options, channels, format.bits))
        return error;

    const auto whole = options.assist && ! options.listensToBars();
    WholeFileAnalysis analysis;
    if (options.assist && ! whole)
        if (auto error = runAssist (*processor, *reader, options, summary.assist, cancel))
            return error;
    if (whole)
        if (auto error = runWholeAssist (*processor, *reader, options, analysis, summary.assist, progress, cancel))
            return error;

    const auto nonFiniteBefore = reader->nonFiniteSamples(); // ASSIST may have read some already
    std::function<void (double)> rendering;
    if (progress)
        rendering = [&progress] (double f) { progress ("Rendering", f); };
    if (auto error = StagedFile::create (out, staged))
        return error;
    if (auto error = renderPass (*processor, *reader, options, format, *staged, summary, rendering, cancel))
        return error;

    if (whole && summary.assist.result.limitGainSet)
    {
        auto& a = summary.assist;
        a.measuredLufs = summary.fileLoudness.integrated();
        a.measuredTruePeakDb = summary.fileTruePeakDb;
        if (a.needsCorrection())
        {
            const auto miss = a.measuredLufs - a.targetLufs;
            // The model's error is nearly the same a little way off: aim past the
            // target by the miss, once, and render again.
            qa::WholeProgrammeModel model ({ &analysis.profile }, analysis.input, cancel);
            const auto landing = qa::wholeprogramme::land (model, a.targetLufs - miss, cancel);
            if (landing.cancelled)
                return RenderError::cancel();
            a.takeCorrection (landing);

            processor = std::make_unique<QuellorProcessor>();
            if (auto error = configure (*processor, options, channels, format.bits))
                return error;
            applyAssistChoices (*processor, options);
            applyProposal (*processor, a);
            if (progress)
                rendering = [&progress] (double f) { progress ("Correcting", f); };
            staged.reset(); // the first render is not kept: its disk space is the second's
            if (auto error = StagedFile::create (out, staged))
                return error;
            if (auto error = renderPass (*processor, *reader, options, format, *staged, summary, rendering, cancel))
                return error;
            a.measuredLufs = summary.fileLoudness.integrated();
            a.measuredTruePeakDb = summary.fileTruePeakDb;
        }
    }
    else if (options.assist)
    {
        summary.assist.measuredLufs = summary.fileLoudness.integrated();
        summary.assist.measuredTruePeakDb = summary.fileTruePeakDb;
    }
    if (options.assist)
        summary.assist.ceilingDb = processor->parameters.getRawParameterValue ("limitCeiling")->load();

    if (const auto replaced = (reader->nonFiniteSamples() - nonFiniteBefore) / (summary.assist.corrected ? 2 : 1); replaced > 0)
        summary.warnings.add ("'" + shownName (in) + "' holds " + juce::String (replaced)
                              + " samples that are not numbers (NaN or infinite); they were rendered as silence");

    summary.file = shown (out);
    summary.sampleRate = rate;
    summary.seconds = (double) length / rate;
    return {};
}

Failure renderFile (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                    const std::atomic<bool>& cancel)
{
    std::unique_ptr<StagedFile> staged;
    if (auto error = renderStaged (options, summary, progress, cancel, staged))
        return error;
    return commitAll ({ staged.get() }).error;
}

} // namespace mg::render
