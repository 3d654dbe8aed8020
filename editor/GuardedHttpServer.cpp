/*
 * An HTTP server built on the library's server that keeps idle and half-sent connections off its
 * worker threads. Accepted sockets go through Dispatch straight into the WaitingRoom. There a
 * single thread polls every socket until a whole request header has arrived, closing connections
 * that idle, stall, overflow or exceed the room's size. A socket with a complete header is queued
 * on the thread pool, where serve() answers requests through a DeadlineStream that first replays
 * the bytes already read. After an answer with nothing more buffered, the socket returns to the
 * room, and stopServing() stops the room before the pool.
 */
#include "editor/GuardedHttpServer.h"

#include "editor/RawRequestHeader.h"

#include <cerrno>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mg
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // This returns true on readiness and also on hangup or error, so the caller's recv() reports
    // the failure. An interrupted poll retries with the full timeout, and a negative timeout
    // becomes an immediate check.
    bool waitFor (int fd, short events, int timeoutMs)
    {
        pollfd p { fd, events, 0 };
        for (;;)
        {
            const auto r = ::poll (&p, 1, std::max (0, timeoutMs));
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    // For example, 1 s and 500000 µs give 1500 ms.
    int millis (time_t sec, time_t usec) { return (int) (sec * 1000 + usec / 1000); }

    // Only IPv4 addresses are written; on failure or any other family, ip and port are left
    // unchanged.
    void addressOf (int fd, bool peer, std::string& ip, int& port)
    {
        sockaddr_storage addr {};
        socklen_t len = sizeof (addr);
        const auto r = peer ? ::getpeername (fd, reinterpret_cast<sockaddr*> (&addr), &len)
                            : ::getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len);
        if (r != 0 || addr.ss_family != AF_INET)
            return;
        const auto& in = reinterpret_cast<const sockaddr_in&> (addr);
        char text[INET_ADDRSTRLEN] {};
        ::inet_ntop (AF_INET, &in.sin_addr, text, sizeof (text));
        ip = text;
        port = ntohs (in.sin_port);
    }

    /** A socket stream whose reads stop at a deadline set per request. */
    class DeadlineStream : public httplib::Stream
    {
    public:
        /** `received`: what the waiting room has already read of the request. */
        DeadlineStream (int s, int readTimeout, int writeTimeout, std::string received)
            : fd (s), readTimeoutMs (readTimeout), writeTimeoutMs (writeTimeout), pending (std::move (received)) {}

        void startRequest (std::chrono::milliseconds deadline) { readDeadline = Clock::now() + deadline; }

        bool is_readable() const override { return waitFor (fd, POLLIN, remainingReadMs()); }
        bool is_writable() const override { return waitFor (fd, POLLOUT, writeTimeoutMs); }

        // Bytes left over, including those the waiting room read, are served first. Otherwise one
        // recv() of up to 4096 bytes refills the buffer, and 0 (end of stream) or a negative
        // result is passed straight back.
        ssize_t read (char* ptr, size_t size) override
        {
            if (! hasBuffered())
            {
                if (! is_readable())
                    return -1;
                char buffer[4096];
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    return n;
                pending.assign (buffer, (size_t) n);
                taken = 0;
            }
            const auto n = std::min (size, pending.size() - taken);
            std::memcpy (ptr, pending.data() + taken, n);
            taken += n;
            return (ssize_t) n;
        }

        ssize_t write (const char* ptr, size_t size) override
        {
            if (! is_writable())
                return -1;
            // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising
            // SIGPIPE.
            return ::send (fd, ptr, size, MSG_NOSIGNAL);
        }

        void get_remote_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, true, ip, port); }
        void get_local_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, false, ip, port); }
        socket_t socket() const override { return fd; }

        bool hasBuffered() const noexcept { return taken < pending.size(); }
        std::string_view buffered() const noexcept { return std::string_view (pending).substr (taken); }

    private:
        // This is the smaller of the per-read timeout and the time left before the request
        // deadline. It is negative once the deadline has passed, so waitFor() checks once and
        // reads fail.
        int remainingReadMs() const
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (readDeadline - Clock::now()).count();
            return (int) std::min ((long long) readTimeoutMs, (long long) left);
        }

        int fd, readTimeoutMs, writeTimeoutMs;
        Clock::time_point readDeadline = Clock::now();
        std::string pending;
        size_t taken = 0;
    };

    // shutdown() ends the connection for the peer even if another descriptor still refers to the
    // socket.
    void closeConnection (int fd)
    {
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
    }

    constexpr size_t maxHeaderBytes = 16u << 10;
}

//==============================================================================
/** Connections waiting, on one thread, for their request's header. */
class GuardedHttpServer::WaitingRoom
{
public:
    using Ready = std::function<void (int fd, std::string received)>;

    // If the pipe fails, both ends stay −1, wakeUp() does nothing, and poll() ignores the negative
    // entry, so the thread wakes only for sockets and deadlines.
    WaitingRoom (const Limits& l, Ready r) : limits (l), ready (std::move (r))
    {
        if (::pipe2 (wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        thread = std::thread ([this] { run(); });
    }

    ~WaitingRoom() { stop(); }

    /** A connection to wait on: a new one, or one back after an answer. Any thread. */
    void admit (int fd)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! stopping)
            {
                // A new or returning connection gets the idle deadline until its first byte
                // arrives.
                arriving.push_back ({ fd, Clock::now() + limits.idleTime, false, {} });
                // Setting fd to −1 records that the room now owns it. When stopping, the socket is
                // closed here instead.
                fd = -1;
            }
        }
        if (fd >= 0)
            closeConnection (fd);
        else
            wakeUp();
    }

    /** Closes every waiting connection and joins the thread; safe to call twice. */
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // `stopping` is set before the wake-up so that run() sees it as soon as poll returns.
            stopping = true;
        }
        wakeUp();
        if (thread.joinable())
            thread.join();
        // After the join, nothing else touches `arriving`, so it is read without the lock.
        for (auto& w : arriving)
            closeConnection (w.fd);
        arriving.clear();
        for (auto fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
        wakePipe[0] = wakePipe[1] = -1;
    }

private:
    struct Waiting
    {
        int fd;
        Clock::time_point deadline;
        bool started; // its first byte came
        std::string received;
    };

    void wakeUp()
    {
        const char byte = 0;
        if (wakePipe[1] >= 0)
            [[maybe_unused]]
            const auto written = ::write (wakePipe[1], &byte, 1);
    }

    // `waiting` belongs to this thread alone, while `arriving` is the locked hand-off from
    // admit().
    void run()
    {
        std::vector<Waiting> waiting;
        std::vector<pollfd> fds;
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (stopping)
                    break;
                for (auto& w : arriving)
                    waiting.push_back (std::move (w));
                arriving.clear();
            }
            // A full room: the connection that has waited longest makes way.
            while (waiting.size() > limits.maxWaiting)
            {
                closeConnection (waiting.front().fd);
                waiting.erase (waiting.begin());
            }

            auto now = Clock::now();
            auto next = now + std::chrono::hours (1);
            // fds[0] is the wake pipe, so fds[i + 1] belongs to waiting[i], which the loop below
            // relies on.
            fds.assign (1, pollfd { wakePipe[0], POLLIN, 0 });
            for (const auto& w : waiting)
            {
                fds.push_back ({ w.fd, POLLIN, 0 });
                next = std::min (next, w.deadline);
            }
            // The extra millisecond keeps poll from waking just short of the earliest deadline.
            // For example, 250.4 ms gives 251, clamped to at most an hour.
            const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds> (next - now).count() + 1;
            // Any poll error other than EINTR ends the thread, and the connections still waiting
            // are closed below.
            if (::poll (fds.data(), (nfds_t) fds.size(), (int) std::clamp<long long> (timeoutMs, 0, 3600000)) < 0 && errno != EINTR)
                break;

            if ((fds[0].revents & POLLIN) != 0)
            {
                char drain[64];
                while (::read (wakePipe[0], drain, sizeof (drain)) > 0)
                {}
            }

            now = Clock::now();
            // This compacts in place and keeps arrival order, so the front is still the oldest
            // connection.
            size_t kept = 0;
            for (size_t i = 0; i < waiting.size(); ++i)
            {
                auto& w = waiting[i];
                if (! keepWaiting (w, fds[i + 1].revents, now))
                    continue;
                if (kept != i)
                    waiting[kept] = std::move (w);
                ++kept;
            }
            waiting.resize (kept);
        }
        for (auto& w : waiting)
            closeConnection (w.fd);
    }

    /** Reads what has come; hands the connection on once its header is in,
        closes it when it has gone, sent too much or passed its deadline. */
    bool keepWaiting (Waiting& w, short revents, Clock::time_point now)
    {
        // Hangup and error also go through recv(), whose 0 or error result closes the connection.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            char buffer[4096];
            const auto n = ::recv (w.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            if (n > 0)
            {
                w.received.append (buffer, (size_t) n);
                if (! w.started)
                {
                    w.started = true;
                    // The first byte swaps the idle deadline for the request deadline, once only.
                    w.deadline = now + limits.requestDeadline;
                }
                if (RawRequestHeader::isComplete (w.received))
                {
                    // `ready` takes over the descriptor and the bytes read so far.
                    ready (w.fd, std::move (w.received));
                    return false;
                }
                // The size limit is checked only while the header is still incomplete.
                if (w.received.size() > maxHeaderBytes)
                {
                    closeConnection (w.fd);
                    return false;
                }
            }
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            {
                closeConnection (w.fd);
                return false;
            }
        }
        // The deadline applies even in a round where data arrived.
        if (now >= w.deadline)
        {
            closeConnection (w.fd);
            return false;
        }
        return true;
    }

    const Limits limits;
    const Ready ready;
    int wakePipe[2] { -1, -1 };
    std::mutex mutex;
    std::vector<Waiting> arriving;
    bool stopping = false;
    std::thread thread;
};

/** The library's task queue for accepted connections: each goes straight to
    the waiting room on the listener thread; when the listener ends, so does
    the serving. */
class GuardedHttpServer::Dispatch : public httplib::TaskQueue
{
public:
    explicit Dispatch (GuardedHttpServer& s) : server (s) {}
    // Runs the task at once on the calling thread, so no library queue holds connections.
    void enqueue (std::function<void()> fn) override { fn(); }
    void shutdown() override { server.stopServing(); }

private:
    GuardedHttpServer& server;
};

GuardedHttpServer::GuardedHttpServer (Limits l)
    : limits (l),
      room (std::make_unique<WaitingRoom> (limits, [this] (int fd, std::string received) {
          // The pool's queue holds what it cannot start yet; a request in it is whole.
          pool->enqueue ([this, fd, r = std::move (received)]() mutable { serve (fd, std::move (r)); });
      })),
      pool (std::make_unique<httplib::ThreadPool> (limits.workers))
{
    // The library calls this to build its task queue.
    new_task_queue = [this] { return new Dispatch (*this); };
}

GuardedHttpServer::~GuardedHttpServer()
{
    stopServing();
}

// A second call is harmless: stop() can repeat, and the reset pool is skipped.
void GuardedHttpServer::stopServing()
{
    // First no new answers, then the answers under way (an event stream ends
    // when its owner wakes it), then the pool.
    if (room != nullptr)
        room->stop();
    if (pool != nullptr)
    {
        pool->shutdown();
        pool.reset();
    }
}

bool GuardedHttpServer::process_and_close_socket (socket_t sock)
{
    // Returns true because the room now owns the socket.
    room->admit (sock);
    return true;
}

void GuardedHttpServer::serve (socket_t sock, std::string received)
{
    DeadlineStream stream (sock, millis (read_timeout_sec_, read_timeout_usec_),
                           millis (write_timeout_sec_, write_timeout_usec_), std::move (received));
    for (;;)
    {
        // Each request on a kept-alive connection gets a fresh deadline.
        stream.startRequest (limits.requestDeadline);
        bool closed = false;
        // Header names that the raw bytes give with empty values are added to the parsed request
        // if it lacks them.
        const auto givenEmpty = RawRequestHeader::emptyHeaderNames (stream.buffered());
        const auto ok = process_request (stream, false, closed, [&givenEmpty] (httplib::Request& req) {
            for (const auto& name : givenEmpty)
                if (! req.has_header (name))
                    req.headers.emplace (name, "");
        });
        // An invalid listening socket means the server has stopped, so the connection is closed.
        if (! ok || closed || svr_sock_ == INVALID_SOCKET)
            break;
        // A next request already read in part is answered here; otherwise
        // the connection waits for it in the room, not on this thread.
        if (! stream.hasBuffered())
        {
            // The socket goes back to wait with a fresh idle deadline, which frees this worker.
            room->admit (sock);
            return;
        }
    }
    closeConnection (sock);
}

} // namespace mg
