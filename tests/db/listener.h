// A TCP socket on 127.0.0.1 that plays a database server that never answers: bound but not listening
// (connections are refused), or listening (the system completes the handshake; nobody ever speaks).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarnovel::testing {

class Listener {
public:
    explicit Listener(bool listening) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listening || listen(fd_, 64) == 0);
    }
    ~Listener() {
#ifdef _WIN32
        closesocket(fd_);
        WSACleanup();
#else
        close(fd_);
#endif
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return bound_; }
    unsigned port() const {
        sockaddr_in a{};
#ifdef _WIN32
        int len = sizeof a;
#else
        socklen_t len = sizeof a;
#endif
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

private:
#ifdef _WIN32
    SOCKET fd_;
#else
    int fd_;
#endif
    bool bound_ = false;
};

}  // namespace tarnovel::testing
