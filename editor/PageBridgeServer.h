#pragma once

#include "editor/BridgeToken.h"
#include "editor/WebResource.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

namespace mg
{

/** The transport between one editor and its page: a small HTTP server on the
    loopback interface.

    It answers page requests through a resource provider, putting the bridge
    script in front of the page's own scripts in every HTML answer; it streams
    the scripts given to post() to the page, strictly in order, as
    server-sent events; and it hands the events the page sends back to a sink.

    Only the editor's own page can use it: it listens on 127.0.0.1 at a port
    the system chooses, and refuses with 403, before anything else happens,
    every request whose path does not start with the secret token, whose Host
    is not exactly 127.0.0.1:port (a page of another site reaching it through
    DNS rebinding) or that carries an Origin other than its own.
*/
class PageBridgeServer
{
public:
    using Provider = std::function<std::optional<WebResource> (const juce::String& path)>;

    /** Receives one batch of page events, in the order the page sent them, on a server thread. */
    using EventSink = std::function<void (juce::Array<std::pair<juce::String, juce::var>>&&)>;

    PageBridgeServer (Provider provider, bool nativeIntegration, EventSink sink);

    /** Stops the server and joins its threads. */
    ~PageBridgeServer();

    /** Binds and starts serving; false (and nothing running) when that failed. */
    bool start();

    /** Wakes the page streams, stops the server and joins its threads; safe to call twice. */
    void stop();

    bool isRunning() const noexcept { return listener.joinable(); }
    int getPort() const noexcept { return port; }
    const std::string& getToken() const noexcept { return token.text(); }

    /** The page's address, "http://127.0.0.1:port/token/", or empty when not running. */
    juce::String getRootUrl() const;

    /** Queues a script for the page. Scripts reach each page in the order posted.
        Until the first page connects, everything posted is kept (up to a
        limit) and delivered when it does, as a slow-starting view would
        still run it. */
    void post (const juce::String& script);

    /** What a page that connects late must hear before the live scripts: one
        that connects after another page did, or after the early backlog
        overflowed, has missed the start of the stream, so instead of a
        partial replay it gets these scripts (built at connection time, on a
        server thread) and then everything posted from then on. */
    using Greeting = std::function<juce::String()>;

    /** Sets or clears the greeting; clearing waits for a greeting being built. */
    void setGreeting (Greeting greeting);

    /** The HTML answer with the bridge script placed before the page's own scripts. */
    static std::string injectBridgeScript (const std::string& html, const std::string& script);

    /** The bridge script for a page served under the given token. */
    static std::string bridgeScript (const std::string& token, bool nativeIntegration);

    static constexpr const char* bridgeFolder = "__bridge__";
    /** What is kept for a page that has not connected yet, and afterwards for one that reconnects. */
    static constexpr size_t backlogLimitBytes = 4u << 20;
    static constexpr size_t reconnectLimitBytes = 512u << 10;
    /** Event streams open at once; a new one ends the oldest. */
    static constexpr size_t maxStreams = 2;

private:
    struct Frame
    {
        std::uint64_t seq;
        std::string text;
    };

    bool isAllowed (const std::string& host, const std::string* origin, const std::string& path) const;
    std::string subPath (const std::string& path) const;
    /** Where a new stream starts, and whether it must be greeted first. */
    std::pair<std::uint64_t, bool> streamStart (const std::string& lastEventId);
    std::string greetingFrames();
    std::optional<std::string> takeFrames (std::uint64_t& cursor, std::uint64_t stream);
    std::uint64_t openStream();
    void closeStream (std::uint64_t stream);

    Provider provider;
    bool nativeIntegration;
    EventSink sink;
    BridgeToken token;

    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Frame> frames;
    std::uint64_t nextSeq = 1;
    size_t backlogBytes = 0;
    bool pageConnected = false;
    std::deque<std::uint64_t> openStreams;
    std::uint64_t nextStream = 1;
    bool stopping = false;

    std::mutex greetingMutex;
    Greeting greeting;

    JUCE_DECLARE_NON_COPYABLE (PageBridgeServer)
};

} // namespace mg
