// The browser host's HTTP server on 127.0.0.1: one thread runs a non-blocking epoll loop over keep-alive
// connections; bridge calls run on the dispatcher's workers and their answers come back through an eventfd.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "common/result.h"

namespace tarnovel::host::web {

struct Limits {
    size_t maxHeader = 16 * 1024;
    size_t maxBody = 1024 * 1024;
    size_t maxListBody = 16 * 1024 * 1024;  // a list the page saves as a file: 20,000 rows take about 1.2 MB
    size_t maxConnections = 10000;  // the entry point lowers it to what the open-file limit allows
    std::chrono::seconds idle{60};      // a kept-alive connection with no request
    std::chrono::seconds request{15};   // from the first byte of a request to its last
    std::chrono::seconds write{30};     // a reader that takes nothing of its answer
};

class Server {
public:
    // Listens on 127.0.0.1:port (0: a free port). `testScript` (test builds only) runs in every page
    // before its own scripts.
    static Result<std::unique_ptr<Server>> listen(uint16_t port, std::string token, bridge::Dispatcher& dispatcher,
                                                  Limits limits = {}, std::string testScript = {});
    ~Server();

    uint16_t port() const;
    // Serves until the page asks to quit, an update's restart has been answered, or `stop` becomes
    // readable (the descriptor of the stop signals).
    Status run(int stop);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnovel::host::web
