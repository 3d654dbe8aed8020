// The renderer's preset loader: a file read within the state's limit, then
// unwrapped and checked as a state.
#include "FuzzFile.h"
#include "plugin/StateText.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = fuzzScratchFile ("preset.state");
    writeFuzzInput (file, data, size);

    juce::MemoryBlock blob;
    if (mg::untrusted::readFileWithin (file, mg::StateText::limits.maxBytes + 9, blob))
        return 0;
    if (blob.getSize() > mg::StateText::limits.maxBytes + 9)
        __builtin_trap();

    juce::String why;
    const auto xml = mg::StateText::parse (blob.getData(), (int) blob.getSize(), &why);
    if (xml == nullptr && why.isEmpty())
        __builtin_trap(); // a refusal always says why
    return 0;
}
