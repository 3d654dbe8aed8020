#pragma once

#include "editor/WebResource.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <string_view>

namespace mg
{

class WebViewProcess;

/** Shows the editor's page in the system web view.

    The view runs in a helper process of our own (started with exec, never a
    fork of the host) and is embedded in this component. It is started as
    soon as the component is showing, before the page is asked for, so WebKit
    starts while the editor settles; an editor built without a display (the
    LV2 manifest step, tests) never starts one. When the view cannot start,
    the component says why, so the window is never silently blank. Until the
    view's window arrives the component shows the page's dark surface with
    the product's name, as the helper itself does until the page has loaded.

    The page's address is one of the helper's private scheme (quellor://page/):
    the helper asks this component for every resource (the provider answers),
    passes on the page's events and evaluates the scripts given here, all over
    its one private socket, which is read as soon as it has something, on
    the message thread.

    The helper ends when this component is destroyed, and by itself when the
    process that started it dies.
*/
class WebViewHost : public juce::Component,
                    private juce::Timer
{
public:
    WebViewHost();
    ~WebViewHost() override;

    /** The page's address to show (under quellor://page/); may be given
        before the component is showing. */
    void load (const juce::String& url);

    /** Runs a script in the page once it is ready; dropped before that (see onPageReady). */
    void evaluate (const juce::String& script);

    /** Answers the page's requests by path; nothing gives the page a 404. */
    std::function<std::optional<WebResource> (const juce::String& path)> provider;

    /** The page's events, as the JSON text the page sent, on the message thread. */
    std::function<void (std::string_view events)> onPageEvents;

    /** The page (loaded, or loaded again) has run its scripts, or it missed
        scripts while it was behind: it needs the whole state now. */
    std::function<void()> onPageReady;

    /** Serves the page over this end of a channel instead of a helper started
        here; the other end plays the helper's part without a window (the
        end-to-end tests show the page in a browser this way). */
    void attach (int channelEnd);

    const juce::String& getUrl() const noexcept { return url; }

    /** True while the fallback message is shown instead of a view. */
    bool isShowingFallback() const noexcept { return fallback != nullptr; }

    /** True once the helper's window is embedded here. */
    bool isShowingView() const noexcept { return embed != nullptr; }

    /** Uses this helper program instead of the one beside the plug-in's binary. */
    void setHelperProgram (const juce::File& program) { helperProgram = program; }

    /** The helper's process id while it runs, else -1 (for tests and diagnostics). */
    int getViewProcessId() const noexcept;

    /** The X window the helper announced and this view embeds, else 0 (for tests). */
    unsigned long getEmbeddedWindowId() const noexcept { return embeddedWindow; }

    /** How long the helper may take to show its window before the fallback is shown. */
    static constexpr int startTimeoutMs = 15000;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    void startViewIfShowing();
    void listenToChannel();
    void readChannel();
    bool handleFrame (int kind, const juce::MemoryBlock& payload);
    void answerRequest (const juce::MemoryBlock& payload);
    void embedWindow (unsigned long windowId);
    unsigned long embeddedWindow = 0;
    void stopView();
    void showFallback (const juce::String& reason);

    juce::String url;
    juce::File helperProgram;
    std::unique_ptr<WebViewProcess> process;
    std::unique_ptr<juce::XEmbedComponent> embed;
    std::unique_ptr<juce::Component> fallback;
    int listenedChannel = -1;
    bool attached = false;
    juce::uint32 startedAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewHost)
};

} // namespace mg
