/*
 * reset puts each generator back to its fixed seed, so a render repeats exactly; setBits sets the
 * step that process rounds to.
 */
#include "dsp/TpdfDither.h"

namespace mg
{

void TpdfDither::reset() noexcept
{
    for (size_t c = 0; c < numChannels; ++c)
        generators[c].state = seeds[c];
}

void TpdfDither::setBits (int bits) noexcept
{
    if (bits >= 1)
    {
        // For example, 16 bits gives a step of 2^-15.
        lsb = std::exp2 (1.0f - (float) bits); // full scale spans 2^bits steps
        invLsb = 1.0f / lsb;
    }
    else
    {
        lsb = 0.0f;
    }
}

} // namespace mg
