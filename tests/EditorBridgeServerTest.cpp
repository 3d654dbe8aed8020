// The page bridge's transport: a running server, spoken to in raw HTTP.
#include "EditorFixture.h"
#include "Slowdown.h"

#include "editor/PageBridgeServer.h"

#include <chrono>

using namespace editortest;

namespace
{
// The reply as parsed; status stays 0 when the connection fails or nothing arrives, so any status
// check on such a reply fails.
struct Reply
{
    int status = 0;
    juce::String head, body;
};

/** One request on a fresh connection, written out byte for byte; reads until the server closes. */
Reply request (const juce::String& address, int port, const juce::String& text)
{
    juce::StreamingSocket socket;
    Reply reply;
    // A two-second connect timeout; on failure the empty Reply goes back at once.
    if (! socket.connect (address, port, 2000))
        return reply;
    // The whole request goes out in one write; httpText always adds "Connection: close", so the
    // server ends the connection and the read loop below ends.
    socket.write (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());

    juce::MemoryOutputStream received;
    char buffer[4096];
    // A five-second limit on the whole read; the 200 ms wait lets the loop check the deadline
    // again while the server is quiet.
    const auto deadline = mg::test::deadlineAfter ((int) (5000));
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto ready = socket.waitUntilReady (true, 200);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const auto n = socket.read (buffer, sizeof (buffer), false);
        // A read of 0 bytes means the server has closed the connection, which is the normal end of
        // a reply here.
        if (n <= 0)
            break;
        received.write (buffer, (size_t) n);
    }

    const auto all = received.toString();
    // Head is everything before the first blank line and body everything after it; with no blank
    // line, head holds all the text and body is empty.
    reply.head = all.upToFirstOccurrenceOf ("\r\n\r\n", false, false);
    reply.body = all.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    // The status is the number after the first space of the status line: "HTTP/1.1 403 Forbidden"
    // gives 403. Empty text gives 0.
    reply.status = reply.head.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    return reply;
}

// The tests brace-initialise these fields in declaration order: method, path, host, origin, body.
struct Request
{
    juce::String method = "GET", path, host, origin, body;
};

juce::String httpText (const Request& r)
{
    juce::String s;
    s << r.method << " " << r.path << " HTTP/1.1\r\n";
    if (r.host.isNotEmpty())
        s << "Host: " << r.host << "\r\n";
    // "-" stands for an Origin header that is present but empty, while an empty string leaves the
    // header out.
    if (r.origin == "-")
        s << "Origin:\r\n"; // given, empty
    else if (r.origin.isNotEmpty())
        s << "Origin: " << r.origin << "\r\n";
    s << "Connection: close\r\n";
    // Only POST carries a body; its length is counted in UTF-8 bytes, the same bytes the write
    // sends.
    if (r.method == "POST")
        s << "Content-Type: application/json\r\nContent-Length: " << (int) r.body.getNumBytesAsUTF8() << "\r\n";
    return s + "\r\n" + r.body;
}

juce::String emitBody (const juce::String& bind, double value)
{
    // A batch of one event: emitBody ("limit.gain", 9) gives
    // [["mgparam",{"bind":"limit.gain","value":9}]].
    return "[[\"mgparam\",{\"bind\":\"" + bind + "\",\"value\":" + juce::String (value) + "}]]";
}

void pumpMessages (int ms)
{
    // Events that the bridge accepts are applied on the message thread, so tests run the loop
    // before they read a parameter.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A running editor bridge and the parts of its address. */
struct LiveBridge
{
    EditorRig rig;
    juce::String root = rig.editor->getBrowser().getResourceProviderRoot();
    int port = root.fromFirstOccurrenceOf ("127.0.0.1:", false, false).getIntValue();
    juce::String token = root.fromFirstOccurrenceOf (juce::String (port) + "/", false, false).upToFirstOccurrenceOf ("/", false, false);
    juce::String host = "127.0.0.1:" + juce::String (port);

    Reply send (Request r)
    {
        if (r.host == "-")
            r.host = {};
        else if (r.host.isEmpty())
            r.host = host;
        return request ("127.0.0.1", port, httpText (r));
    }
};
} // namespace

TEST (EditorBridgeServer, ServesThePageWithTheBridgeFirst)
{
    LiveBridge b;
    ASSERT_TRUE (b.root.startsWith ("http://127.0.0.1:"));
    // The token is 64 lowercase hex digits, the only form the refused cases below treat as valid.
    EXPECT_EQ (b.token.length(), 64);
    EXPECT_TRUE (b.token.containsOnly ("0123456789abcdef"));

    const auto page = b.send ({ "GET", "/" + b.token + "/", {}, {}, {} });
    ASSERT_EQ (page.status, 200);
    EXPECT_TRUE (page.head.containsIgnoreCase ("Content-Type: text/html"));
    EXPECT_TRUE (page.head.containsIgnoreCase ("Cache-Control: no-store"));
    const auto bridgeAt = page.body.indexOf ("window.__JUCE__");
    const auto pageScriptAt = page.body.indexOf ("<script type=\"module\"");
    ASSERT_GT (bridgeAt, 0);
    ASSERT_GT (pageScriptAt, 0);
    // The test requires the bridge script to come before the page's module script.
    EXPECT_LT (bridgeAt, pageScriptAt);
    EXPECT_TRUE (page.body.startsWith ("<!doctype html>"));
    // The compiled-in page itself: its mount point, after the bridge script.
    EXPECT_GT (page.body.indexOf ("<div id=\"app\">"), bridgeAt);

    // The page's own relative paths go through the provider too.
    EXPECT_EQ (b.send ({ "GET", "/" + b.token + "/index", {}, {}, {} }).status, 200);
    // Under a valid token, an unknown path still gets 404 and not the page.
    EXPECT_EQ (b.send ({ "GET", "/" + b.token + "/favicon.ico", {}, {}, {} }).status, 404);

    // Two editors, two secrets.
    LiveBridge other;
    // Each editor has its own listener and its own token.
    EXPECT_NE (other.token, b.token);
    EXPECT_NE (other.port, b.port);
}

TEST (EditorBridgeServer, RefusesForeignRequestsAndChangesNothing)
{
    LiveBridge b;
    const auto emit = "/" + b.token + "/__bridge__/emit";
    // This changes only the last character, to a different hex digit, so the wrong token is the
    // same length and differs in one place.
    const auto wrongToken = b.token.substring (0, 63) + (b.token.getLastCharacter() == 'a' ? "b" : "a");

    // The control: the page's own request goes through.
    const auto ok = b.send ({ "POST", emit, {}, "http://" + b.host, emitBody ("limit.gain", 9) });
    // The control sets the gain to 9. The checks at the end then show that no refused request
    // moved it.
    ASSERT_EQ (ok.status, 204);
    pumpMessages (200);
    ASSERT_NEAR (raw (b.rig.processor, "limitGain"), 9.0f, 1e-4);
    // Recorded host changes are cleared, so the final empty check counts only what the refused
    // requests caused.
    b.rig.host.clear();

    // Each case breaks one rule: a missing, wrong, truncated, lengthened or uppercase token, a
    // wrong or missing Host, a foreign, "null", empty or mismatched Origin (wrong port or scheme).
    // Every case must get 403 and no bridge script.
    const Request refused[] = {
        { "POST", "/__bridge__/emit", {}, {}, emitBody ("limit.gain", 3) },
        { "POST", "/" + wrongToken + "/__bridge__/emit", {}, {}, emitBody ("limit.gain", 3) },
        { "POST", "/" + b.token.substring (0, 32) + "/__bridge__/emit", {}, {}, emitBody ("limit.gain", 3) },
        { "POST", "/" + b.token + "0/__bridge__/emit", {}, {}, emitBody ("limit.gain", 3) },
        { "POST", "/" + b.token.toUpperCase() + "/__bridge__/emit", {}, {}, emitBody ("limit.gain", 3) },
        { "POST", emit, "localhost:" + juce::String (b.port), {}, emitBody ("limit.gain", 3) },
        { "POST", emit, "attacker.example:" + juce::String (b.port), {}, emitBody ("limit.gain", 3) },
        { "POST", emit, "127.0.0.1", {}, emitBody ("limit.gain", 3) },
        { "POST", emit, "-", {}, emitBody ("limit.gain", 3) },
        { "POST", emit, {}, "http://attacker.example", emitBody ("limit.gain", 3) },
        { "POST", emit, {}, "null", emitBody ("limit.gain", 3) },
        { "POST", emit, {}, "-", emitBody ("limit.gain", 3) },
        { "POST", emit, {}, "http://127.0.0.1:" + juce::String (b.port + 1), emitBody ("limit.gain", 3) },
        { "POST", emit, {}, "https://127.0.0.1:" + juce::String (b.port), emitBody ("limit.gain", 3) },
        { "GET", "/", {}, {}, {} },
        { "GET", "/" + wrongToken + "/", {}, {}, {} },
        { "GET", "/" + b.token + "/", "attacker.example", {}, {} },
        { "GET", "/" + b.token + "/__bridge__/events", {}, "http://attacker.example", {} },
        { "GET", "/" + wrongToken + "/__bridge__/events", {}, {}, {} },
        { "PUT", emit, {}, "http://attacker.example", emitBody ("limit.gain", 3) },
    };

    for (const auto& r : refused)
    {
        SCOPED_TRACE ((r.method + " " + r.path + " host=" + r.host + " origin=" + r.origin).toStdString());
        const auto reply = b.send (r);
        EXPECT_EQ (reply.status, 403);
        EXPECT_FALSE (reply.body.contains ("__JUCE__"));
    }

    // A method the bridge does not take, on a request that is otherwise valid.
    for (const auto* method : { "PUT", "DELETE", "PATCH" })
    {
        // Methods other than GET and POST, on a request that is otherwise correct, must get a 4xx
        // status; the exact code is left open.
        SCOPED_TRACE (method);
        const auto reply = b.send ({ method, emit, {}, {}, emitBody ("limit.gain", 3) });
        EXPECT_GE (reply.status, 400);
        EXPECT_LT (reply.status, 500);
    }

    // The loop runs first, so that any event that was wrongly accepted would show in the checks
    // below.
    pumpMessages (300);
    EXPECT_NEAR (raw (b.rig.processor, "limitGain"), 9.0f, 1e-4);
    EXPECT_TRUE (b.rig.host.changes.empty());
}

TEST (EditorBridgeServer, ListensOnTheLoopbackAddressOnly)
{
    LiveBridge b;
    juce::StreamingSocket viaOtherLoopback;
    EXPECT_FALSE (viaOtherLoopback.connect ("127.0.0.2", b.port, 500));
    juce::StreamingSocket viaLoopback;
    EXPECT_TRUE (viaLoopback.connect ("127.0.0.1", b.port, 500));
}

TEST (EditorBridgeServer, EventsArriveInOrderOnTheMessageThread)
{
    LiveBridge b;
    const auto index = indexOf (b.rig.processor, "inputGain");
    // The batch holds five events. The "other" event with -9 must be ignored, and clip.on arrives
    // as a JSON false.
    const auto body = "[[\"mgparam\",{\"bind\":\"input.gain\",\"value\":1}],"
                      "[\"other\",{\"bind\":\"input.gain\",\"value\":-9}],"
                      "[\"mgparam\",{\"bind\":\"input.gain\",\"value\":2}],"
                      "[\"mgparam\",{\"bind\":\"clip.on\",\"value\":false}],"
                      "[\"mgparam\",{\"bind\":\"input.gain\",\"value\":3.5}]]";
    ASSERT_EQ (b.send ({ "POST", "/" + b.token + "/__bridge__/emit", {}, {}, body }).status, 204);

    // Nothing is applied off the message thread.
    EXPECT_NEAR (raw (b.rig.processor, "inputGain"), 0.0f, 1e-6);
    // Only now, after the loop has run, are the events applied.
    pumpMessages (200);

    EXPECT_NEAR (raw (b.rig.processor, "inputGain"), 3.5f, 1e-4);
    EXPECT_NEAR (raw (b.rig.processor, "clipOn"), 0.0f, 1e-6);
    // Collects the host notifications for input gain only; the three mgparam values 1, 2 and 3.5
    // must arrive rising, in batch order.
    std::vector<float> gains;
    for (auto& c : b.rig.host.changes)
        if (c.index == index)
            gains.push_back (c.value);
    ASSERT_EQ (gains.size(), 3u);
    EXPECT_LT (gains[0], gains[1]);
    EXPECT_LT (gains[1], gains[2]);
    // The host sees one gesture begin for the three changes together.
    EXPECT_EQ (b.rig.host.begins[index], 1);
}

TEST (EditorBridgeServer, PageValuesThatAreNotFiniteNumbersKeepTheCurrentValue)
{
    LiveBridge b;
    const auto emit = "/" + b.token + "/__bridge__/emit";
    ASSERT_EQ (b.send ({ "POST", emit, {}, {}, emitBody ("limit.gain", 9) }).status, 204);
    pumpMessages (200);
    ASSERT_NEAR (raw (b.rig.processor, "limitGain"), 9.0f, 1e-4);

    // Strings that name nan or infinity, and numbers beyond double range, are each accepted with
    // 204, but the gain must stay at 9.
    for (const juce::String value : { "\"nan\"", "\"inf\"", "\"-inf\"", "1e999", "-1e999" })
    {
        SCOPED_TRACE (value.toStdString());
        const auto body = "[[\"mgparam\",{\"bind\":\"limit.gain\",\"value\":" + value + "}]]";
        EXPECT_EQ (b.send ({ "POST", emit, {}, {}, body }).status, 204);
        pumpMessages (100);
        EXPECT_NEAR (raw (b.rig.processor, "limitGain"), 9.0f, 1e-4);
    }

    // Nesting deeper than a batch ever has is refused before it is parsed.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // 100000 nested brackets get 400, and the next line shows that the server still applies a
    // normal batch afterwards.
    EXPECT_EQ (b.send ({ "POST", emit, {}, {}, deep }).status, 400);
    EXPECT_EQ (b.send ({ "POST", emit, {}, {}, emitBody ("limit.gain", 4) }).status, 204);
    pumpMessages (200);
    EXPECT_NEAR (raw (b.rig.processor, "limitGain"), 4.0f, 1e-4);
}

namespace
{
/** A page's event stream, read over a raw socket: headers, chunked body, events. */
struct EventStream
{
    // raw holds bytes not yet decoded, and body holds de-chunked text not yet split into events.
    juce::StreamingSocket socket;
    std::string raw, body;
    bool headersDone = false;
    juce::StringArray scripts;

    // This request does not ask to close the connection, so the stream stays open. If the connect
    // fails, nothing is sent and next() only waits out its timeout.
    EventStream (const LiveBridge& b, const juce::String& lastId = {})
    {
        juce::String s ("GET /" + b.token + "/__bridge__/events HTTP/1.1\r\nHost: " + b.host + "\r\n");
        if (lastId.isNotEmpty())
            s << "Last-Event-ID: " << lastId << "\r\n";
        s << "\r\n";
        if (socket.connect ("127.0.0.1", b.port, 2000))
            socket.write (s.toRawUTF8(), (int) s.getNumBytesAsUTF8());
    }

    /** Reads until `count` more scripts arrived or the time is up; returns them. */
    juce::StringArray next (int count, int timeoutMs = 5000)
    {
        // Returns only scripts that arrive during this call, counted from the scripts already
        // collected.
        const auto first = scripts.size();
        char buffer[8192];
        const auto deadline = mg::test::deadlineAfter ((int) (timeoutMs));
        while (scripts.size() < first + count && std::chrono::steady_clock::now() < deadline)
        {
            if (socket.waitUntilReady (true, 100) <= 0)
                continue;
            const auto n = socket.read (buffer, sizeof (buffer), false);
            if (n <= 0)
                break;
            raw.append (buffer, (size_t) n);
            decode();
        }
        juce::StringArray out;
        for (int i = first; i < scripts.size(); ++i)
            out.add (scripts[i]);
        return out;
    }

private:
    void decode()
    {
        if (! headersDone)
        {
            // Nothing is decoded until the whole header block is in; it is dropped once, up to its
            // blank line.
            const auto end = raw.find ("\r\n\r\n");
            if (end == std::string::npos)
                return;
            raw.erase (0, end + 4);
            headersDone = true;
        }
        // Chunked transfer: "size CRLF data CRLF".
        for (;;)
        {
            const auto line = raw.find ("\r\n");
            if (line == std::string::npos)
                break;
            // The chunk size is hex: "1a\r\n" gives 26. A chunk is taken only when its size line,
            // its data and the trailing CRLF are all in raw; otherwise decoding waits for the next
            // read.
            const auto size = std::stoul (raw.substr (0, line), nullptr, 16);
            if (raw.size() < line + 2 + size + 2)
                break;
            body.append (raw, line + 2, size);
            raw.erase (0, line + 2 + size + 2);
        }
        // Server-sent events end with a blank line; each script is one JSON data line.
        for (auto end = body.find ("\n\n"); end != std::string::npos; end = body.find ("\n\n"))
        {
            const auto event = body.substr (0, end);
            body.erase (0, end + 2);
            const auto data = event.find ("data: ");
            if (data != std::string::npos)
                scripts.add (juce::JSON::fromString (juce::String::fromUTF8 (event.data() + data + 6, (int) (event.size() - data - 6))).toString());
        }
    }
};
} // namespace

TEST (EditorBridgeServer, ScriptsReachThePageInOrderAndIntact)
{
    LiveBridge b;
    auto& browser = b.rig.editor->getBrowser();

    // Posted before the page connects: kept and delivered first.
    const auto tricky = juce::String::fromUTF8 ("a='x\\ny';\nb=\"\xc3\x97\";\r\n// end\n\ndata: not an event");
    browser.evaluateJavascript ("early()");
    browser.evaluateJavascript (tricky);

    EventStream page (b);
    juce::StringArray expected { "early()", tricky };
    // 2000 scripts are sent after the page has connected and must arrive complete and in order,
    // after the two that were sent earlier.
    for (int i = 0; i < 2000; ++i)
    {
        expected.add ("s(" + juce::String (i) + ")");
        browser.evaluateJavascript (expected[expected.size() - 1]);
    }
    EXPECT_EQ (page.next (expected.size()), expected);

    // A second page opened later is greeted with the start-up scripts and the
    // current parameters, then hears only what comes after it connected.
    hostSet (b.rig.processor, "limitGain", 7.25f);
    // The late page gets one greeting script: the hook script first, then the style script and
    // every current parameter value, including the 7.25 set above.
    EventStream late (b);
    const auto greeting = late.next (1);
    ASSERT_EQ (greeting.size(), 1);
    EXPECT_TRUE (greeting[0].startsWith (mg::WebUiEditor::hookScript));
    EXPECT_TRUE (greeting[0].contains (mg::WebUiEditor::styleScript));
    EXPECT_TRUE (greeting[0].contains ("MG.setParam('limit.gain',7.25);"));
    EXPECT_TRUE (greeting[0].contains ("MG.setParam('assist.intensity','MODERATE');"));
    browser.evaluateJavascript ("after()");
    EXPECT_EQ (late.next (1), juce::StringArray ("after()"));
    EXPECT_EQ (page.next (1), juce::StringArray ("after()"));

    // A stream that dropped resumes after the last event it saw.
    EventStream resumed (b, "2000");
    // Event ids count from 1 over this editor's scripts: early() is 1, tricky is 2 and s(i) is
    // i+3. Id 2000 is therefore s(1997), and the resumed stream begins at s(1998).
    EXPECT_EQ (resumed.next (3), juce::StringArray ({ "s(1998)", "s(1999)", "after()" }));
}

TEST (EditorBridgeServer, EventsQueuedForAClosedEditorAreDropped)
{
    // The bridge lives on the heap so that its editor can be reset while its processor is still
    // checked afterwards.
    auto b = std::make_unique<LiveBridge>();

    // A page still streaming when the window closes does not hold it open.
    EventStream streaming (*b);
    b->rig.editor->getBrowser().evaluateJavascript ("x()");
    ASSERT_EQ (streaming.next (1), juce::StringArray ("x()"));

    // Queued with no message loop turn before the close, so no refresh tick
    // can deliver it first, however slow the machine.
    ASSERT_EQ (b->send ({ "POST", "/" + b->token + "/__bridge__/emit", {}, {}, emitBody ("limit.gain", 11) }).status, 204);

    // The port is copied first, so that after the close the test can show nothing listens on it.
    const auto port = b->port;
    const auto started = std::chrono::steady_clock::now();
    b->rig.editor.reset();
    const auto closeMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    // That it returns at all is the verdict (a hang ends the test); how soon is a figure.
    std::cout << "[ figures  ] editor close with a running bridge: " << closeMs << " ms\n";

    pumpMessages (200);
    // The queued 11 is dropped, so the gain stays at 4, the value this test expects the fresh rig
    // to hold.
    EXPECT_NEAR (raw (b->rig.processor, "limitGain"), 4.0f, 1e-4);
    juce::StreamingSocket s;
    EXPECT_FALSE (s.connect ("127.0.0.1", port, 500));
}

TEST (EditorBridgeServer, InjectionGoesAfterTheHeadTagAndKeepsTheDoctype)
{
    // The script goes right after the opening head tag, matched in any case and with attributes,
    // but not after "<header>". With no head tag it goes after the doctype, and with neither it
    // goes at the very start.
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
        EXPECT_EQ (mg::PageBridgeServer::injectBridgeScript (html, script), expected);
}
