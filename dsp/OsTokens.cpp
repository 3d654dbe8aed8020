#include "dsp/OsTokens.h"

#include "plugin/ParameterTable.h"

namespace mg::os
{
namespace
{
    const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

    juce::String tokenFromTable (std::string_view id, int index)
    {
        const auto* p = findParameter (id);
        juce::String text;
        if (p != nullptr && index >= 0 && index <= (int) p->end)
            text = juce::String (p->choices[(size_t) index].data(), p->choices[(size_t) index].size());
        return indexToToken (text);
    }
}

juce::String liveToken (int index)   { return tokenFromTable ("osLive", index); }
juce::String renderToken (int index) { return tokenFromTable ("osRender", index); }

juce::String indexToToken (const juce::String& choiceText)
{
    if (choiceText == "Off")
        return choiceText;

    const auto lastX = choiceText.toLowerCase().lastIndexOfChar ('x');
    return (lastX >= 0 ? choiceText.substring (0, lastX) : choiceText) + times;
}

int tokenToIndex (const juce::String& token)
{
    // Saturate long digit strings; the callers clamp the result anyway.
    constexpr juce::uint64 cap = (juce::uint64) 1 << 62;
    juce::uint64 number = 0;
    for (auto c : token)
        if (c >= '0' && c <= '9')
            number = number > cap / 10 ? cap : std::min (cap, number * 10 + (juce::uint64) (c - '0'));

    if (number < 2)
        return 0;

    int exponent = 0;
    while ((number >>= 1) != 0)
        ++exponent;
    return exponent;
}

} // namespace mg::os
