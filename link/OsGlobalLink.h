#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

namespace mg
{

/** The process-wide end of the global oversampling link.

    Linked engines share the process-wide choice of OsRack::global() directly.
    This singleton carries that choice between the user's processes through the
    preference domain "com.mossgate.suite": it polls the domain, adopts any
    change serial it has not seen (larger or smaller), and publishes choices
    made on a page. `generation` counts the changes that came through the link,
    so open editors can bring their parameters in line.

    It polls once when it is made, then every 250 ms on the message thread; the
    processors poll it too. It lives until the plug-in module is unloaded.
*/
class OsGlobalLink : private juce::Timer
{
public:
    static constexpr const char* domain = "com.mossgate.suite";
    static constexpr const char* serialKey = "osGlobalSerial";
    static constexpr const char* liveKey = "osGlobalLive";
    static constexpr const char* renderKey = "osGlobalRender";
    static constexpr int pollPeriodMs = 250;

    /** The singleton, made on first use (thread-safe). */
    static OsGlobalLink& instance();

    ~OsGlobalLink() override;

    /** Re-reads the domain and reads serial, live and render in that order,
        writing each output as it is read. True only if all three are valid. */
    static bool readShared (int& live, int& render, int& serial);

    /** Makes (live, render) the process-wide choice and writes it to the
        domain with the next serial. Call on the message thread. */
    static void publish (int live, int render);

    /** One poll: adopts the domain's choice when its serial is new to this
        process. Call on the message thread. */
    void timerCallback() override;

    /** Changes of the process-wide choice that came through the link. */
    std::atomic<int> generation { 0 };

    /** The domain serial this process saw or wrote last (message thread only). */
    int lastSerial = 0;

private:
    OsGlobalLink();

    JUCE_DECLARE_NON_COPYABLE (OsGlobalLink)
};

} // namespace mg
