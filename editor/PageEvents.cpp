#include "editor/PageEvents.h"

#include "base/UntrustedText.h"

namespace mg
{

std::optional<PageEventBatch> decodePageEvents (std::string_view body)
{
    // The framework's parser recurses per bracket, so deep nesting is refused
    // before it: a batch is an array of pairs whose values are small.
    constexpr untrusted::JsonLimits limits { 1u << 20, 8 };
    if (untrusted::checkJson (body, limits))
        return std::nullopt;

    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()));
    PageEventBatch batch;
    if (auto* events = parsed.getArray())
        for (auto& e : *events)
            if (auto* pair = e.getArray(); pair != nullptr && ! pair->isEmpty())
                batch.add ({ (*pair)[0].toString(), pair->size() > 1 ? (*pair)[1] : juce::var() });
    return batch;
}

} // namespace mg
