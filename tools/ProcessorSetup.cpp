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
        return std::clamp ((int) p.parameters.getRawParameterValue (id)->load(), 0, info->choiceCount() - 1);
    }
}

void setParameter (QuellorProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

Failure configure (QuellorProcessor& processor, const RenderOptions& options, int channels, int bits)
{
    const auto refused = [] (const juce::String& why) { return RenderError { RenderError::Code::input, why }; };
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
        if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
            return refused ("'" + shownName (*options.preset) + "' is not a Quellor preset"
                            + (xml == nullptr && why.isNotEmpty() ? " (" + why + ")" : juce::String()));
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    bool ditherSet = false;
    for (const auto& [id, text] : options.sets)
    {
        float v = 0;
        if (auto error = parseParameterValue (id, text, v))
            return refused (*error);
        setParameter (processor, id, v);
        ditherSet = ditherSet || id == "dither";
    }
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
        if (! ceilingSet)
            setParameter (processor, "limitCeiling", quellor::assist::targetCeilingAt (*options.target));
    }
    if (options.intensity)
        setParameter (processor, "assistIntensity", (float) *options.intensity);
    processor.neutraliseProposedSettings();
}

void applyProposal (QuellorProcessor& processor, const AssistSummary& a)
{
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
    if (auto error = configure (processor, options, channels, 32))
        return error;
    applyAssistChoices (processor, options);
    input = assistInput (processor, sampleRate, summary);
    summary.ceilingDb = processor.parameters.getRawParameterValue ("limitCeiling")->load();
    return {};
}

quellor::assist::Input assistInput (QuellorProcessor& processor, double sampleRate, AssistSummary& summary)
{
    summary.target = choiceOf (processor, "target");
    summary.intensity = choiceOf (processor, "assistIntensity");
    auto input = quellor::assist::inputFrom (processor, sampleRate);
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
        text << id << "=" << juce::String (processor.parameters.getRawParameterValue (id)->load(), 6) << ";";
    }
    text << "bits=" << options.bitDepth << ";live=" << (options.live ? 1 : 0);
    return {};
}

Failure stateFor (const RenderOptions& options, juce::MemoryBlock& state)
{
    QuellorProcessor processor;
    if (auto error = configure (processor, options, 2, 32))
        return error;
    processor.getStateInformation (state);
    return {};
}

} // namespace mg::render
