#pragma once

#include <array>

/** What the ASSIST choices stand for, in the order of the "target" and
    "assistIntensity" choices. The editor page reads the same values from a
    file the build writes from here, so they are typed only once. */
namespace mg::quellor::assist
{

/** Clipping depth of the "MILD", "MODERATE" and "AGGRESSIVE" intensities, dB. */
inline constexpr std::array<float, 3> intensityDepthsDb { 1.0f, 2.5f, 4.0f };

/** Loudness of the "Streaming", "CD" and "Hot" targets, LUFS. */
inline constexpr std::array<float, 3> targetLoudnessLufs { -14.0f, -9.0f, -8.0f };

/** True-peak ceiling that belongs to each target, dBTP. */
inline constexpr std::array<float, 3> targetCeilingsDbtp { -1.0f, -0.3f, -0.1f };

static_assert (targetCeilingsDbtp.size() == targetLoudnessLufs.size());

} // namespace mg::quellor::assist
