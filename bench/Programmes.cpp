// Writes the programmes the whole-file benchmarks use, and measures files with
// libebur128 (not a timing benchmark).
//   quellor_programmes shapes OUTDIR          the five shapes of the tests, 48 kHz float WAV
//   quellor_programmes long OUT.wav MINUTES   the demo mix looped, its level drifting, written as it goes
//   quellor_programmes measure FILE...        integrated loudness and true peak, one line per file
#include "MasteringProgrammes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<juce::AudioFormatWriter> writerFor (const juce::File& f)
{
    juce::WavAudioFormat wav;
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (w != nullptr)
        stream.release();
    return w;
}

bool write (const juce::File& f, const testsignals::Stereo& s)
{
    auto w = writerFor (f);
    const float* channels[] = { s.left.data(), s.right.data() };
    return w != nullptr && w->writeFromFloatArrays (channels, 2, (int) s.left.size());
}

int measure (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    if (r == nullptr)
        return 1;
    const auto channels = (unsigned) r->numChannels;
    auto* st = ebur128_init (channels, (unsigned long) r->sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    juce::AudioBuffer<float> b ((int) channels, 65536);
    std::vector<float> interleaved;
    for (juce::int64 pos = 0; pos < r->lengthInSamples; pos += 65536)
    {
        const auto n = (int) std::min<juce::int64> (65536, r->lengthInSamples - pos);
        r->read (&b, 0, n, pos, true, true);
        interleaved.resize ((size_t) n * channels);
        for (int i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                interleaved[(size_t) i * channels + c] = b.getSample ((int) c, i);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) n);
    }
    double lufs = 0, tp = 0, peak = 0;
    ebur128_loudness_global (st, &lufs);
    for (unsigned c = 0; c < channels; ++c)
        if (ebur128_true_peak (st, c, &tp) == EBUR128_SUCCESS)
            peak = std::max (peak, tp);
    ebur128_destroy (&st);
    std::printf ("%s %.2f %.2f\n", f.getFileName().toRawUTF8(), lufs, peak > 0 ? 20.0 * std::log10 (peak) : -200.0);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String what = argc > 1 ? argv[1] : "";
    if (what == "shapes" && argc == 3)
    {
        const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        dir.createDirectory();
        for (const auto& shape : masteringprogrammes::shapes())
            if (! write (dir.getChildFile (juce::String (shape.name) + ".wav"), shape.make (rate)))
                return 1;
        return 0;
    }
    if (what == "long" && argc == 4)
    {
        // Ten-second pieces of the demo mix, each at its own level (a slow drift of
        // 12 dB), so the whole file has a range to deal with.
        auto w = writerFor (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        const auto demo = mg::render::makeDemoProgramme (rate);
        const auto total = (juce::int64) (std::atof (argv[3]) * 60.0 * rate);
        const auto piece = (int) (10.0 * rate);
        juce::AudioBuffer<float> b (2, piece);
        for (juce::int64 pos = 0, k = 0; w != nullptr && pos < total; pos += piece, ++k)
        {
            const auto n = (int) std::min<juce::int64> (piece, total - pos);
            const auto gain = (float) std::pow (10.0, (-6.0 + 6.0 * std::sin ((double) k * 0.37)) / 20.0);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    b.setSample (c, i, gain * demo.getSample (c, (int) ((pos + i) % demo.getNumSamples())));
            if (! w->writeFromAudioSampleBuffer (b, 0, n))
                return 1;
        }
        return w != nullptr ? 0 : 1;
    }
    if (what == "measure" && argc >= 3)
    {
        for (int i = 2; i < argc; ++i)
            if (measure (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i])) != 0)
                return 1;
        return 0;
    }
    std::fprintf (stderr, "usage: quellor_programmes shapes OUTDIR | long OUT.wav MINUTES | measure FILE...\n");
    return 2;
}
