/*
 * Screens untrusted text and files before a real parser sees them. checkXml scans XML lexically,
 * counting elements, attributes per element and nesting depth, and refuses declarations; checkJson
 * tracks bracket depth outside strings; readFileWithin reads a file only up to a byte cap. Each
 * returns a reason as text, or nothing when the input passes.
 */
#include "plugin/UntrustedText.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace mg::untrusted
{
namespace
{
    bool startsWith (std::string_view text, size_t at, std::string_view what)
    {
        // Needs at <= text.size(), which the scan loop keeps; the size test comes first so compare
        // never reads past the end.
        return text.size() - at >= what.size() && text.compare (at, what.size(), what) == 0;
    }

    // Rounds up to whole kibibytes: 65536 bytes gives "64 KB", 1025 gives "2 KB".
    juce::String kib (size_t bytes) { return juce::String ((juce::int64) ((bytes + 1023) / 1024)) + " KB"; }
}

std::optional<juce::String> checkXml (std::string_view text, const XmlLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return "it is larger than " + kib (limits.maxBytes);

    int depth = 0, elements = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '<')
            continue;

        if (startsWith (text, i, "<!--"))
        {
            const auto end = text.find ("-->", i + 4);
            if (end == std::string_view::npos)
                return juce::String ("a comment is not closed");
            // Leaves i on the closing '>' so the loop's ++i resumes after it; CDATA and processing
            // instructions do the same.
            i = end + 2;
            continue;
        }
        if (startsWith (text, i, "<![CDATA["))
        {
            const auto end = text.find ("]]>", i + 9);
            if (end == std::string_view::npos)
                return juce::String ("a CDATA section is not closed");
            i = end + 2;
            continue;
        }
        // Comments and CDATA are handled above, so any other "<!" is a declaration such as a
        // DOCTYPE, which could define entities the framework's parser expands.
        if (startsWith (text, i, "<!"))
            return juce::String ("it holds a document type or entity declaration");
        if (startsWith (text, i, "<?"))
        {
            const auto end = text.find ("?>", i + 2);
            if (end == std::string_view::npos)
                return juce::String ("a processing instruction is not closed");
            i = end + 1;
            continue;
        }
        if (startsWith (text, i, "</"))
        {
            // Closing tags only lower depth; their names are not matched against opening tags.
            --depth;
            continue;
        }

        // An opening tag: count its attributes (the '=' outside quoted values)
        // and see whether it closes itself.
        int attributes = 0;
        // Quote tracking keeps an '=' or '>' inside an attribute value from being counted or
        // ending the tag.
        char quote = 0;
        size_t j = i + 1;
        for (; j < text.size(); ++j)
        {
            const auto c = text[j];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '=')
                ++attributes;
            else if (c == '>')
                break;
        }
        if (j >= text.size())
            return juce::String ("a tag is not closed");
        if (attributes > limits.maxAttributesPerElement)
            return "an element has more than " + juce::String (limits.maxAttributesPerElement) + " attributes";
        if (++elements > limits.maxElements)
            return "it has more than " + juce::String (limits.maxElements) + " elements";
        // A tag ending in "/>" opens no level, so <a/> counts as an element but not toward depth.
        if (text[j - 1] != '/' && ++depth > limits.maxDepth)
            return "it is nested deeper than " + juce::String (limits.maxDepth) + " levels";
        i = j;
    }
    return {};
}

std::optional<juce::String> checkJson (std::string_view text, const JsonLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return "it is larger than " + kib (limits.maxBytes);

    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];
        if (inString)
        {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limits.maxDepth)
                return "it is nested deeper than " + juce::String (limits.maxDepth) + " levels";
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return {};
}

std::optional<juce::String> readFileWithin (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    // O_NONBLOCK lets open return at once on a FIFO with no writer.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return juce::String (std::strerror (errno));

    // One byte beyond the cap is read, so a file of exactly maxBytes passes and a longer one is
    // found without reading it all.
    juce::MemoryBlock data (maxBytes + 1, false);
    size_t got = 0;
    std::optional<juce::String> error;
    while (got <= maxBytes)
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, maxBytes + 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = juce::String (std::strerror (errno));
            break;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);

    if (error)
        return error;
    if (got > maxBytes)
        return "it is larger than " + kib (maxBytes);
    out.replaceAll (data.getData(), got);
    return {};
}

} // namespace mg::untrusted
