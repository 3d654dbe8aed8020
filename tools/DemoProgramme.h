#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace mg::render
{

/** A deterministic 24-second stereo programme of drums, bass and chords at
    120 bpm, mixed to a realistic pre-master level (peaks near -1 dBFS), so the
    main job and the benchmarks have music to work on without any download. */
juce::AudioBuffer<float> makeDemoProgramme (double sampleRate);

/** A short, dense stereo mix of kicks, a naive saw bass, chords and hats,
    saturated to about a 10 dB crest factor and peaking at 0 dBFS: the kind of
    programme a limiter is pushed hardest by. Deterministic. */
juce::AudioBuffer<float> makeDenseMix (double sampleRate, double seconds);

} // namespace mg::render
