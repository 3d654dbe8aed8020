// Writes the browser tests' module of the editor's fixed page scripts
// (page/test/generated/native-scripts.js) from editor/PageProtocol.h, so the
// tests run the texts the plug-in sends, not copies of them. Built and run by
// scripts/page-params. Only constants of the headers are used: nothing of the
// framework is compiled or linked, which is why the scripts built at run time
// (parameter pushes, meters, scope, ASSIST results) are not here.
#include "editor/PageProtocol.h"

#include <iostream>
#include <string>
#include <string_view>

// The framework's headers plant a check that every unit was compiled for the
// same build type, defined in its core library. This program links none of
// it and is one unit, so it defines the check itself.
namespace juce
{
#if JUCE_DEBUG
this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_debug_mode::
    this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_debug_mode() noexcept
{
}
#else
this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode::
    this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode() noexcept
{
}
#endif
} // namespace juce

namespace
{
/** A double-quoted script string literal: control characters escaped, UTF-8 kept as it is. */
std::string quoted (std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out ("\"");
    for (auto c : s)
    {
        const auto u = (unsigned char) c;
        if (c == '"' || c == '\\')
            (out += '\\') += c;
        else if (u < 0x20 || u == 0x7f)
            ((out += "\\x") += hex[u >> 4]) += hex[u & 15];
        else
            out += c;
    }
    return out + "\"";
}

void writeScript (std::ostream& out, const char* comment, const char* name, std::string_view text)
{
    out << "// " << comment << "\nexport const " << name << " =\n  " << quoted (text) << ";\n";
}
} // namespace

int main()
{
    using mg::PageProtocol;
    auto& out = std::cout;
    out << "// Written by the build from editor/PageProtocol.h (tools/PageScripts.cpp);\n"
           "// edit that, not this file.\n\n";
    writeScript (out, "Hooks the page's parameter callback to the \"mgparam\" event and shuts window.open.", "HOOK_SCRIPT",
                 PageProtocol::hookScript);
    out << "\n";
    writeScript (out, "Fits the page to the window and removes what only the demo page shows.", "STYLE_SCRIPT",
                 PageProtocol::styleScript);
    out << "\n";
    writeScript (out, "Tells the page that no ASSIST run is going on.", "ASSIST_IDLE_SCRIPT", PageProtocol::assistIdleScript);
    return out.good() ? 0 : 1;
}
