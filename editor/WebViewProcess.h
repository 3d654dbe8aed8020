#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace mg
{

/** The web view helper program, quellor-webview, as a child process.

    The helper runs GTK and WebKit outside the host: it is started with
    posix_spawn (a fresh program, never a fork of the host) and talks over
    one socket that is its standard input and output, one line per message
    (see editor/webview/WebViewHelper.c). A socket rather than pipes, so a
    helper that died can never raise SIGPIPE in the host.

    All calls are made on one thread (the message thread); nothing blocks
    except stop(), which waits a bounded time for the helper to end.
*/
class WebViewProcess
{
public:
    /** The helper's file name, installed next to every plug-in binary. */
    static constexpr const char* helperName = "quellor-webview";

    /** The helper beside this plug-in's own binary: the executable for the
        Standalone, the shared object for the VST3 and LV2. */
    static juce::File findHelper();

    explicit WebViewProcess (const juce::File& helperProgram);

    /** Stops the helper if it still runs. */
    ~WebViewProcess();

    /** Starts the helper; false if it could not be started. */
    bool start();

    /** Sends one message line (without its line feed); false if the helper is gone. */
    bool send (const juce::String& line);

    /** Takes the complete lines the helper has written so far, without waiting. */
    juce::StringArray readMessages();

    /** True while the helper process has not ended. Reaps it once it has. */
    bool isRunning();

    /** Asks the helper to quit and waits up to timeoutMs for it; kills it if
        it has not ended by then. Always reaps it. True when it ended by itself. */
    bool stop (int timeoutMs = 3000);

    pid_t getPid() const noexcept { return pid; }

private:
    juce::File helper;
    pid_t pid = -1;
    int channel = -1;
    juce::MemoryBlock pending;

    JUCE_DECLARE_NON_COPYABLE (WebViewProcess)
};

} // namespace mg
