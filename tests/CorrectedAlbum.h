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

/** An album the first correction alone leaves off its target: the model's
    miss changes with the limiter's drive (drums, a sustained chord and a
    near-silent track at 44.1 kHz, rendered at 128x with aggressive
    clipping), so a correction by the first miss overshoots. */
inline const std::vector<std::string> misjudgedOptions { "--target", "cd", "--intensity", "aggressive", "--set", "osRender=128x" };
inline const std::vector<std::string> misjudgedTracks { "drums.wav", "pad.wav", "quiet.wav" };

inline void writeMisjudged (const std::filesystem::path& folder)
{
    const auto rate = 44100.0;
    const auto n = (size_t) (6.0 * rate);
    const auto pi = 3.14159265358979323846;
    std::vector<float> left (n), right (n);
    const auto hiss = testsignals::noise (-6.0, rate, 6.0, 3);
    const auto beat = (size_t) (rate * 0.25);
    for (size_t b = 0; b < n; b += beat)
        for (size_t i = 0; i < beat && b + i < n; ++i)
        {
            const auto t = (double) i / rate;
            const auto env = std::exp (-t / 0.05);
            const auto kick = (b / beat) % 2 == 0;
            const auto body = kick ? 0.95 * env * std::sin (2.0 * pi * (60.0 + 120.0 * std::exp (-t / 0.01)) * t) : 1.2 * env * hiss[b + i];
            const auto hat = 0.35 * std::exp (-t / 0.005) * hiss[(b + i * 7) % n];
            const auto bass = 0.25 * std::sin (2.0 * pi * 55.0 * (double) (b + i) / rate);
            left[b + i] = (float) (body + hat + bass);
            right[b + i] = (float) (body - hat + bass);
        }
    std::vector<float> pad (n);
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        pad[i] = (float) (0.3 * (std::sin (2.0 * pi * 261.0 * t) + std::sin (2.0 * pi * 329.0 * t) + std::sin (2.0 * pi * 392.0 * t))
                          * (0.5 + 0.5 * std::sin (t * 0.7)));
    }
    std::filesystem::create_directories (folder);
    renderrunner::writeAudio (juce::File ((folder / "drums.wav").native()), { left, right }, rate, 16);
    renderrunner::writeAudio (juce::File ((folder / "pad.wav").native()), { pad, pad }, rate, 16);
    renderrunner::writeAudio (juce::File ((folder / "quiet.wav").native()),
                              { testsignals::noise (-50.0, rate, 6.0, 11), testsignals::noise (-50.0, rate, 6.0, 12) }, rate, 16);
}

} // namespace correctedalbum
