#include "plugin/StateFormat.h"

#include "plugin/StateText.h"

namespace mg
{

void StateFormat::save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = state.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void StateFormat::restore (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    const auto xml = StateText::parse (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (state.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // Two settings the plug-in does not have; dropped so they are not written back.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i).getProperty ("id").toString();
        if (id == "skin" || id == "vuRef")
            tree.removeChild (i, nullptr);
    }

    // Values are read here, not by the framework, so that one that is not a
    // finite number keeps the parameter's current value (the range clamp
    // cannot mend it) and absurd text is never handed on.
    StateText::settleValues (tree, [&state] (const juce::String& id) -> std::optional<double> {
        if (state.getParameter (id) == nullptr)
            return {};
        return (double) state.getRawParameterValue (id)->load();
    });

    // A parameter the blob does not name keeps its current value. The tree
    // state would append a bare entry for it and so reset it to its default,
    // so append an entry holding the current value first, in identifier order.
    juce::StringArray ids;
    for (auto* p : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->paramID);
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty ("id", id).isValid())
            continue;
        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", (double) state.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (entry, nullptr);
    }

    state.replaceState (tree);
}

} // namespace mg
