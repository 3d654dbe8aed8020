// The tests' process runner tells a crash from a success: a child killed by a
// signal is a failure with its name, whatever it wrote before.
#include "ProcessRunner.h"
#include "RenderRunner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST (ProcessRunner, TellsHowAChildEnded)
{
    struct Case
    {
        std::vector<std::string> argv;
        bool succeeded;
        int exitCode, signal;
        const char* how;
    };
    const Case cases[] = {
        { { QUELLOR_CRASHER }, true, 0, 0, "exit 0" },
        { { QUELLOR_CRASHER, "exit", "3" }, false, 3, 0, "exit 3" },
        { { QUELLOR_CRASHER, "segv" }, false, -1, SIGSEGV, "killed by SIGSEGV" },
        { { QUELLOR_CRASHER, "abort" }, false, -1, SIGABRT, "killed by SIGABRT" },
        { { "/nonexistent/program" }, false, -1, 0, "did not start" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const auto ended = mg::test::run (c.argv, 30000);
        EXPECT_EQ (ended.succeeded(), c.succeeded);
        EXPECT_EQ (ended.exitCode, c.exitCode);
        EXPECT_EQ (ended.signal, c.signal);
        EXPECT_EQ (ended.how(), c.how);
        if (ended.started)
        {
            // What it wrote before it ended is kept, each stream apart.
            EXPECT_EQ (ended.out, "out line\n");
            EXPECT_EQ (ended.err, "err line\n");
        }
    }

    // A hang ends at the deadline, killed, and says so.
    const auto hung = mg::test::run (std::vector<std::string> { QUELLOR_CRASHER, "hang" }, 300);
    EXPECT_TRUE (hung.timedOut);
    EXPECT_FALSE (hung.succeeded());
    EXPECT_EQ (hung.how(), "timed out and was killed");
}

TEST (ProcessRunner, ARendererThatCrashesFailsTheTestThatRanIt)
{
    // The renderer's runner reports a child that died by a signal even when
    // the caller only looks at what it wrote.
    for (const auto* how : { "segv", "abort" })
    {
        SCOPED_TRACE (how);
        EXPECT_NONFATAL_FAILURE (
            {
                const auto r = renderrunner::runOf (mg::test::run (std::vector<std::string> { QUELLOR_CRASHER, how }, 30000));
                EXPECT_NE (r.exitCode, 0);
            },
            "killed by SIG");
    }
}
