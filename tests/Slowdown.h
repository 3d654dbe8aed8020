#pragma once

#include <chrono>

namespace mg::test
{

/** How many times slower a case runs in this build: under the sanitizers the
    renderer, the hosts and the test itself run several times slower, and a
    ceiling that only catches a hang must grow with them. */
#if defined(__SANITIZE_THREAD__)
inline constexpr int slowdown = 20;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int slowdown = 3;
#else
inline constexpr int slowdown = 1;
#endif

/** A deadline that only catches a hang, grown with this build's slowdown. */
inline std::chrono::steady_clock::time_point deadlineAfter (int timeoutMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds ((long long) timeoutMs * slowdown);
}

} // namespace mg::test
