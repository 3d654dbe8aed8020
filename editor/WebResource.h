#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace mg
{

/** One answer of a page's resource provider: the bytes and their MIME type. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

} // namespace mg
