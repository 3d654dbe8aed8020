#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** Small deterministic signals shared by the tests. */
namespace testsignals
{

using Channel = std::vector<float>;

struct Stereo
{
    Channel left, right;
    int size() const { return (int) left.size(); }
};

/** A sine of the given peak level in dBFS. */
Channel sine (double frequency, double peakDb, double sampleRate, double seconds, double phase = 0.0);

/** Uniform white noise of the given peak level, from a fixed seed. */
Channel noise (double peakDb, double sampleRate, double seconds, std::uint32_t seed = 1);

/** Pink-ish noise (white noise through a three-pole filter), scaled to an RMS level. */
Channel pinkNoise (double rmsDb, double sampleRate, double seconds, std::uint32_t seed = 7);

/** Kicks (a falling 200 to 50 Hz sine with a click) every `every` seconds,
    each `length` seconds long, over `seconds` of signal. */
Channel kickTrain (double sampleRate, double seconds, double every, double length);

Channel concat (const Channel& a, const Channel& b);

Stereo both (const Channel& c);

/** Peak magnitude. */
float peak (const Channel& c);

double gainOf (double db);

} // namespace testsignals
