/*
 * Keeps one oversampler per choice ready so the choice can change per block without allocating.
 * Slot k oversamples by 2^(k+1), so choice index i uses slot i - 1 and index 0 means none.
 */
#include "dsp/OsRack.h"

namespace mg
{

OsRack::Shared& OsRack::global() noexcept
{
    // A function-local static, built once on first use and shared by every caller.
    static Shared shared;
    return shared;
}

std::unique_ptr<Oversampler> OsRack::makeOversampler (int factorExponent, bool integerLatency)
{
    return std::make_unique<Oversampler> (2, factorExponent, Oversampler::Filter::halfBandFirEquiripple,
                                          true, integerLatency);
}

void OsRack::prepare (int maximumBlockSize)
{
    numChannels = 2;
    for (int k = 0; k < numSlots; ++k)
    {
        auto o = makeOversampler (k + 1, true);
        o->initProcessing ((size_t) maximumBlockSize);
        o->reset();
        os[(size_t) k] = std::move (o);
    }
    current = 0;
}

void OsRack::reset() noexcept
{
    for (auto& o : os)
        if (o != nullptr)
            o->reset();
    current = 0;
}

void OsRack::select (int index) noexcept
{
    index = std::clamp (index, 0, numSlots);
    // Only a newly chosen oversampler is cleared, so selecting the current index again keeps its
    // filter history.
    if (index != 0 && index != current)
        os[(size_t) index - 1]->reset();
    current = index;
}

int OsRack::latencyOf (int index) const noexcept
{
    if (index <= 0 || index > numSlots || os[(size_t) index - 1] == nullptr)
        return 0;
    return roundHalfEven (os[(size_t) index - 1]->getLatencyInSamples());
}

} // namespace mg
