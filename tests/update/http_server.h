// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each path answers with a scripted reply,
// which may redirect, break off half-way, or never answer at all.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnovel::test {

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    long cutAfter = -1;  // >= 0: announce the whole body but send only this many bytes, then close
    bool hang = false;   // read the request and never answer
    long long announced = -1;  // >= 0: the Content-Length to announce instead of the body's size
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Reply reply);
    std::string url(const std::string& path = "") const;

private:
    void acceptLoop();
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Reply> routes_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tarnovel::test
