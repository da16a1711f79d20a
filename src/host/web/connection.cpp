// A browser host connection's states and the socket work each of them does.
#include "host/web/connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace tarnovel::host::web {
namespace {

// A read that fills less than this is taken to have emptied the socket. With four reads per event,
// one connection takes in at most 256 KiB before giving way.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerEvent = 4;  // then the other connections get their turn

}  // namespace

Connection::Connection(Fd socket, RequestReader reader) : socket_(std::move(socket)), reader_(std::move(reader)) {}

// Calling asks for nothing, so pipelined bytes stay in the kernel meanwhile; epoll reports
// EPOLLHUP and EPOLLERR even unasked, which is how onEvents() still notices a lost peer.
uint32_t Connection::interest() const {
    switch (state_) {
        case State::Reading:
        case State::Draining: return EPOLLIN;
        case State::Writing: return EPOLLOUT;
        case State::Calling:
        case State::Closed: break;
    }
    return 0;
}

void Connection::enter(State s) {
    state_ = s;
    stateEntered_ = Clock::now();
}

void Connection::close() {
    socket_.reset();
    out_.clear();
    enter(State::Closed);
}

void Connection::onEvents(uint32_t events) {
    const bool failed = events & (EPOLLHUP | EPOLLERR);
    switch (state_) {
        case State::Reading:
            // A failure goes to receive() as well, so that recv() itself tells an error from an
            // end of input.
            if (failed || (events & EPOLLIN)) receive();
            break;
        case State::Calling:
            if (failed) close();  // the answer, when it comes, finds no one
            break;
        case State::Writing:
            if (failed || (events & EPOLLOUT)) send();
            break;
        case State::Draining:
            if (failed || (events & EPOLLIN)) drain();
            break;
        case State::Closed: break;
    }
}

void Connection::receive() {
    char buf[kReadChunk];
    for (int i = 0; i < kReadsPerEvent; ++i) {
        ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
        if (n > 0) {
            lastActivity_ = Clock::now();
            in_.append(buf, size_t(n));
            if (size_t(n) < sizeof buf) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n < 0) return close();
        // The peer has finished sending; the requests complete by now are still answered.
        inputEnded_ = true;
        // The state stays Reading: next() must run after this, and closes the connection if no
        // complete request is left.
        return;
    }
}

void Connection::drain() {
    char buf[kReadChunk];
    for (int i = 0; i < kReadsPerEvent; ++i) {
        ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
        if (n > 0) {
            lastActivity_ = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        return close();
    }
}

// The caller has to ask again once an answer is written, not just after new input: a pipelined
// request may already be whole in in_, with no socket event left to announce it.
std::optional<Request> Connection::next() {
    while (state_ == State::Reading) {
        bool wasMid = reader_.midRequest();
        auto progress = reader_.read(in_);
        if (progress == RequestReader::Progress::Failed) {
            refuse(reader_.failure());
            break;
        }
        if (progress == RequestReader::Progress::Ready) {
            Request request = reader_.take();
            keepAlive_ = request.keepAlive && !inputEnded_;
            http10_ = request.http10;
            enter(State::Calling);
            return request;
        }
        // Set just on the step from no request to a partial one, so later bytes do not push the
        // start forward.
        if (!wasMid && reader_.midRequest()) requestStarted_ = Clock::now();
        if (inputEnded_) {
            close();  // nothing or only part of a request: no answer to give
            break;
        }
        if (!reader_.wantsContinue()) break;
        reader_.continueSent();
        out_.push_back({"HTTP/1.1 100 Continue\r\n\r\n"});
        // If the socket takes all 25 bytes at once, the state is Reading again and the loop tries
        // the body; otherwise it is Writing and the loop ends.
        startWriting(State::Reading);
    }
    return std::nullopt;
}

void Connection::answer(Response response) {
    // An answer that comes after the connection closed during the call is dropped here.
    if (state_ != State::Calling) return;
    bool last = !keepAlive_ || response.close;
    write(std::move(response), keepAlive_, last ? State::Draining : State::Reading);
}

void Connection::refuse(Response response) {
    if (state_ != State::Reading) return;
    response.close = true;
    write(std::move(response), false, State::Draining);
}

void Connection::write(Response r, bool keepAlive, State after) {
    // The head is built first because it takes Content-Length from the body, which is moved away
    // below.
    out_.push_back({head(r, keepAlive, http10_)});
    if (!r.headOnly && !r.content().empty()) {
        if (!r.view.empty()) out_.push_back({{}, r.view});
        else out_.push_back({std::move(r.body)});
    }
    startWriting(after);
}

void Connection::startWriting(State after) {
    afterWrite_ = after;
    enter(State::Writing);
    send();
}

void Connection::send() {
    while (!out_.empty()) {
        iovec iov[16];
        int n = 0;
        for (auto it = out_.begin(); it != out_.end() && n < 16; ++it, ++n) {
            std::string_view rest = it->rest();
            iov[n] = {const_cast<char*>(rest.data()), rest.size()};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(n);
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
        // default end the process.
        ssize_t sent = ::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            // This must leave the function: close() empties out_, and running on would replace
            // Closed with afterWrite_.
            return close();
        }
        lastActivity_ = Clock::now();
        // A short write may end inside a chunk. With a head of 300 bytes, a body of 1000 and 800
        // sent, the head is popped and the body's offset becomes 500, where the next sendmsg()
        // resumes.
        for (size_t left = size_t(sent); left > 0;) {
            Chunk& front = out_.front();
            size_t take = std::min(left, front.rest().size());
            front.offset += take;
            left -= take;
            if (front.rest().empty()) out_.pop_front();
        }
    }
    // Half-closing tells the peer that the answer is complete, while the read side stays open for
    // drain().
    if (afterWrite_ == State::Draining) ::shutdown(socket_.get(), SHUT_WR);
    enter(afterWrite_);
}

}  // namespace tarnovel::host::web
