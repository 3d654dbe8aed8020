/*
 * Measures the raw level of a stereo programme as it streams past in blocks. Each non-silent block
 * adds to running sums of power, per-channel sample values and frame count. The same block is
 * passed through a 4x up-sampler whose largest magnitude so far is kept as the peak. merge
 * combines programmes by adding the sums and taking the larger peak. rmsDb, dcShare and truePeakDb
 * read only those totals. The up-sampler keeps filter history between add calls, so blocks must
 * arrive in programme order.
 */
#include "assist/ProgrammeLevel.h"
#include "dsp/Units.h"

#include "dsp/LargestMagnitude.h"

namespace mg::quellor::assist
{

ProgrammeLevel::ProgrammeLevel()
    // The search's own up-sampler: 4x, half-band polyphase IIR.
    : os (std::make_unique<juce::dsp::Oversampling<float>> (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR))
{
}

ProgrammeLevel::~ProgrammeLevel() = default;

void ProgrammeLevel::add (const float* left, const float* right, int n)
{
    if (n <= 0)
        return;

    const auto p = units::stereoPower (left, right, n);
    // Blocks judged silent by the same test the recorder uses are dropped before anything is
    // summed, so the level matches what would be captured.
    if (units::isSilentBlock (p, n))
        return;
    double l = 0.0, r = 0.0;
    for (int i = 0; i < n; ++i)
    {
        l += left[i];
        r += right[i];
    }
    power += p;
    sumLeft += l;
    sumRight += r;
    frames += n;

    // The up-sampler is prepared for at least 4096 frames, so common block sizes prepare it once;
    // a first 512-frame block prepares 4096, and only a later block over 4096 prepares and resets
    // it again, losing filter history.
    if (n > prepared)
    {
        // Only at the first block (or a longer one): the filters' state starts afresh.
        prepared = std::max (n, 4096);
        os->initProcessing ((size_t) prepared);
        os->reset();
    }
    const float* channels[2] = { left, right };
    auto up = os->processSamplesUp (juce::dsp::AudioBlock<const float> (channels, 2, (size_t) n));
    // The peak is passed in as the starting value, so it stays the running maximum over every
    // block.
    for (size_t c = 0; c < 2; ++c)
        peak = largestMagnitude (up.getChannelPointer (c), (int) up.getNumSamples(), peak);
}

void ProgrammeLevel::merge (const ProgrammeLevel& other) noexcept
{
    power += other.power;
    sumLeft += other.sumLeft;
    sumRight += other.sumRight;
    frames += other.frames;
    // Peaks combine by maximum because the true peak of joined programmes is the larger one, while
    // power and sums simply add.
    peak = std::max (peak, other.peak);
}

float ProgrammeLevel::rmsDb() const noexcept
{
    // With no frames the mean is 0, which powerToDb turns into its floor.
    const auto mean = frames > 0 ? power / (double) frames : 0.0;
    return (float) units::powerToDb (mean);
}

float ProgrammeLevel::dcShare() const noexcept
{
    if (frames == 0 || power <= 0.0)
        return 0.0f;
    const auto l = sumLeft / (double) frames, r = sumRight / (double) frames;
    // The squared per-channel means, averaged like the power, over the mean power; a constant 0.5
    // on both channels gives 0.25 over 0.25, a share of 1. The clamp holds rounding inside 0..1.
    return (float) std::clamp (0.5 * (l * l + r * r) / (power / (double) frames), 0.0, 1.0);
}

float ProgrammeLevel::truePeakDb() const noexcept
{
    // A peak still 0 falls below 1e-6 and reads as silentDb.
    return units::gainToDb<float> (peak, 1e-6f, units::silentDb);
}

} // namespace mg::quellor::assist
