// What the browser host answers: the access rules (Host, Origin, token), the embedded page with the bridge
// script put first into its <head>, and the bridge routes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "host/web/http.h"

namespace tarnovel::host::web {

class Site {
public:
    // `testScript` (test builds only) goes into every page beside the bridge script.
    Site(uint16_t port, std::string token, std::string_view testScript = {});

    struct Call {
        std::string method;
        std::string args;  // the request body: a JSON array
    };
    struct Outcome {
        Response response;          // the answer, unless `call` is set
        std::optional<Call> call = std::nullopt;  // a bridge call: answer with answer() once it is done
        bool quit = false;          // stop the server once the response is written
    };
    Outcome handle(const Request& request) const;

    // The response to a finished bridge call.
    static Response answer(const bridge::Answer& answer);

    // The page's bridge object (window.bridge), as a script; `instance` names this server among those
    // that follow one another at one address (a restart after an update).
    static std::string bridgeScript(std::string_view instance);
    // `html` with the bridge script as the first element of its <head>.
    static std::string withBridge(std::string_view html, std::string_view instance, std::string_view testScript = {});

    const std::string& cookieName() const { return cookie_; }

private:
    bool hostAllowed(const Request& r) const;
    bool originAllowed(const Request& r) const;
    bool tokenMatches(std::string_view given) const;
    bool authorised(const Request& r) const;
    Outcome bridgeRoute(const Request& r) const;
    Outcome fileRoute(const Request& r) const;

    uint16_t port_;
    std::string token_;
    std::string cookie_;                     // per port: two hosts on one machine keep their own cookie
    std::string instance_;                   // sent with every page: the bridge script tells a restart by it
    std::map<std::string, std::string, std::less<>> pages_;  // the HTML files, with the bridge script
};

}  // namespace tarnovel::host::web
