#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>

namespace mg
{

/** The library's HTTP server, made to keep answering its own page while
    local clients hold connections open.

    The library gives each connection a pool thread from accept to close, so a
    few hundred clients that connect and then send nothing, or a byte a
    second, hold every thread and the page's own request waits behind them.
    Here a connection waits in a waiting room (one thread polling them all)
    until its request's header has arrived in full, and only then takes a pool
    thread, which answers it and hands the connection back to wait for the
    next request. A connection that has not sent its header within the request
    deadline (or its first byte within the idle time) is closed, and when the
    room is full the connection that has waited longest makes way for a new
    one, so a new request always gets in. A body must also arrive within the
    request deadline; writing (a long event stream) is not limited by it. */
class GuardedHttpServer : public httplib::Server
{
public:
    struct Limits
    {
        std::chrono::milliseconds requestDeadline { 3000 };
        std::chrono::milliseconds idleTime { 1000 };
        size_t workers = 16;
        size_t maxWaiting = 512;
    };

    explicit GuardedHttpServer (Limits limits);
    ~GuardedHttpServer() override;

private:
    class WaitingRoom;
    class Dispatch;

    /** Runs on the listener thread: the connection goes to the waiting room. */
    bool process_and_close_socket (socket_t sock) override;
    /** Runs on a pool thread: answers the requests already received in full. */
    void serve (socket_t sock, std::string received);
    void stopServing();

    Limits limits;
    std::unique_ptr<WaitingRoom> room;
    std::unique_ptr<httplib::ThreadPool> pool;
};

} // namespace mg
