#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace mg
{

class WebViewProcess;

/** Shows one web address in the system web view.

    The view runs in a helper process of our own (started with exec, never a
    fork of the host) and is embedded in this component. It is started as
    soon as the component is showing, before the address is known, so WebKit
    starts while the editor settles; an editor built without a display (the
    LV2 manifest step, tests) never starts one. When the view cannot start,
    the component says so and offers to open the address in the default
    browser instead, so the window is never silently blank. Until the view's
    window arrives the component shows the page's dark surface with the
    product's name, as the helper itself does until the page has loaded.

    The helper ends when this component is destroyed, and by itself when the
    process that started it dies.
*/
class WebViewHost : public juce::Component,
                    private juce::Timer
{
public:
    WebViewHost();
    ~WebViewHost() override;

    /** The address to show; may be given before the component is showing. */
    void load (const juce::String& url);

    const juce::String& getUrl() const noexcept { return url; }

    /** True while the fallback message is shown instead of a view. */
    bool isShowingFallback() const noexcept { return fallback != nullptr; }

    /** True once the helper's window is embedded here. */
    bool isShowingView() const noexcept { return embed != nullptr; }

    /** Uses this helper program instead of the one beside the plug-in's binary. */
    void setHelperProgram (const juce::File& program) { helperProgram = program; }

    /** The helper's process id while it runs, else -1 (for tests and diagnostics). */
    int getViewProcessId() const noexcept;

    /** How long the helper may take to show its window before the fallback is shown. */
    static constexpr int startTimeoutMs = 15000;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    void startViewIfShowing();
    void handleMessage (const juce::String& message);
    void embedWindow (unsigned long windowId);
    unsigned long embeddedWindow = 0;
    void stopView();
    void showFallback (const juce::String& reason);

    juce::String url;
    juce::File helperProgram;
    std::unique_ptr<WebViewProcess> process;
    std::unique_ptr<juce::XEmbedComponent> embed;
    std::unique_ptr<juce::Component> fallback;
    juce::String fallbackReason;
    juce::uint32 startedAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewHost)
};

} // namespace mg
