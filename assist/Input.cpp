#include "assist/Input.h"

#include <algorithm>
#include <array>

namespace mg::quellor::assist
{
namespace
{
    constexpr std::array<float, 3> intensities { 1.0f, 2.5f, 4.0f };
    constexpr std::array<float, 3> targets { -14.0f, -9.0f, -8.0f };
    constexpr std::array<float, 3> ceilings { -1.0f, -0.3f, -0.1f };

    size_t clampIndex (int i) noexcept { return (size_t) std::clamp (i, 0, 2); }
}

float intensityDbAt (int index) noexcept { return intensities[clampIndex (index)]; }
float targetLufsAt (int index) noexcept { return targets[clampIndex (index)]; }
float targetCeilingAt (int index) noexcept { return ceilings[clampIndex (index)]; }

} // namespace mg::quellor::assist
