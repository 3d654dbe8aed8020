#pragma once

#include "EbuReference.h"

#include <juce_dsp/juce_dsp.h>

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

/** Four independent readers of a signal's true peak, as the meters people
    check masters with would read it. None shares code with the chain. */
namespace judges
{

inline double toDb (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -200.0; }

/** The ideal reconstruction: the band-limited interpolation of the samples
    (zero-padded spectrum, 16 points per sample), each local maximum refined by
    a parabola through its neighbours. The signal is surrounded by silence so
    the periodic transform sees no edge of its own. */
inline double idealPeak (const std::vector<float>& x)
{
    constexpr int upOrder = 4, up = 1 << upOrder;
    constexpr size_t guard = 256;
    int order = 1;
    while ((size_t) (1 << order) < x.size() + 2 * guard)
        ++order;
    const auto n = (size_t) 1 << order;

    std::vector<std::complex<float>> time (n), spectrum (n), wide (n * up), out (n * up);
    for (size_t i = 0; i < x.size(); ++i)
        time[guard + i] = x[i];
    juce::dsp::FFT (order).perform (time.data(), spectrum.data(), false);

    // Positive and negative frequencies keep their places; the Nyquist bin is shared.
    for (size_t k = 0; k < n / 2; ++k)
        wide[k] = spectrum[k];
    for (size_t k = 1; k < n / 2; ++k)
        wide[n * up - k] = spectrum[n - k];
    wide[n / 2] = spectrum[n / 2] * 0.5f;
    wide[n * up - n / 2] = spectrum[n / 2] * 0.5f;
    // The inverse divides by its own length; the interpolated signal needs only 1/n.
    juce::dsp::FFT (order + upOrder).perform (wide.data(), out.data(), true);

    double grid = 0.0;
    for (const auto& v : out)
        grid = std::max (grid, (double) std::abs (v.real()));
    grid *= up;

    double best = grid;
    for (size_t m = 1; m + 1 < out.size(); ++m)
    {
        const auto y0 = (double) std::abs (out[m].real()) * up;
        if (y0 < grid * 0.99)
            continue;
        const auto s = out[m].real() < 0 ? -1.0 : 1.0;
        const auto ym = s * (double) out[m - 1].real() * up, yp = s * (double) out[m + 1].real() * up;
        const auto curve = ym - 2.0 * y0 + yp;
        if (ym <= y0 && yp <= y0 && curve < 0.0)
            best = std::max (best, y0 - (yp - ym) * (yp - ym) / (8.0 * curve));
    }
    return best;
}

/** The interpolator given as an example in ITU-R BS.1770 Annex 2: 4x, a
    48-tap FIR in four phases of 12 taps (the Recommendation's table). */
inline double bs1770Peak (const std::vector<float>& x)
{
    static constexpr std::array<std::array<double, 12>, 4> phases { {
        { 0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
          0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500 },
        { -0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
          0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375 },
        { -0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
          0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875 },
        { -0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
          0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750 },
    } };
    double peak = 0.0;
    const auto len = (long) x.size();
    for (long i = 0; i < len + 12; ++i)
        for (const auto& taps : phases)
        {
            double acc = 0.0;
            for (long k = 0; k < 12; ++k)
                if (const auto j = i - k; j >= 0 && j < len)
                    acc += taps[(size_t) k] * (double) x[(size_t) j];
            peak = std::max (peak, std::abs (acc));
        }
    return peak;
}

/** ffmpeg's ebur128 filter in true-peak mode: libswresample with its default
    settings takes the signal, as doubles, to 192 kHz, and the largest
    magnitude of the result is the reading. At 192 kHz it reads the samples. */
inline double swresamplePeak (const std::vector<float>& x, double sampleRate)
{
    SwrContext* swr = swr_alloc();
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_opt_set_chlayout (swr, "in_chlayout", &mono, 0);
    av_opt_set_chlayout (swr, "out_chlayout", &mono, 0);
    av_opt_set_int (swr, "in_sample_rate", (int64_t) sampleRate, 0);
    av_opt_set_int (swr, "out_sample_rate", 192000, 0);
    av_opt_set_sample_fmt (swr, "in_sample_fmt", AV_SAMPLE_FMT_DBL, 0);
    av_opt_set_sample_fmt (swr, "out_sample_fmt", AV_SAMPLE_FMT_DBL, 0);
    if (swr_init (swr) < 0)
    {
        swr_free (&swr);
        return 1e9; // a judge that cannot read fails every verdict
    }
    std::vector<double> in (x.begin(), x.end());
    std::vector<double> out ((size_t) swr_get_out_samples (swr, (int) in.size()) + 64);
    const auto* inData = reinterpret_cast<const uint8_t*> (in.data());
    auto* outData = reinterpret_cast<uint8_t*> (out.data());
    const auto got = swr_convert (swr, &outData, (int) out.size(), &inData, (int) in.size());
    swr_free (&swr);
    double peak = 0.0;
    for (int i = 0; i < got; ++i)
        peak = std::max (peak, std::abs (out[(size_t) i]));
    return got < 0 ? 1e9 : peak;
}

struct Readings
{
    double ideal, ebur128, bs1770, swresample; // dBTP, the louder channel
};

inline Readings read (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    const auto ref = EbuReference::measure (left, right, sampleRate);
    return { toDb (std::max (idealPeak (left), idealPeak (right))),
             std::max (ref.truePeakDb[0], ref.truePeakDb[1]),
             toDb (std::max (bs1770Peak (left), bs1770Peak (right))),
             toDb (std::max (swresamplePeak (left, sampleRate), swresamplePeak (right, sampleRate))) };
}

} // namespace judges
