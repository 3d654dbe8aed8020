#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** Limits for XML and JSON that come from outside the process: saved states,
    preset files, the shared preference file and the page's events. All of them
    are small and flat, so anything deep, huge or carrying a document type
    (where entities live) is refused before the framework's recursive parsers
    see it. Each check returns what is wrong, or nothing when the text is fine. */
namespace mg::untrusted
{

struct XmlLimits
{
    size_t maxBytes = 256u << 10;
    int maxDepth = 8;
    int maxElements = 4096;
    int maxAttributesPerElement = 16;
};

struct JsonLimits
{
    size_t maxBytes = 1u << 20;
    int maxDepth = 16;
};

/** Well-formed UTF-8 without zero bytes; size, nesting depth, element and
    attribute counts; matching tags; only the predefined and short numeric
    character references; no "<!DOCTYPE", "<!ENTITY", comment or CDATA (the
    texts we write have none); no processing instruction after the root starts. */
std::optional<juce::String> checkXml (std::string_view text, const XmlLimits& limits = {});

/** Well-formed UTF-8 without zero bytes, size and nesting depth of arrays and objects (brackets inside strings do not count). */
std::optional<juce::String> checkJson (std::string_view text, const JsonLimits& limits = {});

/** Reads at most maxBytes of a file (never more, so a device or a growing file
    cannot run away); fails with a message when the file is larger or unreadable. */
std::optional<juce::String> readFileWithin (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out);

/** The same for a path given as the file system's bytes (a name need not be UTF-8). */
std::optional<juce::String> readFileWithin (const char* path, size_t maxBytes, juce::MemoryBlock& out);

} // namespace mg::untrusted
