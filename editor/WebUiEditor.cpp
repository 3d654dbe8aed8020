#include "editor/WebUiEditor.h"

#include "dsp/OsTokens.h"
#include "link/OsGlobalLink.h"
#include "plugin/QuellorProcessor.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>

namespace
{
    /** A meter value as the page gets it: non-finite is -100, then within ±200, 2 decimals. */
    juce::String safeNumber (double v)
    {
        if (! std::isfinite (v))
            v = -100.0;
        v = juce::jlimit (-200.0, 200.0, v);
        return juce::String (v, 2);
    }

    /** Loudness floored at the bottom of the page's scale; not a number counts as the floor. */
    double loudnessFloored (float v)
    {
        return std::isnan (v) ? -70.0 : (double) std::max (v, -70.0f);
    }

    double peakToDb (float linear, float floorDb)
    {
        return linear > 0.000001f ? std::max (20.0 * std::log10 ((double) linear), (double) floorDb) : (double) floorDb;
    }

    /** Sets a parameter and tells the host and the listeners, as setValueNotifyingHost does. */
    void applyNormalised (juce::AudioProcessorParameter& param, float normalised)
    {
        param.setValue (normalised);
        param.sendValueChangedMessageToListeners (normalised);
    }

    /** A switch or choice change from the page: one complete host gesture around it. */
    void applyInOneGesture (juce::AudioProcessorParameter& param, float normalised)
    {
        param.beginChangeGesture();
        applyNormalised (param, normalised);
        param.endChangeGesture();
    }

    juce::String stringOf (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    /** A view of the text's own bytes: no copy, so safe on any thread. */
    std::string_view viewOf (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

    juce::StringArray choiceLabels (const mg::ParameterInfo& info)
    {
        juce::StringArray labels;
        for (int i = 0; i < info.choiceCount(); ++i)
            labels.add (stringOf (info.choices[(size_t) i]));
        return labels;
    }

    // The parameters the bridge treats on their own: the oversampling link,
    // the delta monitors and the target that brings its ceiling.
    constexpr const auto& osLiveInfo = mg::parameterAt ("osLive");
    constexpr const auto& osRenderInfo = mg::parameterAt ("osRender");
    constexpr const auto& osGlobalInfo = mg::parameterAt ("osGlobal");
    constexpr const auto& deltaInfo = mg::parameterAt ("delta");
    constexpr const auto& clipDeltaInfo = mg::parameterAt ("clipDelta");
    constexpr const auto& limitDeltaInfo = mg::parameterAt ("limitDelta");
    constexpr const auto& targetInfo = mg::parameterAt ("target");
    constexpr const auto& ceilingInfo = mg::parameterAt ("limitCeiling");

    int integerPart (float v, int lo, int hi)
    {
        if (! std::isfinite (v))
            return lo;
        return (int) juce::jlimit ((float) lo, (float) hi, std::trunc (v));
    }

    juce::File manualIn (const juce::File& base)
    {
        return base.getChildFile ("Application Support")
                   .getChildFile ("MOSSGATE")
                   .getChildFile ("Documentation")
                   .getChildFile ("Quellor User Manual.pdf");
    }
}

const char* const WebUiEditor::hookScript =
    "if(window.MG){window.MG.onParam=function(b,v){window.__JUCE__.backend.emitEvent('mgparam',{bind:b,value:v});};}"
    "window.open=function(){return null;};"
    "if(window.__JUCE__&&window.__JUCE__.backend)window.__JUCE__.backend.emitEvent('mgparam',{bind:'__warmup__',value:0});";

const char* const WebUiEditor::styleScript =
    "if(!document.getElementById('mg-embedfix')){var st=document.createElement('style');st.id='mg-embedfix';"
    "st.textContent='html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}"
    "::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}:focus{outline:none!important;}"
    "#ql-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;"
    "margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}';"
    "(document.head||document.documentElement).appendChild(st);}"
    "var dr=document.querySelector('[data-demo-only]');if(dr)dr.remove();";

//==============================================================================
WebUiEditor::WebUiEditor (QuellorProcessor& p)
    : juce::AudioProcessorEditor (p),
      assist (std::make_unique<mg::quellor::assist::AssistRun>()),
      processor (p),
      browser (makeOptions())
{
    // Automation may call parameterChanged() on another thread as soon as the
    // first listener is in; it reads only constant tables and atomics.
    for (auto* id : paramIds)
        processor.parameters.addParameterListener (id, this);

    // A page that connects late (a second browser, or one opened from the
    // fallback after the start-up ticks) gets what the start-up ticks sent.
    browser.setPageGreeting ([this] { return pageGreeting(); });

    addAndMakeVisible (browser);
    browser.setWantsKeyboardFocus (false);
    setWantsKeyboardFocus (false);

    // The page is laid out for exactly this size; the window is not resizable.
    setSize (1344, 672);
    startTimer (timerPeriodMs);
}

WebUiEditor::~WebUiEditor()
{
    browser.setPageGreeting ({});
    stopTimer();
    tearDownAssist();

    for (auto* id : paramIds)
        processor.parameters.removeParameterListener (id, this);

    // A drag still in progress must not leave the host's gesture open.
    for (const auto& [id, lastTick] : openGestures)
        if (auto* param = processor.parameters.getParameter (id))
            param->endChangeGesture();
    openGestures.clear();
}

mg::WebBrowserComponent::Options WebUiEditor::makeOptions()
{
    return mg::WebBrowserComponent::Options {}
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String& path) { return provide (path); })
        .withEventListener ("mgparam", [this] (const juce::var& payload) { handlePageEvent (payload); });
}

void WebUiEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
std::optional<mg::WebBrowserComponent::Resource> WebUiEditor::provide (const juce::String& path)
{
    const auto lastSegment = path.fromLastOccurrenceOf ("/", false, false);

    if (path.isEmpty() || path == "/" || ! lastSegment.containsChar ('.'))
    {
        const auto* bytes = reinterpret_cast<const std::byte*> (BinaryData::Quellor_embed_html);
        mg::WebBrowserComponent::Resource page;
        page.data.assign (bytes, bytes + BinaryData::Quellor_embed_htmlSize);
        page.mimeType = "text/html";
        return page;
    }

    return std::nullopt;
}

juce::String WebUiEditor::jsString (const juce::String& text)
{
    juce::String out ("\"");

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        if (c == '\n')       out << "\\n";
        else if (c == '\r')  out << "\\r";
        else if (c == '"')   out << "\\\"";
        else if (c == '\\')  out << "\\\\";
        else if (c >= 0x20 && c <= 0x7e)
            out << juce::String::charToString ((juce::juce_wchar) c);
        else
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
    }

    return out + "\"";
}

void WebUiEditor::openManual()
{
    openManualFrom (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory),
                    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
                    launcher);
}

void WebUiEditor::openManualFrom (const juce::File& machineBase, const juce::File& userBase,
                                  const mg::DesktopLauncher& launcher)
{
    const auto machineCopy = manualIn (machineBase);
    if (machineCopy.existsAsFile())
    {
        launcher.openDocument (machineCopy);
        return;
    }

    // An installed copy is opened as it is, never compared or rewritten.
    const auto userCopy = manualIn (userBase);
    if (userCopy.existsAsFile())
    {
        launcher.openDocument (userCopy);
        return;
    }

    if (! userCopy.getParentDirectory().createDirectory())
    {
        launcher.openWebAddress (juce::URL (makerSite));
        return;
    }

    // Written beside the target and moved over it, so a reader never sees half a manual.
    juce::TemporaryFile temp (userCopy);
    bool written = false;
    {
        juce::FileOutputStream out (temp.getFile(), 8192);
        if (out.openedOk())
        {
            written = out.write (BinaryData::Quellor_User_Manual_pdf, (size_t) BinaryData::Quellor_User_Manual_pdfSize);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    const bool replaced = written && temp.overwriteTargetFileWithTemporary();
    temp.deleteTemporaryFile();

    if (! replaced)
    {
        launcher.openWebAddress (juce::URL (makerSite));
        return;
    }

    launcher.openDocument (userCopy);
}

//==============================================================================
void WebUiEditor::handlePageEvent (const juce::var& payload)
{
    const auto bind = payload.getProperty ("bind", {}).toString();
    const auto value = payload.getProperty ("value", {});

    // Commands: binds that name no parameter.
    if (bind == "__warmup__" || bind == "brand.click" || bind == "help.tooltips")
        return;
    if (bind == "brand.site")            { launcher.openWebAddress (juce::URL (makerSite)); return; }
    if (bind == "help.manual")           { openManual(); return; }
    if (bind == "meter.in.peak"
        || bind == "meter.in.rms")       { processor.engine.meters.resetRequest.store (true); return; }
    if (bind == "assist.run")            { startAssist(); return; }
    if (bind == "assist.cancel")         { endAssist (true); return; }

    const auto* info = mg::findParameterByBind (viewOf (bind));
    if (info == nullptr)
        return;

    const auto id = stringOf (info->id);
    switch (info->kind)
    {
        case mg::PK::floating:
            setFloat (id, value);
            return;

        case mg::PK::boolean:
            setBool (id, value);
            // Switching the link on adopts the shared choice at once.
            if (info == &osGlobalInfo && toBool (value))
                adoptGlobalOs (true);
            return;

        case mg::PK::choice:
        {
            if (info->pageForm != mg::PF::token)
            {
                setChoiceIdx (id, choiceFromVar (value, choiceLabels (*info)));
                return;
            }

            // An oversampling choice made here goes to the other instances while linked.
            const auto index = mg::os::tokenToIndex (value.toString());
            setChoiceIdx (id, index);
            if (rawValue (osGlobalInfo) > 0.5f)
            {
                if (info == &osLiveInfo)
                    publishGlobalOs (index, (int) rawValue (osRenderInfo));
                else
                    publishGlobalOs ((int) rawValue (osLiveInfo), index);
            }
            return;
        }
    }
}

void WebUiEditor::setFloat (const juce::String& id, const juce::var& value)
{
    auto* param = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (id));
    // A value that is not a finite number (nan, inf) keeps the current one.
    const auto number = static_cast<double> (value);
    if (param == nullptr || ! std::isfinite ((float) number))
        return;

    // A drag keeps one gesture open; the refresh cycle ends it once the messages stop.
    if (openGestures.find (id) == openGestures.end())
        param->beginChangeGesture();
    openGestures[id] = tick;

    applyingFromPage = true;
    const auto normalised = param->convertTo0to1 ((float) number);
    applyNormalised (*param, normalised);
    applyingFromPage = false;
}

void WebUiEditor::setBool (const juce::String& id, const juce::var& value)
{
    auto* param = dynamic_cast<juce::AudioParameterBool*> (processor.parameters.getParameter (id));
    if (param == nullptr)
        return;

    applyingFromPage = true;
    applyInOneGesture (*param, toBool (value) ? 1.0f : 0.0f);
    applyingFromPage = false;
}

void WebUiEditor::setChoiceIdx (const juce::String& id, int index)
{
    auto* param = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
    if (param == nullptr)
        return;

    applyingFromPage = true;
    applyInOneGesture (*param, param->convertTo0to1 ((float) juce::jlimit (0, param->choices.size() - 1, index)));
    applyingFromPage = false;
}

void WebUiEditor::setChoiceIdxDirect (const juce::String& id, int index)
{
    auto* param = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
    if (param == nullptr)
        return;

    // Not flagged as the page's own change: the page must hear about it.
    applyInOneGesture (*param, param->convertTo0to1 ((float) std::min (index, param->choices.size() - 1)));
}

bool WebUiEditor::toBool (const juce::var& value)
{
    if (value.isBool())
        return (bool) value;
    if (value.isString())
    {
        const auto s = value.toString();
        return s == "true" || s == "1";
    }
    return static_cast<double> (value) != 0.0;
}

int WebUiEditor::choiceFromVar (const juce::var& value, const juce::StringArray& labels)
{
    const auto last = std::max (0, labels.size() - 1);

    if (! value.isString())
    {
        const auto d = static_cast<double> (value);
        if (std::isnan (d))
            return 0;
        return (int) juce::jlimit (0.0, (double) last, std::trunc (d));
    }

    const auto text = value.toString().trim();
    for (int i = 0; i < labels.size(); ++i)
        if (labels[i].equalsIgnoreCase (text))
            return i;

    // No label: the text's leading integer, as a page might send an index as text.
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    long long n = 0;
    while (juce::CharacterFunctions::isDigit (*p) && n <= std::numeric_limits<int>::max())
        n = n * 10 + (p.getAndAdvance() - '0');
    if (negative)
        n = -n;
    return (int) juce::jlimit ((long long) 0, (long long) last, n);
}

//==============================================================================
void WebUiEditor::parameterChanged (const juce::String& parameterID, float)
{
    // Any thread: no lock, no allocation; the value is read again when it is pushed.
    // Only the page's own change, made on the message thread, is kept from
    // the page; automation arriving meanwhile on another thread still goes.
    if (applyingFromPage && juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto index = mg::parameterIndex (viewOf (parameterID));
    if (index >= 0)
        pendingPush[(size_t) index].store (true, std::memory_order_relaxed);
}

juce::String WebUiEditor::pageGreeting() const
{
    // Reads parameters only through their atomics: this runs on a server thread.
    juce::String s (hookScript);
    s << styleScript << "if(window.MG&&MG.setParam){";
    for (auto* id : paramIds)
        s << setParamJs (id);
    s << "}";
    return s;
}

float WebUiEditor::rawValue (const mg::ParameterInfo& info) const
{
    const auto* raw = processor.parameters.getRawParameterValue (stringOf (info.id));
    return raw != nullptr ? raw->load() : 0.0f;
}

juce::String WebUiEditor::setParamJs (const juce::String& id) const
{
    const auto* info = mg::findParameter (viewOf (id));
    if (info == nullptr || processor.parameters.getRawParameterValue (id) == nullptr)
        return {};

    const auto statement = [] (const mg::ParameterInfo& p, const juce::String& text)
    {
        return "MG.setParam('" + stringOf (p.bind) + "'," + text + ");";
    };

    // The page shows at most one delta monitor; the first one on wins.
    if (info == &deltaInfo || info == &clipDeltaInfo || info == &limitDeltaInfo)
    {
        for (const auto* monitor : { &clipDeltaInfo, &limitDeltaInfo, &deltaInfo })
            if (rawValue (*monitor) >= 0.5f)
                return statement (*monitor, "true");
        return statement (deltaInfo, "false");
    }

    auto s = statement (*info, pageValue (*info, rawValue (*info)));

    // A target comes with the ceiling it set.
    if (info == &targetInfo)
        s << statement (ceilingInfo, pageValue (ceilingInfo, rawValue (ceilingInfo)));
    return s;
}

juce::String WebUiEditor::pageValue (const mg::ParameterInfo& info, float v)
{
    switch (info.kind)
    {
        case mg::PK::floating:
            return info.decimals > 0 ? juce::String ((double) v, info.decimals) : juce::String (juce::roundToInt (v));

        case mg::PK::boolean:
            return v >= 0.5f ? "true" : "false";

        case mg::PK::choice:
            break;
    }

    if (info.pageForm == mg::PF::index)
        return juce::String ((int) v);

    const auto label = stringOf (info.choices[(size_t) integerPart (v, 0, info.choiceCount() - 1)]);
    if (info.pageForm == mg::PF::label)
        return "'" + label + "'";
    return jsString (mg::os::indexToToken (label));
}

//==============================================================================
juce::String WebUiEditor::meterScript()
{
    auto& engine = processor.engine;
    auto& m = engine.meters;

    const auto vu = [] (float levelDb) { return (double) (levelDb + 18.0f + 3.0103f); };

    juce::String s ("if(window.MG&&MG.setMeters)MG.setMeters({");
    s << "inVu:" << safeNumber (vu (m.inLevelDb.load()))
      << ",outVu:" << safeNumber (vu (m.outLevelDb.load()))
      << ",inPk:" << safeNumber (m.inPeakDb.load())
      << ",inRms:" << safeNumber (m.inRmsMaxDb.load())
      << ",punchIn:" << safeNumber (m.inPunchDb.load())
      << ",punchOut:" << safeNumber (m.outPunchDb.load())
      << ",tpL:" << safeNumber (m.truePeakLeftDb.load())
      << ",tpR:" << safeNumber (m.truePeakRightDb.load())
      << ",over:" << juce::String (m.overCount.load())
      << ",lufsI:" << safeNumber (loudnessFloored (m.loudnessIntegrated.load()))
      << ",lufsS:" << safeNumber (loudnessFloored (m.loudnessShortTerm.load()))
      << ",lufsM:" << safeNumber (loudnessFloored (m.loudnessMomentary.load()))
      << ",lra:" << safeNumber (m.loudnessRange.load())
      << ",clipGr:" << safeNumber (engine.clipReductionHeldDb.load())
      << ",limGr:" << safeNumber (engine.limitReductionHeldDb.load())
      << ",clipGrNow:" << safeNumber (engine.clipReductionPeakDb.exchange (0.0f))
      << ",limGrNow:" << safeNumber (engine.limitReductionPeakDb.exchange (0.0f))
      << ",env:" << safeNumber (peakToDb (engine.postClipPeak.exchange (0.0f), -100.0f))
      << "});";
    return s;
}

juce::String WebUiEditor::scopeScript() const
{
    const auto& engine = processor.engine;
    constexpr int n = mg::QuellorEngine::scopePoints;
    const auto start = engine.scopeWrite.load (std::memory_order_acquire);

    const auto trace = [&] (const std::array<std::atomic<float>, n>& ring, juce::String& out)
    {
        for (int i = 0; i < n; ++i)
        {
            if (i > 0)
                out << ",";
            const auto point = ring[(size_t) (((start + i) % n + n) % n)].load (std::memory_order_relaxed);
            out << juce::String (peakToDb (point, -30.0f), 1);
        }
    };

    juce::String s;
    s.preallocateBytes (3000);
    s << "if(window.MG&&MG.setScope)MG.setScope([";
    trace (engine.scopeInput, s);
    s << "],[";
    trace (engine.scopeClipped, s);
    s << "]);";
    return s;
}

void WebUiEditor::timerCallback()
{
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

    for (auto it = openGestures.begin(); it != openGestures.end();)
    {
        if (tick - it->second >= gestureIdleTicks)
        {
            if (auto* param = processor.parameters.getParameter (it->first))
                param->endChangeGesture();
            it = openGestures.erase (it);
        }
        else
        {
            ++it;
        }
    }

    adoptGlobalOs (false);

    if (tick <= startupLastTick)
    {
        browser.evaluateJavascript (hookScript);
        browser.evaluateJavascript (styleScript);
    }

    if (tick <= fullPushLastTick)
    {
        juce::String push ("if(window.MG&&MG.setParam){");
        for (auto* id : paramIds)
            push << setParamJs (id);
        push << "}";
        browser.evaluateJavascript (push);

        for (auto& flag : pendingPush)
            flag.store (false);

        if (! assistRunning)
            browser.evaluateJavascript ("if(window.MG&&MG.setAssist)MG.setAssist('idle');");
    }
    else
    {
        const auto anyPending = std::any_of (pendingPush.begin(), pendingPush.end(),
                                             [] (const auto& f) { return f.load(); });
        if (anyPending)
        {
            juce::String push ("if(window.MG&&MG.setParam){");
            for (size_t i = 0; i < paramIds.size(); ++i)
                if (pendingPush[i].exchange (false))
                    push << setParamJs (paramIds[i]);
            push << "}";
            browser.evaluateJavascript (push);
        }
    }

    browser.evaluateJavascript (meterScript());
    browser.evaluateJavascript (scopeScript());

    if (meterResetTick >= 0 && tick >= meterResetTick)
    {
        processor.engine.meters.resetRequest.store (true);
        meterResetTick = -1;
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
    return [this] (const juce::String& script) { browser.evaluateJavascript (script); };
}

void WebUiEditor::syncAssist()
{
    assistRunning = assist->isRunning();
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
    if (! force && generation == lastLinkGeneration)
        return;

    // The change is consumed even while unlinked: switching the link on later
    // adopts through its own forced call.
    lastLinkGeneration = generation;
    if (rawValue (osGlobalInfo) < 0.5f)
        return;

    // Not as the page's own change, so the page hears of the new values.
    const auto& shared = mg::OsRack::global();
    setChoiceIdxDirect (stringOf (osLiveInfo.id), std::clamp (shared.live.load(), 0, osLiveInfo.choiceCount() - 1));
    setChoiceIdxDirect (stringOf (osRenderInfo.id), std::clamp (shared.render.load(), 0, osRenderInfo.choiceCount() - 1));
}

void WebUiEditor::publishGlobalOs (int live, int render)
{
    mg::OsGlobalLink::publish (live, render);
}
