// An album folder's manifest, which a later run into the folder reads to name
// the masters it did not make: whatever the file holds, the names it yields
// are plain names inside the folder.
#include "tools/AlbumManifest.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto names = mg::render::AlbumManifest::namesIn (juce::MemoryBlock (data, size));
    if (names)
        for (const auto& n : *names)
            if (n.empty() || n != n.filename() || n == "." || n == "..")
                __builtin_trap();
    return 0;
}
