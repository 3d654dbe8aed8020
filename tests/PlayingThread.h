#pragma once

// An audio thread for the concurrency tests: the processor plays 256-frame
// blocks of a sine until told to stop, and says whether any sample that came
// out was not a finite number.
#include "plugin/QuellorProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace mg::test
{

struct Playing
{
    float level = 0.25f;                // the sine's peak
    bool paced = true;                  // a millisecond between blocks, like a device callback
    std::atomic<int>* blocks = nullptr; // counts the blocks played, when given
};

inline void play (mg::QuellorProcessor& p, const std::atomic<bool>& stop, std::atomic<bool>& finite, Playing how = {})
{
    constexpr int blockSize = 256;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    while (! stop.load())
    {
        for (int i = 0; i < blockSize; ++i, phase += 0.0573)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, how.level * (float) std::sin (phase));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    finite = false;
        if (how.blocks != nullptr)
            ++*how.blocks;
        if (how.paced)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

} // namespace mg::test
