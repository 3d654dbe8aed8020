#pragma once

#include "dsp/OsChoices.h"

#include <array>
#include <string_view>

namespace mg
{

/** One host parameter of the plug-in: how the host, the saved state and the
    editor page name it, and what it holds.

    The table below is the one place the 23 parameters are defined; the layout,
    the engine snapshot and the page bridge all look parameters up here.
*/
struct ParameterInfo
{
    enum class Kind
    {
        floating,
        boolean,
        choice
    };

    /** How the page writes a choice: as its index, its label, or an
        oversampling token ("Off", "2×" …). Floats and switches ignore it. */
    enum class PageForm
    {
        index,
        label,
        token
    };

    std::string_view id;      // host and state identifier
    std::string_view name;    // host-visible name
    std::string_view bind;    // the page's name for it
    std::string_view pageKey; // where the page's state record holds it ("layers.clip": a member of layers)
    Kind kind;
    float start, end, step;                     // floats only
    float defaultValue;                         // unit value, bool as 0/1, choice as index
    std::string_view label;                     // floats only
    int decimals = 0;                           // floats only: decimals the page gets; 0 is a whole number
    std::array<std::string_view, 8> choices {}; // choices only, empty-terminated
    PageForm pageForm = PageForm::index;        // choices only

    /** The number of choices; 0 for floats and switches. */
    constexpr int choiceCount() const noexcept
    {
        int n = 0;
        while (n < (int) choices.size() && ! choices[(size_t) n].empty())
            ++n;
        return n;
    }
};

using PK = ParameterInfo::Kind;
using PF = ParameterInfo::PageForm;

inline constexpr auto parameterTable = std::to_array<ParameterInfo> ({
    { "inputGain", "Input Gain", "input.gain", "inputGain", PK::floating, -12.0f, 12.0f, 0.01f, 0.0f, "dB", 2 },
    { "clipOn", "Clipper On", "clip.on", "clipOn", PK::boolean, 0, 1, 1, 1.0f, "" },
    { "clipThreshold", "Clip", "clip.threshold", "clip", PK::floating, -24.0f, 0.0f, 0.01f, -6.0f, "dBFS", 2 },
    { "clipSoft", "Soft", "clip.soft", "soft", PK::floating, 0.0f, 100.0f, 1.0f, 25.0f, "%", 0 },
    { "limitOn", "Limiter On", "limit.on", "limOn", PK::boolean, 0, 1, 1, 1.0f, "" },
    { "target", "Target", "target", "target", PK::choice, 0, 2, 1, 0.0f, "", 0, { "Streaming", "CD", "Hot" }, PF::index },
    { "limitGain", "Limit Gain", "limit.gain", "limGain", PK::floating, 0.0f, 24.0f, 0.01f, 4.0f, "dB", 2 },
    { "limitCeiling", "Ceiling", "limit.ceiling", "ceiling", PK::floating, -6.0f, 0.0f, 0.01f, -1.0f, "dBTP", 2 },
    { "limitLookahead", "Lookahead", "limit.lookahead", "lookahead", PK::floating, 0.0f, 10.0f, 0.1f, 2.0f, "ms", 1 },
    { "limitRelease", "Release", "limit.release", "release", PK::floating, 0.0f, 1000.0f, 1.0f, 0.0f, "ms", 0 },
    { "limitStyle", "Style", "limit.style", "style", PK::choice, 0, 2, 1, 1.0f, "", 0, { "Transparent", "Punchy", "Dense" }, PF::index },
    { "layerClip", "Layer Clip", "layer.clip", "layers.clip", PK::boolean, 0, 1, 1, 1.0f, "" },
    { "layerLimit", "Layer Limit", "layer.limit", "layers.limit", PK::boolean, 0, 1, 1, 1.0f, "" },
    { "layerWave", "Layer Wave", "layer.wave", "layers.wave", PK::boolean, 0, 1, 1, 0.0f, "" },
    { "outputGain", "Output Gain", "output.gain", "outputGain", PK::floating, -12.0f, 12.0f, 0.01f, 0.0f, "dB", 2 },
    { "osLive", "OS Live", "os.live", "osLive", PK::choice, 0, os::liveChoices - 1, 1, 2.0f, "", 0, os::firstChoices (os::liveChoices), PF::token },
    { "osRender", "OS Render", "os.render", "osRender", PK::choice, 0, os::renderChoices - 1, 1, 4.0f, "", 0, os::firstChoices (os::renderChoices), PF::token },
    { "osGlobal", "OS Global", "os.global", "global", PK::boolean, 0, 1, 1, 0.0f, "" },
    { "dither", "Dither", "dither", "dither", PK::choice, 0, 2, 1, 2.0f, "", 0, { "Off", "16-bit", "24-bit" }, PF::index },
    { "delta", "Delta", "delta", "delta", PK::boolean, 0, 1, 1, 0.0f, "" },
    { "clipDelta", "Clip Delta", "clip.delta", "clipDelta", PK::boolean, 0, 1, 1, 0.0f, "" },
    { "limitDelta", "Limit Delta", "limit.delta", "limDelta", PK::boolean, 0, 1, 1, 0.0f, "" },
    { "assistIntensity", "Assist Intensity", "assist.intensity", "assistInt", PK::choice, 0, 2, 1, 1.0f, "", 0, { "MILD", "MODERATE", "AGGRESSIVE" }, PF::label },
});

/** The table entry for an identifier, or nullptr. */
const ParameterInfo* findParameter (std::string_view id) noexcept;

/** The table entry for a page bind, or nullptr. */
const ParameterInfo* findParameterByBind (std::string_view bind) noexcept;

} // namespace mg

namespace mg
{

/** Layout index of an identifier, for lookups fixed at compile time; -1 if unknown. */
constexpr int parameterIndex (std::string_view id) noexcept
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (parameterTable[i].id == id)
            return (int) i;
    return -1;
}

/** The table entry of an identifier known at compile time; an unknown one fails to compile. */
consteval const ParameterInfo& parameterAt (std::string_view id)
{
    const auto i = parameterIndex (id);
    if (i < 0)
        throw "unknown parameter identifier";
    return parameterTable[(size_t) i];
}

/** A parameter's default in its own unit (a switch as 0 or 1, a choice as
    its index), fixed at compile time: the engine's own defaults are these. */
consteval float parameterDefault (std::string_view id)
{
    return parameterAt (id).defaultValue;
}

/** The output word length of each dither choice ("Off", "16-bit", "24-bit");
    0 passes the float. */
inline constexpr std::array<int, 3> ditherDepths { 0, 16, 24 };
static_assert (ditherDepths.size() == (size_t) parameterAt ("dither").choiceCount());

/** The dither choice of an output word length: 16 or 24 bits, or off for anything else (float). */
constexpr int ditherChoiceFor (int bits) noexcept
{
    for (size_t i = 1; i < ditherDepths.size(); ++i)
        if (ditherDepths[i] == bits)
            return (int) i;
    return 0;
}

/** The clipper's knee at SOFT 100 %: it reaches this many dB either side of
    the threshold (the knee's half-width scales with SOFT). */
inline constexpr double clipKneeHalfWidthDb = 8.0;

} // namespace mg
