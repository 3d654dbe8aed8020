/*
 * Maps choice indices and choice texts to page tokens and reads a token back into a factor
 * exponent.
 */
#include "dsp/OsTokens.h"

#include "dsp/OsChoices.h"

namespace mg::os
{
namespace
{
    const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

    juce::String tokenOf (int index, int count)
    {
        juce::String text;
        // An index outside the count leaves the text empty, so the token is the sign alone.
        if (index >= 0 && index < count)
            text = juce::String (choiceNames[(size_t) index].data(), choiceNames[(size_t) index].size());
        return indexToToken (text);
    }
}

juce::String liveToken (int index) { return tokenOf (index, liveChoices); }
juce::String renderToken (int index) { return tokenOf (index, renderChoices); }

juce::String indexToToken (const juce::String& choiceText)
{
    if (choiceText == "Off")
        return choiceText;

    // Only the last x is cut, in either case: "16x" and "16X" both become "16" followed by the
    // sign.
    const auto lastX = choiceText.toLowerCase().lastIndexOfChar ('x');
    return (lastX >= 0 ? choiceText.substring (0, lastX) : choiceText) + times;
}

int tokenToIndex (const juce::String& token)
{
    // Saturate long digit strings; the callers clamp the result anyway.
    constexpr juce::uint64 cap = (juce::uint64) 1 << 62;
    juce::uint64 number = 0;
    // Every digit is kept and anything else skipped, so "16×" reads as 16 and "Off" reads as 0.
    for (auto c : token)
        if (c >= '0' && c <= '9')
            number = number > cap / 10 ? cap : std::min (cap, number * 10 + (juce::uint64) (c - '0'));

    if (number < 2)
        return 0;

    int exponent = 0;
    // Counting halvings gives floor(log2): 16 gives 4, 3 gives 1, and a saturated number gives 62.
    while ((number >>= 1) != 0)
        ++exponent;
    return exponent;
}

} // namespace mg::os
