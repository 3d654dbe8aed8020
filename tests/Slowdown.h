#pragma once

#include <chrono>

namespace mg::test
{

/** How many times slower a case runs in this build: under the sanitizers the
    renderer, the hosts and the test itself run several times slower, and a
    ceiling that only catches a hang must grow with them. The factor is the
    one the build gives CTest's timeouts (tests/CMakeLists.txt). */
#ifndef QUELLOR_TEST_SLOWDOWN
#define QUELLOR_TEST_SLOWDOWN 1
#endif
inline constexpr int slowdown = QUELLOR_TEST_SLOWDOWN;

/** A deadline that only catches a hang, grown with this build's slowdown. */
inline std::chrono::steady_clock::time_point deadlineAfter (int timeoutMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds ((long long) timeoutMs * slowdown);
}

} // namespace mg::test
