// Measures what holding the ceiling costs in loudness: the limiter alone on
// the demo programme and on a dense mix, at +6 and +12 dB of drive in each
// style, read by libebur128 (integrated loudness and true peak).
#include "dsp/TruePeakLimiter.h"
#include "tools/DemoProgramme.h"

#include <ebur128.h>

#include <cstdio>

namespace
{
// Integrated loudness in LUFS and the highest true peak of the two channels in dBTP.
struct Reading
{
    double lufs, truePeakDb;
};

// Runs the limiter over a copy of the input in blocks of at most 512 samples and measures the
// result with libebur128; the input itself is left untouched.
Reading limited (const juce::AudioBuffer<float>& input, double rate, int style, double driveDb, float releaseMs)
{
    juce::AudioBuffer<float> b (input);
    mg::TruePeakLimiter l;
    l.prepare (rate, 512);
    l.setStyle (style);
    l.setLookaheadMs (2.0f);
    l.setReleaseMs (releaseMs);
    l.setDrive (mg::units::dbToGain (driveDb));
    l.setCeilingDb (-1.05);
    l.snapToTargets();
    for (int pos = 0; pos < b.getNumSamples(); pos += 512)
    {
        // Pointers into both channels at pos; the min below makes the last block shorter when the
        // length is not a multiple of 512.
        float* ch[2] = { b.getWritePointer (0, pos), b.getWritePointer (1, pos) };
        l.process (ch, std::min (512, b.getNumSamples() - pos));
    }

    auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // libebur128 takes interleaved frames, so sample i of channel c goes to 2*i+c (i=3, c=1 gives
    // index 7).
    std::vector<float> interleaved ((size_t) b.getNumSamples() * 2);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t) (2 * i + c)] = b.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) b.getNumSamples());
    Reading r {};
    ebur128_loudness_global (st, &r.lufs);
    // The larger linear true peak of the two channels is kept, then turned into dB (0.891 gives
    // about -1.0 dB).
    double tp = 0, peak = 0;
    for (unsigned c = 0; c < 2; ++c)
        if (ebur128_true_peak (st, c, &tp) == EBUR128_SUCCESS)
            peak = std::max (peak, tp);
    r.truePeakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&st);
    return r;
}
} // namespace

int main()
{
    constexpr double rate = 48000.0;
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> audio;
    } programmes[] = { { "demo programme", mg::render::makeDemoProgramme (rate) },
                       { "dense mix", mg::render::makeDenseMix (rate, 20.0) } };
    const char* styles[] = { "Transparent", "Punchy", "Dense" };

    std::printf ("| programme | drive | style | release | LUFS | dBTP (libebur128) |\n|---|---|---|---|---|---|\n");
    // Every programme, drive, style and release combination gives one table row: 2 x 2 x 3 x 2 =
    // 24 rows.
    for (const auto& p : programmes)
        for (const auto drive : { 6.0, 12.0 })
            for (int style = 0; style < 3; ++style)
                for (const auto release : { 0.0f, 5.0f })
                {
                    const auto r = limited (p.audio, rate, style, drive, release);
                    std::printf ("| %s | +%.0f dB | %s | %s | %.2f | %.2f |\n", p.name, drive, styles[style],
                                 release > 0.0f ? "5 ms" : "AUTO", r.lufs, r.truePeakDb);
                }
    return 0;
}
