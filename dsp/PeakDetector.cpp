#include "dsp/PeakDetector.h"

#include "dsp/LargestMagnitude.h"
#include "dsp/OsRack.h"

namespace mg
{
namespace
{
    constexpr int factorExponent = 3;

    /** The impulse response of an oversampler's up-sampling path, long enough
        for any of the rack's designs. Leaves the oversampler reset. */
    std::vector<double> upsamplingResponse (Oversampler& os, int maxBlock)
    {
        constexpr int length = 1024;
        const auto f = (int) os.getOversamplingFactor();
        std::vector<float> left ((size_t) maxBlock), right ((size_t) maxBlock);
        float* channels[2] = { left.data(), right.data() };
        std::vector<double> h;
        h.reserve ((size_t) (length * f));

        os.reset();
        for (int pos = 0; pos < length; pos += maxBlock)
        {
            const auto n = std::min (maxBlock, length - pos);
            std::fill (left.begin(), left.end(), 0.0f);
            if (pos == 0)
                left[0] = 1.0f;
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
            const auto up = os.processSamplesUp (block);
            h.insert (h.end(), up.getChannelPointer (0), up.getChannelPointer (0) + n * f);
        }
        os.reset();
        return h;
    }

    /** Solves the symmetric positive definite system a x = b in place (Gauss with pivoting). */
    template <size_t N>
    std::array<double, N> solve (std::array<std::array<double, N>, N> a, std::array<double, N> b)
    {
        for (size_t col = 0; col < N; ++col)
        {
            auto pivot = col;
            for (auto r = col + 1; r < N; ++r)
                if (std::abs (a[r][col]) > std::abs (a[pivot][col]))
                    pivot = r;
            std::swap (a[col], a[pivot]);
            std::swap (b[col], b[pivot]);
            for (auto r = col + 1; r < N; ++r)
            {
                const auto m = a[r][col] / a[col][col];
                for (auto c = col; c < N; ++c)
                    a[r][c] -= m * a[col][c];
                b[r] -= m * b[col];
            }
        }
        std::array<double, N> x {};
        for (auto r = N; r-- > 0;)
        {
            auto s = b[r];
            for (auto c = r + 1; c < N; ++c)
                s -= a[r][c] * x[c];
            x[r] = s / a[r][r];
        }
        return x;
    }
} // namespace

const std::array<float, PeakDetector::highBandTaps>& PeakDetector::highBand()
{
    static const auto taps = [] {
        // Weighted least squares for the zero-phase amplitude
        // A(f) = e0 + 2 sum e_n cos(2 pi f n) of a high-pass that keeps what
        // the up-sampler cannot resolve (above highBandFull) and nothing of
        // the band it reads well (below highBandStart).
        constexpr size_t half = (size_t) highBandTaps / 2 + 1;
        constexpr int grid = 400;
        std::array<std::array<double, half>, half> normal {};
        std::array<double, half> rhs {};
        for (int k = 0; k <= grid; ++k)
        {
            const auto f = 0.5 * (double) k / grid; // cycles per base-rate sample
            double target = 0.0, weight = 0.0;
            if (f <= highBandStart)
            {
                target = 0.0;
                weight = 10.0;
            }
            else if (f >= highBandFull)
            {
                target = 1.0;
                weight = 1.0;
            }
            std::array<double, half> basis {};
            for (size_t n = 0; n < half; ++n)
                basis[n] = n == 0 ? 1.0 : 2.0 * std::cos (juce::MathConstants<double>::twoPi * f * (double) n);
            for (size_t i = 0; i < half; ++i)
            {
                rhs[i] += weight * basis[i] * target;
                for (size_t j = 0; j < half; ++j)
                    normal[i][j] += weight * basis[i] * basis[j];
            }
        }
        const auto e = solve (normal, rhs);

        std::array<float, highBandTaps> t {};
        const auto centre = (size_t) highBandTaps / 2;
        for (size_t n = 1; n < half; ++n)
            t[centre + n] = t[centre - n] = (float) e[n];
        // Nothing at all of a constant: the centre tap balances the others.
        float others = 0.0f;
        for (auto v : t)
            others += v;
        t[centre] = -others;
        return t;
    }();
    return taps;
}

double PeakDetector::upsamplingDelay()
{
    // A property of the filter design, the same at every rate and block size.
    static const auto delay = [] {
        auto os = OsRack::makeOversampler (factorExponent, true);
        os->initProcessing (512);
        return measureUpsamplingDelay (*os, 512);
    }();
    return delay;
}

double PeakDetector::measureUpsamplingDelay (Oversampler& os, int maxBlock)
{
    const auto h = upsamplingResponse (os, maxBlock);
    double moment = 0.0, sum = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
    {
        moment += (double) k * h[k];
        sum += h[k];
    }
    return sum != 0.0 ? moment / sum / (double) os.getOversamplingFactor() : 0.0;
}

void PeakDetector::prepare (double sampleRate, int maximumBlockSize)
{
    maxBlock = std::max (maximumBlockSize, 16);
    os = OsRack::makeOversampler (factorExponent, true);
    os->initProcessing ((size_t) maxBlock);
    oversamplerLatency = roundHalfEven (os->getLatencyInSamples());
    delay = upsamplingDelay();
    // The high band's filter is symmetric, so it lags by exactly half its length.
    highBandDelay = std::max (0, (int) std::lround (delay) - highBandTaps / 2);

    for (auto* v : { &history[0], &history[1] })
        v->assign ((size_t) (maxBlock + highBandTaps - 1 + meters::groupLength<meters::FourLanes>), 0.0f);
    highPassed.assign ((size_t) maxBlock, 0.0f);
    highBandRing.assign ((size_t) juce::nextPowerOfTwo (highBandDelay + maxBlock + 1), 0.0f);
    highBand();
    // The meters' readings land within the sample after the up-sampled one's start.
    meters.prepare (sampleRate, maxBlock, (int) std::floor (delay));
    reset();
}

void PeakDetector::reset() noexcept
{
    for (auto& v : history)
        std::fill (v.begin(), v.end(), 0.0f);
    std::fill (highBandRing.begin(), highBandRing.end(), 0.0f);
    highBandWrite = 0;
    meters.reset();
    if (os != nullptr)
        os->reset();
}

void PeakDetector::process (const float* left, const float* right, int n, float* peaks) noexcept
{
    jassert (n <= maxBlock);
    const auto& taps = highBand();
    const float* inputs[2] = { left, right };
    constexpr auto keep = (size_t) highBandTaps - 1;
    // The louder channel's high-band magnitude, summed tap by tap in order as
    // a scalar loop would (four lanes wide, without fused multiply-adds, on
    // every processor, so the detection is the same everywhere).
    auto* louder = highPassed.data();
    std::fill_n (louder, n, 0.0f);
    const meters::PhaseView band { taps.data(), highBandTaps, 0 };
    for (size_t c = 0; c < 2; ++c)
    {
        auto* hist = history[c].data();
        std::copy_n (inputs[c], n, hist + keep);
        meters::runPhases<meters::FourLanes> (hist, n, &band, 1, louder);
        std::copy_n (hist + n, keep, hist);
    }

    const float* channels[2] = { left, right };
    juce::dsp::AudioBlock<const float> block (channels, 2, (size_t) n);
    const auto up = os->processSamplesUp (block);
    static_assert (factor == 8);
    largestMagnitudeOfEights (up.getChannelPointer (0), up.getChannelPointer (1), n, peaks);
    const auto mask = highBandRing.size() - 1;
    for (int i = 0; i < n; ++i)
    {
        highBandRing[highBandWrite & mask] = louder[i];
        peaks[i] += highBandMargin * highBandRing[(highBandWrite - (size_t) highBandDelay) & mask];
        ++highBandWrite;
    }
    meters.process (left, right, n, peaks);
}

} // namespace mg
