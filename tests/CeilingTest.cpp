// The limiter's promise: its output's true peak stays at the ceiling, read by
// the meters masters are checked with, on any material and at any setting.

#include "dsp/MeterInterpolators.h"
#include "dsp/OsRack.h"
#include "dsp/PeakDetector.h"
#include "dsp/QuellorEngine.h"
#include "dsp/TruePeakLimiter.h"

#include "EngineHarness.h"
#include "TestSignals.h"
#include "TruePeakJudges.h"

#include "tools/DemoProgramme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>

using namespace testsignals;

namespace
{
constexpr double kCeiling = -1.0;
// What a reader may show above the ceiling: the rounding of a reading, no more.
constexpr double kTolerance = 0.005;
// The loudest reading of a meter stays within this much under the ceiling (see Signal::floorDb).
constexpr double kFloorDb = 0.10;
constexpr double kSeconds = 0.6;

struct Rng
{
    std::mt19937 engine;
    std::uniform_real_distribution<double> uniform { -1.0, 1.0 };
    double next() { return uniform (engine); }
};

/** Full-band white noise in bursts that start and stop abruptly. */
Stereo whiteBursts (double r)
{
    Rng rng { std::mt19937 (5) };
    Stereo s { Channel ((size_t) (r * kSeconds)), Channel ((size_t) (r * kSeconds)) };
    const auto period = (size_t) (r * 0.15), on = (size_t) (r * 0.06);
    for (size_t i = 0; i < s.left.size(); ++i)
        if (i % period < on)
        {
            s.left[i] = (float) (0.7 * rng.next());
            s.right[i] = (float) (0.7 * rng.next());
        }
    return s;
}

Stereo programmeMix (double r)
{
    const auto b = mg::render::makeDenseMix (r, kSeconds);
    Stereo s { Channel ((size_t) b.getNumSamples()), Channel ((size_t) b.getNumSamples()) };
    std::copy_n (b.getReadPointer (0), b.getNumSamples(), s.left.begin());
    std::copy_n (b.getReadPointer (1), b.getNumSamples(), s.right.begin());
    return s;
}

Stereo hardClipped (double r)
{
    auto s = programmeMix (r);
    const auto limit = (float) gainOf (-12.0);
    for (auto* c : { &s.left, &s.right })
        for (auto& x : *c)
            x = std::clamp (x, -limit, limit);
    return s;
}

struct Signal
{
    const char* name;
    std::function<Stereo (double)> make;
    // Content right up to Nyquist: see expectHeld.
    bool fullBand = false;
    // How far under the ceiling the loudest reading of each enforced meter may
    // stay, driven into reduction: the limiter's margin (0.05 dB) and how far
    // a meter reads under the detector on this material. A limiter that held
    // a few tenths more than it must would cost every master that much.
    double floorDb = kFloorDb;
    // Full-band material: the highest ideal reading the user manual publishes
    // for it (dBTP, the ceiling at -1.0), which the limiter must not exceed.
    double idealPublishedDb = 0.0;
};

const std::vector<Signal>& signals()
{
    static const std::vector<Signal> all {
        { "fs/4 sine at 45 degrees", [] (double r) { return both (sine (r / 4.0, 0.0, r, kSeconds, juce::MathConstants<double>::pi / 4.0)); } },
        { "naive full-scale square", [] (double r) {
             Channel c ((size_t) (r * kSeconds));
             const auto half = (size_t) (r / 200.0);
             for (size_t i = 0; i < c.size(); ++i)
                 c[i] = (i / half) % 2 ? 1.0f : -1.0f;
             return both (c);
         } },
        // Full-band noise: the meters read its peaks up to 0.3 dB under the detector.
        { "white-noise bursts", whiteBursts, true, 0.35, -0.27 },
        { "kick train", [] (double r) { return both (kickTrain (r, kSeconds, 0.15, 0.12)); } },
        { "programme mix", programmeMix, true, kFloorDb, -0.74 },
        { "programme mix clipped at -12 dBFS", hardClipped, true, kFloorDb, -0.43 },
    };
    return all;
}

/** The signal followed by silence, so the limiter's delayed output is complete. */
Stereo withTail (Stereo s, double r)
{
    const auto tail = (size_t) (r * 0.02);
    s.left.resize (s.left.size() + tail, 0.0f);
    s.right.resize (s.right.size() + tail, 0.0f);
    return s;
}

struct Worst
{
    double excess = -1e9;
    std::string where;
    void note (double reading, double tolerance, const std::string& what)
    {
        if (std::getenv ("QUELLOR_CEILING_VERBOSE") != nullptr && reading - kCeiling - tolerance > 0.0)
            std::cout << "  over by " << reading - kCeiling - tolerance << ": " << what << "\n";
        if (reading - kCeiling - tolerance > excess)
        {
            excess = reading - kCeiling - tolerance;
            where = what + " reads " + juce::String (reading, 3).toStdString() + " dBTP";
        }
    }
};

struct Verdict
{
    Worst ideal, ebur128, bs1770, swresample;
    void judge (const Stereo& out, double rate, const std::string& what)
    {
        const auto r = judges::read (out.left, out.right, rate);
        ideal.note (r.ideal, kTolerance, what);
        ebur128.note (r.ebur128, kTolerance, what);
        bs1770.note (r.bs1770, kTolerance, what);
        swresample.note (r.swresample, kTolerance, what);
    }
    void print() const
    {
        std::cout << "worst by the ideal reconstruction: " << ideal.where << "\n"
                  << "worst by libebur128: " << ebur128.where << "\n"
                  << "worst by the BS.1770 interpolator: " << bs1770.where << "\n"
                  << "worst by ffmpeg's resampler: " << swresample.where << "\n";
    }
    void expectHeld (const Signal& signal) const
    {
        const auto fullBand = signal.fullBand;
        const auto floorDb = signal.floorDb;
        // Held, and not over-held: each meter's loudest reading close under the ceiling.
        for (const auto* reader : { &ebur128, &bs1770, &swresample })
            EXPECT_GE (reader->excess + kTolerance, -floorDb) << "more than " << floorDb << " dB under the ceiling at the loudest: " << reader->where;
        // The brick-wall reconstruction of content within a few percent of
        // Nyquist needs an interpolator far longer than the detector's share
        // of the fixed latency; on such material the meters are the judges
        // and the ideal reading is only reported.
        if (! fullBand)
        {
            EXPECT_LE (ideal.excess, 0.0) << "ideal reconstruction, worst: " << ideal.where;
        }
        else // no worse than the manual says (its figures are rounded to 0.01 dB)
            EXPECT_LE (ideal.excess + kTolerance + kCeiling, signal.idealPublishedDb + 0.005) << "ideal reconstruction, worst: " << ideal.where;
        EXPECT_LE (ebur128.excess, 0.0) << "libebur128, worst: " << ebur128.where;
        EXPECT_LE (bs1770.excess, 0.0) << "BS.1770 4x interpolator, worst: " << bs1770.where;
        EXPECT_LE (swresample.excess, 0.0) << "ffmpeg's resampler, worst: " << swresample.where;
    }
};

void runLimiter (mg::TruePeakLimiter& l, Stereo& s, int block = 512)
{
    for (int pos = 0; pos < s.size(); pos += block)
    {
        float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
        l.process (ch, std::min (block, s.size() - pos));
    }
}
} // namespace

/** Slow fades at both ends: a tone cut off abruptly really does overshoot
    between its samples, which is not what the judges' own checks are about. */
Channel faded (Channel c)
{
    const auto ramp = c.size() / 4;
    for (size_t i = 0; i < ramp; ++i)
    {
        const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (double) i / (double) ramp));
        c[i] *= g;
        c[c.size() - 1 - i] *= g;
    }
    return c;
}

TEST (Judges, ReadAKnownInterSamplePeak)
{
    // A sine at a quarter of the sample rate, 45 degrees off the samples: every
    // sample sits 3 dB below the true peak.
    const auto s = both (faded (sine (12000.0, -2.0, 48000.0, 0.5, juce::MathConstants<double>::pi / 4.0)));
    const auto r = judges::read (s.left, s.right, 48000.0);
    EXPECT_NEAR (r.ideal, -2.0, 0.005);
    EXPECT_NEAR (r.ebur128, -2.0, 0.1);
    EXPECT_NEAR (r.bs1770, -2.0, 0.1);
    EXPECT_NEAR (r.swresample, -2.0, 0.1);
    EXPECT_NEAR (judges::toDb (peak (s.left)), -5.01, 0.01);
}

TEST (Judges, IdealReadingFindsAPeakBetweenGridPoints)
{
    // A near-Nyquist tone whose crest falls between the 16x grid points.
    const auto s = both (faded (sine (0.47 * 44100.0, -3.0, 44100.0, 0.3, 0.123)));
    EXPECT_NEAR (judges::toDb (judges::idealPeak (s.left)), -3.0, 0.005);
}

/** A meter's reading through the detector's copy of its positions, summed in
    double: the largest magnitude at any position. */
double readThrough (const std::vector<mg::MeterInterpolators::Phase>& phases, const Channel& x)
{
    double most = 0.0;
    for (const auto& p : phases)
        for (size_t n = 0; n < x.size() + p.taps.size(); ++n)
        {
            double acc = 0.0;
            for (size_t k = 0; k < p.taps.size(); ++k)
                if (n >= k && n - k < x.size())
                    acc += (double) p.taps[k] * (double) x[n - k];
            most = std::max (most, std::abs (acc));
        }
    return most;
}

TEST (MeterInterpolators, ReadAsTheMetersThemselvesRead)
{
    // The detector's copies of the three meters' interpolators against the
    // meters: the Recommendation's table, libebur128 and ffmpeg's resampler.
    // Where 192 kHz is not a small multiple of the rate, the resampler reads
    // four or five of its hundreds of positions at each sample and the copy
    // sixteen positions at every sample: the copy may find a little more
    // between the samples, or miss a little between its positions.
    using Meter = mg::MeterInterpolators::Meter;
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        Rng rng { std::mt19937 (11) };
        Channel noise ((size_t) (rate * 0.05));
        for (auto& v : noise)
            v = (float) (0.5 * rng.next());
        const std::pair<const char*, Channel> signals[] = {
            { "white noise", noise },
            { "a tone at 0.45 of the rate", faded (sine (0.45 * rate, -6.0, rate, 0.05, 0.4)) },
            { "a tone at 0.3 of the rate", faded (sine (0.3 * rate, -6.0, rate, 0.05, 1.1)) },
        };
        const bool exactResampler = rate != 44100.0;
        for (const auto& [name, x] : signals)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + name);
            const auto ebu = EbuReference::measure (x, x, rate);
            const struct
            {
                Meter meter;
                double reading;
                bool exact;
            } meters[] = {
                { Meter::bs1770, judges::toDb (judges::bs1770Peak (x)), true },
                { Meter::ebur128, ebu.truePeakDb[0], true },
                { Meter::swresample, judges::toDb (judges::swresamplePeak (x, rate)), exactResampler },
            };
            for (const auto& m : meters)
            {
                const auto ours = judges::toDb (readThrough (mg::MeterInterpolators::phasesFor (rate, m.meter), x));
                SCOPED_TRACE ("meter " + std::to_string ((int) m.meter));
                if (m.exact)
                {
                    EXPECT_NEAR (ours, m.reading, 0.002);
                }
                else
                {
                    EXPECT_NEAR (ours, m.reading, 0.15);
                }
            }
        }
    }
}

TEST (MeterInterpolators, KeepTheLargestReadingLinedUpAtTheDelay)
{
    // Each sample's reading is the largest of every position landing within
    // the sample after delay samples before it, in either channel.
    const auto rate = 48000.0;
    const int delay = 38, block = 100;
    Rng rng { std::mt19937 (3) };
    Stereo s { Channel (1000), Channel (1000) };
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = (float) rng.next();
        s.right[i] = (float) (0.3 * rng.next());
    }
    mg::MeterInterpolators m;
    m.prepare (rate, block, delay);
    std::vector<float> got (s.left.size(), 0.0f);
    for (size_t pos = 0; pos < s.left.size(); pos += block)
        m.process (s.left.data() + pos, s.right.data() + pos, block, got.data() + pos);

    const auto phases = mg::MeterInterpolators::phasesFor (rate);
    for (size_t i = 0; i < got.size(); ++i)
    {
        double expected = 0.0;
        for (const auto* x : { &s.left, &s.right })
            for (const auto& p : phases)
            {
                // The newest sample this position reads for output i.
                const auto newest = (long) i - delay + (long) std::ceil (p.lag);
                double acc = 0.0;
                for (size_t k = 0; k < p.taps.size(); ++k)
                    if (const auto j = newest - (long) k; j >= 0)
                        acc += (double) p.taps[k] * (double) (*x)[(size_t) j];
                expected = std::max (expected, std::abs (acc));
            }
        ASSERT_NEAR (got[i], expected, 1e-5) << "sample " << i;
    }
}

TEST (TruePeakLimiter, DetectorDelayIsTheUpsamplersOwn)
{
    // Measured from an impulse, independently of the detector's own
    // measurement: the centre of the up-sampled impulse's energy, which for
    // a linear-phase cascade is exactly its delay.
    const auto energyCentre = [] (int exponent) {
        auto os = mg::OsRack::makeOversampler (exponent, true);
        os->initProcessing (512);
        os->reset();
        std::vector<float> l (512, 0.0f), r (512, 0.0f);
        l[0] = r[0] = 1.0f;
        float* channels[] { l.data(), r.data() };
        double moment = 0.0, energy = 0.0;
        size_t at = 0;
        for (int block = 0; block < 4; ++block)
        {
            auto up = os->processSamplesUp (juce::dsp::AudioBlock<float> (channels, 2, 512));
            for (size_t i = 0; i < up.getNumSamples(); ++i, ++at)
            {
                const auto x = (double) up.getSample (0, (int) i);
                moment += (double) at * x * x;
                energy += x * x;
            }
            l[0] = r[0] = 0.0f;
        }
        return moment / energy / (double) (1 << exponent);
    };
    for (int exponent = 1; exponent <= mg::OsRack::numSlots; ++exponent)
    {
        auto os = mg::OsRack::makeOversampler (exponent, true);
        os->initProcessing (512);
        const auto measured = energyCentre (exponent);
        std::printf ("%dx: the up-sampler delays by %.4f samples\n", 1 << exponent, measured);
        EXPECT_NEAR (mg::PeakDetector::measureUpsamplingDelay (*os, 512), measured, 1e-3) << (1 << exponent) << "x";
    }
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        mg::TruePeakLimiter l;
        l.prepare (rate, 256);
        EXPECT_NEAR (l.getDetectorDelay(), energyCentre (3), 1e-3) << rate;
    }
}

TEST (PeakDetector, AddsAMarginOnlyNearNyquist)
{
    // A steady tone reads its own amplitude wherever music has its content;
    // near Nyquist the high band's margin lifts the reading.
    struct Case
    {
        double frequency;
        double minDb, maxDb;
    };
    const Case cases[] = { { 1000.0, -6.01, -5.99 }, { 0.3 * 48000.0, -6.01, -5.99 }, { 0.48 * 48000.0, -4.0, -2.0 } };
    for (const auto& c : cases)
    {
        mg::PeakDetector d;
        d.prepare (48000.0, 512);
        const auto s = sine (c.frequency, -6.0, 48000.0, 0.5, 0.3);
        std::vector<float> peaks (512);
        float most = 0.0f;
        for (size_t pos = 0; pos + 512 <= s.size(); pos += 512)
        {
            d.process (s.data() + pos, s.data() + pos, 512, peaks.data());
            if (pos > 4096)
                most = std::max (most, *std::max_element (peaks.begin(), peaks.end()));
        }
        EXPECT_GE (judges::toDb (most), c.minDb) << c.frequency;
        EXPECT_LE (judges::toDb (most), c.maxDb) << c.frequency;
    }
}

TEST (TruePeakLimiter, FullReductionCoversEveryPeakOnBothSides)
{
    // A lone inter-sample peak: the gain applied to the audio (output over the
    // delayed input) must be at its deepest from several samples before the
    // peak to several after it, wherever the peak falls between samples.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (float lookahead : { 0.0f, 2.0f, 10.0f })
            for (const auto fraction : { 0.0, 0.25, 0.5, 0.75 })
            {
                mg::TruePeakLimiter l;
                l.prepare (rate, 512);
                l.setStyle (0);
                l.setLookaheadMs (lookahead);
                l.setReleaseMs (1.0f);
                l.setDrive (1.0);
                l.setCeilingDb (-20.0);
                l.snapToTargets();

                // Quiet DC with one band-limited click (a windowed sinc) at a fractional position.
                const auto len = (size_t) (rate * 0.1);
                const auto centre = (double) len / 2.0 + fraction;
                Stereo s { Channel (len, 0.01f), Channel (len, 0.01f) };
                for (int k = -32; k <= 32; ++k)
                {
                    const auto i = (size_t) ((long) (len / 2) + k);
                    const auto t = (double) i - centre;
                    const auto sinc = t == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * t * 0.8) / (juce::MathConstants<double>::pi * t * 0.8);
                    const auto window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (double) k / 33.0);
                    s.left[i] += (float) (0.9 * sinc * window);
                }
                s.right = s.left;
                const auto input = s;
                runLimiter (l, s);

                const auto d = (size_t) l.getTotalDelay();
                auto gainAt = [&] (size_t audioIndex) { return s.left[audioIndex + d] / input.left[audioIndex]; };
                const auto peakIndex = (size_t) std::floor (centre);
                float deepest = 1.0f;
                for (size_t i = peakIndex - 20; i < peakIndex + 20; ++i)
                    deepest = std::min (deepest, gainAt (i));
                SCOPED_TRACE (juce::String (rate) + " Hz, look-ahead " + juce::String (lookahead) + " ms, peak at +"
                              + juce::String (fraction));
                EXPECT_LT (deepest, 0.2f);
                for (size_t i = peakIndex - 4; i <= peakIndex + 5; ++i)
                    EXPECT_NEAR (gainAt (i), deepest, deepest * 1e-3f) << "sample " << (long) i - (long) peakIndex;
            }
}

TEST (TruePeakLimiter, HoldsTheCeilingByFourReaders)
{
    // Every signal, every short release and every rate; style, look-ahead and
    // drive vary so that each pair of settings meets at least once per signal.
    constexpr int styles = 3;
    const float lookaheads[] = { 0.0f, 2.0f, 10.0f };
    const float releases[] = { 0.0f, 1.0f, 5.0f, 20.0f, 200.0f };
    const double drives[] = { 6.0, 12.0, 24.0 };
    // 44.1 and 88.2 kHz are where ffmpeg's meter reads at positions the
    // detector only samples.
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };

    std::map<std::string, Verdict> bySignal;
    for (size_t ri = 0; ri < std::size (rates); ++ri)
        for (size_t si = 0; si < signals().size(); ++si)
        {
            const auto rate = rates[ri];
            const auto input = withTail (signals()[si].make (rate), rate);
            for (size_t rel = 0; rel < 5; ++rel)
                for (int style = 0; style < styles; ++style)
                {
                    const auto la = lookaheads[(rel + (size_t) style + si) % 3];
                    const auto drive = drives[(2 * rel + (size_t) style + ri) % 3];
                    mg::TruePeakLimiter l;
                    l.prepare (rate, 512);
                    l.setStyle (style);
                    l.setLookaheadMs (la);
                    l.setReleaseMs (releases[rel]);
                    l.setDrive (mg::units::dbToGain (drive));
                    l.setCeilingDb (mg::TruePeakLimiter::internalCeilingDb ((float) kCeiling));
                    l.snapToTargets();
                    auto s = input;
                    runLimiter (l, s);
                    bySignal[signals()[si].name].judge (s, rate,
                                                        std::string (signals()[si].name) + " at " + juce::String (rate).toStdString()
                                                            + " Hz, style " + std::to_string (style) + ", look-ahead "
                                                            + juce::String (la).toStdString() + " ms, release "
                                                            + juce::String (releases[rel]).toStdString() + " ms, drive "
                                                            + juce::String (drive).toStdString() + " dB");
                }
        }
    for (const auto& signal : signals())
    {
        SCOPED_TRACE (signal.name);
        bySignal[signal.name].expectHeld (signal);
        bySignal[signal.name].print();
    }
}

TEST (QuellorEngine, TandemHoldsTheCeilingAtEveryOversampling)
{
    // The default clipper in front of the limiter, at every live factor in real
    // time and every render factor offline.
    const auto rate = 48000.0;
    for (const auto* name : { "kick train", "programme mix", "white-noise bursts" })
    {
        const auto& signal = *std::find_if (signals().begin(), signals().end(),
                                            [&] (const Signal& s) { return std::string (s.name) == name; });
        Verdict verdict;
        const auto input = withTail (signal.make (rate), rate);
        for (const auto drive : { 6.0f, 12.0f })
            for (int index = 0; index <= mg::OsRack::numSlots; ++index)
                for (const bool offline : { false, true })
                {
                    if (! offline && index > 4)
                        continue; // live oversampling stops at 16x
                    auto p = mg::QuellorEngine::Params();
                    p.limitGain = drive;
                    p.ditherBits = 0;
                    (offline ? p.osRender : p.osLive) = index;
                    const auto out = harness::processed (p, input, rate, 512, offline);
                    verdict.judge (out, rate,
                                   std::string (name) + (offline ? ", render " : ", live ") + std::to_string (index)
                                       + ", drive " + juce::String (drive).toStdString() + " dB");
                }
        SCOPED_TRACE (name);
        verdict.expectHeld (signal);
        verdict.print();
    }
}
