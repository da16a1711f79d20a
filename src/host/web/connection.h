// One keep-alive connection of the browser host as a state machine: it reads requests, waits for each
// answer, writes it, and ends with a graceful close. The server decides what to answer and when to time out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "host/web/http.h"

namespace tarnovel::host::web {

using platform::Fd;

//            accepted
//               |
//               v            a request is complete
//         +-----------+ --------------------------> +-----------+
//    +--->|  Reading  |                             |  Calling  |
//    |    +-----------+                             +-----------+
//    |      |      |                                      |
//    |      |      | refused: malformed, too large or     | the answer
//    |      |      | too slow; or "100 Continue"          |
//    |      |      v                                      |
//    |      |    +-----------+                            |
//    +------|----|  Writing  | <--------------------------+
//  written, |    +-----------+
//  kept     |          |
//  alive    |          | the last answer written: our side half-closed
//           |          v
//           |    +-----------+
//           |    | Draining  |  what still arrives is dropped, so that the peer
//           |    +-----------+  reads the answer rather than a reset
//           |          |
//           |          | the peer closes, or time is up
//           |          v
//           +------> Closed  <-- from any state: a reset, a failed write, a time-out
//      the input ended
//      with no request
//      complete
//
// Only Reading parses input and only Writing has output: a pipelined request waits in the input until
// the answer before it is written, so a client that does not read cannot make the server queue answers.
class Connection {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Reading, Calling, Writing, Draining, Closed };

    Connection(Fd socket, RequestReader reader);

    State state() const { return state_; }
    int socket() const { return socket_.get(); }
    // Reading: part of a request has arrived (rather than none since the last answer).
    bool midRequest() const { return reader_.midRequest(); }
    Clock::time_point lastActivity() const { return lastActivity_; }      // a byte moved either way
    Clock::time_point requestStarted() const { return requestStarted_; }  // of the request being read
    Clock::time_point stateEntered() const { return stateEntered_; }
    // The epoll events the state waits for.
    uint32_t interest() const;

    // The socket reported `events` (epoll's): reads or writes what the state allows.
    void onEvents(uint32_t events);
    // Reading: the next complete request, which moves the connection to Calling. Null when there is none;
    // a malformed request has then been refused, or the input has ended and the connection closed.
    std::optional<Request> next();
    // Calling: writes the answer to the request next() gave.
    void answer(Response response);
    // Reading: answers with `response` instead of the request under way, and closes.
    void refuse(Response response);
    void close();

private:
    // A piece of output: owned bytes, or a view of bytes that outlive the connection (embedded files).
    struct Chunk {
        std::string owned;
        std::string_view external{};
        size_t offset = 0;
        std::string_view rest() const { return (external.empty() ? std::string_view(owned) : external).substr(offset); }
    };

    void enter(State s);
    void receive();
    void drain();
    void write(Response r, bool keepAlive, State after);
    void startWriting(State after);
    void send();

    Fd socket_;
    State state_ = State::Reading;
    std::string in_;
    RequestReader reader_;
    bool inputEnded_ = false;          // the peer sends nothing more: the next answer is the last
    bool keepAlive_ = true, http10_ = false;  // of the request being answered
    std::deque<Chunk> out_;
    State afterWrite_ = State::Reading;       // Reading, or Draining after the last answer
    Clock::time_point lastActivity_ = Clock::now(), requestStarted_{}, stateEntered_ = Clock::now();
};

}  // namespace tarnovel::host::web
