#pragma once

#include <httplib.h>

#include <chrono>

namespace mg
{

/** The library's HTTP server with a deadline for reading each request.

    The library waits for every byte of a request with its own read timeout,
    so a client that sends a byte just before each timeout holds a server
    thread for as long as it likes, and a few such clients starve the pool.
    Here each request, headers and body, must arrive in full within the
    deadline from its first byte's wait; otherwise the connection is closed.
    Writing (a long event stream) is not limited by it. */
class GuardedHttpServer : public httplib::Server
{
public:
    explicit GuardedHttpServer (std::chrono::milliseconds requestDeadline);

private:
    bool process_and_close_socket (socket_t sock) override;

    std::chrono::milliseconds requestDeadline;
};

} // namespace mg
