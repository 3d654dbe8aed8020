#include "editor/BridgeToken.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace mg
{

BridgeToken::BridgeToken()
{
    std::array<unsigned char, numBytes> bytes {};
    size_t filled = 0;

    while (filled < bytes.size())
    {
        const auto n = getrandom (bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        filled += (size_t) n;
    }

    // Kernels without the call still have the device.
    if (filled < bytes.size())
    {
        filled = 0;
        if (auto* f = std::fopen ("/dev/urandom", "rb"))
        {
            filled = std::fread (bytes.data(), 1, bytes.size(), f);
            std::fclose (f);
        }
    }

    if (filled < bytes.size())
        return;

    static constexpr char hex[] = "0123456789abcdef";
    value.reserve (numBytes * 2);
    for (auto b : bytes)
    {
        value.push_back (hex[b >> 4]);
        value.push_back (hex[b & 15]);
    }
}

bool BridgeToken::matches (std::string_view candidate) const noexcept
{
    // Every byte of the token is visited whatever the candidate holds; only
    // the length, which is public, decides early.
    unsigned diff = candidate.size() == value.size() && ! value.empty() ? 0u : 1u;
    for (size_t i = 0; i < value.size(); ++i)
    {
        const auto c = i < candidate.size() ? (unsigned char) candidate[i] : 0u;
        diff |= c ^ (unsigned char) value[i];
    }
    return diff == 0;
}

} // namespace mg
