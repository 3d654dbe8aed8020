// The shared preference domain's reader: whatever the file holds, reading it
// neither crashes nor hangs, and what it yields is a 32-bit integer or nothing.
#include "link/PreferenceStore.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // In the folder the fuzzer runs in, which scripts/fuzz removes afterwards.
    const auto home = juce::File::getCurrentWorkingDirectory().getChildFile ("home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    home.getChildFile ("mossgate").createDirectory();
    ::setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    mg::PreferenceStore store ("com.mossgate.suite");
    store.getFile().replaceWithData (data, size);
    if (! store.synchronise())
        return 0;
    for (const auto* key : { "osGlobalSerial", "osGlobalLive", "osGlobalRender", "" })
        (void) store.getInt (key);
    return 0;
}
