// The editor's web view process: the helper program on its own, and
// WebViewHost embedding it in a real window. Runs on a display of its own
// (tests/webview/with-display.sh starts Xvfb and a window manager).

// The test framework before the framework's X11 declarations (for a request
// about a window that is gone), whose macros it cannot take.
#include <gtest/gtest.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "CommandOutput.h"
#include "MessageLoop.h"
#include "ViewFrameText.h"
#include "WaitFor.h"
#include "editor/WebUiEditor.h" // the processor makes the web page its editor
#include "editor/WebViewHost.h"
#include "editor/WebViewProcess.h"
#include "editor/webview/PageAddress.h"
#include "editor/webview/ViewFrames.h"
#include "plugin/QuellorProcessor.h"
#include "webview/ColourCensus.h"
#include "webview/ProcessTree.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <numeric>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using mg::test::censusOfWindow;
using mg::test::ColourCensus;
using mg::test::outputOf;
using mg::test::ProcessTree;
using mg::test::pumpUntil;
using mg::test::waitFor;

const juce::File helperProgram { QUELLOR_WEBVIEW_HELPER };

/** A pink block on the page's dark surface. It holds a word: a page counts
    as drawn once it paints content. */
constexpr const char* pinkBlock = "<div style='margin:40px;width:300px;height:200px;background:#d4537e;color:#3a0e1e'>page</div>";

/** The test's pages, as the editor's resource provider would serve them:
    "/" is a dark page with the pink block, small enough to load at once;
    "/late" draws its block only a second after it has loaded, as a page
    does whose script builds it; "/probe" runs the script given in its
    query. Anything else is not there. */
std::optional<mg::WebResource> testPages (const juce::String& path)
{
    juce::String html;
    if (path == "/")
        html = juce::String ("<!doctype html><html><body style='margin:0;background:#1c1b1d'>") + pinkBlock + "</body></html>";
    else if (path == "/late")
        html = juce::String ("<!doctype html><html><body style='margin:0;background:#1c1b1d'><script>"
                             "addEventListener('load', () => setTimeout(() => { document.body.innerHTML = \"")
               + pinkBlock + "\"; }, 1000));</script></body></html>";
    else
        return std::nullopt;

    mg::WebResource page;
    const auto* bytes = reinterpret_cast<const std::byte*> (html.toRawUTF8());
    page.data.assign (bytes, bytes + html.getNumBytesAsUTF8());
    page.mimeType = "text/html";
    return page;
}

const juce::String testPageUrl = QUELLOR_PAGE_ROOT;
const juce::String lateDrawingPageUrl = QUELLOR_PAGE_ROOT "late";

/** The payload of the editor's answer to a request, from testPages. */
std::optional<std::string> answerFor (const std::string& request)
{
    unsigned long id = 0;
    const char* path = nullptr;
    size_t pathSize = 0;
    if (! viewParseRequest (reinterpret_cast<const unsigned char*> (request.data()), request.size(), &id, &path, &pathSize))
        return std::nullopt;
    const auto page = testPages (juce::String::fromUTF8 (path, (int) pathSize));
    std::string payload = std::to_string (id) + (page ? " 200 text/html\n" : " 404 text/plain\n");
    if (page)
        payload.append (reinterpret_cast<const char*> (page->data.data()), page->data.size());
    return payload;
}

/** The editor's end of a helper's socket, played by the test: reads frames,
    answers the page's requests from testPages and keeps every request and
    event it saw. */
struct FakeEditor
{
    int fd;
    std::string buffered {};
    std::vector<std::string> requests {}, events {};
    bool refused = false;

    void send (ViewFrameKind kind, const std::string& payload = {}) const
    {
        const auto frame = mg::test::frameOf (kind, payload);
        for (size_t at = 0; at < frame.size();)
        {
            const auto n = ::send (fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += (size_t) n;
        }
    }

    /** The payload of the next frame of that kind, skipping (and handling)
        others; nothing if none came in time or the helper ended. */
    std::optional<std::string> next (ViewFrameKind kind, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            while (! refused)
            {
                const auto frame = mg::test::takeFrame (buffered, refused);
                if (! frame.has_value())
                    break;
                if (frame->kind == viewRequest)
                {
                    requests.push_back (frame->payload);
                    if (const auto answer = answerFor (frame->payload))
                        send (viewResource, *answer);
                }
                if (frame->kind == viewEvent)
                    events.push_back (frame->payload);
                if (frame->kind == kind)
                    return frame->payload;
            }

            if (refused || juce::Time::getMillisecondCounter() >= deadline)
                return std::nullopt;

            char chunk[4096];
            const auto n = recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n > 0)
                buffered.append (chunk, (size_t) n);
            else if (n == 0)
                return std::nullopt;
            else
                juce::Thread::sleep (5);
        }
    }
};

/** The helper, or a shell in front of it, started with one socket as its stdin and stdout. */
struct Launched
{
    pid_t pid = -1; // the process started: the helper, or the shell that started it
    int fd = -1;    // our end of the socket

    Launched (std::vector<std::string> args, std::vector<std::string> env = {})
    {
        int fds[2];
        if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 0);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);

        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        // Our environment, with the variables given in env replaced.
        for (char** e = environ; *e != nullptr; ++e)
        {
            const auto name = juce::String (*e).upToFirstOccurrenceOf ("=", true, false);
            if (std::none_of (env.begin(), env.end(), [&] (const std::string& v) { return juce::String (v).startsWith (name); }))
                envp.push_back (*e);
        }
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);
        fd = fds[0];
    }

    ~Launched()
    {
        if (fd >= 0)
            close (fd);
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** Waits for the started process to end; its exit code, or -1 if it did not end in time. */
    int waitExit (int timeoutMs)
    {
        int status = 0;
        if (! waitFor ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs, 10))
            return -1;
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    void send (ViewFrameKind kind, const std::string& payload = {}) const { FakeEditor { fd }.send (kind, payload); }
};

std::string helperPath() { return helperProgram.getFullPathName().toStdString(); }
std::string ownPid() { return std::to_string (getpid()); }

/** Names of the WebKit processes below pid. */
juce::StringArray webKitBelow (pid_t pid)
{
    juce::StringArray names;
    for (auto p : ProcessTree::descendantsOf (pid))
        if (ProcessTree::nameOf (p).startsWith ("WebKit"))
            names.add (ProcessTree::nameOf (p));
    return names;
}

//==============================================================================
TEST (WebViewProcess, FindsTheHelperBesideItsOwnBinary)
{
    // Not an application: the lookup goes through the shared object / binary
    // holding the code, here the test executable, next to which the build puts a copy.
    const auto found = mg::WebViewProcess::findHelper();
    EXPECT_EQ (found.getFileName(), "quellor-webview");
    EXPECT_EQ (found.getParentDirectory(), juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    EXPECT_TRUE (found.existsAsFile());
}

/** The kinds of frame the helper sends until it reports the test page loaded
    (or ends, or a generous ceiling passes), answering its requests as the
    editor does; the plug's window id first. */
std::vector<int> framesUntilLoaded (mg::WebViewProcess& process, juce::int64& plug)
{
    std::vector<int> kinds;
    waitFor ([&] {
        for (auto& frame : process.readFrames())
        {
            kinds.push_back (frame.kind);
            if (frame.kind == viewPlug && plug == 0)
                plug = frame.payload.toString().getLargeIntValue();
            if (frame.kind == viewRequest)
                if (const auto answer = answerFor (frame.payload.toString().toStdString()))
                    process.send (viewResource, answer->data(), answer->size());
        }
        return std::find (kinds.begin(), kinds.end(), viewLoaded) != kinds.end() || ! process.isRunning();
    },
             30000, 10);
    return kinds;
}

bool contains (const std::vector<int>& kinds, int kind) { return std::find (kinds.begin(), kinds.end(), kind) != kinds.end(); }

TEST (WebViewProcess, ShowsAPlugLoadsThePageAndStopsWithItsWebKitProcesses)
{
    mg::WebViewProcess process (helperProgram);
    ASSERT_TRUE (process.start());
    const auto helper = process.getPid();
    ASSERT_TRUE (process.send (viewLoad, testPageUrl));

    juce::int64 plug = 0;
    const auto kinds = framesUntilLoaded (process, plug);

    ASSERT_TRUE (contains (kinds, viewLoaded));
    ASSERT_EQ (kinds[0], viewPlug);
    EXPECT_GT (plug, 0);
    // The page came through the channel, and its scripts have run.
    EXPECT_TRUE (contains (kinds, viewRequest));
    EXPECT_TRUE (contains (kinds, viewReady));

    // The page really runs in WebKit's own processes, below the helper.
    const auto below = ProcessTree::descendantsOf (helper);
    EXPECT_TRUE (webKitBelow (helper).contains ("WebKitWebProces")) << webKitBelow (helper).joinIntoString (",").toStdString();

    // A generous wait: only a helper that never quits is killed.
    EXPECT_TRUE (process.stop (30000)) << "the helper did not quit by itself";
    EXPECT_FALSE (process.isRunning());
    EXPECT_FALSE (ProcessTree::isRunning (helper));
    EXPECT_TRUE (ProcessTree::waitAllEnded (below, 30000));
}

//==============================================================================
/** One build of the helper: the WebKit2GTK API it was built against, and its program. */
struct HelperBuild
{
    std::string api;
    std::string program;
};

void PrintTo (const HelperBuild& b, std::ostream* os) { *os << "WebKit2GTK " << b.api; }

std::vector<HelperBuild> helperBuilds()
{
    std::vector<HelperBuild> builds;
    for (const auto& entry : juce::StringArray::fromTokens (QUELLOR_WEBVIEW_HELPER_BUILDS, "|", ""))
        builds.push_back ({ entry.upToFirstOccurrenceOf ("=", false, false).toStdString(),
                            entry.fromFirstOccurrenceOf ("=", false, false).toStdString() });
    return builds;
}

class HelperBuilds : public ::testing::TestWithParam<HelperBuild>
{};

TEST_P (HelperBuilds, ServesThePageWithTheWebKitItWasBuiltAgainst)
{
    const auto& build = GetParam();
    mg::WebViewProcess process (juce::File (build.program));
    ASSERT_TRUE (process.start());
    const auto helper = process.getPid();

    ASSERT_TRUE (process.send (viewLoad, testPageUrl));
    juce::int64 plug = 0;
    EXPECT_TRUE (contains (framesUntilLoaded (process, plug), viewLoaded));
    EXPECT_TRUE (webKitBelow (helper).contains ("WebKitWebProces"));

    // The library the helper really runs on.
    const auto maps = juce::File ("/proc/" + juce::String ((int) helper) + "/maps").loadFileAsString();
    EXPECT_TRUE (maps.contains ("libwebkit2gtk-" + build.api + ".so")) << "not on WebKit2GTK " << build.api;
    const auto otherApi = build.api == "4.1" ? "4.0" : "4.1";
    EXPECT_FALSE (maps.contains (juce::String ("libwebkit2gtk-") + otherApi + ".so"));

    const auto below = ProcessTree::descendantsOf (helper);
    process.stop();
    EXPECT_FALSE (ProcessTree::isRunning (helper));
    EXPECT_TRUE (ProcessTree::waitAllEnded (below, 30000));
}

INSTANTIATE_TEST_SUITE_P (WebViewProcess, HelperBuilds, ::testing::ValuesIn (helperBuilds()),
                          [] (const auto& instance) { return "WebKit" + juce::String (instance.param.api).removeCharacters (".").toStdString(); });

//==============================================================================
struct EndingCase
{
    const char* name;
    bool throughShell; // started by a shell that then dies
    std::function<void (Launched&)> end;
};

void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.name; }

class HelperEnding : public ::testing::TestWithParam<EndingCase>
{};

TEST_P (HelperEnding, EndsTheHelperAndItsWebKitProcesses)
{
    const auto& c = GetParam();
    std::unique_ptr<Launched> run;

    if (c.throughShell)
    {
        // The shell starts the helper with our socket, so the channel stays
        // open when the shell dies: only the parent-death signal can end it.
        // (A background job's stdin would be /dev/null without the explicit redirection.)
        run = std::make_unique<Launched> (std::vector<std::string> {
            "/bin/sh", "-c", "exec 3<&0; \"$0\" --parent $$ <&3 3<&- & echo \"pid $!\"; wait", helperPath() });
    }
    else
    {
        run = std::make_unique<Launched> (std::vector<std::string> { helperPath(), "--parent", ownPid() });
    }

    pid_t helper = run->pid;
    if (c.throughShell)
    {
        // The shell's one line, before any frame of the helper's.
        std::string line;
        char ch = 0;
        waitFor ([&] {
            while (recv (run->fd, &ch, 1, MSG_DONTWAIT) == 1)
                if (ch == '\n')
                    return true;
                else
                    line += ch;
            return false;
        },
                 5000, 5);
        helper = (pid_t) juce::String (line).fromFirstOccurrenceOf ("pid ", false, false).getIntValue();
    }
    ASSERT_GT (helper, 0);
    FakeEditor editor { run->fd };
    ASSERT_TRUE (editor.next (viewPlug, 15000).has_value());
    editor.send (viewLoad, testPageUrl.toStdString());
    ASSERT_TRUE (editor.next (viewLoaded, 15000).has_value());

    const auto below = ProcessTree::descendantsOf (helper);
    ASSERT_FALSE (below.empty());

    c.end (*run);

    if (! c.throughShell)
    {
        EXPECT_EQ (run->waitExit (30000), 0);
    }

    EXPECT_TRUE (ProcessTree::waitAllEnded ({ helper }, 30000)) << c.name;
    EXPECT_TRUE (ProcessTree::waitAllEnded (below, 30000)) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Ways, HelperEnding, ::testing::Values (EndingCase { "quit", false, [] (Launched& r) { r.send (viewQuit); } }, EndingCase { "channelClosed", false, [] (Launched& r) { close (r.fd); r.fd = -1; } }, EndingCase { "sigterm", false, [] (Launched& r) { kill (r.pid, SIGTERM); } }, EndingCase { "parentKilled", true, [] (Launched& r) { kill (r.pid, SIGKILL); r.waitExit (30000); } }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
struct RefusalCase
{
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* said; // the line it reports, or "" for none
};

void PrintTo (const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HelperRefuses : public ::testing::TestWithParam<RefusalCase>
{};

TEST_P (HelperRefuses, ExitsAtOnceWithItsReason)
{
    const auto& c = GetParam();
    std::vector<std::string> args { helperPath() };
    for (const auto& a : c.args)
        args.push_back (a == "$self" ? ownPid() : a);

    Launched run (args, c.env);
    ASSERT_GT (run.pid, 0);
    const auto helper = run.pid;
    EXPECT_EQ (run.waitExit (5000), c.exitCode);
    EXPECT_TRUE (ProcessTree::childrenOf (helper).empty());

    FakeEditor editor { run.fd };
    const auto failed = editor.next (viewFailed, 1000);
    EXPECT_TRUE (*c.said == 0 ? ! failed.has_value() && editor.buffered.empty() : failed.has_value() && failed->starts_with (c.said))
        << failed.value_or ("(nothing)");
}

INSTANTIATE_TEST_SUITE_P (Cases, HelperRefuses, ::testing::Values (RefusalCase { "noArguments", {}, {}, 2, "" }, RefusalCase { "badParent", { "--parent", "12x" }, {}, 2, "" }, RefusalCase { "notItsParent", { "--parent", "1" }, {}, 4, "" }, RefusalCase { "noDisplay", { "--parent", "$self" }, { "DISPLAY=" }, 3, "display " }, RefusalCase { "missingDisplay", { "--parent", "$self" }, { "DISPLAY=:65000" }, 3, "display " }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
/** A helper started with the test as its editor, showing the test page. */
struct ServedHelper
{
    Launched run { { helperPath(), "--parent", ownPid() } };
    FakeEditor editor { run.fd };

    /** Loads the address and waits until the page's scripts have run. */
    bool load (const juce::String& address)
    {
        if (! editor.next (viewPlug, 15000).has_value())
            return false;
        editor.send (viewLoad, address.toStdString());
        return editor.next (viewReady, 15000).has_value();
    }

    /** Runs a script that sends its result back as an event; the event's JSON. */
    std::optional<std::string> ask (const std::string& expression)
    {
        editor.send (viewEval, "window.webkit.messageHandlers.quellor.postMessage(JSON.stringify([['answer', " + expression + "]]))");
        return editor.next (viewEvent, 15000);
    }
};

TEST (ViewHelper, ScriptsRunInOrderAndEventsComeBackOverTheChannel)
{
    ServedHelper served;
    ASSERT_TRUE (served.load (testPageUrl));
    EXPECT_EQ (served.editor.requests, std::vector<std::string> { "1 /" });

    // Many scripts at once: the page runs them in order, one that throws
    // stops none of the others, and texts that need escaping arrive intact.
    for (int i = 0; i < 300; ++i)
        served.editor.send (viewEval, i == 150 ? "throw new Error('x')"
                                               : "(window.seen=window.seen||[]).push(" + std::to_string (i) + ")");
    const auto quoted = std::string ("\"\\\\\n\t\u2028") + "</script>é";
    served.editor.send (viewEval, "window.text=" + juce::JSON::toString (juce::String::fromUTF8 (quoted.c_str())).toStdString());
    const auto seen = served.ask ("window.seen.join(',')");
    ASSERT_TRUE (seen.has_value());
    juce::StringArray numbers;
    for (int i = 0; i < 300; ++i)
        if (i != 150)
            numbers.add (juce::String (i));
    const auto expected = numbers.joinIntoString (",").toStdString();
    EXPECT_EQ (*seen, "[[\"answer\",\"" + expected + "\"]]");
    const auto text = served.ask ("window.text");
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (juce::JSON::parse (juce::String::fromUTF8 (text->c_str()))[0][1].toString(), juce::String::fromUTF8 (quoted.c_str()));
}

TEST (ViewHelper, ServesOnlyThePagesOwnAddressesAndStaysOnThem)
{
    ServedHelper served;
    ASSERT_TRUE (served.load (testPageUrl));

    // A path the page does not have is asked for and answered 404; another
    // scheme and another host reach no one.
    served.editor.send (viewEval, "Promise.all(['quellor://page/missing.js', 'quellor://other/x', 'quellor://page/%2e%2e/x', "
                                  "'file:///etc/hostname', 'http://127.0.0.1:9/'].map((u) => fetch(u).then((r) => r.status, () => 'refused')))"
                                  ".then((s) => window.webkit.messageHandlers.quellor.postMessage(JSON.stringify([['fetched', s]])))");
    std::optional<std::string> fetched;
    while ((fetched = served.editor.next (viewEvent, 15000)).has_value() && fetched->find ("fetched") == std::string::npos)
    {}
    ASSERT_TRUE (fetched.has_value());
    const auto statuses = juce::JSON::parse (juce::String::fromUTF8 (fetched->c_str()))[0][1];
    ASSERT_EQ (statuses.size(), 5) << *fetched;
    EXPECT_EQ ((int) statuses[0], 404);
    for (int i = 1; i < 5; ++i)
        EXPECT_NE (statuses[i].toString(), "200") << i << ": " << *fetched;
    // The escaped way up is resolved by the page's own address parsing, inside the page.
    EXPECT_EQ (served.editor.requests, (std::vector<std::string> { "1 /", "2 /missing.js", "3 /x" }));

    // Addresses the editor could be tricked into giving are refused before loading.
    for (const auto* address : { "file:///etc/hostname", "http://127.0.0.1:9/", "quellor://other/", "quellor://page/../x",
                                 "quellor://page/%2E%2E/x", "quellor://page/a\\b" })
    {
        served.editor.send (viewLoad, address);
        const auto failed = served.editor.next (viewFailed, 15000);
        ASSERT_TRUE (failed.has_value()) << address;
        EXPECT_EQ (*failed, "load not an address of the page") << address;
    }

    // A page that navigates away stays where it is.
    served.editor.send (viewEval, "location.href = 'http://127.0.0.1:9/'");
    served.editor.send (viewEval, "window.open('https://example.com')");
    const auto where = served.ask ("location.href");
    ASSERT_TRUE (where.has_value());
    EXPECT_EQ (*where, "[[\"answer\",\"quellor://page/\"]]");
    EXPECT_EQ (served.editor.requests.size(), 3u);
}

TEST (ViewHelper, EndsOnWhatIsNotAFrame)
{
    ServedHelper served;
    ASSERT_TRUE (served.load (testPageUrl));
    const std::string garbage = "exec 7\n/bin/sh\n";
    ::send (served.run.fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    const auto failed = served.editor.next (viewFailed, 15000);
    ASSERT_TRUE (failed.has_value());
    EXPECT_TRUE (failed->starts_with ("channel ")) << *failed;
    EXPECT_EQ (served.run.waitExit (30000), 0);
}

//==============================================================================
/** A desktop window holding one WebViewHost, as an editor window does. */
struct ViewWindow
{
    juce::Component window;
    mg::WebViewHost host;

    explicit ViewWindow (bool show = true)
    {
        host.provider = testPages;
        window.setSize (1344, 672);
        host.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (host);
        if (show)
            open();
    }

    void open()
    {
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
    }

    ~ViewWindow() { window.removeFromDesktop(); }
};

TEST (WebViewHost, StartsNothingUntilItIsShowing)
{
    ViewWindow view (false);
    view.host.load (testPageUrl);
    ASSERT_TRUE (mg::test::settle());
    EXPECT_EQ (view.host.getViewProcessId(), -1);
    EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty());

    view.open();
    ASSERT_TRUE (pumpUntil ([&] { return view.host.isShowingView(); }, 20000));
    EXPECT_FALSE (view.host.isShowingFallback());
    EXPECT_EQ (ProcessTree::childrenOf (getpid()), std::vector<pid_t> { (pid_t) view.host.getViewProcessId() });
}

/** The window's census once it satisfies the condition, or the last one taken
    when it did not within a ceiling that only catches a hang. */
template <typename Condition>
ColourCensus censusOnceShowing (ViewWindow& view, Condition condition)
{
    const auto id = juce::String ((juce::int64) (juce::pointer_sized_uint) view.window.getWindowHandle());
    ColourCensus census { juce::Image() };
    pumpUntil ([&] {
        census = censusOfWindow (id);
        return condition (census);
    },
               30000);
    return census;
}

bool darkWithTheName (const ColourCensus& c) { return c.dark > 0.9 && c.light > 0.0005 && c.pink == 0; }

TEST (WebViewHost, ShowsTheDarkSurfaceWithTheNameUntilTheViewArrives)
{
    // A helper that starts but never shows a window: what the editor shows
    // while the real one starts, here for as long as the test looks.
    const juce::TemporaryFile script;
    script.getFile().replaceWithText ("#!/bin/sh\nexec cat >/dev/null\n", false, false, "\n");
    ASSERT_TRUE (script.getFile().setExecutePermission (true));

    ViewWindow view (false);
    view.host.setHelperProgram (script.getFile());
    view.host.load (testPageUrl);
    view.open();
    ASSERT_TRUE (pumpUntil ([&] { return view.host.getViewProcessId() > 0; }, 5000));

    const auto census = censusOnceShowing (view, darkWithTheName);
    EXPECT_TRUE (darkWithTheName (census)) << "dark " << census.dark << ", light " << census.light << ", pink " << census.pink;
    EXPECT_FALSE (view.host.isShowingView());
    EXPECT_FALSE (view.host.isShowingFallback());
}

TEST (WebViewHost, WarmsUpBeforeItHasAnAddressThenShowsThePage)
{
    // The editor gives the address a moment after it opens; the helper and
    // WebKit start meanwhile, behind the dark surface with the name.
    ViewWindow view;
    ASSERT_TRUE (pumpUntil ([&] { return view.host.isShowingView(); }, 20000));
    const auto helper = (pid_t) view.host.getViewProcessId();
    ASSERT_TRUE (pumpUntil ([&] { return webKitBelow (helper).contains ("WebKitWebProces"); }, 20000))
        << webKitBelow (helper).joinIntoString (",");
    EXPECT_FALSE (view.host.isShowingFallback());

    const auto waiting = censusOnceShowing (view, darkWithTheName);
    EXPECT_TRUE (darkWithTheName (waiting)) << "dark " << waiting.dark << ", light " << waiting.light << ", pink " << waiting.pink;

    // The test page is dark with one pink block.
    view.host.load (testPageUrl);
    const auto shown = censusOnceShowing (view, [] (const ColourCensus& c) { return c.pink > 0.03; });
    EXPECT_GT (shown.pink, 0.03);
    EXPECT_EQ ((pid_t) view.host.getViewProcessId(), helper) << "the page went to another helper";
    EXPECT_FALSE (view.host.isShowingFallback());
}

TEST (WebViewHost, KeepsTheNameUntilThePageHasDrawn)
{
    // Loading can finish well before a page draws: the window must go from
    // the name straight to the page, never through a blank surface.
    ViewWindow view;
    ASSERT_TRUE (pumpUntil ([&] { return view.host.isShowingView(); }, 20000));
    const auto waiting = censusOnceShowing (view, darkWithTheName);
    ASSERT_TRUE (darkWithTheName (waiting)) << "dark " << waiting.dark << ", light " << waiting.light << ", pink " << waiting.pink;

    view.host.load (lateDrawingPageUrl);
    int looks = 0;
    const auto shown = censusOnceShowing (view, [&] (const ColourCensus& c) {
        ++looks;
        const bool blank = c.dark > 0.9 && c.light < 0.0002 && c.pink == 0;
        EXPECT_FALSE (blank) << "a blank surface before the page drew (look " << looks << ")";
        return blank || c.pink > 0.03;
    });
    EXPECT_GT (shown.pink, 0.03);
}

TEST (WebViewHost, ClosingTheWindowEndsTheHelperAndWebKit)
{
    auto view = std::make_unique<ViewWindow>();
    view->host.load (testPageUrl);
    ASSERT_TRUE (pumpUntil ([&] { return view->host.isShowingView(); }, 20000));
    const auto helper = (pid_t) view->host.getViewProcessId();
    ASSERT_TRUE (pumpUntil ([&] { return ! webKitBelow (helper).isEmpty(); }, 10000));
    const auto below = ProcessTree::descendantsOf (helper);

    view.reset();
    EXPECT_FALSE (ProcessTree::isRunning (helper));
    EXPECT_TRUE (ProcessTree::waitAllEnded (below, 30000));
    EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty());
}

TEST (WebViewHost, MissingHelperShowsTheFallback)
{
    ViewWindow view (false);
    view.host.setHelperProgram (juce::File ("/nonexistent/quellor-webview"));
    view.host.load (testPageUrl);
    view.open();
    ASSERT_TRUE (pumpUntil ([&] { return view.host.isShowingFallback(); }, 30000));
    EXPECT_EQ (view.host.getViewProcessId(), -1);
    EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty());
}

TEST (WebViewHost, HelperThatDiesLeavesTheFallbackAndClosesCleanly)
{
    auto view = std::make_unique<ViewWindow>();
    view->host.load (testPageUrl);
    ASSERT_TRUE (pumpUntil ([&] { return view->host.isShowingView(); }, 20000));
    const auto helper = (pid_t) view->host.getViewProcessId();
    const auto below = ProcessTree::descendantsOf (helper);

    // The window the helper announced, asked of the view itself: a search by
    // process id and visibility depends on when the window manager maps it.
    const auto plug = juce::String ((juce::int64) view->host.getEmbeddedWindowId());
    ASSERT_NE (plug, "0");
    ASSERT_TRUE (outputOf ({ "xwininfo", "-id", plug }).isNotEmpty()) << "window " << plug;

    kill (helper, SIGKILL);
    // The window is gone, and the view has not noticed yet (nothing pumps its
    // timer here): a request about it now is what the framework's embedding
    // makes from the event loop at any moment, and its error must not end
    // the process.
    ASSERT_TRUE (ProcessTree::waitAllEnded ({ helper }, 30000));
    waitFor ([&] { return outputOf ({ "xwininfo", "-id", plug }).isEmpty(); }, 30000, 10);
    XWindowAttributes attributes {};
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    EXPECT_EQ (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) plug.getLargeIntValue(), &attributes), 0);

    ASSERT_TRUE (pumpUntil ([&] { return view->host.isShowingFallback(); }, 30000));
    EXPECT_FALSE (view->host.isShowingView());
    EXPECT_EQ (view->host.getViewProcessId(), -1);
    EXPECT_FALSE (ProcessTree::isRunning (helper));

    // Releasing the dead helper's window must not raise a fatal X error.
    view.reset();
    EXPECT_TRUE (ProcessTree::waitAllEnded (below, 30000));
}

/** The helper this process runs, once it has a page process below it; else -1. */
pid_t runningHelper()
{
    for (auto child : ProcessTree::childrenOf (getpid()))
        if (ProcessTree::nameOf (child) == "quellor-webview" && ! webKitBelow (child).isEmpty())
            return child;
    return -1;
}

/** Least-squares slope of the values, per step. */
double slopeOf (const std::vector<double>& values)
{
    const auto n = (double) values.size();
    const auto meanX = (n - 1.0) / 2.0;
    const auto meanY = std::accumulate (values.begin(), values.end(), 0.0) / n;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        sxy += ((double) i - meanX) * (values[i] - meanY);
        sxx += ((double) i - meanX) * ((double) i - meanX);
    }
    return sxy / sxx;
}

struct WindowContent
{
    const char* name;
    /** Builds what the window shows; the processor is there for the editor. */
    std::function<std::unique_ptr<juce::Component> (mg::QuellorProcessor&)> make;
};

void PrintTo (const WindowContent& c, std::ostream* os) { *os << c.name; }

class OpenCloseCycles : public ::testing::TestWithParam<WindowContent>
{};

TEST_P (OpenCloseCycles, TwentyLeaveNoProcessAndNoSteadyGrowth)
{
    constexpr int cycles = 20;
    mg::QuellorProcessor processor;
    std::vector<double> residentKb, openMs, closeMs;
    std::vector<pid_t> started;

    for (int i = 0; i < cycles; ++i)
    {
        const auto opening = juce::Time::getMillisecondCounterHiRes();
        auto window = std::make_unique<juce::Component>();
        auto content = GetParam().make (processor);
        window->setSize (content->getWidth(), content->getHeight());
        window->addAndMakeVisible (*content);
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);

        pid_t helper = -1;
        ASSERT_TRUE (pumpUntil ([&] { return (helper = runningHelper()) > 0; }, 20000)) << "cycle " << i;
        openMs.push_back (juce::Time::getMillisecondCounterHiRes() - opening);
        started.push_back (helper);
        for (auto p : ProcessTree::descendantsOf (helper))
            started.push_back (p);

        const auto closing = juce::Time::getMillisecondCounterHiRes();
        content.reset();
        window.reset();
        closeMs.push_back (juce::Time::getMillisecondCounterHiRes() - closing);
        ASSERT_TRUE (mg::test::settle());
        EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty()) << "cycle " << i;
        residentKb.push_back ((double) ProcessTree::residentKb());
    }

    EXPECT_TRUE (ProcessTree::waitAllEnded (started, 30000));

    // The slope over the second half, once the first windows have warmed
    // the framework's caches up.
    const std::vector<double> tail (residentKb.begin() + cycles / 2, residentKb.end());
    const auto slope = slopeOf (tail);

    auto print = [] (const char* what, const std::vector<double>& values) {
        std::cout << what << ':';
        for (auto v : values)
            std::cout << ' ' << (long) v;
        std::cout << '\n';
    };
    print ("resident kB after each cycle", residentKb);
    print ("open ms", openMs);
    print ("close ms", closeMs);
    std::cout << "resident growth over the last " << tail.size() << " cycles: " << slope << " kB/cycle\n";
    // Memory is the verdict; the open and close times above are figures.
    EXPECT_LT (slope, 64.0);
}

INSTANTIATE_TEST_SUITE_P (Windows, OpenCloseCycles, ::testing::Values (WindowContent { "webViewHost", [] (mg::QuellorProcessor&) -> std::unique_ptr<juce::Component> {
                                                                                          auto host = std::make_unique<mg::WebViewHost>();
                                                                                          host->setSize (1344, 672);
                                                                                          host->provider = testPages;
                                                                                          host->load (testPageUrl);
                                                                                          return host;
                                                                                      } },
                                                                       WindowContent { "pluginEditor", [] (mg::QuellorProcessor& p) -> std::unique_ptr<juce::Component> {
                                                                                          mg::QuellorProcessor::setEditorFactory (&mg::makeWebUiEditor);
                                                                                          return std::unique_ptr<juce::Component> (p.createEditor());
                                                                                      } }),
                          [] (const auto& p) { return std::string (p.param.name); });

} // namespace
