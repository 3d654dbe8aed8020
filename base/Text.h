#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace mg
{

/** Text of ours (a table entry, a name) as the framework's string, read as UTF-8. */
inline juce::String textOf (std::string_view s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

} // namespace mg
