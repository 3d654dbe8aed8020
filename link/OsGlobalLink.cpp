#include "link/OsGlobalLink.h"

#include "dsp/OsRack.h"
#include "link/PreferenceStore.h"

#include <algorithm>

namespace mg
{

OsGlobalLink& OsGlobalLink::instance()
{
    static OsGlobalLink link;
    return link;
}

OsGlobalLink::OsGlobalLink()
{
    // A process that starts while the domain holds a choice begins with it.
    timerCallback();

    // The first instance may be built off the message thread; the timer is
    // started where it will run.
    juce::MessageManager::callAsync ([this] { startTimer (pollPeriodMs); });
}

OsGlobalLink::~OsGlobalLink()
{
    stopTimer();
}

bool OsGlobalLink::readShared (int& live, int& render, int& serial)
{
    PreferenceStore store (domain);
    store.synchronise();

    auto read = [&store] (const char* key, int& out) {
        const auto value = store.getInt (key);
        if (value.has_value())
            out = *value;
        return value.has_value();
    };

    return read (serialKey, serial) && read (liveKey, live) && read (renderKey, render);
}

void OsGlobalLink::publish (int live, int render)
{
    auto& link = instance();
    auto& shared = OsRack::global();

    live = std::clamp (live, 0, OsRack::maxLiveIndex);
    render = std::clamp (render, 0, OsRack::numSlots);
    shared.live.store (live, std::memory_order_release);
    shared.render.store (render, std::memory_order_release);

    // Our own polls must not adopt our own write. The serial wraps rather
    // than overflows; any change of it is adopted.
    const auto serial = (int) ((juce::uint32) link.lastSerial + 1u);
    link.lastSerial = serial;

    // A failed write goes unnoticed by design: this process keeps the choice.
    PreferenceStore (domain).setInts ({ { liveKey, live }, { renderKey, render }, { serialKey, serial } });

    link.generation.fetch_add (1, std::memory_order_acq_rel);
}

void OsGlobalLink::timerCallback()
{
    int live = 0, render = 0, serial = 0;
    if (! readShared (live, render, serial) || serial == lastSerial)
        return;

    lastSerial = serial;
    auto& shared = OsRack::global();
    // Stored as read; whoever uses them clamps.
    shared.live.store (live, std::memory_order_release);
    shared.render.store (render, std::memory_order_release);
    generation.fetch_add (1, std::memory_order_acq_rel);
}

} // namespace mg
