#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace mg::test
{

/** True where QUELLOR_REQUIRE_ALL is set (to anything but empty or 0), as CI
    sets it: there every program and library that scripts/setup installs must
    be present, and a test that misses one fails instead of reporting skipped. */
inline bool everyPrerequisiteRequired()
{
    const auto* value = std::getenv ("QUELLOR_REQUIRE_ALL");
    return value != nullptr && *value != '\0' && std::strcmp (value, "0") != 0;
}

} // namespace mg::test

/** Leaves the test (from its body or SetUp) for want of something that
    scripts/setup installs: skipped with the reason on a machine that may lack
    it, failed with the reason where QUELLOR_REQUIRE_ALL is set, since a skip
    there would leave the run green with the test never run. Also for what CI
    provides and a developer's machine may not (root, mount namespaces). Not
    for what no setup can provide (the processor's instructions): those stay
    GTEST_SKIP. */
#define QUELLOR_SKIP_OR_FAIL(reason)                                                            \
    do                                                                                          \
    {                                                                                           \
        if (::mg::test::everyPrerequisiteRequired())                                            \
            GTEST_FAIL() << (reason) << " (QUELLOR_REQUIRE_ALL is set: a failure, not a skip)"; \
        GTEST_SKIP() << (reason);                                                               \
    } while (false)
