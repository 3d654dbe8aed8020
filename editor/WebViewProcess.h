#pragma once

#include "editor/webview/ViewFrames.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace mg
{

/** The web view helper program, quellor-webview, as a child process.

    The helper runs GTK and WebKit outside the host: it is started with
    posix_spawn (a fresh program, never a fork of the host) and talks over
    one socket that is its standard input and output, in the frames of
    editor/webview/ViewFrames.h. A socket rather than pipes, so a helper that
    died can never raise SIGPIPE in the host.

    Nothing here waits for the helper: frames go out as far as the socket
    takes them and the rest is kept for flush(); frames come in as far as
    they have arrived. All calls are made on one thread (the message thread);
    only stop() waits, a bounded time, for the helper to end.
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

    /** Takes over one end of a channel whose other end is served by someone
        else than a helper started here (the end-to-end tests drive the page
        in a browser this way). */
    void attach (int channelEnd);

    /** Sends one frame, or keeps what the socket does not take yet; false
        once the channel is gone. */
    bool send (ViewFrameKind kind, const void* payload, size_t size);
    bool send (ViewFrameKind kind, const juce::String& text);

    /** Writes what earlier sends kept; false once the channel is gone. */
    bool flush();

    /** Bytes sent but not yet taken by the socket. */
    size_t pendingOutput() const noexcept { return outgoing.getSize(); }

    struct Frame
    {
        ViewFrameKind kind;
        juce::MemoryBlock payload;
    };

    /** Takes the complete frames the helper has written so far, without
        waiting. After bytes that are not a frame of the channel it reads
        nothing more and isBroken() says so. */
    std::vector<Frame> readFrames();

    /** True once the channel closed or carried what is not a frame. */
    bool isBroken() const noexcept { return broken; }

    /** Our end of the channel, or -1. */
    int getChannel() const noexcept { return channel; }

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
    bool broken = false;
    juce::MemoryBlock incoming, outgoing;

    JUCE_DECLARE_NON_COPYABLE (WebViewProcess)
};

} // namespace mg
