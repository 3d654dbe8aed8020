/*
 * Predicts the output loudness for many limiter drives over one programme. The constructor runs
 * the limiter's detector once and stores each frame's undriven peak in dB. Each call to at() then
 * adds the drive to those peaks and replays only the limiter's gain path, using a LimiterGain set
 * up from LimiterConstants, followed by the output trim and a loudness meter. Every call clears
 * the gain path and the meters, so evaluations don't affect one another. The model reads the
 * programme by reference throughout.
 */
#include "assist/LoudnessModel.h"
#include "dsp/Units.h"

namespace mg::quellor::assist
{
namespace
{
    // This is the same block size loudnessAt uses, so the release coefficient and the meter chunks
    // change at the same frames.
    constexpr int block = 512;
}

LoudnessModel::LoudnessModel (const std::vector<float>& l, const std::vector<float>& r, const Input& in,
                              const std::atomic<bool>& cancel)
    : left (l), right (r), input (in), cancelFlag (cancel), length (std::min (l.size(), r.size())),
      limiter (limiterConstantsFor (in, block))
{
    juce::ScopedNoDenormals noDenormals;

    limiter.prepare (gain);
    outputGain = (float) units::dbToGain (input.params.outputGain);
    workL.assign ((size_t) block, 0.0f);
    workR.assign ((size_t) block, 0.0f);

    meters = std::make_unique<Meters>();
    meters->prepare (input.sampleRate, block);

    // The detector of the limiter, run once on the undriven programme.
    PeakDetector detector;
    detector.prepare (input.sampleRate, block);
    // Sized in full before the loop. If cancelled, the rest stays zero, but ready stays false so
    // at() never reads it.
    peakDb.resize (length);
    for (size_t pos = 0; pos < length; pos += block)
    {
        if (cancelFlag.load (std::memory_order_relaxed))
            return;

        const auto m = std::min ((size_t) block, length - pos);
        detector.process (left.data() + pos, right.data() + pos, (int) m, workL.data());
        for (size_t i = 0; i < m; ++i)
            // Far below the limiter's own floor, so the floor still decides.
            peakDb[pos + i] = units::gainToDb<float> (std::max (workL[i], 1e-30f));
    }
    ready = true;
}

LoudnessModel::~LoudnessModel() = default;

float LoudnessModel::at (float limitGainDb)
{
    // A model whose detection was cancelled gives the same -100 as a cancelled or ungated
    // evaluation.
    if (! ready)
        return -100.0f;

    juce::ScopedNoDenormals noDenormals;

    // What the snapped drive smoother hands the audio, and the same in dB for
    // the detector: the driven peak is the undriven peak plus the drive.
    const auto drive = (float) units::dbToGain (limitGainDb);
    // The round trip makes driveDb the dB of the float gain actually applied to the audio, so
    // detector and audio stay consistent.
    const auto driveDb = (float) units::gainToDb ((double) drive);

    gain.clear();
    meters->reset();

    const auto style = (int) input.params.limitStyle;
    const auto manualRelease = input.params.limitRelease;
    const auto gainRead = (juce::uint64) limiter.gainDelay;
    const auto windowLength = (juce::uint64) limiter.window;
    const auto delay = (juce::int64) limiter.totalDelay;

    for (size_t pos = 0; pos < length; pos += block)
    {
        if (cancelFlag.load (std::memory_order_relaxed))
            return -100.0f;

        const auto m = std::min ((size_t) block, length - pos);

        // The release time is chosen once per block from the smoothed reduction, and the
        // coefficient stays fixed within the block.
        const auto releaseMs = TruePeakLimiter::releaseTimeMs (style, manualRelease, gain.getSmoothedReductionDb());
        const auto relCoeff = (float) units::onePoleCoefficient (input.sampleRate * (double) releaseMs * 0.001);

        for (size_t i = 0; i < m; ++i)
        {
            const auto now = (juce::uint64) (pos + i);
            // For example, a peak of -3 dB with +4 dB drive gives +1 dB. Against a -1.05 dB
            // ceiling the need is -2.05 dB. Levels below the limiter's floor are raised to it.
            const auto level = std::max (peakDb[now] + driveDb, units::limiterFloorDb);
            // Capped at 0 dB, so the gain path only ever reduces.
            const auto need = std::min (limiter.ceilingDb - level, 0.0f);

            const auto gDb = gain.step (now, need, relCoeff, windowLength, gainRead);
            const auto g = units::dbToGain<float> (gDb);

            // The limiter's fixed delay: the audio leaving now entered totalDelay frames ago.
            const auto src = (juce::int64) now - delay;
            float l = 0.0f, r = 0.0f;
            // For the first totalDelay frames nothing has left the delay yet, so these frames
            // output silence. With a delay of 64, frames 0 to 63 are zero.
            if (src >= 0)
            {
                l = left[(size_t) src] * drive;
                r = right[(size_t) src] * drive;
            }
            // Order is limiter gain, then the driven sample, then the output trim, matching
            // loudnessAt's limiter-then-trim chain.
            workL[i] = g * l * outputGain;
            workR[i] = g * r * outputGain;
        }

        meters->measureLoudness (workL.data(), workR.data(), (int) m);
    }

    return meters->momentaryHistogram().integrated();
}

} // namespace mg::quellor::assist
