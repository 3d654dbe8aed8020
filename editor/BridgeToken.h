#pragma once

#include <string>
#include <string_view>

namespace mg
{

/** The secret that every request to one editor's page bridge must carry.

    256 bits from the kernel's random source, written as 64 lower-case hex
    digits so it can sit in a URL path. Comparison takes the same time
    wherever the first difference lies, so a local process cannot find the
    token by timing refused requests.
*/
class BridgeToken
{
public:
    /** A fresh random token; empty (and never matching) if the system gave no random bytes. */
    BridgeToken();

    const std::string& text() const noexcept { return value; }
    bool isValid() const noexcept { return ! value.empty(); }

    /** True when the candidate equals the token, in time independent of its contents. */
    bool matches (std::string_view candidate) const noexcept;

    static constexpr size_t numBytes = 32;

private:
    std::string value;
};

} // namespace mg
