// The Standalone app with its editor: the window shows the page in the web
// view, and killing the app leaves nothing it started running. Runs on a
// display of its own (tests/webview/with-display.sh).

#include "CommandOutput.h"
#include "ScratchFolder.h"
#include "WaitFor.h"
#include "webview/ColourCensus.h"
#include "webview/ListeningSockets.h"
#include "webview/ProcessTree.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

    /** Started by a bare name looked up on this PATH, in this working folder, as a shell starts it. */
    StandaloneApp (const std::string& name, const std::string& path, const std::filesystem::path& workingFolder)
    {
        std::vector<std::string> variables;
        for (auto** v = environ; *v != nullptr; ++v)
            if (std::string_view (*v).substr (0, 5) != "PATH=")
                variables.emplace_back (*v);
        variables.push_back ("PATH=" + path);
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back (v.data());
        envp.push_back (nullptr);
        // The shell looks the name up on the PATH given and replaces itself
        // with the app, which keeps its process id and the bare name as argv[0].
        std::string shell = "/bin/sh", option = "-c", command = "exec " + name;
        char* argv[] = { shell.data(), option.data(), command.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addchdir_np (&actions, workingFolder.c_str());
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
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

TEST (Standalone, StartedByNameThroughALinkOnThePathFindsItsHelper)
{
    // As after the main job: a link in a bin folder on PATH, typed by name in
    // a shell, from a working folder that holds nothing of the app's.
    mg::test::ScratchFolder bin, work;
    std::filesystem::create_symlink (QUELLOR_STANDALONE_BINARY, bin / "quellor");
    const auto path = bin.root.string() + ":" + (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
    StandaloneApp app ("quellor", path, work.root);
    ASSERT_GT (app.pid, 0);
    EXPECT_GT (app.waitForView (30000), 0) << "the app showed no web view: it did not find its helper";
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
