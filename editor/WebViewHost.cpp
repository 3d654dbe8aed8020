// The framework's X11 declarations, for the error handling around the embedded window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/WebViewHost.h"

#include "editor/WebViewProcess.h"

#include <dlfcn.h>

namespace mg
{
namespace
{
    /** What the window shows when no web view can run, and why. */
    class FallbackPanel : public juce::Component
    {
    public:
        explicit FallbackPanel (const juce::String& reason)
        {
            message.setText (reason, juce::dontSendNotification);
            message.setJustificationType (juce::Justification::centred);
            message.setColour (juce::Label::textColourId, juce::Colour (0xffe8e4e6));
            addAndMakeVisible (message);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1c1b1d)); }

        void resized() override { message.setBounds (getLocalBounds().withSizeKeepingCentre (std::min (getWidth(), 720), 100)); }

    private:
        juce::Label message;
    };

    /** Ignores X errors while the helper's window is taken in or let go of.

        If the helper died, its window is gone and touching it raises
        BadWindow. A Standalone ignores that, but in a plug-in the host's X
        error handler gets it, and Xlib's default one ends the process.
        The framework loads Xlib itself, so it is reached through dlsym. */
    class ScopedXErrorTrap
    {
    public:
        ScopedXErrorTrap()
        {
            library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
            if (library != nullptr)
                setHandler = reinterpret_cast<SetHandler> (dlsym (library, "XSetErrorHandler"));
            if (setHandler != nullptr)
                previous = setHandler (&ignore);
        }

        ~ScopedXErrorTrap()
        {
            if (setHandler != nullptr)
                setHandler (previous);
            if (library != nullptr)
                dlclose (library);
        }

    private:
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        static int ignore (void*, void*) { return 0; }

        void* library = nullptr;
        SetHandler setHandler = nullptr;
        Handler previous = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ScopedXErrorTrap)
    };

    /** While the view's window is embedded, X errors about it are ignored.

        The helper can die at any moment; its window goes with it, and the
        framework's embedding touches it again from the event loop (sizes,
        focus, attributes), so the BadWindow errors arrive at any time, and
        outside a Standalone the framework leaves Xlib's default handler,
        which ends the process. Errors about any other resource go on to the
        handler that was there before. Removing a window first collects the
        errors still on their way. */
    class EmbeddedWindowErrors
    {
    public:
        static void add (unsigned long window)
        {
            auto& s = state();
            if (s.windows.empty())
                s.previous = juce::X11Symbols::getInstance()->xSetErrorHandler (&handle);
            s.windows.push_back (window);
        }

        static void remove (unsigned long window)
        {
            auto& s = state();
            if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
                juce::X11Symbols::getInstance()->xSync (display, False);
            s.windows.erase (std::remove (s.windows.begin(), s.windows.end(), window), s.windows.end());
            if (! s.windows.empty())
                return;
            // Give the handler back, unless someone has put their own in since.
            const auto current = juce::X11Symbols::getInstance()->xSetErrorHandler (s.previous);
            if (current != &handle)
                juce::X11Symbols::getInstance()->xSetErrorHandler (current);
            s.previous = nullptr;
        }

    private:
        using Handler = int (*) (::Display*, XErrorEvent*);

        struct State
        {
            std::vector<unsigned long> windows;
            Handler previous = nullptr;
        };

        static State& state()
        {
            static State s;
            return s;
        }

        static int handle (::Display* display, XErrorEvent* event)
        {
            auto& s = state();
            if (std::find (s.windows.begin(), s.windows.end(), (unsigned long) event->resourceid) != s.windows.end())
                return 0;
            return s.previous != nullptr ? s.previous (display, event) : 0;
        }
    };

    constexpr int startPollMs = 20;
    constexpr int watchPollMs = 250;
}

WebViewHost::WebViewHost() = default;

WebViewHost::~WebViewHost()
{
    stopView();
}

int WebViewHost::getViewProcessId() const noexcept
{
    return process != nullptr ? (int) process->getPid() : -1;
}

void WebViewHost::load (const juce::String& newUrl)
{
    url = newUrl;

    if (process != nullptr)
        process->send (viewLoad, url);

    startViewIfShowing();
}

void WebViewHost::evaluate (const juce::String& script)
{
    if (process != nullptr)
        process->send (viewEval, script);
}

void WebViewHost::attach (int channelEnd)
{
    stopView();
    process = std::make_unique<WebViewProcess> (juce::File());
    process->attach (channelEnd);
    attached = true;
    listenToChannel();
    if (url.isNotEmpty())
        process->send (viewLoad, url);
    startTimer (startPollMs);
}

void WebViewHost::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1b1d));
    if (embed != nullptr || fallback != nullptr)
        return;
    g.setColour (juce::Colour (0xffe8e4e6));
    g.setFont (juce::Font (30.0f, juce::Font::bold).withExtraKerningFactor (0.2f));
    g.drawText ("Quellor", getLocalBounds(), juce::Justification::centred, false);
}

void WebViewHost::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
    if (fallback != nullptr)
        fallback->setBounds (getLocalBounds());
}

void WebViewHost::visibilityChanged() { startViewIfShowing(); }
void WebViewHost::parentHierarchyChanged() { startViewIfShowing(); }

void WebViewHost::startViewIfShowing()
{
    // Only once there is a window on a display: editors are also built
    // without one (the LV2 manifest step, tests). The address may come later:
    // the helper warms up WebKit meanwhile.
    if (process != nullptr || fallback != nullptr || ! isShowing() || getPeer() == nullptr)
        return;

    process = std::make_unique<WebViewProcess> (helperProgram == juce::File() ? WebViewProcess::findHelper()
                                                                              : helperProgram);

    if (! process->start())
    {
        process.reset();
        showFallback ("The web view helper (" + juce::String (WebViewProcess::helperName) + ") could not be started.");
        return;
    }

    listenToChannel();
    if (url.isNotEmpty())
        process->send (viewLoad, url);
    startedAt = juce::Time::getMillisecondCounter();
    startTimer (startPollMs);
}

void WebViewHost::listenToChannel()
{
    // The page's requests and events are answered as soon as they arrive;
    // the timer reads too, for a host whose loop misses the descriptor.
    listenedChannel = process->getChannel();
    juce::LinuxEventLoop::registerFdCallback (listenedChannel, [this] (int) { readChannel(); });
}

void WebViewHost::readChannel()
{
    if (process == nullptr)
        return;

    for (auto& frame : process->readFrames())
    {
        if (! handleFrame (frame.kind, frame.payload))
        {
            stopView();
            showFallback ("The system web view sent what the editor cannot read.");
            return;
        }
        // A frame may have ended the view (the display failed).
        if (process == nullptr)
            return;
    }

    if (process->isBroken())
    {
        stopView();
        showFallback ("The system web view stopped.");
    }
}

void WebViewHost::timerCallback()
{
    if (process == nullptr)
    {
        stopTimer();
        return;
    }

    process->flush();
    readChannel();
    if (process == nullptr)
        return;

    if (embed != nullptr && embed->getBounds() != getLocalBounds())
        resized();

    if (! attached && ! process->isRunning())
    {
        stopView();
        showFallback ("The system web view stopped.");
        return;
    }

    if (! attached && embed == nullptr && juce::Time::getMillisecondCounter() - startedAt > (juce::uint32) startTimeoutMs)
    {
        stopView();
        showFallback ("The system web view did not start in time.");
        return;
    }

    // What the socket did not take goes soon, not at the next watch.
    const auto period = process->pendingOutput() > 0 || embed == nullptr ? startPollMs : watchPollMs;
    if (getTimerInterval() != period)
        startTimer (period);
}

bool WebViewHost::handleFrame (int kind, const juce::MemoryBlock& payload)
{
    const auto text = [&payload] {
        return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (payload.getData()), (int) payload.getSize())
                   ? juce::String::fromUTF8 (static_cast<const char*> (payload.getData()), (int) payload.getSize())
                   : juce::String();
    };

    switch (kind)
    {
        case viewPlug:
        {
            const auto windowId = (unsigned long) text().getLargeIntValue();
            if (windowId != 0 && embed == nullptr && ! attached)
                embedWindow (windowId);
            return true;
        }
        case viewFailed:
            if (text().startsWith ("display "))
            {
                stopView();
                showFallback ("The system web view cannot open the display.");
            }
            return true;
        case viewRequest: answerRequest (payload); return true;
        case viewEvent:
            if (onPageEvents != nullptr)
                onPageEvents ({ static_cast<const char*> (payload.getData()), payload.getSize() });
            return true;
        case viewReady:
            if (onPageReady != nullptr)
                onPageReady();
            return true;
        case viewLoaded: return true;
        default: return false; // a frame only the editor sends
    }
}

void WebViewHost::answerRequest (const juce::MemoryBlock& payload)
{
    unsigned long id = 0;
    const char* path = nullptr;
    size_t pathSize = 0;
    if (! viewParseRequest (static_cast<const unsigned char*> (payload.getData()), payload.getSize(), &id, &path, &pathSize)
        || ! juce::CharPointer_UTF8::isValidString (path, (int) pathSize))
        return;

    const auto resource = provider != nullptr ? provider (juce::String::fromUTF8 (path, (int) pathSize))
                                              : std::optional<WebResource>();
    const auto head = juce::String (id) + (resource.has_value() ? " 200 " + resource->mimeType : juce::String (" 404 text/plain"))
                      + "\n";
    juce::MemoryBlock answer (head.toRawUTF8(), head.getNumBytesAsUTF8());
    if (resource.has_value())
        answer.append (resource->data.data(), resource->data.size());
    process->send (viewResource, answer.getData(), answer.getSize());
}

void WebViewHost::embedWindow (unsigned long windowId)
{
    // Letting the client's size through takes the framework's synchronous
    // path for its configure events; the other path queues a call that
    // outlives the component when the window closes soon after opening.
    // The size is ours again right below and on every watch tick.
    // The helper may die between announcing its window and this call.
    // The window's own handler goes in first: the trap puts back whatever it
    // found, and it must find that handler, or none is left once it ends.
    EmbeddedWindowErrors::add (windowId);
    const ScopedXErrorTrap trap;
    embeddedWindow = windowId;
    embed = std::make_unique<juce::XEmbedComponent> (windowId, true, true);
    addAndMakeVisible (*embed);
    resized();
    embed->updateEmbeddedBounds();
    startTimer (watchPollMs);
}

void WebViewHost::stopView()
{
    stopTimer();

    // Let go of the helper's window while it still exists, then end the helper.
    if (embed != nullptr)
    {
        const ScopedXErrorTrap trap;
        embed.reset();
    }
    if (embeddedWindow != 0)
    {
        EmbeddedWindowErrors::remove (embeddedWindow);
        embeddedWindow = 0;
    }

    if (listenedChannel >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (listenedChannel);
        listenedChannel = -1;
    }
    process.reset();
    attached = false;
}

void WebViewHost::showFallback (const juce::String& reason)
{
    fallback = std::make_unique<FallbackPanel> (reason);
    addAndMakeVisible (*fallback);
    resized();
}

} // namespace mg
