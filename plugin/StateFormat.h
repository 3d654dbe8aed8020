#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The saved state: one line of XML, PARAMS with PARAM entries (id, value),
    in the framework's binary XML wrapper. */
namespace mg
{

struct StateFormat
{
    /** Writes the parameter state into the block, replacing its content. */
    static void save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData);

    /** Restores the parameters from a blob. A blob that is too short, carries
    another magic number, a non-positive length, text that is not XML or
    another root tag changes nothing; a well-formed one is applied as far as
    it goes. Parameters the blob does not name keep their current values, and
    so do those whose value is not a finite number. A blob over the limits
    changes nothing. */
    static void restore (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes);
};

} // namespace mg
