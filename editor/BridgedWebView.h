#pragma once

#include "editor/PageBridgeServer.h"
#include "editor/WebResource.h"
#include "editor/WebViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mg
{

/** A web view with a script bridge to native code, for a JUCE that has none on Linux.

    It offers the calls the editor needs: native integration (the page gets
    `window.__JUCE__.backend.emitEvent`), a resource provider that answers
    every page request, listeners for the page's events, and scripts
    evaluated in the page. All of it travels through a PageBridgeServer on the
    loopback interface; the view itself is a WebViewHost showing the bridge's
    root address. The bridge starts on first use of getResourceProviderRoot(),
    so an editor that never shows a page never opens a socket.

    Event listeners run on the message thread, never after this component is gone.
*/
class BridgedWebView : public juce::Component
{
public:
    using Resource = WebResource;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    /** How the view is set up; each call returns a changed copy. */
    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::map<juce::String, EventListener>& getEventListeners() const noexcept { return listeners; }

    private:
        bool nativeIntegration = false;
        ResourceProvider resourceProvider;
        std::map<juce::String, EventListener> listeners;
    };

    BridgedWebView();
    explicit BridgedWebView (const Options& options);
    ~BridgedWebView() override;

    /** Shows an address in the view. */
    void goToURL (const juce::String& url);

    /** Runs a script in the page, after every script given before it; nothing waits for the page. */
    void evaluateJavascript (const juce::String& script);

    /** The address at which the resource provider answers: the bridge's root,
        "http://127.0.0.1:port/token/". Starts the bridge; empty if it cannot run. */
    juce::String getResourceProviderRoot();

    /** Scripts for a page that connects late (see PageBridgeServer::setGreeting);
        called on a server thread. An empty function clears it, waiting for a
        call in flight. */
    void setPageGreeting (std::function<juce::String()> greeting);

    /** The address last given to goToURL(). */
    const juce::String& getCurrentURL() const noexcept { return currentUrl; }

    /** Called with every evaluated script and every address shown, for whoever watches the view. */
    std::function<void (const juce::String& script)> onEvaluate;
    std::function<void (const juce::String& url)> onNavigate;

    void resized() override;

private:
    /** Lets queued page events find their component, or learn it is gone. */
    struct Inbox
    {
        BridgedWebView* owner = nullptr;
    };

    void deliver (const juce::Array<std::pair<juce::String, juce::var>>& events);

    Options options;
    std::shared_ptr<Inbox> inbox;
    std::unique_ptr<PageBridgeServer> bridge;
    std::function<juce::String()> pageGreeting;
    WebViewHost view;
    juce::String currentUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgedWebView)
};

} // namespace mg
