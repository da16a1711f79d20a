// The update tests' loopback HTTP server.
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarnovel::test {

namespace {

// Answers requests by path alone from a table of scripted replies, with a thread for each accepted
// connection. acceptLoop starts serve, which reads the request head, copies the matching reply
// under mutex_ and sends it after letting go of the lock. Tests can therefore change routes while
// the server runs. The destructor sets stopping_ under the same mutex, which ends both the accept
// loop and the replies that hang.
void sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a SIGPIPE
        // that would end the test program.
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// The path of the request line, once the request's head has been read.
std::string readRequestPath(int fd) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        head.append(buf, static_cast<size_t>(n));
    }
    const size_t a = head.find(' ');
    const size_t b = head.find(' ', a + 1);
    // For "GET /file HTTP/1.1" the spaces are at 3 and 9, so 5 characters from position 4 give
    // "/file".
    return a == std::string::npos || b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}

}  // namespace

HttpServer::HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // The thread starts last, when the socket is listening and port_ is set, so url() can read
    // port_ without the lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor is joined before the connections because it is the one that adds to
    // connections_.
    acceptor_.join();
    ::close(listener_);
    for (auto& t : connections_) t.join();
}

void HttpServer::route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

std::string HttpServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void HttpServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    const std::string path = readRequestPath(fd);
    Reply reply;
    {
        std::unique_lock lock(mutex_);
        const auto it = routes_.find(path);
        if (it != routes_.end()) reply = it->second;
        else reply = Reply{404, "<html><body>not found</body></html>", {{"Content-Type", "text/html"}}};
        if (reply.hang) {
            // The wait releases mutex_, so other connections are still served while this one
            // hangs.
            stopped_.wait(lock, [this] { return stopping_; });
            ::close(fd);
            return;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(reply.announced >= 0 ? static_cast<unsigned long long>(reply.announced) : reply.body.size()) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    sendAll(fd, head + "\r\n");
    sendAll(fd, reply.cutAfter >= 0 ? reply.body.substr(0, static_cast<size_t>(reply.cutAfter)) : reply.body);
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    // Reading until the client closes avoids a close with unread input, which could reset the
    // connection and lose the reply's end.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace tarnovel::test
