#pragma once

// Local clients that hold connections to a server open: idle ones that send
// nothing, slow ones that send a request header a byte a second. Each
// connects again as soon as the server closes it, so the load stays on for as
// long as the object lives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mg::test
{

class ConnectionLoad
{
public:
    ConnectionLoad (int port, int idleClients, int slowClients)
    {
        for (int i = 0; i < idleClients + slowClients; ++i)
            clients.push_back ({ -1, i >= idleClients, 0, {} });
        thread = std::thread ([this, port] { run (port); });
    }

    ~ConnectionLoad()
    {
        done = true;
        thread.join();
        for (auto& c : clients)
            if (c.fd >= 0)
                ::close (c.fd);
    }

    /** Connections open now, and slow ones that have sent a byte on their current connection. */
    int open() const noexcept { return openNow.load(); }
    int trickling() const noexcept { return tricklingNow.load(); }
    /** How often the server closed a client's connection. */
    int closedByServer() const noexcept { return closed.load(); }

private:
    struct Client
    {
        int fd;
        bool slow;
        size_t sent;
        std::chrono::steady_clock::time_point nextByte;
    };

    static int connectTo (int port)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) == 0)
            return fd;
        if (fd >= 0)
            ::close (fd);
        return -1;
    }

    void run (int port)
    {
        // No token: a header that never becomes a request the page would make.
        const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string (200, 'a');
        std::vector<pollfd> fds;
        while (! done)
        {
            const auto now = std::chrono::steady_clock::now();
            int openCount = 0, tricklingCount = 0;
            for (auto& c : clients)
            {
                if (c.fd < 0)
                {
                    c.fd = connectTo (port);
                    c.sent = 0;
                    c.nextByte = now;
                }
                if (c.fd >= 0 && c.slow && now >= c.nextByte && c.sent < header.size())
                {
                    if (::send (c.fd, &header[c.sent], 1, MSG_NOSIGNAL) == 1)
                        ++c.sent;
                    c.nextByte = now + std::chrono::seconds (1);
                }
                openCount += c.fd >= 0 ? 1 : 0;
                tricklingCount += c.fd >= 0 && c.sent > 0 ? 1 : 0;
            }
            openNow = openCount;
            tricklingNow = tricklingCount;

            // A connection the server has closed reads as its end.
            fds.clear();
            for (const auto& c : clients)
                fds.push_back ({ c.fd, POLLIN, 0 });
            ::poll (fds.data(), (nfds_t) fds.size(), 50);
            for (size_t i = 0; i < clients.size(); ++i)
            {
                if (clients[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char drain[256];
                if (::recv (clients[i].fd, drain, sizeof (drain), MSG_DONTWAIT) <= 0)
                {
                    ::close (clients[i].fd);
                    clients[i].fd = -1;
                    ++closed;
                }
            }
        }
    }

    std::vector<Client> clients;
    std::atomic<bool> done { false };
    std::atomic<int> openNow { 0 }, tricklingNow { 0 }, closed { 0 };
    std::thread thread;
};

} // namespace mg::test
