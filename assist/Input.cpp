/*
 * Looks up a preset intensity, loudness or ceiling value by choice index, pulling any out-of-range
 * index back to the first or last entry.
 */
#include "assist/Input.h"

#include "assist/Presets.h"

#include <algorithm>
#include <array>

namespace mg::quellor::assist
{
namespace
{
    template <size_t n>
    float at (const std::array<float, n>& values, int index) noexcept
    {
        // Clamped into range, so with n = 3 an index of -1 reads entry 0 and an index of 7 reads
        // entry 2.
        return values[(size_t) std::clamp (index, 0, (int) n - 1)];
    }
}

float intensityDbAt (int index) noexcept { return at (intensityDepthsDb, index); }
float targetLufsAt (int index) noexcept { return at (targetLoudnessLufs, index); }
float targetCeilingAt (int index) noexcept { return at (targetCeilingsDbtp, index); }

} // namespace mg::quellor::assist
