#include "editor/WebViewProcess.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mg
{
namespace
{
    /** The file that holds this function: the plug-in's shared object, or the executable. */
    juce::File ownBinary()
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<const void*> (&ownBinary), &info) == 0 || info.dli_fname == nullptr)
            return {};
        return juce::File::getCurrentWorkingDirectory().getChildFile (info.dli_fname);
    }

    /** Whether waitpid says the child ended (or is not ours to wait for). */
    bool reaped (pid_t child)
    {
        for (;;)
        {
            const auto r = waitpid (child, nullptr, WNOHANG);
            if (r == child)
                return true;
            if (r == 0)
                return false;
            if (errno != EINTR)
                return true; // ECHILD: the host ignores SIGCHLD and the system reaped it
        }
    }
}

juce::File WebViewProcess::findHelper()
{
    // The app's own file as the system knows it: the framework's answer is
    // built from the name it was started by, which is a bare name when a
    // shell found it on PATH (through a link in ~/.local/bin, say).
    const auto binary = juce::JUCEApplicationBase::isStandaloneApp()
                            ? juce::File ("/proc/self/exe").getLinkedTarget()
                            : ownBinary();
    return binary == juce::File() ? juce::File() : binary.getSiblingFile (helperName);
}

WebViewProcess::WebViewProcess (const juce::File& helperProgram) : helper (helperProgram) {}

WebViewProcess::~WebViewProcess() { stop(); }

bool WebViewProcess::start()
{
    if (pid > 0 || ! helper.existsAsFile())
        return false;

    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;

    // The helper gets one end as stdin and stdout; every other descriptor of
    // the host is close-on-exec or closed by the helper itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    // A host may block or ignore signals on its GUI thread; the helper
    // starts with the defaults so its quit signals work.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (auto s : { SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = helper.getFullPathName();
    const auto parent = juce::String ((int) getpid());
    char* argv[] = { const_cast<char*> (path.toRawUTF8()),
                     const_cast<char*> ("--parent"),
                     const_cast<char*> (parent.toRawUTF8()),
                     nullptr };

    pid_t child = -1;
    const auto spawned = posix_spawn (&child, path.toRawUTF8(), &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);

    if (spawned != 0)
    {
        close (fds[0]);
        return false;
    }

    pid = child;
    channel = fds[0];
    broken = false;
    return true;
}

void WebViewProcess::attach (int channelEnd)
{
    if (channel >= 0)
        close (channel);
    channel = channelEnd;
    broken = channel < 0;
}

bool WebViewProcess::send (ViewFrameKind kind, const void* payload, size_t size)
{
    char header[viewFrameMaxHeader];
    const auto headerSize = viewFrameHeader (header, kind, size);
    if (channel < 0 || broken || headerSize == 0)
        return false;

    outgoing.append (header, headerSize);
    if (size > 0)
        outgoing.append (payload, size);
    outgoing.append ("\n", 1);
    return flush();
}

bool WebViewProcess::send (ViewFrameKind kind, const juce::String& text)
{
    return send (kind, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool WebViewProcess::flush()
{
    if (channel < 0 || broken)
        return false;

    size_t written = 0;
    const auto* data = static_cast<const char*> (outgoing.getData());
    while (written < outgoing.getSize())
    {
        const auto n = ::send (channel, data + written, outgoing.getSize() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break; // the helper is busy: the rest goes on the next flush
        broken = true;
        return false;
    }

    if (written > 0)
        outgoing.removeSection (0, written);
    return true;
}

std::vector<WebViewProcess::Frame> WebViewProcess::readFrames()
{
    std::vector<Frame> frames;
    if (channel < 0 || broken)
        return frames;

    char buffer[64 * 1024];
    for (;;)
    {
        const auto n = recv (channel, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n > 0)
        {
            incoming.append (buffer, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            broken = true; // closed: the frames before the end still count
        break;
    }

    const auto* bytes = static_cast<const unsigned char*> (incoming.getData());
    size_t offset = 0;
    for (;;)
    {
        ViewFrame frame {};
        size_t used = 0;
        const auto status = viewFrameRead (bytes + offset, incoming.getSize() - offset, &frame, &used);
        if (status == viewFrameIncomplete)
            break;
        if (status == viewFrameRefused)
        {
            broken = true;
            break;
        }
        frames.push_back ({ frame.kind, juce::MemoryBlock (frame.payload, frame.size) });
        offset += used;
    }

    if (offset > 0)
        incoming.removeSection (0, offset);
    return frames;
}

bool WebViewProcess::isRunning()
{
    if (pid <= 0)
        return false;

    if (! reaped (pid))
        return true;

    pid = -1;
    return false;
}

bool WebViewProcess::stop (int timeoutMs)
{
    if (channel >= 0)
    {
        send (viewQuit, nullptr, 0);
        shutdown (channel, SHUT_RDWR);
        close (channel);
        channel = -1;
    }
    incoming.reset();
    outgoing.reset();
    broken = false;

    if (pid <= 0)
        return true;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    bool endedByItself = true;

    while (! reaped (pid))
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            kill (pid, SIGKILL);
            while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
            {}
            endedByItself = false;
            break;
        }

        juce::Thread::sleep (5);
    }

    pid = -1;
    return endedByItself;
}

} // namespace mg
