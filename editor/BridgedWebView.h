#pragma once

#include "editor/PageEvents.h"
#include "editor/WebResource.h"
#include "editor/WebViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mg
{

/** A web view with a script bridge to native code, for a JUCE that has none on Linux.

    It offers the calls the editor needs: native integration (the page gets
    `window.__JUCE__.backend.emitEvent`), a resource provider that answers
    every page request, listeners for the page's events, and scripts
    evaluated in the page. All of it travels over the view helper's private
    channel (WebViewHost); nothing listens on a socket.

    Scripts reach the page in the order given. Those given before the page is
    ready are kept (up to a limit) and run when it is; a page that loads
    again, or that missed scripts while it was behind, or whose kept scripts
    overflowed, gets the page greeting instead (the whole state) and then
    every script from then on.

    Event listeners run on the message thread, after the event's frame has
    been read, never after this component is gone.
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

    /** Shows an address of the page in the view. */
    void goToURL (const juce::String& url);

    /** Runs a script in the page, after every script given before it; nothing waits for the page. */
    void evaluateJavascript (const juce::String& script);

    /** The address at which the resource provider answers. */
    static juce::String getResourceProviderRoot();

    /** The scripts that bring a page that missed the start of the stream up
        to date (see above). An empty function clears it. */
    void setPageGreeting (std::function<juce::String()> greeting);

    /** The address last given to goToURL(). */
    const juce::String& getCurrentURL() const noexcept { return currentUrl; }

    /** The view; the tests attach a channel to it. */
    WebViewHost& getView() noexcept { return view; }

    /** Called with every evaluated script and every address shown, for whoever watches the view. */
    std::function<void (const juce::String& script)> onEvaluate;
    std::function<void (const juce::String& url)> onNavigate;

    void resized() override;

    /** The HTML answer with the bridge script placed before the page's own scripts. */
    static std::string injectBridgeScript (const std::string& html, const std::string& script);

    /** The script that gives the page its emitEvent: the page's events, in
        order, to the helper's "quellor" message handler. */
    static std::string bridgeScript();

    /** What is kept for a page that is not ready yet. */
    static constexpr size_t backlogLimitBytes = 4u << 20;

private:
    /** Lets queued page events find their component, or learn it is gone. */
    struct Inbox
    {
        BridgedWebView* owner = nullptr;
    };

    std::optional<Resource> provide (const juce::String& path) const;
    void receive (std::string_view events);
    void pageReady();
    void deliver (const PageEventBatch& events);

    Options options;
    std::shared_ptr<Inbox> inbox;
    std::function<juce::String()> pageGreeting;
    WebViewHost view;
    juce::String currentUrl;

    juce::StringArray backlog;
    size_t backlogBytes = 0;
    bool backlogOverflowed = false;
    /** A page has said it is ready: scripts go straight to the view from then on. */
    bool pageWasReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgedWebView)
};

} // namespace mg
