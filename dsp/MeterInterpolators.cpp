#include "dsp/MeterInterpolators.h"

#include "dsp/HalfBandKernels.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#if defined(__x86_64__) || defined(_M_X64)
#define QUELLOR_WIDE_METERS 1
namespace mg::meters::avx2
{
void run (const float* history, int n, const PhaseView* phases, size_t numPhases, float* peaks) noexcept;
}
#else
#define QUELLOR_WIDE_METERS 0
#endif

namespace mg
{
namespace
{
    /** The window's modified Bessel function of order zero. The library
        computes it through lgamma, which writes the process-wide signgam, so
        meters prepared on several threads at once (an album's tracks) would
        race on it: one at a time. Not on the audio thread's steady path. */
    double besselI0 (double x)
    {
        static std::mutex oneAtATime;
        const std::lock_guard<std::mutex> lock (oneAtATime);
        return std::cyl_bessel_i (0.0, x);
    }
    constexpr double pi = juce::MathConstants<double>::pi;

    double sinc (double x) { return x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x); }

    /** The Recommendation's table: four phases of twelve taps. */
    void addBs1770 (std::vector<MeterInterpolators::Phase>& out)
    {
        static constexpr std::array<std::array<float, 12>, 4> table { {
            { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
              0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
            { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
              0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
            { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
              0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
            { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
              0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
        } };
        // The 48-tap filter delays by 23.5 of its 4x steps.
        for (size_t q = 0; q < table.size(); ++q)
            out.push_back ({ { table[q].begin(), table[q].end() }, (23.5 - (double) q) / 4.0 });
    }

    /** A Hann-windowed sinc of 49 taps at 4x below 96 kHz, 2x below 192 kHz;
        none above, where the meter reads the samples. */
    void addEbur128 (std::vector<MeterInterpolators::Phase>& out, double rate)
    {
        if (rate >= 192000.0)
            return;
        constexpr int taps = 49, centre = taps / 2;
        const int factor = rate < 96000.0 ? 4 : 2;
        for (int f = 0; f < factor; ++f)
        {
            MeterInterpolators::Phase p;
            for (int j = f; j < taps; j += factor)
            {
                const auto hann = 0.5 * (1.0 - std::cos (2.0 * pi * j / (taps - 1)));
                p.taps.push_back ((float) (sinc ((double) (j - centre) / factor) * hann));
            }
            p.lag = (double) (centre - f) / factor;
            out.push_back (std::move (p));
        }
    }

    /** ffmpeg's resampler to 192 kHz with its defaults: 32 taps of a sinc cut
        at the input's Nyquist frequency (0.97 of the lower rate's, which is
        the output's) under a Kaiser window of beta 9, each position's taps
        summing to one. Where 192 kHz is a small multiple of the rate it reads
        exactly those positions; elsewhere it reads at hundreds of positions,
        taken here as sixteen per sample. */
    void addSwresample (std::vector<MeterInterpolators::Phase>& out, double rate)
    {
        const auto in = (long) std::lround (rate);
        if (in <= 0 || in >= 192000)
            return;
        constexpr long outRate = 192000;
        constexpr double beta = 9.0;
        const auto cutoff = std::min (0.97 * (double) outRate / (double) in, 1.0);
        const auto length = (int) std::ceil (32.0 / cutoff);
        const auto centre = (length - 1) / 2;
        const auto exact = outRate / std::gcd (outRate, in);
        const auto positions = (int) std::min<long> (exact, 16);
        for (int ph = 0; ph < positions; ++ph)
        {
            const auto fraction = (double) ph / positions;
            std::vector<double> tab ((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                const auto d = (double) (i - centre) - fraction;
                const auto w = 2.0 * d / length;
                tab[(size_t) i] = sinc (d * cutoff) * besselI0 (beta * std::sqrt (std::max (1.0 - w * w, 0.0)));
            }
            const auto norm = std::accumulate (tab.begin(), tab.end(), 0.0);
            MeterInterpolators::Phase p;
            // Tap i reads the sample centre - i after the newest one it reaches.
            for (int k = 0; k < length; ++k)
                p.taps.push_back ((float) (tab[(size_t) (length - 1 - k)] / norm));
            p.lag = (double) (length - 1 - centre) - fraction;
            out.push_back (std::move (p));
        }
    }
} // namespace

std::vector<MeterInterpolators::Phase> MeterInterpolators::phasesFor (double sampleRate, Meter meter)
{
    std::vector<Phase> phases;
    switch (meter)
    {
        case Meter::bs1770: addBs1770 (phases); break;
        case Meter::ebur128: addEbur128 (phases, sampleRate); break;
        case Meter::swresample: addSwresample (phases, sampleRate); break;
    }
    // Taps of (next to) nothing at either end cost time and change no reading:
    // the sinc's zeros that leave one of libebur128's positions a copy of a sample.
    for (auto& p : phases)
    {
        constexpr float nothing = 1.0e-6f;
        const auto first = std::find_if (p.taps.begin(), p.taps.end(), [] (float t) { return std::abs (t) > nothing; });
        const auto dropped = (int) (first - p.taps.begin());
        p.taps.erase (p.taps.begin(), first);
        while (! p.taps.empty() && std::abs (p.taps.back()) <= nothing)
            p.taps.pop_back();
        p.lag -= dropped;
    }
    return phases;
}

std::vector<MeterInterpolators::Phase> MeterInterpolators::phasesFor (double sampleRate)
{
    std::vector<Phase> all;
    for (const auto meter : { Meter::bs1770, Meter::ebur128, Meter::swresample })
        for (auto& p : phasesFor (sampleRate, meter))
            all.push_back (std::move (p));
    return all;
}

void MeterInterpolators::prepare (double sampleRate, int maximumBlockSize, int delay)
{
    maxBlock = maximumBlockSize;
    const auto phases = phasesFor (sampleRate);
    // No phase may read a sample that has not arrived yet.
    for (const auto& p : phases)
        delay = std::max (delay, (int) std::ceil (p.lag));
    // The newest sample a phase reads for output i is i - delay + ceil (lag),
    // so its reading lands within a sample after i - delay.
    reach = 0;
    for (const auto& p : phases)
        reach = std::max (reach, delay - (int) std::ceil (p.lag) + (int) p.taps.size() - 1);

    placedTaps.clear();
    placed.clear();
    for (const auto& p : phases)
        placedTaps.emplace_back (p.taps.rbegin(), p.taps.rend());
    for (size_t k = 0; k < phases.size(); ++k)
    {
        const auto count = (int) phases[k].taps.size();
        placed.push_back ({ placedTaps[k].data(), count, reach - delay + (int) std::ceil (phases[k].lag) - (count - 1) });
    }
    for (auto& h : history)
        h.assign ((size_t) (reach + maxBlock + padding), 0.0f);
    // The same instruction set as the up-samplers, so a forced set covers both.
    wide = QUELLOR_WIDE_METERS && HalfBandKernels::best() == HalfBandKernels::Set::avx2;
}

void MeterInterpolators::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
}

void MeterInterpolators::process (const float* left, const float* right, int n, float* peaks) noexcept
{
    jassert (n <= maxBlock);
    const float* inputs[2] = { left, right };
    for (size_t c = 0; c < 2; ++c)
    {
        auto* h = history[c].data();
        std::copy_n (inputs[c], n, h + reach);
#if QUELLOR_WIDE_METERS
        if (wide)
            meters::avx2::run (h, n, placed.data(), placed.size(), peaks);
        else
#endif
            meters::runPhases<meters::FourLanes> (h, n, placed.data(), placed.size(), peaks);
        std::copy_n (h + n, reach, h);
    }
}

} // namespace mg
