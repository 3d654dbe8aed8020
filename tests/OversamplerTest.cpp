// mg::Oversampler against the framework's oversampler it stands in for: the
// same designs run side by side on the same blocks, every kernel set.
#include "dsp/Oversampler.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using Set = mg::HalfBandKernels::Set;
using JuceOs = juce::dsp::Oversampling<float>;

/** Float rounding only: -120 dB re full scale. */
constexpr float tolerance = 1.0e-6f;

// One construction under test. filter picks the half-band design, and integerLatency goes to both
// constructors in the same position, so both round their latency the same way.
struct Design
{
    const char* name;
    mg::Oversampler::Filter filter;
    bool integerLatency;
};

// The constructions the chain uses: the racks and the limiter's detector, the
// meters' true peak, and ASSIST's peak estimate.
const Design designs[] = {
    { "fir-integer", mg::Oversampler::Filter::halfBandFirEquiripple, true },
    { "fir", mg::Oversampler::Filter::halfBandFirEquiripple, false },
    { "iir", mg::Oversampler::Filter::halfBandPolyphaseIir, false },
};

// Any set other than avx2 or sse2 reads as portable. The text feeds skip messages, printed lines
// and the instantiated test names.
const char* setName (Set s)
{
    return s == Set::avx2 ? "avx2" : (s == Set::sse2 ? "sse2" : "portable");
}

/** Block sizes that cover whole vector steps, tails and single samples. */
constexpr int blocks[] = { 512, 100, 37, 1, 3, 256, 511, 64 };
// The largest entry of blocks. Both oversamplers are prepared for it and every scratch buffer in
// compare holds it, so a bigger block size would overrun them.
constexpr int maxBlock = 512;

testsignals::Stereo signalFor (int kind, double rate, int length)
{
    // Adds 10 ms to the duration asked of the generators, e.g. 3000 samples at 48000 Hz asks for
    // 0.0725 s.
    const auto seconds = (double) length / rate + 0.01;
    testsignals::Stereo s;
    switch (kind)
    {
        case 0: // full-scale noise, different in each channel
            s = { testsignals::noise (0.0, rate, seconds, 3), testsignals::noise (0.0, rate, seconds, 11) };
            break;
        case 1: // sines at the edge of the pass band and just below Nyquist
            s = { testsignals::sine (0.45 * rate, -0.1, rate, seconds, 0.3), testsignals::sine (0.499 * rate, -0.1, rate, seconds, 1.1) };
            for (auto& x : s.left)
                x = std::clamp (x, -1.0f, 1.0f);
            break;
        case 2: // impulses of both signs, some back to back
            // Impulses and silence get 1000 spare samples beyond length, leaving room for the
            // right channel's writes at i + 2 near the end.
            s = { testsignals::Channel ((size_t) length + 1000), testsignals::Channel ((size_t) length + 1000) };
            // Impulses start at sample 5 and come every 397 samples. Each left impulse is followed
            // on the right by -1 then +1 on the next two samples, e.g. 5, then 6 and 7; the last
            // start below 3000 is 2784.
            for (int i = 5; i < length; i += 397)
            {
                s.left[(size_t) i] = 1.0f;
                s.right[(size_t) i + 1] = -1.0f;
                s.right[(size_t) i + 2] = 1.0f;
            }
            break;
        default: // silence
            s = { testsignals::Channel ((size_t) length + 1000), testsignals::Channel ((size_t) length + 1000) };
            break;
    }
    return s;
}

const char* kindName (int k)
{
    const char* names[] = { "noise", "band-edge sines", "impulses", "silence" };
    // kind must be 0 to 3, as the test's loop gives it.
    return names[k];
}

// The largest absolute differences between reference and ours after upsampling and after
// downsampling, plus the reference's peaks, which show there was signal to compare.
struct Outcome
{
    float upDifference = 0.0f, downDifference = 0.0f, upPeak = 0.0f, downPeak = 0.0f;
};

/** Runs both oversamplers over the signal block by block, up and down (the
    oversampled block is scaled in between, as a process would change it),
    with a reset part-way, and returns the largest differences. */
Outcome compare (JuceOs& reference, mg::Oversampler& ours, const testsignals::Stereo& s, int length)
{
    Outcome o;
    std::vector<float> refL ((size_t) maxBlock), refR ((size_t) maxBlock), ourL ((size_t) maxBlock), ourR ((size_t) maxBlock);
    int pos = 0;
    for (int b = 0; pos < length; ++b)
    {
        // A reset in the middle of the stream checks that both clear their state the same way.
        if (b == 5)
        {
            reference.reset();
            ours.reset();
        }
        // Block sizes cycle through blocks, cut to what remains. One cycle is 1484 samples, so
        // 3000 samples take two full cycles (2968) and then a 32-sample block.
        const auto n = std::min (blocks[(size_t) b % std::size (blocks)], length - pos);
        // Each side gets its own copy because both oversamplers work in place.
        std::copy_n (s.left.data() + pos, n, refL.data());
        std::copy_n (s.right.data() + pos, n, refR.data());
        std::copy_n (s.left.data() + pos, n, ourL.data());
        std::copy_n (s.right.data() + pos, n, ourR.data());
        float* refCh[2] = { refL.data(), refR.data() };
        float* ourCh[2] = { ourL.data(), ourR.data() };
        juce::dsp::AudioBlock<float> refBlock (refCh, 2, (size_t) n), ourBlock (ourCh, 2, (size_t) n);

        auto refUp = reference.processSamplesUp (refBlock);
        auto ourUp = ours.processSamplesUp (ourBlock);
        EXPECT_EQ (ourUp.getNumSamples(), refUp.getNumSamples());
        EXPECT_EQ (ourUp.getNumChannels(), refUp.getNumChannels());
        // Compares every oversampled sample before scaling. Scaling both by 0.75 changes what the
        // downsampler receives, as a process would, while keeping the two inputs identical.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < refUp.getNumSamples(); ++i)
            {
                auto& r = refUp.getChannelPointer (c)[i];
                auto& u = ourUp.getChannelPointer (c)[i];
                o.upDifference = std::max (o.upDifference, std::abs (r - u));
                o.upPeak = std::max (o.upPeak, std::abs (r));
                r *= 0.75f;
                u *= 0.75f;
            }

        // Downsampling writes back into the blocks wrapping refL/refR and ourL/ourR, so the first
        // n samples there are the results compared next.
        reference.processSamplesDown (refBlock);
        ours.processSamplesDown (ourBlock);
        for (int i = 0; i < n; ++i)
        {
            o.downDifference = std::max ({ o.downDifference, std::abs (refL[(size_t) i] - ourL[(size_t) i]), std::abs (refR[(size_t) i] - ourR[(size_t) i]) });
            o.downPeak = std::max ({ o.downPeak, std::abs (refL[(size_t) i]), std::abs (refR[(size_t) i]) });
        }
        pos += n;
    }
    return o;
}
} // namespace

// Parameterised by kernel set and by an index into designs.
class OversamplerMatch : public ::testing::TestWithParam<std::tuple<Set, int>>
{
};

TEST_P (OversamplerMatch, TheFrameworkOversamplerAtEveryFactorAndRate)
{
    constexpr int length = 3000;
    const auto set = std::get<0> (GetParam());
    const auto& d = designs[(size_t) std::get<1> (GetParam())];
    // A set the processor cannot run is skipped, not failed.
    if (! mg::HalfBandKernels::available (set))
        GTEST_SKIP() << "this processor lacks the " << setName (set) << " instructions";

    // Exponents 1 to 7 cover factors 2x to 128x.
    for (int exponent = 1; exponent <= 7; ++exponent)
    {
        const auto juceType = d.filter == mg::Oversampler::Filter::halfBandPolyphaseIir ? JuceOs::filterHalfBandPolyphaseIIR
                                                                                        : JuceOs::filterHalfBandFIREquiripple;
        // Both are built with the same arguments: two channels, the same factor and filter,
        // maximum quality on, and the design's latency rounding. Ours is also pinned to the kernel
        // set.
        JuceOs reference (2, (size_t) exponent, juceType, true, d.integerLatency);
        mg::Oversampler ours (2, exponent, d.filter, true, d.integerLatency, set);
        reference.initProcessing (maxBlock);
        ours.initProcessing (maxBlock);
        // Checks that ours did not fall back to another set, so the match really exercises the
        // requested kernels.
        ASSERT_EQ (ours.getKernelSet(), set);
        EXPECT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());
        EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples()) << (1 << exponent) << "x";

        // The rate only shapes the test signal; neither oversampler is told a rate.
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            for (int kind = 0; kind < 4; ++kind)
            {
                // Resets before each signal so history from the previous one does not carry into
                // the comparison.
                reference.reset();
                ours.reset();
                const auto o = compare (reference, ours, signalFor (kind, rate, length), length);
                const auto where = ::testing::Message() << (1 << exponent) << "x " << rate << " Hz " << kindName (kind);
                EXPECT_LT (o.upDifference, tolerance) << where;
                EXPECT_LT (o.downDifference, tolerance) << where;
                // The comparison saw signal wherever there was some.
                if (kind != 3)
                {
                    // Only signals with content are checked for peaks; silence gives zero peaks on
                    // both sides.
                    EXPECT_GT (o.upPeak, 0.1f) << where;
                    EXPECT_GT (o.downPeak, 0.01f) << where;
                }
                // Setting this environment variable prints each case's differences.
                if (std::getenv ("QUELLOR_PRINT_DIFFERENCES") != nullptr)
                    std::printf ("%s %s %dx %.0f %s up %.3g down %.3g\n", setName (set), d.name, 1 << exponent, rate,
                                 kindName (kind), (double) o.upDifference, (double) o.downDifference);
            }
    }
}

// Three sets times three designs make nine instantiations.
INSTANTIATE_TEST_SUITE_P (Oversampler, OversamplerMatch,
                          ::testing::Combine (::testing::Values (Set::portable, Set::sse2, Set::avx2), ::testing::Range (0, 3)),
                          [] (const auto& p) {
                              std::string name = std::string (setName (std::get<0> (p.param))) + "_" + designs[(size_t) std::get<1> (p.param)].name;
                              // Replaces '-' because test names allow only letters, digits and
                              // underscores, e.g. sse2_fir_integer.
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });
