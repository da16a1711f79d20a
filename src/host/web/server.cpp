// The event loop of the browser host: accepting connections, handing their requests to the site or the
// bridge, delivering the bridge's answers, and timing connections out.
#include "host/web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/web/connection.h"
#include "platform/fd.h"
#include "host/web/http.h"
#include "host/web/site.h"

namespace tarnovel::host::web {
namespace {

using Clock = Connection::Clock;

// epoll keys of the loop's own descriptors; connections count up from kFirstConnection.
constexpr uint64_t kListener = 0, kMailbox = 1, kStop = 2, kFirstConnection = 16;
constexpr auto kDrain = std::chrono::seconds(2);  // reading what a refused client still sends, before closing

Error systemError(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

// Answers of finished bridge calls, handed from the workers to the loop. Shared with the calls in flight,
// so a call that ends after the server has stopped still finds it.
struct Mailbox {
    struct Delivery {
        uint64_t connection;
        Response response;
        bool last;  // the server stops once it is written (the program restarts with an update)
    };
    Fd wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::mutex mu;
    std::vector<Delivery> done;

    void post(uint64_t connection, Response r, bool last) {
        {
            std::lock_guard lock(mu);
            done.push_back({connection, std::move(r), last});
        }
        uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
    std::vector<Delivery> take() {
        uint64_t n;
        (void)!::read(wake.get(), &n, sizeof n);
        std::lock_guard lock(mu);
        return std::exchange(done, {});
    }
};

}  // namespace

struct Server::Impl {
    Impl(bridge::Dispatcher& d, Limits l) : dispatcher(d), limits(l) {}

    struct Watched {
        Connection connection;
        uint32_t events;  // what epoll watches for it now
    };

    bridge::Dispatcher& dispatcher;
    Limits limits;
    Fd listener, epoll;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::unique_ptr<Site> site;
    uint16_t port = 0;
    std::unordered_map<uint64_t, Watched> connections;
    uint64_t nextId = kFirstConnection;
    bool accepting = true;
    bool stop = false;
    uint64_t quitter = 0;  // the connection that asked to quit; the loop stops once it is answered
    Clock::time_point quitDeadline = Clock::time_point::max();

    Status watch(int fd, uint64_t key, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = key;
        if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return systemError("epoll_ctl");
        return success();
    }

    void close(uint64_t id) {
        if (id == quitter) stop = true;
        connections.erase(id);  // closing the descriptor also removes it from epoll
    }

    void acceptAll() {
        for (int i = 0; i < 64; ++i) {
            int fd = accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseAccepting();
                return;
            }
            Fd owned(fd);
            if (connections.size() >= limits.maxConnections && !evictIdle()) continue;  // closes the new one
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            uint64_t id = nextId++;
            if (!watch(fd, id, EPOLLIN)) continue;
            RequestReader reader(limits.maxHeader, limits.maxBody, "/bridge/ExportList", limits.maxListBody);
            connections.emplace(id, Watched{Connection(std::move(owned), std::move(reader)), EPOLLIN});
        }
    }

    // Out of descriptors: stop accepting until the next sweep, rather than spin on the listener.
    void pauseAccepting() {
        epoll_event ev{};
        ev.data.u64 = kListener;
        epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &ev);
        accepting = false;
    }

    // Makes room by closing the connection idle for the longest time; false when none is idle.
    bool evictIdle() {
        uint64_t oldest = 0;
        Clock::time_point since = Clock::time_point::max();
        for (auto& [id, w] : connections) {
            const Connection& c = w.connection;
            if (c.state() == Connection::State::Reading && !c.midRequest() && c.lastActivity() < since) {
                oldest = id;
                since = c.lastActivity();
            }
        }
        if (!oldest) return false;
        close(oldest);
        return true;
    }

    // Answers the requests the connection has complete, one at a time, until one becomes a bridge call or
    // an answer has to wait for the socket; then watches for what the connection's state needs.
    void serve(uint64_t id, Watched& w) {
        Connection& c = w.connection;
        while (auto request = c.next()) {
            Site::Outcome outcome = site->handle(*request);
            if (outcome.call) {
                dispatcher.call(std::move(outcome.call->method), std::move(outcome.call->args),
                                [mailbox = mailbox, id](bridge::Answer a) {
                                    mailbox->post(id, Site::answer(a), a.kind == bridge::Answer::Kind::Restarting);
                                });
                continue;  // Calling until the answer is delivered
            }
            if (outcome.quit) lastAnswer(id, outcome.response);
            c.answer(std::move(outcome.response));
        }
        // The quitting page needs no graceful close: the process ends.
        if (c.state() == Connection::State::Closed || (id == quitter && c.state() == Connection::State::Draining))
            return close(id);
        if (uint32_t want = c.interest(); want != w.events) {
            epoll_event ev{};
            ev.events = want;
            ev.data.u64 = id;
            epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.socket(), &ev);
            w.events = want;
        }
    }

    // The loop stops once `response` has been written to connection `id` (or after kDrain).
    void lastAnswer(uint64_t id, Response& response) {
        response.close = true;
        quitter = id;
        quitDeadline = Clock::now() + kDrain;
    }

    void deliver() {
        for (auto& [id, response, last] : mailbox->take()) {
            auto it = connections.find(id);
            if (it == connections.end()) {
                if (last) stop = true;  // the page went away; the restart goes ahead all the same
                continue;
            }
            if (last) lastAnswer(id, response);
            it->second.connection.answer(std::move(response));
            serve(id, it->second);
        }
    }

    void sweep() {
        using State = Connection::State;
        auto now = Clock::now();
        std::vector<uint64_t> expired;
        std::vector<uint64_t> slow;  // a request begun and not finished in time: told so, then closed
        for (auto& [id, w] : connections) {
            const Connection& c = w.connection;
            switch (c.state()) {
                case State::Reading:
                    if (c.midRequest()) {
                        if (now - c.requestStarted() >= limits.request) slow.push_back(id);
                    } else if (now - c.lastActivity() >= limits.idle) {
                        expired.push_back(id);
                    }
                    break;
                case State::Writing:
                    if (now - c.lastActivity() >= limits.write) expired.push_back(id);
                    break;
                case State::Draining:
                    if (now - c.stateEntered() >= kDrain) expired.push_back(id);
                    break;
                case State::Calling:
                case State::Closed: break;
            }
        }
        for (uint64_t id : expired) close(id);
        for (uint64_t id : slow) {
            Watched& w = connections.at(id);
            w.connection.refuse(errorResponse(408, "the request took too long"));
            serve(id, w);
        }
        if (!accepting) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kListener;
            epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &ev);
            accepting = true;
        }
        if (quitter && now >= quitDeadline) stop = true;
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

uint16_t Server::port() const { return impl_->port; }

Result<std::unique_ptr<Server>> Server::listen(uint16_t port, std::string token, bridge::Dispatcher& dispatcher,
                                               Limits limits, std::string testScript) {
    auto impl = std::make_unique<Impl>(dispatcher, limits);
    impl->listener = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!impl->listener) return systemError("socket");
    int one = 1;
    setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return systemError("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (::listen(impl->listener.get(), SOMAXCONN) != 0) return systemError("listen");
    socklen_t len = sizeof addr;
    if (getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return systemError("getsockname");
    impl->port = ntohs(addr.sin_port);
    impl->site = std::make_unique<Site>(impl->port, std::move(token), testScript);

    impl->epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    if (!impl->epoll) return systemError("epoll_create1");
    if (!impl->mailbox->wake) return systemError("eventfd");
    for (auto [fd, key] : {std::pair{impl->listener.get(), kListener}, {impl->mailbox->wake.get(), kMailbox}})
        if (auto s = impl->watch(fd, key, EPOLLIN); !s) return s.error();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Status Server::run(int stop) {
    Impl& s = *impl_;
    if (auto w = s.watch(stop, kStop, EPOLLIN); !w) return w.error();
    epoll_event events[256];
    auto nextSweep = Clock::now() + std::chrono::seconds(1);
    while (!s.stop) {
        int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - Clock::now()).count());
        int n = epoll_wait(s.epoll.get(), events, 256, std::max(wait, 0));
        if (n < 0 && errno != EINTR) return systemError("epoll_wait");
        for (int i = 0; i < n; ++i) {
            uint64_t key = events[i].data.u64;
            if (key == kListener) {
                s.acceptAll();
            } else if (key == kMailbox) {
                s.deliver();
            } else if (key == kStop) {
                s.stop = true;
            } else if (auto it = s.connections.find(key); it != s.connections.end()) {
                it->second.connection.onEvents(events[i].events);
                s.serve(key, it->second);
            }
        }
        if (Clock::now() >= nextSweep) {
            s.sweep();
            nextSweep = Clock::now() + std::chrono::seconds(1);
        }
    }
    return success();
}

}  // namespace tarnovel::host::web
