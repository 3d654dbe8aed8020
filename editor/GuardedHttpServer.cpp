#include "editor/GuardedHttpServer.h"

#include <cerrno>

#include <algorithm>
#include <cstring>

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

    int millis (time_t sec, time_t usec) { return (int) (sec * 1000 + usec / 1000); }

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
        DeadlineStream (int s, int readTimeout, int writeTimeout)
            : fd (s), readTimeoutMs (readTimeout), writeTimeoutMs (writeTimeout) {}

        void startRequest (std::chrono::milliseconds deadline) { readDeadline = Clock::now() + deadline; }

        bool is_readable() const override { return waitFor (fd, POLLIN, remainingReadMs()); }
        bool is_writable() const override { return waitFor (fd, POLLOUT, writeTimeoutMs); }

        ssize_t read (char* ptr, size_t size) override
        {
            if (begin == end)
            {
                if (! is_readable())
                    return -1;
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    return n;
                begin = 0;
                end = (size_t) n;
            }
            const auto n = std::min (size, end - begin);
            std::memcpy (ptr, buffer + begin, n);
            begin += n;
            return (ssize_t) n;
        }

        ssize_t write (const char* ptr, size_t size) override
        {
            if (! is_writable())
                return -1;
            return ::send (fd, ptr, size, MSG_NOSIGNAL);
        }

        void get_remote_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, true, ip, port); }
        void get_local_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, false, ip, port); }
        socket_t socket() const override { return fd; }

        bool hasBuffered() const noexcept { return begin != end; }

    private:
        int remainingReadMs() const
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (readDeadline - Clock::now()).count();
            return (int) std::min ((long long) readTimeoutMs, (long long) left);
        }

        int fd, readTimeoutMs, writeTimeoutMs;
        Clock::time_point readDeadline = Clock::now();
        char buffer[4096];
        size_t begin = 0, end = 0;
    };
}

GuardedHttpServer::GuardedHttpServer (std::chrono::milliseconds deadline)
    : requestDeadline (deadline)
{
}

bool GuardedHttpServer::process_and_close_socket (socket_t sock)
{
    DeadlineStream stream (sock, millis (read_timeout_sec_, read_timeout_usec_),
                           millis (write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    const auto idleMs = (int) (keep_alive_timeout_sec_ * 1000);

    // The library's keep-alive loop: a bounded number of requests, each
    // waited for at most the keep-alive time, until the server stops.
    for (auto count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count)
    {
        if (! stream.hasBuffered() && ! waitFor (sock, POLLIN, idleMs))
            break;
        stream.startRequest (requestDeadline);
        bool closed = false;
        ok = process_request (stream, count == 1, closed, nullptr);
        if (! ok || closed)
            break;
    }

    ::shutdown (sock, SHUT_RDWR);
    ::close (sock);
    return ok;
}

} // namespace mg
