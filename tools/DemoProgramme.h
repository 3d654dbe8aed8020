#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace mg::render
{

/** A deterministic 24-second stereo programme of drums, bass and chords at
    120 bpm, mixed to a realistic pre-master level (peaks near -1 dBFS), so the
    main job and the benchmarks have music to work on without any download. */
juce::AudioBuffer<float> makeDemoProgramme (double sampleRate);

} // namespace mg::render
