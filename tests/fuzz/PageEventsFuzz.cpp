// The bridge's decoding of the events the page posts.
#include "editor/PageEvents.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto batch = mg::decodePageEvents ({ reinterpret_cast<const char*> (data), size });
    if (batch.has_value())
        for (const auto& [name, value] : *batch)
            (void) juce::JSON::toString (value, true); // what the editor does with a value
    return 0;
}
