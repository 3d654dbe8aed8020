// The bridge's own reading of a request's raw header, before the library
// parses it: any local client's bytes.
#include "editor/RawRequestHeader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view received (reinterpret_cast<const char*> (data), size);
    const auto names = mg::RawRequestHeader::emptyHeaderNames (received);
    if (! mg::RawRequestHeader::isComplete (received) && ! names.empty())
        std::abort(); // names from a header that has not ended
    for (const auto& name : names)
        if (name.empty() || name.find_first_of (":\n") != std::string::npos || received.find (name) == std::string_view::npos)
            std::abort(); // a name that is not one of the header's own
    return 0;
}
