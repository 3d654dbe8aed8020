#include "editor/BridgedWebView.h"

#include "editor/webview/PageAddress.h"

#include <algorithm>

namespace mg
{
namespace
{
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

BridgedWebView::Options BridgedWebView::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

BridgedWebView::Options BridgedWebView::Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

BridgedWebView::Options BridgedWebView::Options::withEventListener (const juce::Identifier& eventId,
                                                                    EventListener listener) const
{
    auto copy = *this;
    copy.listeners[eventId.toString()] = std::move (listener);
    return copy;
}

BridgedWebView::BridgedWebView() : BridgedWebView (Options {}) {}

BridgedWebView::BridgedWebView (const Options& o)
    : options (o), inbox (std::make_shared<Inbox>())
{
    inbox->owner = this;
    view.provider = [this] (const juce::String& path) { return provide (path); };
    view.onPageEvents = [this] (std::string_view events) { receive (events); };
    view.onPageReady = [this] { pageReady(); };
    addAndMakeVisible (view);
}

BridgedWebView::~BridgedWebView()
{
    // Events already queued for the message thread find no owner and are dropped.
    inbox->owner = nullptr;
}

juce::String BridgedWebView::getResourceProviderRoot()
{
    return QUELLOR_PAGE_ROOT;
}

void BridgedWebView::setPageGreeting (std::function<juce::String()> greeting)
{
    pageGreeting = std::move (greeting);
}

void BridgedWebView::goToURL (const juce::String& url)
{
    currentUrl = url;
    if (onNavigate != nullptr)
        onNavigate (url);
    view.load (url);
}

void BridgedWebView::evaluateJavascript (const juce::String& script)
{
    if (onEvaluate != nullptr)
        onEvaluate (script);

    if (pageWasReady)
    {
        view.evaluate (script);
        return;
    }

    // Kept for the page while it loads; beyond the limit it is greeted instead.
    backlogBytes += (size_t) script.getNumBytesAsUTF8();
    backlog.add (script);
    if (backlogBytes > backlogLimitBytes)
    {
        backlog.clear();
        backlogBytes = 0;
        backlogOverflowed = true;
    }
}

void BridgedWebView::pageReady()
{
    // The first page hears the whole stream from its start while nothing of
    // it was dropped; any other page is first greeted with the whole state,
    // then hears what was kept since the backlog overflowed, if it did.
    const bool wholeStream = ! pageWasReady && ! backlogOverflowed;
    pageWasReady = true;

    if (! wholeStream && pageGreeting != nullptr)
        view.evaluate (pageGreeting());
    for (const auto& script : backlog)
        view.evaluate (script);

    backlog.clear();
    backlogBytes = 0;
    backlogOverflowed = false;
}

std::optional<BridgedWebView::Resource> BridgedWebView::provide (const juce::String& path) const
{
    auto resource = options.getResourceProvider() != nullptr ? options.getResourceProvider() (path) : std::nullopt;
    if (resource.has_value() && options.isNativeIntegrationEnabled() && resource->mimeType.startsWithIgnoreCase ("text/html"))
    {
        const std::string html (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        const auto withBridge = injectBridgeScript (html, bridgeScript());
        const auto* bytes = reinterpret_cast<const std::byte*> (withBridge.data());
        resource->data.assign (bytes, bytes + withBridge.size());
    }
    return resource;
}

void BridgedWebView::receive (std::string_view events)
{
    auto batch = decodePageEvents (events);
    if (! batch.has_value() || batch->isEmpty())
        return;

    // Listeners run on a later turn of the message loop: one may close the
    // editor, which must not happen inside the view's reading of its channel.
    juce::MessageManager::callAsync ([box = inbox, events = std::move (*batch)] {
        if (box->owner != nullptr)
            box->owner->deliver (events);
    });
}

void BridgedWebView::resized()
{
    view.setBounds (getLocalBounds());
}

void BridgedWebView::deliver (const PageEventBatch& events)
{
    for (const auto& [id, payload] : events)
    {
        // A listener may close the editor; stop at once if it did.
        const auto alive = inbox;
        const auto it = options.getEventListeners().find (id);
        if (it != options.getEventListeners().end() && it->second != nullptr)
        {
            const auto listener = it->second;
            listener (payload);
        }
        if (alive->owner == nullptr)
            return;
    }
}

std::string BridgedWebView::bridgeScript()
{
    // The events of one turn of the page's loop go as one message, in order:
    // a drag's last value is the one that stays.
    return "(function(){"
           "var queue=[],posted=false;"
           "function flush(){posted=false;var batch=queue;queue=[];"
           "try{window.webkit.messageHandlers.quellor.postMessage(JSON.stringify(batch));}catch(x){}}"
           "var j=window.__JUCE__=window.__JUCE__||{};"
           "j.backend=j.backend||{};"
           "j.backend.emitEvent=function(id,obj){"
           "queue.push([String(id),obj===undefined?null:obj]);"
           "if(!posted){posted=true;Promise.resolve().then(flush);}};"
           "})();";
}

std::string BridgedWebView::injectBridgeScript (const std::string& html, const std::string& script)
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
