/*
 * Sets a QuellorProcessor up as a render's options ask and reads its settings back as text.
 * configure sets the bus layout, loads an optional preset, applies each --set in order and picks
 * dither from the bit depth unless a set chose it. applyAssistChoices then lays the target, its
 * ceiling and the intensity over that, and applyProposal sets ASSIST's results last.
 * assistInputFor, settingsText and stateFor each build a throwaway processor and call configure
 * first. The "id=value;" text from settingsText is what settingsDifference parses back to name
 * differing settings.
 */
#include "tools/ProcessorSetup.h"

#include "tools/NativePath.h"

#include "assist/Search.h"
#include "base/Text.h"
#include "base/UntrustedText.h"
#include "dsp/ParameterTable.h"
#include "plugin/StateText.h"

namespace mg::render
{
namespace
{
    /** A choice parameter's index as the processor holds it. */
    int choiceOf (QuellorProcessor& p, const char* id)
    {
        const auto* info = findParameter (id);
        // The raw value is truncated to an index and clamped into range: 2.7 reads 2; 7 with four
        // choices reads 3.
        return std::clamp ((int) p.parameters.getRawParameterValue (id)->load(), 0, info->choiceCount() - 1);
    }
}

void setParameter (QuellorProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    // The plain value is converted to the parameter's 0 to 1 range before it is set.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

Failure configure (QuellorProcessor& processor, const RenderOptions& options, int channels, int bits)
{
    const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
    // One channel gives mono in and out; any other count is treated as stereo.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor.setBusesLayout ({ { set }, { set } }))
        return refused ("the processor refused the channel layout");

    if (options.preset)
    {
        // Read within a limit, so a device or a huge file cannot run away.
        constexpr size_t presetReadLimit = 1u << 20;
        juce::MemoryBlock blob;
        if (auto why = untrusted::readFileWithin (options.preset->c_str(), presetReadLimit, blob))
            return refused ("cannot read preset '" + shown (*options.preset) + "': " + *why);
        juce::String why;
        const auto xml = StateText::parse (blob.getData(), (int) blob.getSize(), &why);
        // Parsed only to check for a PARAMS root; the raw bytes, not the parsed tree, go to
        // setStateInformation.
        if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
            return refused ("'" + shownName (*options.preset) + "' is not a Quellor preset"
                            + (xml == nullptr && why.isNotEmpty() ? " (" + why + ")" : juce::String()));
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    bool ditherSet = false;
    // Sets come after the preset, so they override it, and in order, so a later set of one id
    // overrides an earlier one.
    for (const auto& [id, text] : options.sets)
    {
        float v = 0;
        if (auto error = parseParameterValue (id, text, v))
            return refused (*error);
        setParameter (processor, id, v);
        ditherSet = ditherSet || id == "dither";
    }
    // Dither follows the output depth only when no set chose it.
    if (! ditherSet)
        setParameter (processor, "dither", (float) ditherChoiceFor (bits));
    return {};
}

void applyAssistChoices (QuellorProcessor& processor, const RenderOptions& options)
{
    // A target brings its own true-peak ceiling, as choosing it on the page does.
    if (options.target)
    {
        setParameter (processor, "target", (float) *options.target);
        const auto ceilingSet = std::any_of (options.sets.begin(), options.sets.end(),
                                             [] (const auto& s) { return s.first == "limitCeiling"; });
        // An explicit limitCeiling set keeps its value over the target's ceiling.
        if (! ceilingSet)
            setParameter (processor, "limitCeiling", quellor::assist::targetCeilingAt (*options.target));
    }
    if (options.intensity)
        setParameter (processor, "assistIntensity", (float) *options.intensity);
    // Runs whether or not a target or intensity was given.
    processor.neutraliseProposedSettings();
}

void applyProposal (QuellorProcessor& processor, const AssistSummary& a)
{
    // Input gain and clip threshold are always set; limiter and output gain only when the proposal
    // flags them.
    setParameter (processor, "inputGain", a.result.inputGain);
    setParameter (processor, "clipThreshold", a.result.clipThreshold);
    if (a.result.limitGainSet)
        setParameter (processor, "limitGain", a.result.limitGain);
    if (a.outputGainSet)
        setParameter (processor, "outputGain", a.outputGain);
}

Failure assistInputFor (const RenderOptions& options, int channels, double sampleRate, quellor::assist::Input& input,
                        AssistSummary& summary)
{
    QuellorProcessor processor;
    // Configured for the input's channels at 32 bits, whatever the output depth.
    if (auto error = configure (processor, options, channels, 32))
        return error;
    applyAssistChoices (processor, options);
    input = assistInput (processor, sampleRate, summary, options);
    summary.ceilingDb = processor.parameters.getRawParameterValue ("limitCeiling")->load();
    return {};
}

quellor::assist::Input assistInput (QuellorProcessor& processor, double sampleRate, AssistSummary& summary, const RenderOptions& options)
{
    summary.target = choiceOf (processor, "target");
    summary.intensity = choiceOf (processor, "assistIntensity");
    auto input = quellor::assist::inputFrom (processor, sampleRate);
    // Reading one channel raises the target by singleToDualLu, and the summary records the raised
    // target.
    if (options.readsSingleChannel (processor.getMainBusNumInputChannels()))
        input.targetLufs += singleToDualLu;
    summary.targetLufs = input.targetLufs;
    return input;
}

Failure settingsText (const RenderOptions& options, juce::String& text)
{
    QuellorProcessor processor;
    if (auto error = configure (processor, options, 2, 32))
        return error;
    applyAssistChoices (processor, options);
    text.clear();
    for (const auto& p : parameterTable)
    {
        const auto id = textOf (p.id);
        // Six decimals each; bits and live follow the parameters, as in "...;bits=24;live=0".
        text << id << "=" << juce::String (processor.parameters.getRawParameterValue (id)->load(), 6) << ";";
    }
    text << "bits=" << options.bitDepth << ";live=" << (options.live ? 1 : 0);
    return {};
}

namespace
{
    /** A settings text's entries, by name. */
    juce::StringPairArray entriesOf (const juce::String& text)
    {
        juce::StringPairArray entries;
        // Entries without '=' are dropped; the value is everything after the first '='.
        for (const auto& entry : juce::StringArray::fromTokens (text, ";", ""))
            if (entry.containsChar ('='))
                entries.set (entry.upToFirstOccurrenceOf ("=", false, false), entry.fromFirstOccurrenceOf ("=", false, false));
        return entries;
    }

    /** One entry's value as a user gives it; "(none)" when it is missing. */
    juce::String shownSetting (const juce::String& name, const juce::String& value)
    {
        // A StringPairArray reads a missing name as empty, so an absent entry shows as (none).
        if (value.isEmpty())
            return "(none)";
        const auto* p = findParameter (name.toStdString());
        if (p == nullptr)
        {
            // Names outside the parameter table: live as on or off, bits 0 as the format's own
            // depth, others unchanged.
            if (name == "live")
                return value == "1" ? "on" : "off";
            if (name == "bits" && value == "0")
                return "(the format's)";
            return value;
        }
        return describeValue (*p, value.getFloatValue());
    }
}

std::vector<std::pair<juce::String, juce::String>> settingWords (QuellorProcessor& processor)
{
    std::vector<std::pair<juce::String, juce::String>> words;
    for (const auto& p : parameterTable)
    {
        const auto id = textOf (p.id);
        words.emplace_back (id, shownSetting (id, juce::String (processor.parameters.getRawParameterValue (id)->load(), 6)));
    }
    return words;
}

juce::String settingsDifference (const juce::String& recorded, const juce::String& now)
{
    // Names from both texts, recorded ones first, so an entry present in only one is still
    // compared.
    const auto there = entriesOf (recorded), here = entriesOf (now);
    juce::StringArray names = there.getAllKeys();
    for (const auto& k : here.getAllKeys())
        names.addIfNotAlreadyThere (k);
    juce::StringArray differences;
    for (const auto& name : names)
        if (there[name] != here[name])
            differences.add ((name == "bits" ? "--bits" : name == "live" ? "--live"
                                                                         : name)
                             + " " + shownSetting (name, there[name])
                             + " there, " + shownSetting (name, here[name]) + " here");
    return differences.joinIntoString ("; ");
}

Failure stateFor (const RenderOptions& options, juce::MemoryBlock& state)
{
    QuellorProcessor processor;
    // A stereo processor at 32 bits, without ASSIST's choices.
    if (auto error = configure (processor, options, 2, 32))
        return error;
    processor.getStateInformation (state);
    return {};
}

} // namespace mg::render
