#include "OfflineRender.h"

#include "plugin/QuellorProcessor.h"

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

    juce::AudioFormat* formatFor (juce::AudioFormatManager& formats, const juce::File& f)
    {
        return formats.findFormatForFileExtension (f.getFileExtension());
    }

    juce::String fixed (float v, int decimals) { return juce::String (v, decimals); }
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
    return s;
}

std::optional<juce::String> renderFile (const RenderOptions& options, RenderSummary& summary,
                                        const std::function<void (double)>& progress,
                                        const std::atomic<bool>& cancel)
{
    const auto& in = options.input;
    const auto& out = options.output;

    if (! in.existsAsFile())
        return "cannot read '" + in.getFullPathName() + "': no such file";
    if (out == in || (out.exists() && out.getLinkedTarget() == in.getLinkedTarget()))
        return juce::String ("the output would overwrite the input; choose another output file");
    if (! out.getParentDirectory().isDirectory())
        return "output folder '" + out.getParentDirectory().getFullPathName() + "' does not exist";
    if (out.isDirectory())
        return "output '" + out.getFullPathName() + "' is a folder";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
    if (reader == nullptr)
        return "cannot read '" + in.getFullPathName() + "': not a WAV, AIFF or FLAC file, or damaged";
    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto rate = reader->sampleRate;
    if (channels < 1 || channels > 2)
        return "'" + in.getFileName() + "' has " + juce::String (channels) + " channels; only mono and stereo are supported";
    if (length <= 0)
        return "'" + in.getFileName() + "' holds no audio";
    if (rate < 8000.0 || rate > 384000.0)
        return "'" + in.getFileName() + "' has an unsupported sample rate of " + juce::String (rate) + " Hz";

    auto* outFormat = formatFor (formats, out);
    if (outFormat == nullptr)
        return "cannot write '" + out.getFileName() + "': use a .wav, .aif/.aiff or .flac file name";
    const bool isFlac = outFormat->getFormatName().containsIgnoreCase ("flac");
    int bits = options.bitDepth != 0 ? options.bitDepth : (isFlac ? 24 : 32);
    if (isFlac && bits == 32)
        return juce::String ("FLAC holds 16 or 24 bits; use --bits 16 or --bits 24");

    // The processor, exactly as a host would drive it.
    QuellorProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor.setBusesLayout ({ { set }, { set } }))
        return juce::String ("the processor refused the channel layout");

    if (options.preset)
    {
        juce::MemoryBlock blob;
        if (! options.preset->loadFileAsData (blob))
            return "cannot read preset '" + options.preset->getFullPathName() + "'";
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
            return "'" + options.preset->getFileName() + "' is not a Quellor preset";
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    bool ditherSet = false;
    for (const auto& [id, text] : options.sets)
    {
        float v = 0;
        if (auto error = parseParameterValue (id, text, v))
            return error;
        setParameter (processor, id, v);
        ditherSet = ditherSet || id == "dither";
    }
    if (! ditherSet)
        setParameter (processor, "dither", bits == 16 ? 1.0f : (bits == 24 ? 2.0f : 0.0f));

    processor.setNonRealtime (! options.live);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const auto latency = (juce::int64) processor.getLatencySamples();

    // Written beside the target and renamed into place only when complete.
    juce::TemporaryFile temp (out);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (stream->failedToOpen())
            return "cannot write to '" + out.getParentDirectory().getFullPathName() + "': " + stream->getStatus().getErrorMessage();
        const auto quality = 0;
        writer.reset (outFormat->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
        if (writer == nullptr)
            return "cannot write " + juce::String (bits) + "-bit " + outFormat->getFormatName() + " at " + juce::String (rate) + " Hz";
        stream.release();  // the writer owns it now
    }

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    auto& engine = processor.engine;
    auto& meters = engine.meters;
    float momentaryMax = -100, shortTermMax = -100, clipMax = 0, limitMax = 0;

    const auto total = length + latency;  // the tail is flushed so nothing is cut
    juce::int64 readPos = 0, processed = 0, written = 0;
    while (processed < total)
    {
        if (cancel.load())
            return juce::String ("cancelled");

        const auto n = (int) std::min ((juce::int64) blockSize, total - processed);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        const auto fromFile = (int) std::min ((juce::int64) n, length - readPos);
        if (fromFile > 0)
        {
            if (! reader->read (&buffer, 0, fromFile, readPos, true, channels > 1))
                return "cannot read '" + in.getFileName() + "': the file ends early or is damaged";
            readPos += fromFile;
        }

        processor.processBlock (buffer, midi);
        processed += n;

        momentaryMax = std::max (momentaryMax, meters.loudnessMomentary.load());
        shortTermMax = std::max (shortTermMax, meters.loudnessShortTerm.load());
        clipMax = std::max (clipMax, engine.clipReductionPeakDb.exchange (0.0f));
        limitMax = std::max (limitMax, engine.limitReductionPeakDb.exchange (0.0f));

        // Drop the first `latency` samples so the output lines up with the input.
        const auto blockStart = processed - n;
        const auto skip = (int) std::clamp (latency - blockStart, (juce::int64) 0, (juce::int64) n);
        const auto keep = (int) std::min ((juce::int64) (n - skip), length - written);
        if (keep > 0)
        {
            if (! writer->writeFromAudioSampleBuffer (buffer, skip, keep))
                return "cannot write '" + out.getFileName() + "': the disk may be full";
            written += keep;
        }

        if (progress)
            progress ((double) processed / (double) total);
    }

    writer.reset();  // finishes the file (headers, FLAC frames); not every writer can flush earlier

    // A short write (a full disk) can surface only when the stream closes:
    // read the finished file back before it replaces anything.
    {
        std::unique_ptr<juce::AudioFormatReader> check (formats.createReaderFor (temp.getFile()));
        if (check == nullptr || check->lengthInSamples != length || (int) check->numChannels != channels)
            return "cannot write '" + out.getFileName() + "': the disk may be full";
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot move the finished render to '" + out.getFullPathName() + "'";

    meters.publish();
    summary.file = out.getFullPathName();
    summary.sampleRate = rate;
    summary.seconds = (double) length / rate;
    summary.loudnessIntegrated = meters.loudnessIntegrated.load();
    summary.loudnessRange = meters.loudnessRange.load();
    summary.loudnessMomentaryMax = momentaryMax;
    summary.loudnessShortTermMax = shortTermMax;
    summary.truePeakLeftDb = meters.truePeakLeftDb.load();
    summary.truePeakRightDb = channels > 1 ? meters.truePeakRightDb.load() : meters.truePeakLeftDb.load();
    summary.overCount = meters.overCount.load();
    summary.clipReductionMaxDb = clipMax;
    summary.limitReductionMaxDb = limitMax;
    return {};
}

} // namespace mg::render
