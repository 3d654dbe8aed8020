#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <utility>

namespace mg
{

/** A batch of the page's events, in the order the page sent them. */
using PageEventBatch = juce::Array<std::pair<juce::String, juce::var>>;

/** Decodes what the page's bridge posts: a JSON array of [name, value] pairs
    (a pair without a value gives a void value; anything else is skipped).
    Returns nothing when the body is over the limits of a batch (its size or
    its nesting): the batch is dropped. */
std::optional<PageEventBatch> decodePageEvents (std::string_view body);

} // namespace mg
