#include "editor/PageBridgeServer.h"

#include "editor/GuardedHttpServer.h"
#include "editor/PageEvents.h"

#include <algorithm>
#include <chrono>

namespace mg
{
namespace
{
    constexpr const char* loopback = "127.0.0.1";
    // Threads for whole requests and the event streams (at most maxStreams):
    // connections still sending their request wait without one.
    constexpr size_t serverThreads = 8;
    constexpr auto requestDeadline = std::chrono::seconds (3);

    constexpr auto streamPingInterval = std::chrono::seconds (10);
    constexpr size_t maxFramesPerWrite = 256u << 10;

    /** A script as one server-sent event: a JSON string on one data line, so
        line breaks inside the script cannot split or end the event. */
    /** One server-sent event carrying a script; without an id (seq 0) it does
        not move the page's resume point. */
    std::string eventFrame (std::uint64_t seq, const juce::String& script)
    {
        auto json = juce::JSON::toString (juce::var (script), true);
        std::string frame;
        frame.reserve ((size_t) json.getNumBytesAsUTF8() + 32);
        if (seq != 0)
        {
            frame += "id: ";
            frame += std::to_string (seq);
            frame += "\n";
        }
        frame += "data: ";
        frame += json.toStdString();
        frame += "\n\n";
        return frame;
    }

    size_t findIgnoreCase (const std::string& text, const std::string& what, size_t from = 0)
    {
        auto it = std::search (text.begin() + (std::ptrdiff_t) std::min (from, text.size()), text.end(),
                               what.begin(), what.end(),
                               [] (char a, char b) { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
        return it == text.end() ? std::string::npos : (size_t) (it - text.begin());
    }

    /** Position just after the opening tag that starts with `tag`, or npos. */
    size_t afterTag (const std::string& html, const std::string& tag)
    {
        for (auto pos = findIgnoreCase (html, tag); pos != std::string::npos; pos = findIgnoreCase (html, tag, pos + 1))
        {
            const auto next = pos + tag.size();
            // "<head" must not match "<header".
            if (next < html.size() && (html[next] == '>' || std::isspace ((unsigned char) html[next])))
            {
                const auto close = html.find ('>', next);
                return close == std::string::npos ? std::string::npos : close + 1;
            }
        }
        return std::string::npos;
    }
}

PageBridgeServer::PageBridgeServer (Provider p, bool native, EventSink s)
    : provider (std::move (p)), nativeIntegration (native), sink (std::move (s))
{
}

PageBridgeServer::~PageBridgeServer()
{
    stop();
}

bool PageBridgeServer::start()
{
    if (server != nullptr || ! token.isValid())
        return server != nullptr;

    GuardedHttpServer::Limits limits;
    limits.requestDeadline = requestDeadline;
    limits.idleTime = std::chrono::seconds (1);
    limits.workers = serverThreads;
    auto svr = std::make_unique<GuardedHttpServer> (limits);
    svr->set_read_timeout (5);
    svr->set_write_timeout (5);
    svr->set_payload_max_length (1u << 20);
    svr->set_default_headers ({ { "Cache-Control", "no-store" },
                                { "X-Content-Type-Options", "nosniff" },
                                { "Referrer-Policy", "no-referrer" } });

    svr->set_pre_routing_handler ([this] (const httplib::Request& req, httplib::Response& res) {
        const auto origin = req.get_header_value ("Origin");
        if (isAllowed (req.get_header_value ("Host"), req.has_header ("Origin") ? &origin : nullptr, req.path))
            return httplib::Server::HandlerResponse::Unhandled;

        res.status = 403;
        res.set_content ("Forbidden\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });

    svr->Get (".*", [this] (const httplib::Request& req, httplib::Response& res) {
        const auto path = subPath (req.path);

        if (path == std::string ("/") + bridgeFolder + "/events")
        {
            const auto [start, greet] = streamStart (req.get_header_value ("Last-Event-ID"));
            const auto stream = openStream();
            auto cursor = std::make_shared<std::uint64_t> (start);
            auto first = std::make_shared<bool> (true);
            auto greetingText = std::make_shared<std::string> (greet ? greetingFrames() : std::string());
            res.set_header ("X-Accel-Buffering", "no");
            res.set_chunked_content_provider (
                "text/event-stream", [this, cursor, first, greetingText, stream] (size_t, httplib::DataSink& out) {
                std::string text;
                if (*first)
                {
                    // Reconnect quickly if the stream drops; the event ids let it resume.
                    text = "retry: 500\n\n" + *greetingText;
                    *first = false;
                    if (! greetingText->empty())
                        return out.write (text.data(), text.size());
                }
                auto pending = takeFrames (*cursor, stream);
                if (! pending.has_value())
                    return false;
                text += *pending;
                if (text.empty())
                    text = ":\n\n";
                return out.write (text.data(), text.size()); },
                [this, stream] (bool) { closeStream (stream); });
            return;
        }

        auto resource = provider != nullptr ? provider (juce::String::fromUTF8 (path.data(), (int) path.size()))
                                            : std::nullopt;
        if (! resource.has_value())
        {
            res.status = 404;
            return;
        }

        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        if (resource->mimeType.startsWithIgnoreCase ("text/html"))
            body = injectBridgeScript (body, bridgeScript (token.text(), nativeIntegration));
        res.set_content (body, resource->mimeType.toStdString());
    });

    svr->Post (".*", [this] (const httplib::Request& req, httplib::Response& res) {
        if (subPath (req.path) != std::string ("/") + bridgeFolder + "/emit")
        {
            res.status = 404;
            return;
        }

        auto batch = decodePageEvents (req.body);
        if (! batch.has_value())
        {
            res.status = 400;
            res.set_content ("Bad Request\n", "text/plain");
            return;
        }

        if (! batch->isEmpty() && sink != nullptr)
            sink (std::move (*batch));
        res.status = 204;
    });

    const auto boundPort = svr->bind_to_any_port (loopback);
    if (boundPort <= 0)
        return false;

    port = boundPort;
    server = std::move (svr);
    listener = std::thread ([s = server.get()] { s->listen_after_bind(); });

    // The library's stop() does nothing before the listener runs, so a server
    // stopped at once would keep its thread in accept(): wait until it runs.
    for (int waited = 0; ! server->is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return true;
}

void PageBridgeServer::stop()
{
    if (server == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();

    server->stop();
    if (listener.joinable())
        listener.join();
    server.reset();
}

juce::String PageBridgeServer::getRootUrl() const
{
    if (server == nullptr)
        return {};
    return "http://" + juce::String (loopback) + ":" + juce::String (port) + "/" + juce::String (token.text()) + "/";
}

void PageBridgeServer::post (const juce::String& script)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto seq = nextSeq++;
        frames.push_back ({ seq, eventFrame (seq, script) });
        backlogBytes += frames.back().text.size();

        const auto limit = pageConnected ? reconnectLimitBytes : backlogLimitBytes;
        while (backlogBytes > limit && frames.size() > 1)
        {
            backlogBytes -= frames.front().text.size();
            frames.pop_front();
        }
    }
    wake.notify_all();
}

std::pair<std::uint64_t, bool> PageBridgeServer::streamStart (const std::string& lastEventId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto oldest = frames.empty() ? nextSeq : frames.front().seq;

    // The first page hears the whole stream from its start while nothing of it
    // was dropped; any other page missed the start and is greeted instead.
    const bool wholeStream = ! pageConnected && oldest == 1;
    std::pair<std::uint64_t, bool> start { wholeStream ? oldest : nextSeq, ! wholeStream };
    if (! lastEventId.empty())
    {
        // A stream that dropped resumes after the last script it received.
        const auto resumed = (std::uint64_t) juce::String (lastEventId).getLargeIntValue() + 1;
        if (resumed >= oldest && resumed <= nextSeq)
            start = { resumed, false };
    }

    pageConnected = true;
    return start;
}

void PageBridgeServer::setGreeting (Greeting newGreeting)
{
    const std::lock_guard<std::mutex> lock (greetingMutex);
    greeting = std::move (newGreeting);
}

std::string PageBridgeServer::greetingFrames()
{
    const std::lock_guard<std::mutex> lock (greetingMutex);
    return greeting != nullptr ? eventFrame (0, greeting()) : std::string();
}

std::uint64_t PageBridgeServer::openStream()
{
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        id = nextStream++;
        openStreams.push_back (id);
        // A new stream ends the oldest one beyond the limit, so a page that
        // reconnects is never locked out by streams it (or anyone) left open.
        while (openStreams.size() > maxStreams)
            openStreams.pop_front();
    }
    wake.notify_all();
    return id;
}

void PageBridgeServer::closeStream (std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock (mutex);
    openStreams.erase (std::remove (openStreams.begin(), openStreams.end(), id), openStreams.end());
}

std::optional<std::string> PageBridgeServer::takeFrames (std::uint64_t& cursor, std::uint64_t stream)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto ended = [&] { return std::find (openStreams.begin(), openStreams.end(), stream) == openStreams.end(); };
    wake.wait_for (lock, streamPingInterval, [&] { return stopping || cursor < nextSeq || ended(); });

    if (stopping || ended())
        return std::nullopt;

    std::string out;
    if (frames.empty())
        return out;

    // A stream too slow to keep up loses what fell out of the backlog.
    if (cursor < frames.front().seq)
        cursor = frames.front().seq;

    for (auto i = (size_t) (cursor - frames.front().seq); i < frames.size() && out.size() < maxFramesPerWrite; ++i)
    {
        out += frames[i].text;
        cursor = frames[i].seq + 1;
    }
    return out;
}

bool PageBridgeServer::isAllowed (const std::string& host, const std::string* origin, const std::string& path) const
{
    const auto self = std::string (loopback) + ":" + std::to_string (port);
    bool ok = host == self;
    if (origin != nullptr)
        ok = ok && *origin == "http://" + self;

    // The first path segment is the token.
    std::string_view segment;
    if (! path.empty() && path[0] == '/')
    {
        const auto end = path.find ('/', 1);
        segment = std::string_view (path).substr (1, end == std::string::npos ? std::string::npos : end - 1);
    }
    const bool tokenOk = token.matches (segment);
    return ok && tokenOk;
}

std::string PageBridgeServer::subPath (const std::string& path) const
{
    // After the pre-routing check the path is "/token" followed by the page's own path.
    const auto prefix = token.text().size() + 1;
    return path.size() > prefix ? path.substr (prefix) : std::string();
}

std::string PageBridgeServer::bridgeScript (const std::string& tokenText, bool native)
{
    std::string s;
    s += "(function(){"
         "var base='/"
         + tokenText + "/" + bridgeFolder + "/';";
    if (native)
        s += "var queue=[],busy=false;"
             "function flush(){"
             "if(busy||!queue.length)return;"
             "busy=true;var batch=queue;queue=[];"
             "fetch(base+'emit',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify(batch),cache:'no-store'})"
             ".catch(function(){}).then(function(){busy=false;flush();});"
             "}"
             "var j=window.__JUCE__=window.__JUCE__||{};"
             "j.backend=j.backend||{};"
             // One request at a time, in order: a drag's last value is the one that stays.
             "j.backend.emitEvent=function(id,obj){queue.push([String(id),obj===undefined?null:obj]);flush();};";
    // Scripts wait until the page's own scripts (modules included) have run,
    // so the page's functions exist when they are called.
    s += "var held=[],ready=document.readyState!=='loading';"
         "function run(code){try{(0,eval)(code);}catch(x){if(window.console)console.error(x);}}"
         "if(!ready)document.addEventListener('DOMContentLoaded',function(){ready=true;var h=held;held=[];h.forEach(run);});"
         "var es=new EventSource(base+'events');"
         "es.onmessage=function(e){"
         "var code;try{code=JSON.parse(e.data);}catch(x){return;}"
         "if(ready)run(code);else held.push(code);"
         "};"
         "})();";
    return s;
}

std::string PageBridgeServer::injectBridgeScript (const std::string& html, const std::string& script)
{
    const auto tag = "<script>" + script + "</script>";

    // As early as possible, but after the doctype so the page keeps its standards mode.
    auto at = afterTag (html, "<head");
    if (at == std::string::npos)
        at = afterTag (html, "<html");
    if (at == std::string::npos)
        at = afterTag (html, "<!doctype");
    if (at == std::string::npos)
        at = 0;

    auto out = html;
    out.insert (at, tag);
    return out;
}

} // namespace mg
