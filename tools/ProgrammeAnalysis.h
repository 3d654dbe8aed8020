#pragma once

#include "tools/InputAudio.h"
#include "tools/StepFile.h"

#include "assist/ProgrammeLevel.h"
#include "assist/ProgrammeProfile.h"
#include "dsp/QuellorEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>

namespace mg::render
{

/** The two streaming walks over an input file that whole-file ASSIST needs.
    Both read the file in 512-frame blocks, as the audio callback would get
    it; memory stays the same whatever the file's length (the profile keeps
    a few bytes per block). A mono file is taken as both channels, as the
    processor takes it. Each says how it ended, and tells
    how far it has read (0..1), when asked, after every block, and feeds the
    decoded audio to `audio`, when given, so that a later walk can tell the
    file still holds the audio an earlier one saw. */
namespace analysis
{
    using Progress = std::function<void (double)>;

    /** The raw programme's level for staging. */
    WalkEnd measureLevel (juce::AudioFormatReader& reader, quellor::assist::ProgrammeLevel& level,
                          const std::atomic<bool>& cancel, const Progress& progress = {},
                          stepfile::Hash* audio = nullptr);

    /** The programme after input gain and clipper (a private engine, limiter
        out, at the live oversampling factor, as ASSIST listens), reduced to
        its profile. */
    WalkEnd profileClipped (juce::AudioFormatReader& reader, const QuellorEngine::Params& params,
                            quellor::assist::ProgrammeProfile& profile, const std::atomic<bool>& cancel,
                            const Progress& progress = {}, stepfile::Hash* audio = nullptr);
}

} // namespace mg::render
