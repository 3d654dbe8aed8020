#include "assist/WholeProgrammeModel.h"
#include "dsp/Units.h"

#include "assist/LoudnessAt.h"
#include "base/InParallel.h"
#include "dsp/LimiterGain.h"

namespace mg::quellor::assist
{
namespace
{
    constexpr int releaseBlock = 512; // the limiter's release follows the style once per block

}

WholeProgrammeModel::WholeProgrammeModel (std::vector<const ProgrammeProfile*> t, const Input& in,
                                          const std::atomic<bool>& cancel)
    : tracks (std::move (t)), input (in), cancelFlag (cancel), perTrack (tracks.size(), -100.0f),
      outputGainDb (in.params.outputGain), limiter (limiterConstantsFor (in, releaseBlock))
{
}

float WholeProgrammeModel::at (float limitGainDb)
{
    std::vector<Meters::Histogram> histograms (tracks.size());
    inParallel (tracks.size(), [&] (size_t i) { histograms[i] = evaluate (*tracks[i], limitGainDb); });

    if (cancelFlag.load())
        return -100.0f;

    Meters::Histogram all;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        perTrack[i] = histograms[i].integrated();
        all.merge (histograms[i]);
    }
    return all.integrated();
}

Meters::Histogram WholeProgrammeModel::evaluate (const ProgrammeProfile& profile, float limitGainDb) const
{
    juce::ScopedNoDenormals noDenormals;
    Meters::Histogram histogram;

    // What the snapped drive smoother hands the audio, and the same in dB for
    // the detector: the driven peak is the undriven peak plus the drive.
    const auto drive = (float) units::dbToGain (limitGainDb);
    const auto driveDb = (float) units::gainToDb ((double) drive);
    const auto o = units::dbToGain (outputGainDb);
    const auto scale = (double) drive * drive * o * o;

    LimiterGain gain;
    limiter.prepare (gain);

    const auto style = (int) input.params.limitStyle;
    const auto manualRelease = input.params.limitRelease;
    const auto gainRead = (juce::uint64) limiter.gainDelay;
    const auto windowLength = (juce::uint64) limiter.window;

    const auto& peaks = profile.peaks();
    const auto& offsets = profile.peakOffsets();
    const auto& energies = profile.energies();
    const auto S = (juce::int64) profile.getBlockLength();
    const auto hop = profile.getHopLength();
    const auto blocksPerHop = hop / (int) S;
    const auto n = profile.getLength();
    const auto delay = (juce::int64) limiter.totalDelay;

    std::array<double, 4> ring {};
    int ringFill = 0, ringIndex = 0, hopBlocks = 0;
    double hopSum = 0.0, g2Sum = 0.0;
    float relCoeff = 0.0f;

    // The limiter hands out the gain for the audio that entered `delay` frames
    // earlier: frame s of the output is programme frame s times the gain of step s + delay.
    for (juce::int64 now = 0; now < n + delay; ++now)
    {
        if (now % releaseBlock == 0)
        {
            if (cancelFlag.load (std::memory_order_relaxed))
                return {};
            const auto releaseMs = TruePeakLimiter::releaseTimeMs (style, manualRelease, gain.getSmoothedReductionDb());
            relCoeff = (float) units::onePoleCoefficient (input.sampleRate * (double) releaseMs * 0.001);
        }

        auto need = 0.0f;
        if (now < n)
        {
            const auto b = (size_t) (now / S);
            if (now - (juce::int64) b * S == (juce::int64) offsets[b])
                need = std::min (limiter.ceilingDb - std::max (peaks[b] + driveDb, units::limiterFloorDb), 0.0f);
        }
        const auto gDb = gain.step ((juce::uint64) now, need, relCoeff, windowLength, gainRead);

        const auto s = now - delay;
        if (s < 0)
            continue;
        g2Sum += gDb < 0.0f ? (double) units::dbToPowerGain (gDb) : 1.0;

        const auto inBlock = s % S + 1;
        if (inBlock != S && s + 1 != n)
            continue;
        const auto b = (size_t) (s / S);
        hopSum += (double) energies[b] * g2Sum / (double) inBlock;
        g2Sum = 0.0;
        if (inBlock != S || ++hopBlocks < blocksPerHop)
            continue;

        // One 100 ms hop of the meters, and the 400 ms momentary block it completes.
        ring[(size_t) ringIndex] = hopSum * scale / (double) hop;
        ringIndex = (ringIndex + 1) % 4;
        hopSum = 0.0;
        hopBlocks = 0;
        if (ringFill++ < 3)
            continue;
        const auto mean = (ring[0] + ring[1] + ring[2] + ring[3]) / 4.0;
        const auto L = units::powerToLufs (mean);
        if (L > units::absoluteGateLufs)
            histogram.add (mean, L);
    }
    return histogram;
}

} // namespace mg::quellor::assist
