#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace mg::quellor::assist
{

/** Captures the stereo programme for ASSIST as it enters the plug-in.

    The message thread arms and stops it; the audio thread consumes the
    command by exchange and copies non-silent blocks into vectors sized
    beforehand, so capture never allocates on the audio thread.
*/
struct Recorder
{
    enum Command
    {
        none = 0,
        start = 1,
        stop = 2
    };
    enum State
    {
        idle = 0,
        recording = 1,
        full = 2
    };

    std::atomic<int> command { none };
    std::atomic<int> state { idle };
    std::atomic<juce::int64> writePosition { 0 };
    std::atomic<double> sampleRate { 48000.0 };
    juce::int64 capacity = 0;
    std::vector<float> left, right;

    /** Message thread: asks for s seconds of programme. Refused (false) while a
        command is pending or a capture is running; the caller retries later. */
    bool arm (double seconds);

    /** Message thread: ends a capture at the next block. */
    void requestStop() noexcept { command.store (stop, std::memory_order_release); }

    /** prepareToPlay: abandons any capture. */
    void prepare (double rate) noexcept;

    /** Audio thread: the capture step for one block, before any processing. */
    void capture (const float* l, const float* r, int n) noexcept;
};

} // namespace mg::quellor::assist
