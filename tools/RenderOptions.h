#pragma once

#include "tools/NativePath.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mg
{
struct ParameterInfo;
}

namespace mg::render
{

/** What one run of the renderer was asked to do. */
struct RenderOptions
{
    Path input, output;
    int bitDepth = 0;                                        // 0: the format's default (32-bit float WAV; 24 for AIFF and FLAC)
    std::vector<std::pair<juce::String, juce::String>> sets; // --set ID=VALUE, in order
    std::optional<Path> preset;
    bool live = false;
    bool json = false;
    bool progress = true;
    bool help = false;
    bool manualPage = false;    // --manual-page: print quellor-render(1)
    bool version = false;       // --version
    std::optional<Path> report; // --report FILE.html
    bool timeline = false;      // keep each render's course over time, for a report
    bool codecCheck = false;    // --codec-check: the master through the streaming codecs, their decoded peaks measured
    bool codecSafe = false;     // --codec-safe: the ceiling lowered until those peaks hold the target's ceiling
    bool monoAsSingle = false;  // --mono-loudness single: a mono file read as BS.1770's one channel, not as dual mono

    /** Whether a file of `channels` is read as one channel (3.01 dB under dual mono). */
    bool readsSingleChannel (int channels) const noexcept { return monoAsSingle && channels == 1; }

    // --assist: propose input gain, clip threshold and limiter gain from the
    // file before rendering it.
    bool assist = false;
    enum class Listen
    {
        whole,
        bars
    };
    std::optional<Listen> listen;              // --listen; bars when listenFrom, tempo or barsOf is given
    std::optional<double> listenFrom;          // seconds; default: the loudest stretch
    std::optional<double> tempo;               // bpm; default 120
    std::optional<std::pair<int, int>> barsOf; // time signature; default 4/4
    std::optional<int> target;                 // 0 Streaming, 1 CD, 2 Hot
    std::optional<int> intensity;              // 0 MILD, 1 MODERATE, 2 AGGRESSIVE

    // --album OUTDIR IN...: one setting for all the tracks, each rendered into OUTDIR.
    std::optional<Path> album;
    std::vector<Path> tracks;

    // The album's steps run apart (by a batch system): --analyse TRACK FILE,
    // --plan PLAN ANALYSIS..., --apply PLAN TRACK OUTPUT, --correct PLAN NEXT RESULT...,
    // --publish PLAN OUTDIR RESULT...
    enum class Step
    {
        none,
        analyse,
        plan,
        apply,
        correct,
        publish
    };
    Step step = Step::none;
    std::vector<Path> stepFiles; // the files the step names, in order
    std::optional<Path> result;  // --result FILE for --apply (default: OUTPUT.result)

    int threads = 0; // --threads N; 0: SLURM_CPUS_PER_TASK when set, else every core

    /** ASSIST listens to eight bars, as the plug-in does, rather than the whole file. */
    bool listensToBars() const noexcept
    {
        return listen == Listen::bars || (! listen && (listenFrom || tempo || barsOf));
    }
};

/** A parameter value given in its own unit (choices by index or by text,
    switches as on/off/true/false/1/0), checked against the parameter's range.
    On failure returns a message naming the identifier and its range. */
std::optional<juce::String> parseParameterValue (const juce::String& id, const juce::String& text, float& value);

/** A choice parameter's choices as the command line writes them: "streaming", "cd", "hot". */
juce::StringArray choiceWords (std::string_view parameterId);

/** A number written in full ("1.5", "-3"; no trailing text), finite. */
bool parseNumber (const juce::String& text, double& value);

/** The index of `text` among `names`, ignoring case and surrounding space; -1 when none. */
int choiceIndex (const juce::String& text, const juce::StringArray& names);

/** The choice a user means by `text`: a name as `choiceIndex` takes it, a
    depth without its "-bit", or the start (three letters or more) of one
    name only, as the editor's short words are ("punch", "trans"); -1 when none. */
int choiceFromWord (const juce::String& text, const juce::StringArray& names);

/** What a parameter takes, as messages and --help give it: "0 to 24 dB", "on or off". */
juce::String describeRange (const ParameterInfo& p);

/** A parameter's value in the words --set takes: "6.5 dB", "auto", "on", "Punchy". */
juce::String describeValue (const ParameterInfo& p, float value);

/** A parameter's default as --help gives it: "4 dB", "on", "Punchy". */
juce::String describeDefault (const ParameterInfo& p);

/** "a, b or c". */
juce::String listed (const juce::StringArray& words);

/** A time signature "N/D" of whole numbers from 1 to 999, or nothing. */
std::optional<std::pair<int, int>> timeSignature (const juce::String& text);

} // namespace mg::render
