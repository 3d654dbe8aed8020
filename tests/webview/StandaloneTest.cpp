// The Standalone app with its editor: the window shows the page in the web
// view, and killing the app leaves nothing it started running. Runs on a
// display of its own (tests/webview/with-display.sh).

#include "CommandOutput.h"
#include "WaitFor.h"
#include "webview/ColourCensus.h"
#include "webview/ListeningSockets.h"
#include "webview/ProcessTree.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using mg::test::censusOfWindow;
using mg::test::ColourCensus;
using mg::test::outputOf;
using mg::test::ProcessTree;
using mg::test::waitFor;

/** The Standalone app, started as a host starts a program, and killed at the end. */
struct StandaloneApp
{
    pid_t pid = -1;

    StandaloneApp()
    {
        char* argv[] = { const_cast<char*> (QUELLOR_STANDALONE_BINARY), nullptr };
        if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }

    ~StandaloneApp()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** The app's web view helper once it runs with the page's WebKit process below it, else -1. */
    pid_t waitForView (int timeoutMs) const
    {
        pid_t helper = -1;
        waitFor ([&] {
            for (auto child : ProcessTree::childrenOf (pid))
                if (ProcessTree::nameOf (child) == "quellor-webview")
                    for (auto below : ProcessTree::descendantsOf (child))
                        if (ProcessTree::nameOf (below).startsWith ("WebKitWebProces"))
                            helper = child;
            return helper > 0;
        },
                 timeoutMs, 50);
        return helper;
    }
};

/** The X window with exactly this name, once it exists; empty if none came in time. */
juce::String findWindow (const juce::String& name, int timeoutMs)
{
    juce::String id;
    waitFor ([&] {
        id = juce::StringArray::fromLines (outputOf ({ "xdotool", "search", "--onlyvisible", "--name", "^" + name + "$" }).trim())[0];
        return id.isNotEmpty();
    },
             timeoutMs, 100);
    return id;
}

TEST (ColourCensus, TellsThePageFromABlankView)
{
    // The census itself must not pass a blank or single-coloured window.
    struct Case
    {
        const char* name;
        juce::Colour fill;
        bool withAccents;
        bool looksLikeThePage;
    };
    const Case cases[] = {
        { "viewBackgroundOnly", juce::Colour (0xff1c1b1d), false, false },
        { "frameworkPlaceholder", juce::Colours::lightgrey, false, false },
        { "black", juce::Colours::black, false, false },
        { "darkWithPinkAndText", juce::Colour (0xff2a2a2a), true, true },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::RGB, 200, 100, true);
        juce::Graphics g (image);
        g.fillAll (c.fill);
        if (c.withAccents)
        {
            g.setColour (juce::Colour (0xffd4537e));
            g.fillRect (10, 10, 30, 10);
            g.setColour (juce::Colour (0xffe8e4e6));
            g.fillRect (60, 10, 30, 5);
        }
        const ColourCensus census (image);
        EXPECT_EQ (census.dark > 0.5 && census.pink > 0.003 && census.light > 0.002, c.looksLikeThePage) << c.name;
    }
}

TEST (Standalone, OpensItsWindowAndTheWebViewShowsThePage)
{
    StandaloneApp app;
    ASSERT_GT (app.pid, 0);
    const auto helper = app.waitForView (30000);
    ASSERT_GT (helper, 0) << "no web view helper with a page process below the app";

    ASSERT_TRUE (findWindow ("Quellor", 10000).isNotEmpty());

    // The helper's plug is embedded at the editor's size. The helper warms
    // WebKit up as it starts, so its page process can come before the plug
    // is taken in: wait for that, with a ceiling only for a hang.
    juce::StringArray plugs;
    juce::String geometry;
    waitFor ([&] {
        plugs = juce::StringArray::fromLines (outputOf ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String ((int) helper) }).trim());
        geometry = plugs.size() == 1 ? outputOf ({ "xdotool", "getwindowgeometry", "--shell", plugs[0] }) : juce::String();
        return geometry.contains ("WIDTH=1344") && geometry.contains ("HEIGHT=672");
    },
             20000, 50);
    ASSERT_EQ (plugs.size(), 1) << plugs.joinIntoString (",");
    EXPECT_TRUE (geometry.contains ("WIDTH=1344")) << geometry;
    EXPECT_TRUE (geometry.contains ("HEIGHT=672")) << geometry;

    // The page draws a moment after it loads: look until it shows, within bounds.
    ColourCensus census { juce::Image() };
    waitFor ([&] {
        census = censusOfWindow (plugs[0]);
        return census.dark > 0.5 && census.pink > 0.003 && census.light > 0.001;
    },
             20000, 500);

    std::cout << "page colours: dark " << census.dark << ", pink " << census.pink << ", light " << census.light << "\n";
    EXPECT_GT (census.dark, 0.5);
    EXPECT_GT (census.pink, 0.003);
    EXPECT_GT (census.light, 0.001);

    // The page came over the helper's private channel: nothing of the app's listens.
    EXPECT_EQ (mg::test::listeningSocketsOf (app.pid), juce::StringArray()) << mg::test::listeningSocketsOf (app.pid).joinIntoString (", ");
}

TEST (Standalone, KilledWithTheEditorOpenLeavesNothingItStartedRunning)
{
    StandaloneApp app;
    ASSERT_GT (app.pid, 0);
    ASSERT_GT (app.waitForView (30000), 0);

    const auto started = ProcessTree::descendantsOf (app.pid);
    ASSERT_GE (started.size(), 2u);

    kill (app.pid, SIGKILL);
    waitpid (app.pid, nullptr, 0);
    app.pid = -1;

    // They notice their parent's death by themselves; the wait only catches one that never does.
    EXPECT_TRUE (ProcessTree::waitAllEnded (started, 30000));
    for (auto p : started)
        EXPECT_FALSE (ProcessTree::isRunning (p)) << ProcessTree::nameOf (p) << " " << p << " still runs";
}

} // namespace
