#pragma once

// Programme that makes an album's first landing miss, so that the
// correction pass runs: the whole-file model listens without oversampling
// while the render clips at 128x, and on bright, hot programme (a square near
// 3.4 kHz over noise) the two differ by more than 0.1 LU.
#include "RenderRunner.h"
#include "TestSignals.h"

#include <filesystem>
#include <string>
#include <vector>

namespace correctedalbum
{

/** The renderer's options that, with writeBright's programme, make the first landing miss. */
inline const std::vector<std::string> options { "--target", "hot", "--intensity", "aggressive", "--set", "osLive=Off", "--set", "osRender=128x" };

/** Writes `seconds` of the bright programme as 48 kHz stereo float. */
inline void writeBright (const std::filesystem::path& file, double seconds, std::uint32_t seed)
{
    const auto rate = 48000.0;
    const auto n = (size_t) (seconds * rate);
    auto left = testsignals::noise (-14.0, rate, seconds, seed), right = testsignals::noise (-14.0, rate, seconds, seed + 1);
    for (size_t i = 0; i < n; ++i)
    {
        const auto square = ((i / 7) % 2 != 0 ? 0.9f : -0.9f) * (0.6f + 0.4f * (float) std::sin ((double) i / 3000.0));
        left[i] += square;
        right[i] += square;
    }
    std::filesystem::create_directories (file.parent_path());
    renderrunner::writeAudio (juce::File (file.native()), { left, right }, rate, 32);
}

} // namespace correctedalbum
