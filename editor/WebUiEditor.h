#pragma once

#include "assist/AssistRun.h"

#include "dsp/ParameterTable.h"
#include "editor/BridgedWebView.h"
#include "editor/DesktopLauncher.h"
#include "editor/ManualInstaller.h"
#include "editor/PageProtocol.h"
#include "editor/ParameterBridge.h"
#include "plugin/QuellorProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace mg
{

/** The plug-in window: one web view showing the editor page, and the 33 ms
    refresh cycle that loads the page and keeps it in step with the plug-in.

    It composes the parts that do the work: the page protocol (every script
    and event), the parameter bridge (host gestures and pending pushes), the
    manual installer, the ASSIST run and the oversampling link.

    Everything here runs on the message thread.
    Nothing in the constructor needs a display: the page is requested on the
    fifteenth tick, and the view starts only once the window is showing.
*/
class WebUiEditor : public juce::AudioProcessorEditor,
                    public juce::Timer
{
public:
    explicit WebUiEditor (QuellorProcessor&);
    ~WebUiEditor() override;

    void resized() override;
    void timerCallback() override;

    /** The view set-up: native integration, the page provider and the "mgparam" listener. */
    mg::BridgedWebView::Options makeOptions();

    /** Answers a page request: the page for paths whose last segment has no dot, else nothing. */
    static std::optional<mg::BridgedWebView::Resource> provide (const juce::String& path);

    /** A double-quoted script string literal holding the text. */
    static juce::String jsString (const juce::String& text) { return mg::PageProtocol::jsString (text); }

    /** Opens the user manual, writing it to the user's data folder first if no copy is installed. */
    void openManual();

    /** openManual() with a machine-wide and a user data folder given. */
    static void openManualFrom (const juce::File& machineData, const juce::File& userData,
                                const mg::DesktopLauncher& launcher)
    {
        mg::ManualInstaller::openFrom (mg::ManualInstaller::placesUnder (machineData, userData), launcher);
    }

    /** The inbound bridge: one "mgparam" event from the page. */
    void handlePageEvent (const juce::var& payload);

    /** The meter resets the refresh cycle has asked for after ASSIST runs, so far. */
    int assistMeterResets() const noexcept { return meterResetsSent; }

    static bool toBool (const juce::var& value) { return mg::PageProtocol::toBool (value); }
    static int choiceFromVar (const juce::var& value, const juce::StringArray& labels)
    {
        return mg::PageProtocol::choiceFromVar (value, labels);
    }

    /** The page statements that bring one parameter's control to its current value. */
    juce::String setParamJs (const juce::String& id) const;

    /** The meter script of the current meter values; takes the reduction and envelope peaks. */
    juce::String meterScript();

    /** The scope script of both traces, oldest point first. */
    juce::String scopeScript() const;

    mg::BridgedWebView& getBrowser() noexcept { return browser; }
    int getTick() const noexcept { return tick; }

    // --- ASSIST (filled by the ASSIST code) -------------------------------------
    /** Starts listening for a proposal; from the page bind "assist.run". */
    void startAssist();
    /** Ends a run; from "assist.cancel" and on failure. The argument is ignored. */
    void endAssist (bool);
    /** Runs on every tick while assistRunning. */
    void pollAssist();

    // --- Oversampling link (filled by the link code) -----------------------------
    /** Brings osLive and osRender in line with the process-wide choice. */
    void adoptGlobalOs (bool force);

    /** The parameter identifiers in table order (the order of a full push). */
    static constexpr auto paramIds = [] {
        std::array<const char*, mg::parameterTable.size()> ids {};
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = mg::parameterTable[i].id.data(); // the table's literals end in a null
        return ids;
    }();

    /** Callbacks without a message after which a page drag's gesture ends. */
    static constexpr int gestureIdleTicks = 6;
    static constexpr int timerPeriodMs = 33;
    static constexpr int pageRequestTick = 15;
    static constexpr int fullPushLastTick = 30;
    static constexpr int startupLastTick = 59;

    /** The maker's web site: the bind "brand.site" and the manual's fallback. */
    static constexpr const char* makerSite = mg::ManualInstaller::makerSite;

    static constexpr const char* hookScript = mg::PageProtocol::hookScript;
    static constexpr const char* styleScript = mg::PageProtocol::styleScript;

    /** The ASSIST run this editor forwards to. */
    const mg::quellor::assist::AssistRun& getAssist() const noexcept { return *assist; }

    // ASSIST run state the refresh cycle reads (the rest lives with the ASSIST code).
    bool assistRunning = false;
    /** Tick at which the meters are reset, or -1 when none is scheduled. */
    int meterResetTick = -1;
    int meterResetsSent = 0;

private:
    /** Tears the ASSIST run down without a message to the page; from the destructor. */
    void tearDownAssist();
    /** Mirrors the run's state into the members the refresh cycle reads. */
    void syncAssist();
    mg::quellor::assist::AssistRun::Send pageSender();

    std::unique_ptr<mg::quellor::assist::AssistRun> assist;

    /** Publishes an oversampling choice made on the page to the link (filled by the link code). */
    void publishGlobalOs (int live, int render);

    /** Every parameter's statements, wrapped as one push. */
    juce::String fullPush() const;
    /** The start-up scripts and a full parameter push, for a page that connects late. */
    juce::String pageGreeting() const;

    QuellorProcessor& processor;
    mg::ParameterBridge bridge;
    mg::BridgedWebView browser;
    int tick = 0;
    int lastLinkGeneration = -1;
    bool pageRequested = false;

public:
    /** Where documents and web addresses go; tests replace it. */
    mg::DesktopLauncher launcher;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebUiEditor)
};

/** The editor for a processor, as its editor factory makes it
    (QuellorProcessor::setEditorFactory). */
juce::AudioProcessorEditor* makeWebUiEditor (QuellorProcessor& processor);

} // namespace mg
