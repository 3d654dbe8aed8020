// The plug-in's state restore, up to the tree that replaces the parameter
// state: no crash, no hang, and no value that is not a finite number left for
// a parameter.
#include "dsp/ParameterTable.h"
#include "plugin/StateText.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto xml = mg::StateText::parse (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
        return 0;

    auto tree = juce::ValueTree::fromXml (*xml);
    mg::StateText::settleValues (tree, [] (const juce::String& id) -> std::optional<double> {
        if (const auto* p = mg::findParameter (id.toStdString()))
            return p->defaultValue;
        return {};
    });

    // Every entry that names a parameter now holds a finite number.
    for (const auto& child : tree)
        if (mg::findParameter (child.getProperty ("id").toString().toStdString()) != nullptr && child.hasProperty ("value")
            && ! (child.getProperty ("value").isDouble() && std::isfinite ((double) child.getProperty ("value"))))
            __builtin_trap();
    return 0;
}
