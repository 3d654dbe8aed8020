#include "plugin/StateText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mg
{

std::unique_ptr<juce::XmlElement> StateText::parse (const void* data, int sizeInBytes, juce::String* whyNot)
{
    const auto fail = [whyNot] (const juce::String& why) {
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
    // The text ends at its length or at a zero byte, whichever comes first.
    auto textSize = std::min (length, sizeInBytes - 8);
    const auto* text = bytes + 8;
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) textSize)))
        textSize = (int) (zero - text);
    // A text saved by an editor may begin with a byte-order mark; it is not part of the XML.
    if (textSize >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        textSize -= 3;
    }
    if (auto why = untrusted::checkXml ({ text, (size_t) textSize }, limits))
        return fail (*why);

    // As the framework's own unwrapping reads it.
    auto xml = juce::parseXML (juce::String::fromUTF8 (text, textSize));
    if (xml == nullptr)
        return fail ("its text is not XML");
    return xml;
}

std::optional<double> StateText::readValue (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && std::isspace ((unsigned char) s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    // The longest prefix of the form digits [. digits] [e [sign] digits].
    const auto digitsFrom = [&s] (size_t at) {
        auto end = at;
        while (end < s.size() && std::isdigit ((unsigned char) s[end]))
            ++end;
        return end;
    };
    const auto start = i;
    auto end = digitsFrom (i);
    const auto whole = end - start;
    size_t fraction = 0;
    if (end < s.size() && s[end] == '.')
    {
        const auto after = digitsFrom (end + 1);
        fraction = after - end - 1;
        if (whole > 0 || fraction > 0)
            end = after;
    }
    if (whole == 0 && fraction == 0)
    {
        // nan and inf are numbers, just not finite ones.
        const auto word = juce::String (s.substr (start, 3)).toLowerCase();
        if (word == "nan" || word == "inf")
            return std::nullopt;
        return 0.0;
    }
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E'))
    {
        auto at = end + 1;
        if (at < s.size() && (s[at] == '+' || s[at] == '-'))
            ++at;
        const auto exponentEnd = digitsFrom (at);
        if (exponentEnd - at > 6)
            return std::nullopt;
        if (exponentEnd > at)
            end = exponentEnd;
    }

    double value = 0.0;
    const auto r = std::from_chars (s.data() + start, s.data() + end, value);
    if (r.ec != std::errc() || ! std::isfinite (value))
        return std::nullopt;
    return negative ? -value : value;
}

void StateText::settleValues (juce::ValueTree& tree, const CurrentValue& current)
{
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;
        const auto currentValue = current (child.getProperty ("id").toString());
        if (! currentValue.has_value())
            continue; // names no parameter: kept as it is
        const auto value = readValue (child.getProperty ("value").toString());
        child.setProperty ("value", value.value_or (*currentValue), nullptr);
    }
}

} // namespace mg
