#include "plugin/StateText.h"

#include <cmath>

namespace mg::StateText
{

std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes, juce::String* whyNot)
{
    const auto fail = [whyNot] (const juce::String& why)
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::unique_ptr<juce::XmlElement>();
    };

    constexpr juce::uint32 magic = 0x21324356;
    const auto* bytes = static_cast<const char*> (data);
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magic)
        return fail ("it is not a saved state");

    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return fail ("it is not a saved state");

    // The framework's parser recurses per level and expands entities, so the
    // text is checked against what a state can hold before it gets there.
    const auto textSize = std::min (length, sizeInBytes - 8);
    if (auto why = untrusted::checkXml ({ bytes + 8, (size_t) textSize }, limits))
        return fail (*why);

    // As the framework's own unwrapping reads it.
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, textSize));
    if (xml == nullptr)
        return fail ("its text is not XML");
    return xml;
}

void keepCurrentWhereNotFinite (juce::ValueTree& tree, const CurrentValue& current)
{
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;
        if (std::isfinite (child.getProperty ("value").toString().getDoubleValue()))
            continue;
        if (const auto value = current (child.getProperty ("id").toString()))
            child.setProperty ("value", *value, nullptr);
    }
}

} // namespace mg::StateText
