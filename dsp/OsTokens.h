#pragma once

#include <juce_core/juce_core.h>

/** Conversions between oversampling choice indices and the page's tokens
    ("Off", "2×" … "128×", with the multiplication sign). */
namespace mg::os
{

/** The page token of a live choice index (0..4); "×" for any other index. */
juce::String liveToken (int index);

/** The page token of a render choice index (0..7); "×" for any other index. */
juce::String renderToken (int index);

/** The token of a choice text: "Off" stays, otherwise the text before its last
    x (either case) followed by "×". */
juce::String indexToToken (const juce::String& choiceText);

/** The factor exponent a token names: its digits read as a number, then
    floor(log2); below 2 gives 0. Not clamped: callers clamp to their range. */
int tokenToIndex (const juce::String& token);

} // namespace mg::os
