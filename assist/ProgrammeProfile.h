#pragma once

#include "dsp/Meters.h"
#include "dsp/PeakDetector.h"

#include <cstdint>
#include <vector>

namespace mg::quellor::assist
{

/** What the whole-programme loudness model keeps of a clipped programme.

    A whole file cannot be held as samples (an hour of stereo at 48 kHz is
    1.4 GB, its 8x detection eight times that), so the programme is walked
    once, as it streams past, and reduced to short blocks of about 0.67 ms
    (a whole number of them in each 100 ms hop of the meters). Each block
    keeps the highest peak the limiter's detector finds in it, where in the
    block that peak falls, and the block's K-weighted energy summed over both
    channels, as the meters sum it. That is 9 bytes per block, 1500 to 2100
    blocks (13.5 to 19 kB) per second of programme at any sample rate: at most
    68 MB for an hour, whatever the rate and channel count.

    The limiter's hold is longer than a block (its window is at least 1 ms
    plus 12 samples), so the block's highest peak decides the block's gain
    reduction; the K-weighting commutes with the limiter's slow gain, so the
    block energies times the gain give the output's loudness.
*/
class ProgrammeProfile
{
public:
    /** Frames per block for a sample rate: the largest divisor of the meters'
        100 ms hop that is no longer than about 0.67 ms (32 at 48 kHz, 21 at
        44.1 kHz). */
    static int blockLengthFor (double sampleRate) noexcept;

    /** Starts an empty profile for programme at this rate; room is made for
        expectedFrames (0: grown as needed). */
    void prepare (double sampleRate, juce::int64 expectedFrames = 0);

    /** Appends n frames of the clipped, time-aligned programme. */
    void add (const float* left, const float* right, int n);

    /** Closes the last, partial block. */
    void finish();

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockLength() const noexcept { return blockLength; }
    int getHopLength() const noexcept { return hopLength; }
    juce::int64 getLength() const noexcept { return length; }
    size_t getNumBlocks() const noexcept { return peakDb.size(); }

    /** Detected peak (undriven) of each block, dB; -600 for a silent block. */
    const std::vector<float>& peaks() const noexcept { return peakDb; }
    /** Frame of each block's peak within its block. */
    const std::vector<std::uint8_t>& peakOffsets() const noexcept { return peakOffset; }
    /** K-weighted energy of each block, both channels summed. */
    const std::vector<float>& energies() const noexcept { return energy; }

    /** Bytes the profile holds. */
    size_t bytes() const noexcept;

    /** A finished profile made from blocks kept elsewhere (a file), for a
        model that reads it exactly as the one they were taken from. False
        when the lists do not describe `frames` at this rate (one block per
        block length, offsets within a block, finite peaks and energies). */
    bool restore (double rate, juce::int64 frames, std::vector<float> peaks, std::vector<std::uint8_t> offsets,
                  std::vector<float> energies);

private:
    void closeBlock();

    double sampleRate = 48000.0;
    int blockLength = 32, hopLength = 4800;
    juce::int64 length = 0;

    std::vector<float> peakDb, energy;
    std::vector<std::uint8_t> peakOffset;

    PeakDetector detector;
    std::vector<float> detected;
    KWeighting kWeighting;

    // The block being filled.
    int fill = 0, bestOffset = 0;
    float bestPeak = 0.0f;
    double blockEnergy = 0.0;
};

} // namespace mg::quellor::assist
