/*
 * Hosts the plug-in's web page in an embedded browser and connects it to the processor. A timer
 * drives everything: it requests the page once tick reaches pageRequestTick. It then resends the
 * hook, style and full parameter scripts through the start-up ticks. After that it sends only
 * pending parameters, plus meter and scope scripts, each tick. Page events come back through
 * handlePageEvent, which either runs a command or applies a parameter through the bridge, and the
 * bridge decides what the page hears back. ASSIST runs and the cross-instance oversampling link
 * are forwarded to their own objects, with tick as the shared clock.
 */
#include "editor/WebUiEditor.h"
#include "base/Text.h"

#include "link/OsGlobalLink.h"
#include "plugin/QuellorProcessor.h"

#include <BinaryData.h>

#include <algorithm>

namespace mg
{

namespace
{
    using mg::PageProtocol;

    // The oversampling link reads and writes these on its own.
    constexpr const auto& osLiveInfo = mg::parameterAt ("osLive");
    // handlePageEvent and adoptGlobalOs compare table entries against these by address.
    constexpr const auto& osRenderInfo = mg::parameterAt ("osRender");
    constexpr const auto& osGlobalInfo = mg::parameterAt ("osGlobal");
}

//==============================================================================
WebUiEditor::WebUiEditor (QuellorProcessor& p)
    : juce::AudioProcessorEditor (p),
      assist (std::make_unique<mg::quellor::assist::AssistRun>()),
      processor (p),
      bridge (p.parameters),
      browser (makeOptions())
{
    // A page that loads again (after its process crashed) or fell behind gets
    // what the start-up ticks sent.
    browser.setPageGreeting ([this] { return pageGreeting(); });

    addAndMakeVisible (browser);
    browser.setWantsKeyboardFocus (false);
    setWantsKeyboardFocus (false);

    // The page is laid out for exactly this size; the window is not resizable.
    setSize (1344, 672);
    // The page is not loaded here; the timer requests it once tick reaches pageRequestTick.
    startTimer (timerPeriodMs);
}

WebUiEditor::~WebUiEditor()
{
    // The greeting is cleared first because its lambda captures this. The timer stops before the
    // assist is torn down, so pollAssist cannot run against a reset assist.
    browser.setPageGreeting ({});
    stopTimer();
    tearDownAssist();
}

mg::BridgedWebView::Options WebUiEditor::makeOptions()
{
    // The resource provider calls the static provide without capturing this; only mgparam events
    // reach the editor.
    return mg::BridgedWebView::Options {}
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String& path) { return provide (path); })
        .withEventListener ("mgparam", [this] (const juce::var& payload) { handlePageEvent (payload); });
}

void WebUiEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
std::optional<mg::BridgedWebView::Resource> WebUiEditor::provide (const juce::String& path)
{
    const auto lastSegment = path.fromLastOccurrenceOf ("/", false, false);

    // Empty, root and extension-less paths such as "/settings" all get the embedded page. A path
    // whose last segment has a dot, "/app.js" or even "/index.html", gets no answer.
    if (path.isEmpty() || path == "/" || ! lastSegment.containsChar ('.'))
    {
        const auto* bytes = reinterpret_cast<const std::byte*> (BinaryData::Quellor_embed_html);
        mg::BridgedWebView::Resource page;
        page.data.assign (bytes, bytes + BinaryData::Quellor_embed_htmlSize);
        page.mimeType = "text/html";
        return page;
    }

    return std::nullopt;
}

void WebUiEditor::openManual()
{
    mg::ManualInstaller::open (launcher);
}

//==============================================================================
void WebUiEditor::handlePageEvent (const juce::var& payload)
{
    const auto bind = PageProtocol::bindOf (payload);
    const auto value = PageProtocol::valueOf (payload);

    // Commands are handled first, so their binds never reach the parameter lookup.
    switch (PageProtocol::commandOf (bind))
    {
        case PageProtocol::Command::ignore: return;
        case PageProtocol::Command::openSite: launcher.openWebAddress (juce::URL (makerSite)); return;
        case PageProtocol::Command::openManual: openManual(); return;
        case PageProtocol::Command::resetMeters: processor.engine.meters.resetRequest.store (true); return;
        case PageProtocol::Command::runAssist: startAssist(); return;
        case PageProtocol::Command::cancelAssist: endAssist (true); return;
        case PageProtocol::Command::none: break;
    }

    // A bind that names neither a command nor a parameter is dropped.
    const auto* info = mg::findParameterByBind ({ bind.toRawUTF8(), bind.getNumBytesAsUTF8() });
    if (info == nullptr)
        return;

    const auto id = textOf (info->id);
    switch (info->kind)
    {
        case mg::PK::floating:
            // The tick lets the bridge end the drag's gesture once messages have stopped for
            // gestureIdleTicks.
            bridge.setFloat (id, value, tick);
            return;

        case mg::PK::boolean:
        {
            const auto on = PageProtocol::toBool (value);
            bridge.setBool (id, on);
            // Switching the link on adopts the shared choice at once.
            if (info == &osGlobalInfo && on)
                adoptGlobalOs (true);
            return;
        }

        case mg::PK::choice:
        {
            const auto index = PageProtocol::choiceIndexOf (*info, value);
            bridge.setChoice (id, index);

            // An oversampling choice made here goes to the other instances while linked.
            if ((info == &osLiveInfo || info == &osRenderInfo) && bridge.valueOf (osGlobalInfo) > 0.5f)
            {
                // The new index goes out together with the other oversampling choice's current
                // value.
                if (info == &osLiveInfo)
                    publishGlobalOs (index, (int) bridge.valueOf (osRenderInfo));
                else
                    publishGlobalOs ((int) bridge.valueOf (osLiveInfo), index);
            }
            return;
        }
    }
}

//==============================================================================
juce::String WebUiEditor::setParamJs (const juce::String& id) const
{
    const auto* info = mg::findParameter ({ id.toRawUTF8(), id.getNumBytesAsUTF8() });
    // Returns nothing for an id that is missing from the table or from the processor's state, so
    // pushes simply skip it.
    if (info == nullptr || processor.parameters.getRawParameterValue (id) == nullptr)
        return {};
    return PageProtocol::setParamStatements (*info, [this] (const mg::ParameterInfo& p) { return bridge.valueOf (p); });
}

juce::String WebUiEditor::fullPush() const
{
    juce::String statements;
    // Statements for every id go, in paramIds order, into one guarded push.
    for (auto* id : paramIds)
        statements << setParamJs (id);
    return PageProtocol::parameterPush (statements);
}

juce::String WebUiEditor::pageGreeting() const
{
    // The same three scripts the start-up ticks send, in the same order.
    return juce::String (hookScript) + styleScript + fullPush();
}

juce::String WebUiEditor::meterScript()
{
    auto& engine = processor.engine;
    auto& m = engine.meters;

    // Aggregate initialisation matches by position, so these loads must stay in MeterReading's
    // field order.
    return PageProtocol::meterScript ({
        m.inLevelDb.load(),
        m.outLevelDb.load(),
        m.inPeakDb.load(),
        m.inRmsMaxDb.load(),
        m.inPunchDb.load(),
        m.outPunchDb.load(),
        m.truePeakLeftDb.load(),
        m.truePeakRightDb.load(),
        m.overCount.load(),
        m.loudnessIntegrated.load(),
        m.loudnessShortTerm.load(),
        m.loudnessMomentary.load(),
        m.loudnessRange.load(),
        engine.telemetry.clipReductionHeldDb.load(),
        engine.telemetry.limitReductionHeldDb.load(),
        // The peaks since the last script are taken, so each is shown once.
        engine.telemetry.clipReductionPeakDb.exchange (0.0f),
        engine.telemetry.limitReductionPeakDb.exchange (0.0f),
        engine.telemetry.postClipPeak.exchange (0.0f),
    });
}

juce::String WebUiEditor::scopeScript() const
{
    const auto& engine = processor.engine;
    constexpr int n = mg::QuellorEngine::scopePoints;
    const auto start = engine.telemetry.scopeWrite.load (std::memory_order_acquire);

    // Both rings from their oldest point on.
    std::array<float, n> input {}, clipped {};
    for (int i = 0; i < n; ++i)
    {
        // The double modulo keeps the slot in 0..n-1 even for a negative start: with n 4 and start
        // -1, i 0 gives slot 3.
        const auto at = (size_t) (((start + i) % n + n) % n);
        input[(size_t) i] = engine.telemetry.scopeInput[at].load (std::memory_order_relaxed);
        clipped[(size_t) i] = engine.telemetry.scopeClipped[at].load (std::memory_order_relaxed);
    }
    return PageProtocol::scopeScript (input, clipped);
}

void WebUiEditor::timerCallback()
{
    // Before the page is requested, only tick advances and nothing is sent to the browser.
    if (! pageRequested)
    {
        if (tick >= pageRequestTick)
        {
            pageRequested = true;
            browser.goToURL (browser.getResourceProviderRoot());
        }
        ++tick;
        return;
    }

    // Drags idle for gestureIdleTicks close their gestures first, then adoptGlobalOs(false) picks
    // up any new link generation.
    bridge.endIdleGestures (tick, gestureIdleTicks);
    adoptGlobalOs (false);

    // Repeated on every tick up to startupLastTick; the style script checks for its own element
    // id, so repeats add no second style.
    if (tick <= startupLastTick)
    {
        browser.evaluateJavascript (hookScript);
        browser.evaluateJavascript (styleScript);
    }

    if (tick <= fullPushLastTick)
    {
        browser.evaluateJavascript (fullPush());
        // Pending marks are dropped because the full push already carried every value.
        bridge.clearPending();

        if (! assistRunning)
            browser.evaluateJavascript (PageProtocol::assistIdleScript);
    }
    else if (bridge.anyPending())
    {
        // Only parameters whose mark is taken this tick are sent, and takePending clears each mark
        // as it reads it.
        juce::String statements;
        for (size_t i = 0; i < paramIds.size(); ++i)
            if (bridge.takePending (i))
                statements << setParamJs (paramIds[i]);
        browser.evaluateJavascript (PageProtocol::parameterPush (statements));
    }

    browser.evaluateJavascript (meterScript());
    browser.evaluateJavascript (scopeScript());

    // A reset scheduled through syncAssist fires once at its tick, then meterResetTick goes back
    // to -1.
    if (meterResetTick >= 0 && tick >= meterResetTick)
    {
        processor.engine.meters.resetRequest.store (true);
        meterResetTick = -1;
        ++meterResetsSent;
    }

    if (assistRunning)
        pollAssist();

    ++tick;
}

//==============================================================================
// ASSIST: the run itself lives in AssistRun; the editor forwards to it and
// sends what it says to the page.
mg::quellor::assist::AssistRun::Send WebUiEditor::pageSender()
{
    // Each assist call gets a sender that evaluates its scripts in this browser.
    return [this] (const juce::String& script) { browser.evaluateJavascript (script); };
}

void WebUiEditor::syncAssist()
{
    assistRunning = assist->isRunning();
    // A negative tick means nothing new, so a reset scheduled earlier is kept.
    if (const auto due = assist->takeMeterResetTick(); due >= 0)
        meterResetTick = due;
}

void WebUiEditor::startAssist()
{
    assist->start (processor, pageSender());
    syncAssist();
}

void WebUiEditor::endAssist (bool)
{
    assist->end (processor, pageSender());
    syncAssist();
}

void WebUiEditor::pollAssist()
{
    // Once the run has stopped, nothing is polled; otherwise syncAssist refreshes assistRunning
    // after the poll.
    if (! assist->isRunning())
        return;
    assist->poll (processor, tick, pageSender());
    syncAssist();
}

void WebUiEditor::tearDownAssist()
{
    // Stops listening, cancels and joins any search; sends nothing.
    assist.reset();
    assistRunning = false;
}

// Oversampling link.
void WebUiEditor::adoptGlobalOs (bool force)
{
    const auto generation = mg::OsGlobalLink::instance().generation.load();
    // Without force, nothing happens until a publish changes the generation.
    if (! force && generation == lastLinkGeneration)
        return;

    // The change is consumed even while unlinked: switching the link on later
    // adopts through its own forced call.
    lastLinkGeneration = generation;
    if (bridge.valueOf (osGlobalInfo) < 0.5f)
        return;

    // Not as the page's own change, so the page hears of the new values.
    const auto& shared = mg::OsRack::global();
    // Shared values are clamped to this instance's choices, so a shared live of 7 with 3 choices
    // gives index 2.
    bridge.setChoiceNotFromPage (textOf (osLiveInfo.id), std::clamp (shared.live.load(), 0, osLiveInfo.choiceCount() - 1));
    bridge.setChoiceNotFromPage (textOf (osRenderInfo.id), std::clamp (shared.render.load(), 0, osRenderInfo.choiceCount() - 1));
}

void WebUiEditor::publishGlobalOs (int live, int render)
{
    mg::OsGlobalLink::publish (live, render);
}

juce::AudioProcessorEditor* makeWebUiEditor (QuellorProcessor& processor)
{
    // Each call builds a new editor, and the pointer returned owns it.
    return new WebUiEditor (processor);
}

} // namespace mg
