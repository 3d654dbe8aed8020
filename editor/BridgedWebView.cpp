#include "editor/BridgedWebView.h"

namespace mg
{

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
    addAndMakeVisible (view);
}

BridgedWebView::~BridgedWebView()
{
    // Events already queued for the message thread find no owner and are dropped.
    inbox->owner = nullptr;
    if (bridge != nullptr)
        bridge->stop();
}

juce::String BridgedWebView::getResourceProviderRoot()
{
    if (bridge == nullptr)
    {
        auto sink = [box = inbox] (juce::Array<std::pair<juce::String, juce::var>>&& events) {
            juce::MessageManager::callAsync ([box, batch = std::move (events)] {
                if (box->owner != nullptr)
                    box->owner->deliver (batch);
            });
        };

        bridge = std::make_unique<PageBridgeServer> (options.getResourceProvider(),
                                                     options.isNativeIntegrationEnabled(),
                                                     std::move (sink));
        bridge->setGreeting (pageGreeting);
        // A bridge that cannot start leaves the root empty; the view then says so.
        bridge->start();
    }
    return bridge->getRootUrl();
}

void BridgedWebView::setPageGreeting (std::function<juce::String()> greeting)
{
    pageGreeting = std::move (greeting);
    if (bridge != nullptr)
        bridge->setGreeting (pageGreeting);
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
    if (bridge != nullptr)
        bridge->post (script);
}

void BridgedWebView::resized()
{
    view.setBounds (getLocalBounds());
}

void BridgedWebView::deliver (const juce::Array<std::pair<juce::String, juce::var>>& events)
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

} // namespace mg
