#pragma once

#include "tools/RenderError.h"
#include "tools/RenderOptions.h"
#include "tools/RenderSummary.h"

#include "assist/Input.h"
#include "plugin/QuellorProcessor.h"

namespace mg::render
{

/** Sets a parameter in its own unit, as a host's automation would. */
void setParameter (QuellorProcessor& processor, const juce::String& id, float value);

/** The processor, exactly as a host would drive it: the file's layout, the
    preset, the --set values, and dither following the output depth. */
Failure configure (QuellorProcessor& processor, const RenderOptions& options, int channels, int bits);

/** The target (with its ceiling) and intensity asked for, and the three
    settings ASSIST proposes neutralised, as pressing ASSIST does. */
void applyAssistChoices (QuellorProcessor& processor, const RenderOptions& options);

/** Sets ASSIST's proposal on the processor. */
void applyProposal (QuellorProcessor& processor, const AssistSummary& assist);

/** The input an ASSIST search starts from, for the processor as it stands at
    this rate; the summary takes its target, intensity and target loudness.
    A mono file read as one channel aims 3.01 dB higher in the dual-mono
    reading the meters and the model make, which is the target in its own. */
quellor::assist::Input assistInput (QuellorProcessor& processor, double sampleRate, AssistSummary& summary, const RenderOptions& options);

/** Every parameter as the processor holds it for these options before
    ASSIST proposes anything (preset, --set values, target, intensity), and
    the output depth and oversampling choice, in one text: two runs with the
    same text master alike. */
Failure settingsText (const RenderOptions& options, juce::String& text);

/** Every parameter as the processor holds it, in the command line's words
    ("limitGain", "6.5 dB"), in the parameter table's order. */
std::vector<std::pair<juce::String, juce::String>> settingWords (QuellorProcessor& processor);

/** What differs between the settings text a file recorded and these
    options' text, in the command line's words: "limitGain 6.5 dB there, 4 dB
    here; --bits 24 there, 16 here"; empty when they are the same. */
juce::String settingsDifference (const juce::String& recorded, const juce::String& now);

/** The saved state of the processor set by these options (their preset and
    --set values), as a host would store it and --preset reads it. */
Failure stateFor (const RenderOptions& options, juce::MemoryBlock& state);

/** The settings an ASSIST search starts from for these options, as the
    processor would hold them for a file of this layout and rate (preset,
    --set values, target and its ceiling, intensity, the three proposed
    settings neutralised); fills the summary's target and intensity. */
Failure assistInputFor (const RenderOptions& options, int channels, double sampleRate, quellor::assist::Input& input,
                        AssistSummary& summary);

} // namespace mg::render
