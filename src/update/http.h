// A small HTTP GET over libcurl with the rules shared by the update check and the download:
// http and https only (also on redirects), at most 10 redirects, no cookies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnovel::update::http {

struct Options {
    long timeoutMs = 0;         // the whole request, redirects and body included; 0: no limit
    bool stallGuard = false;    // abandon when fewer than 1 byte per second arrives for 60 s
    std::int64_t maxBytes = 0;  // refuse a body announced larger than this; 0: no limit
};

// Receives each piece of the final answer's body with that answer's status; false stops the request.
using Sink = std::function<bool(std::string_view piece, long status)>;

struct Outcome {
    long status = 0;    // the final answer's status; 0 when no answer arrived
    std::string error;  // the client's error text; empty when the whole body arrived
};

// Sends GET `url` and hands the body to `sink`.
Outcome get(const std::string& url, const Options& options, const Sink& sink);

}  // namespace tarnovel::update::http
