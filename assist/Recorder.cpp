/*
 * Passes one capture between the message thread and the audio thread through atomics. arm sizes
 * the buffers and posts a start command. Each call to capture takes the posted command by
 * exchange, then copies non-silent frames until capacity is reached and marks the state full.
 * prepare resets the command and the state.
 */
#include "assist/Recorder.h"
#include "dsp/Units.h"

namespace mg::quellor::assist
{

bool Recorder::arm (double seconds)
{
    // A recorder that is idle or full may be re-armed; only a pending command or a running capture
    // refuses.
    if (command.load (std::memory_order_acquire) != none || state.load (std::memory_order_acquire) == recording)
        return false;

    const auto wanted = (juce::int64) (seconds * sampleRate.load());
    const auto frames = std::max ((juce::int64) 1, wanted);
    // The buffers only grow, so after a shorter re-arm capacity, not the vector size, bounds the
    // writes; 2 s at 48 kHz asks for 96000 frames.
    if ((juce::int64) left.size() < frames)
    {
        left.assign ((size_t) frames, 0.0f);
        right.assign ((size_t) frames, 0.0f);
    }
    capacity = std::min (wanted, frames);
    command.store (start, std::memory_order_release);
    return true;
}

void Recorder::prepare (double rate) noexcept
{
    sampleRate.store (rate);
    command.store (none);
    state.store (idle);
}

void Recorder::capture (const float* l, const float* r, int n) noexcept
{
    // The exchange clears the command, so a start or stop acts on exactly one block.
    const auto cmd = command.exchange (none, std::memory_order_acq_rel);
    if (cmd == stop)
    {
        state.store (idle, std::memory_order_release);
        return;
    }
    if (cmd == start)
    {
        // The position is reset before recording is published, so a reader that sees recording
        // finds it at 0.
        writePosition.store (0, std::memory_order_release);
        state.store (recording, std::memory_order_release);
    }

    if (state.load (std::memory_order_relaxed) != recording || n <= 0)
        return;

    if (units::isSilentBlock (units::stereoPower (l, r, n), n))
        return;

    const auto pos = writePosition.load (std::memory_order_relaxed);
    // A block that only partly fits is cut to the room left: with 100 frames left and 512
    // arriving, 100 are copied and the state becomes full.
    const auto k = std::min (capacity - pos, (juce::int64) n);
    if (k > 0)
    {
        std::copy (l, l + k, left.begin() + pos);
        std::copy (r, r + k, right.begin() + pos);
    }
    writePosition.store (pos + std::max (k, (juce::int64) 0), std::memory_order_release);
    if (pos + k >= capacity)
        state.store (full, std::memory_order_release);
}

} // namespace mg::quellor::assist
