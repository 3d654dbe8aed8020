/*
 * Scans a raw request head that may be partial or malformed, finding where its header ends and
 * which header lines carry no value.
 */
#include "editor/RawRequestHeader.h"

#include <algorithm>

namespace mg
{
namespace
{
    /** Where the header ends (its blank line), or npos. */
    size_t headerEnd (std::string_view received) noexcept
    {
        // A CRLF blank line is looked for first; a bare LF blank line counts only when there is no
        // CRLF one.
        const auto crlf = received.find ("\r\n\r\n");
        return crlf != std::string_view::npos ? crlf : received.find ("\n\n");
    }
}

bool RawRequestHeader::isComplete (std::string_view received) noexcept
{
    return headerEnd (received) != std::string_view::npos;
}

std::vector<std::string> RawRequestHeader::emptyHeaderNames (std::string_view received)
{
    std::vector<std::string> names;
    const auto end = headerEnd (received);
    if (end == std::string_view::npos)
        return names;
    auto head = received.substr (0, end);
    head.remove_prefix (std::min (head.size(), head.find ('\n') + 1)); // the request line
    while (! head.empty())
    {
        const auto eol = head.find ('\n');
        auto line = head.substr (0, eol);
        head.remove_prefix (eol == std::string_view::npos ? head.size() : eol + 1);
        const auto colon = line.find (':');
        // Lines with no colon, or with an empty name before the colon, are skipped.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        auto value = line.substr (colon + 1);
        // Lines are split at '\n', so with CRLF endings "Origin:\r" leaves the value "\r".
        // Stripping CR along with blanks makes it count as empty and yields the name "Origin",
        // kept as sent.
        while (! value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\r'))
            value.remove_prefix (1);
        if (value.empty())
            names.emplace_back (line.substr (0, colon));
    }
    return names;
}

} // namespace mg
