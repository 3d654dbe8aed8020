// Writes the editor page's parameter module (page/src/generated/params.js)
// from the plug-in's parameter table and the ASSIST presets, so the page
// never types a range, a choice list, a target or an intensity of its own.
// Built and run by scripts/page-params before the page is bundled or tested;
// it needs nothing but the standard library.
#include "assist/Presets.h"
#include "dsp/ParameterTable.h"

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

namespace
{
namespace qa = mg::quellor::assist;

// One preset entry per choice of its parameter, so main indexes choices within range; a mismatch
// stops the build.
static_assert (qa::targetLoudnessLufs.size() == (size_t) mg::parameterAt ("target").choiceCount());
static_assert (qa::intensityDepthsDb.size() == (size_t) mg::parameterAt ("assistIntensity").choiceCount());

/** The shortest text that reads back as the same float. */
std::string number (float v)
{
    // to_chars without a precision writes the shortest text that parses back to the same float; 32
    // characters hold any float.
    char text[32];
    const auto end = std::to_chars (text, text + sizeof (text), v).ptr;
    return { text, end };
}

std::string quoted (std::string_view s)
{
    // A single-quoted script literal escaping only quotes and backslashes: it's becomes 'it\'s'.
    std::string out ("'");
    for (auto c : s)
    {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string_view kindName (mg::PK kind)
{
    switch (kind)
    {
        case mg::PK::floating: return "float";
        case mg::PK::boolean: return "bool";
        case mg::PK::choice: return "choice";
    }
    // An unlisted enum value yields an empty name, written as ''.
    return {};
}

std::string_view formName (mg::PF form)
{
    switch (form)
    {
        case mg::PF::index: return "index";
        case mg::PF::label: return "label";
        case mg::PF::token: return "token";
    }
    return {};
}

// One object per parameter: range, step, decimals and unit only for floating ones, choices and
// form only for choice ones, and a default for every kind.
void writeParameter (std::ostream& out, const mg::ParameterInfo& p)
{
    out << "  { id: " << quoted (p.id) << ", bind: " << quoted (p.bind) << ", key: " << quoted (p.pageKey) << ", kind: " << quoted (kindName (p.kind));
    if (p.kind == mg::PK::floating)
        out << ", min: " << number (p.start) << ", max: " << number (p.end) << ", step: " << number (p.step)
            << ", decimals: " << p.decimals << ", unit: " << quoted (p.label);
    if (p.kind == mg::PK::choice)
    {
        out << ", choices: [";
        for (int i = 0; i < p.choiceCount(); ++i)
            out << (i > 0 ? ", " : "") << quoted (p.choices[(size_t) i]);
        out << "], form: " << quoted (formName (p.pageForm));
    }
    out << ", default: " << number (p.defaultValue) << " },\n";
}
} // namespace

int main()
{
    auto& out = std::cout;
    out << "// Written by the build from the plug-in's parameter table and ASSIST presets\n"
           "// (tools/PageParameters.cpp); edit those, not this file.\n\n";

    out << "// Every host parameter in table order: the page's name for it (bind), where\n"
           "// its state record holds it (key), its range, step, decimals and unit\n"
           "// (numbers), its labels and how the page writes them (choices) and its default.\n";
    out << "export const PARAMETERS = [\n";
    for (const auto& p : mg::parameterTable)
        writeParameter (out, p);
    out << "];\n\n";

    const auto& target = mg::parameterAt ("target");
    out << "// The loudness and true-peak ceiling of each target.\n";
    out << "export const TARGET_LEVELS = [\n";
    // Keys are the target parameter's choice labels, paired by index with the preset levels.
    for (size_t i = 0; i < qa::targetLoudnessLufs.size(); ++i)
        out << "  { key: " << quoted (target.choices[i]) << ", lufs: " << number (qa::targetLoudnessLufs[i])
            << ", ceiling: " << number (qa::targetCeilingsDbtp[i]) << " },\n";
    out << "];\n\n";

    const auto& intensity = mg::parameterAt ("assistIntensity");
    out << "// The clipping depth, dB, of each ASSIST intensity.\n";
    out << "export const INTENSITY_DEPTHS = [\n";
    for (size_t i = 0; i < qa::intensityDepthsDb.size(); ++i)
        out << "  { key: " << quoted (intensity.choices[i]) << ", db: " << number (qa::intensityDepthsDb[i]) << " },\n";
    out << "];\n";

    out << "\n// How far the clipper's knee reaches either side of CLIP at SOFT 100 %, dB.\n";
    // Cast to float so it prints by the same shortest-text rule.
    out << "export const CLIP_KNEE_HALF_WIDTH_DB = " << number ((float) mg::clipKneeHalfWidthDb) << ";\n";

    // Exit status 1 when writing to standard output failed, so the build script notices a broken
    // module.
    return out.good() ? 0 : 1;
}
