#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mg
{

/** What the bridge reads itself from a request's raw header, before the
    library parses it: bytes from any local client, so every byte may be
    anything. */
struct RawRequestHeader
{
    /** The header has arrived in full (its blank line has come). */
    static bool isComplete (std::string_view received) noexcept;

    /** The names of the headers given with an empty value: the library drops
        them, and a check of such a header (an empty Origin) must still see
        that it was given. None while the header is not complete. */
    static std::vector<std::string> emptyHeaderNames (std::string_view received);
};

} // namespace mg
