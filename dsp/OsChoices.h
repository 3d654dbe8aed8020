#pragma once

#include <array>
#include <string_view>

namespace mg::os
{

/** The oversampling choices, by choice index: none, then 2x to 128x. Live
    playback offers the first liveChoices of them, rendering all. The host's
    choice lists and the page's tokens are both made from these. */
inline constexpr std::array<std::string_view, 8> choiceNames { "Off", "2x", "4x", "8x", "16x", "32x", "64x", "128x" };
inline constexpr int liveChoices = 5;
inline constexpr int renderChoices = (int) choiceNames.size();

/** The first `count` choice names, the rest empty. */
constexpr std::array<std::string_view, 8> firstChoices (int count) noexcept
{
    std::array<std::string_view, 8> names {};
    for (int i = 0; i < count && i < renderChoices; ++i)
        names[(size_t) i] = choiceNames[(size_t) i];
    return names;
}

} // namespace mg::os
