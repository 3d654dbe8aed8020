#pragma once

#include "base/Text.h"
#include "dsp/ParameterTable.h"

namespace mg
{

/** A choice parameter's texts in order, as the host shows them; none for floats and switches. */
inline juce::StringArray choiceTexts (const ParameterInfo& p)
{
    juce::StringArray texts;
    for (int i = 0; i < p.choiceCount(); ++i)
        texts.add (textOf (p.choices[(size_t) i]));
    return texts;
}

} // namespace mg
