#include "base/UntrustedText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace mg::untrusted
{
namespace
{
    bool startsWith (std::string_view text, size_t at, std::string_view what)
    {
        return text.size() - at >= what.size() && text.compare (at, what.size(), what) == 0;
    }

    /** Well-formed UTF-8 with no zero byte: the framework's text decoding
        reads past the end of a string that ends inside a malformed sequence. */
    bool isCleanUtf8 (std::string_view text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const auto c = (unsigned char) text[i];
            size_t extra = 0;
            if (c == 0)
                return false;
            if (c < 0x80)
                extra = 0;
            else if (c >= 0xC2 && c <= 0xDF)
                extra = 1;
            else if (c >= 0xE0 && c <= 0xEF)
                extra = 2;
            else if (c >= 0xF0 && c <= 0xF4)
                extra = 3;
            else
                return false;
            if (text.size() - i - 1 < extra)
                return false;
            for (size_t k = 1; k <= extra; ++k)
                if (((unsigned char) text[i + k] & 0xC0) != 0x80)
                    return false;
            i += extra + 1;
        }
        return true;
    }

    /** How many digits the run starting at i may have: a fraction any
        number, an exponent 6, the whole part of a number 18. */
    size_t maxDigits (std::string_view text, size_t i)
    {
        if (i == 0)
            return 18;
        auto before = text[i - 1];
        if (before == '.') // a fraction only after a whole part; "-.5" is summed whole
            return i >= 2 && std::isdigit ((unsigned char) text[i - 2]) ? std::string_view::npos : 18;
        if ((before == '+' || before == '-') && i >= 2)
            before = text[i - 2];
        return before == 'e' || before == 'E' ? 6 : 18;
    }

    /** Every '&' starts one of the five predefined references or a short
        numeric one: the framework's reader steps past the end of the text
        after some malformed ones. */
    bool hasOnlyCharacterReferences (std::string_view text)
    {
        for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
        {
            const auto rest = text.substr (at + 1);
            const auto semicolon = rest.find (';');
            if (semicolon == std::string_view::npos || semicolon > 8)
                return false;
            const auto name = rest.substr (0, semicolon);
            if (name == "amp" || name == "quot" || name == "apos" || name == "lt" || name == "gt")
                continue;
            if (name.size() < 2 || name[0] != '#')
                return false;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr (hex ? 2 : 1);
            if (digits.empty() || digits.size() > (hex ? 6u : 7u))
                return false;
            for (const auto c : digits)
                if (! (hex ? std::isxdigit ((unsigned char) c) : std::isdigit ((unsigned char) c)))
                    return false;
        }
        return true;
    }

    juce::String kib (size_t bytes) { return juce::String ((juce::int64) ((bytes + 1023) / 1024)) + " KB"; }
}

std::optional<juce::String> checkXml (std::string_view text, const XmlLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return "it is larger than " + kib (limits.maxBytes);
    if (! isCleanUtf8 (text))
        return juce::String ("it is not UTF-8 text");

    int elements = 0;
    std::vector<std::string_view> open;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '<')
            continue;

        // The files and states we write have no comments, CDATA or document type.
        if (startsWith (text, i, "<!"))
            return juce::String ("it holds a document type or entity declaration, a comment or CDATA");
        if (startsWith (text, i, "<?"))
        {
            // Only the declaration before the root element.
            if (elements > 0)
                return juce::String ("it has a processing instruction inside the document");
            const auto end = text.find ("?>", i + 2);
            if (end == std::string_view::npos)
                return juce::String ("a processing instruction is not closed");
            i = end + 1;
            continue;
        }
        const auto nameAt = [&] (size_t from) {
            auto end = from;
            while (end < text.size() && text[end] != '>' && text[end] != '/' && text[end] != '<'
                   && ! std::isspace ((unsigned char) text[end]))
                ++end;
            return text.substr (from, end - from);
        };

        if (startsWith (text, i, "</"))
        {
            // Closing tags must match: the count of levels is kept exactly as
            // a parser sees them.
            const auto name = nameAt (i + 2);
            const auto close = text.find ('>', i + 2);
            if (open.empty() || name != open.back() || close == std::string_view::npos)
                return juce::String ("its tags do not match");
            open.pop_back();
            i = close;
            continue;
        }

        // An opening tag: count its attributes, whose values are quoted
        // after '=', and see whether it closes itself. A '<' anywhere inside
        // is refused, so no element can hide from the count.
        const auto name = nameAt (i + 1);
        if (name.empty())
            return juce::String ("it has a malformed tag");
        int attributes = 0;
        size_t j = i + 1 + name.size();
        for (; j < text.size() && text[j] != '>'; ++j)
        {
            const auto c = text[j];
            if (c == '<' || c == '"' || c == '\'')
                return juce::String ("it has a malformed tag");
            if (c != '=')
                continue;
            ++attributes;
            ++j;
            while (j < text.size() && std::isspace ((unsigned char) text[j]))
                ++j;
            if (j >= text.size() || (text[j] != '"' && text[j] != '\''))
                return juce::String ("it has a malformed tag");
            const auto endQuote = text.find (text[j], j + 1);
            if (endQuote == std::string_view::npos || text.substr (j + 1, endQuote - j - 1).find ('<') != std::string_view::npos)
                return juce::String ("it has a malformed tag");
            j = endQuote;
        }
        if (j >= text.size())
            return juce::String ("a tag is not closed");
        if (attributes > limits.maxAttributesPerElement)
            return "an element has more than " + juce::String (limits.maxAttributesPerElement) + " attributes";
        if (++elements > limits.maxElements)
            return "it has more than " + juce::String (limits.maxElements) + " elements";
        if (text[j - 1] != '/')
        {
            if ((int) open.size() >= limits.maxDepth)
                return "it is nested deeper than " + juce::String (limits.maxDepth) + " levels";
            open.push_back (name);
        }
        i = j;
    }
    if (! hasOnlyCharacterReferences (text))
        return juce::String ("it has a malformed character reference");
    return {};
}

std::optional<juce::String> checkJson (std::string_view text, const JsonLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return "it is larger than " + kib (limits.maxBytes);
    if (! isCleanUtf8 (text))
        return juce::String ("it is not UTF-8 text");

    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];
        if (inString)
        {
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
        else if (c == '-')
        {
            // The framework takes whatever follows a minus (after white space)
            // as the number's first digit, a quote included.
            auto j = i + 1;
            while (j < text.size() && std::isspace ((unsigned char) text[j]))
                ++j;
            if (j == text.size() || ! std::isdigit ((unsigned char) text[j]))
                return juce::String ("a minus sign stands without a number");
        }
        else if (std::isdigit ((unsigned char) c) && (i == 0 || ! std::isdigit ((unsigned char) text[i - 1])))
        {
            // The framework sums the whole part of a number and its exponent
            // in fixed-size integers; the fraction's digits are safe.
            size_t end = i;
            while (end < text.size() && std::isdigit ((unsigned char) text[end]))
                ++end;
            if (end - i > maxDigits (text, i))
                return juce::String ("a number has too many digits");
            i = end - 1;
        }
    }
    return {};
}

std::optional<juce::String> readFileWithin (const juce::File& file, size_t maxBytes, juce::MemoryBlock& out)
{
    return readFileWithin (file.getFullPathName().toRawUTF8(), maxBytes, out);
}

std::optional<juce::String> readFileWithin (const char* path, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    const auto fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return juce::String (std::strerror (errno));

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
