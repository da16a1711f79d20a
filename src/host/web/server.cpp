// The event loop of the browser host: accepting, reading, answering and timing out connections.
#include "host/web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/web/fd.h"
#include "host/web/http.h"
#include "host/web/site.h"

namespace tarnovel::host::web {
namespace {

using Clock = std::chrono::steady_clock;

// epoll keys of the loop's own descriptors; connections count up from kFirstConnection.
constexpr uint64_t kListener = 0, kMailbox = 1, kSignals = 2, kFirstConnection = 16;
constexpr auto kDrain = std::chrono::seconds(2);  // reading what a refused client still sends, before closing
constexpr size_t kReadChunk = 64 * 1024;

Error systemError(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

// Answers of finished bridge calls, handed from the workers to the loop. Shared with the calls in flight,
// so a call that ends after the server has stopped still finds it.
struct Mailbox {
    Fd wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::mutex mu;
    std::vector<std::pair<uint64_t, Response>> done;

    void post(uint64_t connection, Response r) {
        {
            std::lock_guard lock(mu);
            done.emplace_back(connection, std::move(r));
        }
        uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
    std::vector<std::pair<uint64_t, Response>> take() {
        uint64_t n;
        (void)!::read(wake.get(), &n, sizeof n);
        std::lock_guard lock(mu);
        return std::exchange(done, {});
    }
};

// A piece of output: owned bytes, or a view of bytes that outlive the connection (embedded files).
struct Chunk {
    std::string owned;
    std::string_view external{};
    size_t offset = 0;
    std::string_view rest() const { return (external.empty() ? std::string_view(owned) : external).substr(offset); }
};

struct Connection {
    Connection(uint64_t id, Fd fd, const Limits& l) : id(id), fd(std::move(fd)), reader(l.maxHeader, l.maxBody) {}

    uint64_t id;
    Fd fd;
    std::string in;
    RequestReader reader;
    std::deque<Chunk> out;
    uint32_t events = 0;               // what epoll watches now
    bool busy = false;                 // a bridge call is running for it
    bool keepAlive = true, http10 = false;  // of the request being answered
    bool closeAfterWrite = false;
    bool draining = false;             // answered and half-closed; reading until the peer closes
    Clock::time_point lastProgress = Clock::now();
    Clock::time_point requestStart{};
    Clock::time_point drainUntil{};

    bool idle() const { return !busy && out.empty() && !reader.midRequest() && !draining; }
};

}  // namespace

void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

struct Server::Impl {
    Impl(bridge::Dispatcher& d, Limits l) : dispatcher(d), limits(l) {}

    bridge::Dispatcher& dispatcher;
    Limits limits;
    Fd listener, epoll, signals;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::unique_ptr<Site> site;
    uint16_t port = 0;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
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

    void setInterest(Connection& c) {
        uint32_t want = 0;
        if (c.draining || (!c.busy && !c.closeAfterWrite)) want |= EPOLLIN;
        if (!c.out.empty()) want |= EPOLLOUT;
        if (want == c.events) return;
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = c.id;
        epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
        c.events = want;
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
            auto c = std::make_unique<Connection>(nextId++, std::move(owned), limits);
            c->events = EPOLLIN;
            if (!watch(fd, c->id, EPOLLIN)) continue;
            connections.emplace(c->id, std::move(c));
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
        Connection* oldest = nullptr;
        for (auto& [id, c] : connections)
            if (c->idle() && (!oldest || c->lastProgress < oldest->lastProgress)) oldest = c.get();
        if (!oldest) return false;
        close(oldest->id);
        return true;
    }

    void onReadable(Connection& c) {
        char buf[kReadChunk];
        for (int i = 0; i < 4; ++i) {
            ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
            if (n > 0) {
                c.lastProgress = Clock::now();
                if (!c.draining) c.in.append(buf, size_t(n));
                if (size_t(n) < sizeof buf) break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            // The peer closed (or failed): nothing more to answer unless a request is complete.
            if (c.draining || c.busy || c.in.empty() || !c.out.empty()) return close(c.id);
            c.closeAfterWrite = true;
            break;
        }
        if (!c.draining) process(c);
    }

    // Answers the requests that are complete in c.in, one at a time; stops at a bridge call in flight.
    void process(Connection& c) {
        while (!c.busy && !c.draining && !(c.closeAfterWrite && !c.out.empty())) {
            bool wasMid = c.reader.midRequest();
            auto progress = c.reader.read(c.in);
            if (progress == RequestReader::Progress::NeedMore) {
                if (!wasMid && c.reader.midRequest()) c.requestStart = Clock::now();
                if (c.reader.wantsContinue()) {
                    c.out.push_back({"HTTP/1.1 100 Continue\r\n\r\n"});
                    c.reader.continueSent();
                }
                if (c.closeAfterWrite && c.out.empty()) return close(c.id);  // peer gone mid-request
                break;
            }
            if (progress == RequestReader::Progress::Failed) {
                c.keepAlive = false;
                queue(c, c.reader.failure());
                break;
            }
            Request request = c.reader.take();
            c.keepAlive = request.keepAlive && !c.closeAfterWrite;
            c.http10 = request.http10;
            Site::Outcome outcome = site->handle(request);
            if (outcome.call) {
                c.busy = true;
                dispatcher.call(std::move(outcome.call->method), std::move(outcome.call->args),
                                [mailbox = mailbox, id = c.id](bridge::Answer a) { mailbox->post(id, Site::answer(a)); });
                break;
            }
            if (outcome.quit) {
                outcome.response.close = true;
                quitter = c.id;
                quitDeadline = Clock::now() + kDrain;
            }
            queue(c, std::move(outcome.response));
        }
        flush(c);
    }

    void queue(Connection& c, Response r) {
        c.out.push_back({head(r, c.keepAlive, c.http10)});
        if (!r.headOnly && !r.content().empty()) {
            if (!r.view.empty()) c.out.push_back({{}, r.view});
            else c.out.push_back({std::move(r.body)});
        }
        if (!c.keepAlive || r.close) c.closeAfterWrite = true;
    }

    void flush(Connection& c) {
        while (!c.out.empty()) {
            iovec iov[16];
            int n = 0;
            for (auto it = c.out.begin(); it != c.out.end() && n < 16; ++it, ++n) {
                std::string_view rest = it->rest();
                iov[n] = {const_cast<char*>(rest.data()), rest.size()};
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = size_t(n);
            ssize_t sent = ::sendmsg(c.fd.get(), &msg, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) break;
                return close(c.id);
            }
            c.lastProgress = Clock::now();
            for (size_t left = size_t(sent); left > 0;) {
                Chunk& front = c.out.front();
                size_t take = std::min(left, front.rest().size());
                front.offset += take;
                left -= take;
                if (front.rest().empty()) c.out.pop_front();
            }
        }
        if (c.out.empty() && c.closeAfterWrite && !c.draining) {
            // Half-close, then read and drop what the client still sends, so it sees the answer rather
            // than a reset.
            if (c.id == quitter) return close(c.id);
            ::shutdown(c.fd.get(), SHUT_WR);
            c.draining = true;
            c.drainUntil = Clock::now() + kDrain;
        }
        setInterest(c);
    }

    void deliver() {
        for (auto& [id, response] : mailbox->take()) {
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            Connection& c = *it->second;
            c.busy = false;
            queue(c, std::move(response));
            process(c);
        }
    }

    void sweep() {
        auto now = Clock::now();
        std::vector<uint64_t> expired;
        std::vector<Connection*> slow;  // a request begun and not finished in time: told so, then closed
        for (auto& [id, c] : connections) {
            if (c->busy) continue;
            if (c->draining) {
                if (now >= c->drainUntil) expired.push_back(id);
            } else if (!c->out.empty()) {
                if (now - c->lastProgress >= limits.write) expired.push_back(id);
            } else if (c->reader.midRequest()) {
                if (now - c->requestStart >= limits.request) slow.push_back(c.get());
            } else if (now - c->lastProgress >= limits.idle) {
                expired.push_back(id);
            }
        }
        for (uint64_t id : expired) close(id);
        for (Connection* c : slow) {
            c->keepAlive = false;
            queue(*c, errorResponse(408, "the request took too long"));
            flush(*c);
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
                                               Limits limits) {
    auto impl = std::make_unique<Impl>(dispatcher, limits);

    // Room for many connections: raise the open-file limit to its ceiling and keep some for the rest.
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0) {
        nofile.rlim_cur = nofile.rlim_max;
        setrlimit(RLIMIT_NOFILE, &nofile);
        getrlimit(RLIMIT_NOFILE, &nofile);
        if (nofile.rlim_cur != RLIM_INFINITY && nofile.rlim_cur > 128)
            impl->limits.maxConnections = std::min<size_t>(impl->limits.maxConnections, size_t(nofile.rlim_cur) - 128);
    }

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
    impl->site = std::make_unique<Site>(impl->port, std::move(token));

    impl->epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    if (!impl->epoll) return systemError("epoll_create1");
    if (!impl->mailbox->wake) return systemError("eventfd");
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    impl->signals = Fd(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!impl->signals) return systemError("signalfd");
    for (auto [fd, key] : {std::pair{impl->listener.get(), kListener}, {impl->mailbox->wake.get(), kMailbox},
                           {impl->signals.get(), kSignals}})
        if (auto s = impl->watch(fd, key, EPOLLIN); !s) return s.error();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Status Server::run() {
    Impl& s = *impl_;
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
            } else if (key == kSignals) {
                signalfd_siginfo info;
                (void)!::read(s.signals.get(), &info, sizeof info);
                s.stop = true;
            } else if (auto it = s.connections.find(key); it != s.connections.end()) {
                Connection& c = *it->second;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    s.onReadable(c);
                    if (!s.connections.count(key)) continue;
                }
                if (events[i].events & EPOLLOUT) s.flush(c);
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
