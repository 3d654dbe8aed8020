// The editor's channel to its web view helper, with the test in the
// helper's place: the page's requests, events and scripts as frames on a
// real socket, and the frame format and page addresses both ends read.
#include "EditorFixture.h"
#include "ViewFrameText.h"
#include "webview/MessageLoop.h"

#include "editor/webview/PageAddress.h"
#include "editor/webview/ViewFrames.h"

#include <cerrno>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace editortest;
using mg::test::pumpUntil;

namespace
{
using Frame = mg::test::TakenFrame;
using mg::test::frameOf;

/** An editor whose view is attached to one end of a socket; the test holds the other. */
struct LiveChannel
{
    EditorRig rig;
    int helperEnd = -1;
    std::string buffered;
    std::vector<Frame> seen; // every frame read, in order

    LiveChannel()
    {
        int fds[2];
        if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0)
        {
            rig.editor->getBrowser().getView().attach (fds[0]);
            helperEnd = fds[1];
        }
    }

    ~LiveChannel()
    {
        if (helperEnd >= 0)
            close (helperEnd);
    }

    /** Writes all of it, running the message loop while the socket is full
        so the editor reads meanwhile, as a helper's writes wait for it. */
    void sendBytes (const std::string& bytes) const
    {
        size_t at = 0;
        pumpUntil ([&] {
            while (at < bytes.size())
            {
                const auto n = ::send (helperEnd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0)
                    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                at += (size_t) n;
            }
            return true;
        },
                   30000);
    }

    void send (int kind, const std::string& payload = {}) const { sendBytes (frameOf (kind, payload)); }

    /** The next frame of that kind, running the message loop meanwhile; the
        frames before it stay in seen. Nothing if none came in time. */
    std::optional<Frame> next (int kind, int timeoutMs = 30000)
    {
        std::optional<Frame> found;
        pumpUntil ([&] {
            char chunk[65536];
            ssize_t n = 0;
            while ((n = recv (helperEnd, chunk, sizeof (chunk), MSG_DONTWAIT)) > 0)
                buffered.append (chunk, (size_t) n);
            bool refused = false;
            while (auto frame = mg::test::takeFrame (buffered, refused))
            {
                seen.push_back (std::move (*frame));
                if (seen.back().kind == kind)
                {
                    found = seen.back();
                    return true;
                }
            }
            return false;
        },
                   timeoutMs);
        return found;
    }

    /** The kinds of the frames seen so far. */
    std::vector<int> kindsSeen() const
    {
        std::vector<int> kinds;
        for (const auto& f : seen)
            kinds.push_back (f.kind);
        return kinds;
    }

    struct Answer
    {
        unsigned long id = 0;
        int status = 0;
        std::string mimeType, body;
    };

    /** Asks for a path as the helper does for the page; the editor's answer. */
    std::optional<Answer> request (unsigned long id, const std::string& path)
    {
        send (viewRequest, std::to_string (id) + " " + path);
        const auto frame = next (viewResource);
        if (! frame.has_value())
            return std::nullopt;
        Answer a;
        const char* mime = nullptr;
        const unsigned char* body = nullptr;
        size_t mimeSize = 0, bodySize = 0;
        if (! viewParseResource (reinterpret_cast<const unsigned char*> (frame->payload.data()), frame->payload.size(), &a.id,
                                 &a.status, &mime, &mimeSize, &body, &bodySize))
            return std::nullopt;
        a.mimeType.assign (mime, mimeSize);
        a.body.assign (reinterpret_cast<const char*> (body), bodySize);
        return a;
    }

    /** The scripts among the frames seen, in order. */
    juce::StringArray scriptsSeen() const
    {
        juce::StringArray scripts;
        for (const auto& f : seen)
            if (f.kind == viewEval)
                scripts.add (juce::String::fromUTF8 (f.payload.data(), (int) f.payload.size()));
        return scripts;
    }
};

std::string events (const juce::String& bind, const juce::String& valueJson)
{
    return ("[[\"mgparam\",{\"bind\":\"" + bind + "\",\"value\":" + valueJson + "}]]").toStdString();
}
} // namespace

TEST (EditorChannel, ServesThePageWithTheBridgeFirstAndNothingElse)
{
    LiveChannel c;
    c.rig.ticksUntil (mg::WebUiEditor::pageRequestTick + 1);
    const auto load = c.next (viewLoad);
    ASSERT_TRUE (load.has_value());
    EXPECT_EQ (load->payload, "quellor://page/");

    const auto page = c.request (1, "/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->id, 1u);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->mimeType, "text/html");
    const auto bridgeAt = page->body.find ("window.__JUCE__");
    const auto pageScriptAt = page->body.find ("<script type=\"module\"");
    ASSERT_NE (bridgeAt, std::string::npos);
    ASSERT_NE (pageScriptAt, std::string::npos);
    EXPECT_LT (bridgeAt, pageScriptAt);
    EXPECT_TRUE (page->body.starts_with ("<!doctype html>"));
    EXPECT_TRUE (page->body.find ("messageHandlers.quellor.postMessage") < pageScriptAt);
    // The compiled-in page itself: its mount point, after the bridge script.
    EXPECT_GT (page->body.find ("<div id=\"app\">"), bridgeAt);

    // The page's own relative paths go through the provider too; what it does
    // not have is a 404 with nothing in it.
    EXPECT_EQ (c.request (2, "/index")->status, 200);
    const auto missing = c.request (3, "/favicon.ico");
    ASSERT_TRUE (missing.has_value());
    EXPECT_EQ (missing->id, 3u);
    EXPECT_EQ (missing->status, 404);
    EXPECT_TRUE (missing->body.empty());

    // Requests that are not well formed get no answer, and the channel goes on.
    c.send (viewRequest, "0 /");
    c.send (viewRequest, "7");
    c.send (viewRequest, "x /");
    c.send (viewRequest, std::string ("8 /\xff\xfe"));
    const auto after = c.request (9, "/");
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->id, 9u);
    EXPECT_FALSE (c.rig.editor->getBrowser().getView().isShowingFallback());
}

TEST (EditorChannel, ScriptsWaitForTheReadyPageThenArriveInOrderAndIntact)
{
    LiveChannel c;
    auto& browser = c.rig.editor->getBrowser();

    const auto tricky = juce::String::fromUTF8 ("a='x\\ny';\nb=\"\xc3\x97\";\r\neval 3\n// end\n\n");
    juce::StringArray expected { "early()", tricky };
    for (int i = 0; i < 2000; ++i)
        expected.add ("s(" + juce::String (i) + ")");
    for (const auto& script : expected)
        browser.evaluateJavascript (script);

    // None went before the page said it is ready: the channel keeps order, so
    // they would have come before the answer to this request.
    ASSERT_TRUE (c.request (1, "/").has_value());
    EXPECT_TRUE (c.scriptsSeen().isEmpty());

    c.send (viewReady);
    browser.evaluateJavascript ("now()");
    expected.add ("now()");
    while (c.scriptsSeen().size() < expected.size() && c.next (viewEval).has_value())
    {}
    EXPECT_EQ (c.scriptsSeen(), expected);

    // A page that loads again (its process crashed), or fell behind, is
    // greeted with the start-up scripts and the current parameters, then
    // hears what comes after.
    hostSet (c.rig.processor, "limitGain", 7.25f);
    c.seen.clear();
    c.send (viewReady);
    const auto greeting = c.next (viewEval);
    ASSERT_TRUE (greeting.has_value());
    EXPECT_TRUE (greeting->payload.starts_with (mg::WebUiEditor::hookScript));
    EXPECT_NE (greeting->payload.find (mg::WebUiEditor::styleScript), std::string::npos);
    EXPECT_NE (greeting->payload.find ("MG.setParam('limit.gain',7.25);"), std::string::npos);
    EXPECT_NE (greeting->payload.find ("MG.setParam('assist.intensity','MODERATE');"), std::string::npos);
    browser.evaluateJavascript ("after()");
    const auto after = c.next (viewEval);
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->payload, "after()");
}

TEST (EditorChannel, APageThatMissedTooMuchIsGreetedInstead)
{
    LiveChannel c;
    auto& browser = c.rig.editor->getBrowser();
    const auto big = "x('" + juce::String::repeatedString ("a", 1000) + "')";
    for (size_t sent = 0; sent <= mg::BridgedWebView::backlogLimitBytes; sent += (size_t) big.length())
        browser.evaluateJavascript (big);
    browser.evaluateJavascript ("last()");

    c.send (viewReady);
    const auto first = c.next (viewEval);
    ASSERT_TRUE (first.has_value());
    EXPECT_TRUE (first->payload.starts_with (mg::WebUiEditor::hookScript)) << first->payload.substr (0, 80);
    // What was kept after the overflow comes after the greeting, nothing before it.
    const auto next = c.next (viewEval);
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (next->payload, "last()");
}

TEST (EditorChannel, EventsArriveInOrderOnTheMessageThread)
{
    LiveChannel c;
    const auto index = indexOf (c.rig.processor, "inputGain");
    c.send (viewEvent, "[[\"mgparam\",{\"bind\":\"input.gain\",\"value\":1}],"
                       "[\"other\",{\"bind\":\"input.gain\",\"value\":-9}],"
                       "[\"mgparam\",{\"bind\":\"input.gain\",\"value\":2}],"
                       "[\"mgparam\",{\"bind\":\"clip.on\",\"value\":false}],"
                       "[\"mgparam\",{\"bind\":\"input.gain\",\"value\":3.5}]]");

    // Nothing is applied off the message thread.
    EXPECT_NEAR (raw (c.rig.processor, "inputGain"), 0.0f, 1e-6);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (raw (c.rig.processor, "inputGain") - 3.5f) < 1e-4; }, 30000));

    EXPECT_NEAR (raw (c.rig.processor, "clipOn"), 0.0f, 1e-6);
    std::vector<float> gains;
    for (auto& change : c.rig.host.changes)
        if (change.index == index)
            gains.push_back (change.value);
    ASSERT_EQ (gains.size(), 3u);
    EXPECT_LT (gains[0], gains[1]);
    EXPECT_LT (gains[1], gains[2]);
    EXPECT_EQ (c.rig.host.begins[index], 1);
}

TEST (EditorChannel, EventsThatAreNotUsableChangeNothingAndTheChannelGoesOn)
{
    LiveChannel c;
    const auto settled = [&] (float value) {
        return pumpUntil ([&] { return std::abs (raw (c.rig.processor, "limitGain") - value) < 1e-4; }, 30000);
    };
    c.send (viewEvent, events ("limit.gain", "9"));
    ASSERT_TRUE (settled (9.0f));

    // Values that are not finite numbers, nesting deeper than a batch ever
    // has (refused before it is parsed), text that is not UTF-8 or not JSON:
    // each is dropped, and the next good event is applied.
    for (const std::string& bad : { events ("limit.gain", "\"nan\""), events ("limit.gain", "\"inf\""), events ("limit.gain", "1e999"),
                                    events ("limit.gain", "-1e999"), std::string (100000, '[') + std::string (100000, ']'),
                                    std::string ("[[\"mgparam\",{\"bind\":\"limit.gain\",\"value\":\xff}]]"), std::string ("[[") })
    {
        c.send (viewEvent, bad);
        c.send (viewEvent, events ("limit.gain", "9"));
    }
    c.send (viewEvent, events ("limit.gain", "4"));
    ASSERT_TRUE (settled (4.0f));
    for (const auto& change : c.rig.host.changes)
    {
        if (change.index == indexOf (c.rig.processor, "limitGain"))
        {
            EXPECT_TRUE (std::abs (change.value - param (c.rig.processor, "limitGain").convertTo0to1 (9.0f)) < 1e-4
                         || std::abs (change.value - param (c.rig.processor, "limitGain").convertTo0to1 (4.0f)) < 1e-4)
                << change.value;
        }
    }
    EXPECT_FALSE (c.rig.editor->getBrowser().getView().isShowingFallback());
}

TEST (EditorChannel, EventsReadBeforeTheEditorClosedAreDropped)
{
    auto c = std::make_unique<LiveChannel>();
    const auto before = raw (c->rig.processor, "limitGain");
    // Read from the channel, waiting for the message loop, when the window closes.
    c->rig.editor->getBrowser().getView().onPageEvents (events ("limit.gain", "11"));
    c->rig.editor.reset();
    // The delivery was queued before this, so it has run (and found no editor) once this returns.
    ASSERT_TRUE (mg::test::settle());
    EXPECT_NEAR (raw (c->rig.processor, "limitGain"), before, 1e-6);

    // The helper's end sees the channel closed.
    char byte = 0;
    EXPECT_TRUE (pumpUntil ([&] { return recv (c->helperEnd, &byte, 1, MSG_DONTWAIT) == 0; }, 30000));
}

TEST (EditorChannel, WhatIsNotAFrameEndsTheView)
{
    for (const std::string& bad : { std::string ("exec 3\nabc\n"), std::string ("event 4\n[1,2,3]\n"),
                                    std::string ("eval 2\nx()\n"), std::string (64, 'x'), std::string ("event 99999999999\n") })
    {
        SCOPED_TRACE (bad.substr (0, 20));
        LiveChannel c;
        c.sendBytes (bad);
        ASSERT_TRUE (pumpUntil ([&] { return c.rig.editor->getBrowser().getView().isShowingFallback(); }, 30000));
        // The editor goes on without a view.
        c.rig.editor->getBrowser().evaluateJavascript ("x()");
        c.rig.ticksUntil (40);
    }
}

TEST (EditorChannel, InjectionGoesAfterTheHeadTagAndKeepsTheDoctype)
{
    const std::string script = "X";
    const std::pair<std::string, std::string> cases[] = {
        { "<!doctype html><html><head><title>t</title><script>p</script></head></html>",
          "<!doctype html><html><head><script>X</script><title>t</title><script>p</script></head></html>" },
        { "<!DOCTYPE html>\n<HTML lang=en>\n<HEAD data-x=\"1\">\n<script>p</script>",
          "<!DOCTYPE html>\n<HTML lang=en>\n<HEAD data-x=\"1\"><script>X</script>\n<script>p</script>" },
        { "<!doctype html><html><header></header><script>p</script>",
          "<!doctype html><html><script>X</script><header></header><script>p</script>" },
        { "<!doctype html><p>hi", "<!doctype html><script>X</script><p>hi" },
        { "<p>hi", "<script>X</script><p>hi" },
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ (mg::BridgedWebView::injectBridgeScript (html, script), expected);
}

TEST (ViewFrames, ReadExactlyWhatWasWrittenAndRefuseTheRest)
{
    // Every kind, written and read back, byte for byte, with what follows left alone.
    for (int kind = 0; kind < viewKindCount; ++kind)
        for (const std::string& payload : { std::string(), std::string ("x"), std::string ("a\nb\0c", 5), std::string (70000, 'p') })
        {
            const auto bytes = frameOf (kind, payload) + "load 0\n";
            ViewFrame frame {};
            size_t used = 0;
            ASSERT_EQ (viewFrameRead (reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size(), &frame, &used),
                       viewFrameComplete);
            EXPECT_EQ ((int) frame.kind, kind);
            EXPECT_EQ (std::string (reinterpret_cast<const char*> (frame.payload), frame.size), payload);
            EXPECT_EQ (used, bytes.size() - 7);
            // Any shorter prefix is incomplete, never a frame.
            for (size_t cut : { (size_t) 0, (size_t) 1, used / 2, used - 1 })
                EXPECT_EQ (viewFrameRead (reinterpret_cast<const unsigned char*> (bytes.data()), cut, &frame, &used), viewFrameIncomplete);
        }

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        { "unknown kind", "exec 0\n\n" },
        { "upper case", "EVAL 0\n\n" },
        { "no length", "eval\n\n" },
        { "two spaces", "eval  1\nx\n" },
        { "sign", "eval +1\nx\n" },
        { "leading zero", "eval 01\nx\n" },
        { "over the cap", "eval " + std::to_string (viewFrameMaxPayload + 1) + "\n" },
        { "length too long to be one", "eval 99999999999\n" },
        { "length short of the payload", "eval 1\nxy\n" },
        { "no line feed in a header's room", std::string (viewFrameMaxHeader, 'e') },
        { "a header line feed too late", "event " + std::string (30, '1') + "\n" },
    };
    for (const auto& c : refused)
    {
        ViewFrame frame {};
        size_t used = 0;
        EXPECT_EQ (viewFrameRead (reinterpret_cast<const unsigned char*> (c.bytes.data()), c.bytes.size(), &frame, &used),
                   viewFrameRefused)
            << c.name;
    }

    char header[viewFrameMaxHeader];
    EXPECT_EQ (viewFrameHeader (header, viewKindCount, 0), 0u);
    EXPECT_EQ (viewFrameHeader (header, viewEval, (size_t) viewFrameMaxPayload + 1), 0u);
}

TEST (PageAddress, ThePathOfThePagesOwnAddressesOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        { "quellor://page/", "/" },
        { "quellor://page/index", "/index" },
        { "quellor://page/a/b.js?x=1#y", "/a/b.js" },
        { "quellor://page/a..b/c", "/a..b/c" },
        { "quellor://page/../etc/passwd", nullptr },
        { "quellor://page/a/..", nullptr },
        { "quellor://page/%2e%2e/x", nullptr },
        { "quellor://page/%2E%2e/x", nullptr },
        { "quellor://page/a%2fb", nullptr },
        { "quellor://page/a%5Cb", nullptr },
        { "quellor://page/a%00", nullptr },
        { "quellor://page/a\\b", nullptr },
        { "quellor://pages/", nullptr },
        { "quellor://page", nullptr },
        { "quellor://other/", nullptr },
        { "QUELLOR://page/", nullptr },
        { "http://127.0.0.1/quellor://page/", nullptr },
        { "file:///etc/passwd", nullptr },
        { "", nullptr },
    };
    for (const auto& [uri, expected] : cases)
    {
        const char* path = nullptr;
        size_t size = 0;
        const bool taken = pageAddressPath (uri, &path, &size) != 0;
        EXPECT_EQ (taken, expected != nullptr) << uri;
        if (taken && expected != nullptr)
        {
            EXPECT_EQ (std::string (path, size), expected) << uri;
        }
    }
    const char* path = nullptr;
    size_t size = 0;
    EXPECT_EQ (pageAddressPath (nullptr, &path, &size), 0);
}
