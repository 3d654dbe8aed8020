#pragma once

#include "dsp/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <span>

namespace mg
{

/** Everything the plug-in and the editor page say to each other, in one place:
    the scripts that go to the page and the events that come from it. Pure
    functions of their arguments; the editor reads the plug-in and sends. */
struct PageProtocol
{
    PageProtocol() = delete;

    // --- Going out ------------------------------------------------------------

    /** Hooks the page's parameter callback to the "mgparam" event and shuts window.open. */
    static constexpr const char* hookScript =
        "if(window.MG){window.MG.onParam=function(b,v){window.__JUCE__.backend.emitEvent('mgparam',{bind:b,value:v});};}"
        "window.open=function(){return null;};"
        "if(window.__JUCE__&&window.__JUCE__.backend)window.__JUCE__.backend.emitEvent('mgparam',{bind:'__warmup__',value:0});";

    /** Fits the page to the window and removes what only the demo page shows. */
    static constexpr const char* styleScript =
        "if(!document.getElementById('mg-embedfix')){var st=document.createElement('style');st.id='mg-embedfix';"
        "st.textContent='html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}"
        "::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}:focus{outline:none!important;}"
        "#ql-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;"
        "margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}';"
        "(document.head||document.documentElement).appendChild(st);}"
        "var dr=document.querySelector('[data-demo-only]');if(dr)dr.remove();";

    /** Tells the page that no ASSIST run is going on. */
    static constexpr const char* assistIdleScript = "if(window.MG&&MG.setAssist)MG.setAssist('idle');";

    /** A double-quoted script string literal holding the text. */
    static juce::String jsString (const juce::String& text);

    /** A parameter's value as the page writes it: the number with the table's
        decimals, true/false, or the choice as its index, label or token. */
    static juce::String pageValue (const ParameterInfo&, float value);

    /** Reads the current value of any parameter of the table. */
    using ValueOf = std::function<float (const ParameterInfo&)>;

    /** The page statements that bring one parameter's control to its current value. */
    static juce::String setParamStatements (const ParameterInfo&, const ValueOf&);

    /** Statements wrapped so that they run only once the page can take them. */
    static juce::String parameterPush (const juce::String& statements);

    /** One reading of the meters, as the engine holds it. */
    struct MeterReading
    {
        float inLevelDb, outLevelDb, inPeakDb, inRmsMaxDb, inPunchDb, outPunchDb;
        float truePeakLeftDb, truePeakRightDb;
        int overCount;
        float loudnessIntegrated, loudnessShortTerm, loudnessMomentary, loudnessRange;
        float clipReductionHeldDb, limitReductionHeldDb, clipReductionPeakDb, limitReductionPeakDb;
        float postClipPeak; // linear
    };

    /** The meter script of one reading. */
    static juce::String meterScript (const MeterReading&);

    /** The scope script of both traces (linear peaks, oldest first). */
    static juce::String scopeScript (std::span<const float> input, std::span<const float> clipped);

    // --- Coming in -------------------------------------------------------------

    /** What a page event asks for, when its bind names no parameter. */
    enum class Command
    {
        none,
        ignore,
        openSite,
        openManual,
        resetMeters,
        runAssist,
        cancelAssist
    };

    /** The command of a bind; none when the bind may name a parameter. */
    static Command commandOf (const juce::String& bind);

    /** The page's bind of an "mgparam" event, or an empty text. */
    static juce::String bindOf (const juce::var& payload);

    /** The value of an "mgparam" event; void when it has none. */
    static juce::var valueOf (const juce::var& payload);

    /** A switch value: true only for true, "true", "1" and non-zero numbers. */
    static bool toBool (const juce::var& value);

    /** A choice index: a label in any case, else a number or a text's leading
        integer, within the labels. */
    static int choiceFromVar (const juce::var& value, const juce::StringArray& labels);

    /** The choice index a page value names for a choice parameter, in its page form
        (oversampling tokens are not clamped: the caller clamps). */
    static int choiceIndexOf (const ParameterInfo&, const juce::var& value);
};

} // namespace mg
