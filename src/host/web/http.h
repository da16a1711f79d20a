// HTTP/1.1 messages: an incremental request reader that holds to the grammar and to size limits, and
// responses written out as bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnovel::host::web {

// A request as read: no part of it but the body holds a control byte, except tabs inside header values.
struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // percent-decoded
    std::string query;   // raw, without the '?'
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
    std::string body;
    bool keepAlive = true;
    bool http10 = false;

    // The value of the first header named `name` (lower case), or null.
    const std::string* header(std::string_view name) const;
};

// The value of `key` in a query string ("a=1&token=x"), percent-decoded.
std::optional<std::string> queryParam(std::string_view query, std::string_view key);
// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookieValue(std::string_view cookies, std::string_view name);

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;             // owned body, used when `view` is empty
    std::string_view view;        // a body that outlives the response (an embedded file)
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    bool close = false;           // close the connection once it is written
    bool headOnly = false;        // answer to HEAD: the headers of the body, without it

    std::string_view content() const { return view.empty() ? std::string_view(body) : view; }
};

// {"error": text} with the status.
Response errorResponse(int status, std::string_view text);

// The status line and headers of `r`, ending with the empty line.
std::string head(const Response& r, bool keepAlive, bool http10);

// Reads one request at a time from the bytes a connection received. Lines end with CR LF only; a bare LF
// is refused, as is everything else the request grammar does not allow (control bytes, folded or
// malformed header lines, a second Content-Length or Host), and any Transfer-Encoding: bodies come sized.
// The outcome does not depend on how the bytes were split between calls.
class RequestReader {
public:
    enum class Progress { NeedMore, Ready, Failed };

    // A request for `largePath` may carry up to `maxLargeBody` bytes instead of `maxBody`.
    RequestReader(size_t maxHeader, size_t maxBody, std::string largePath = {}, size_t maxLargeBody = 0)
        : maxHeader_(maxHeader), maxBody_(maxBody), largePath_(std::move(largePath)), maxLargeBody_(maxLargeBody) {}

    // Consumes bytes from the front of `in`. Ready: take() gives the request. Failed: failure() says why;
    // the connection cannot be read further.
    Progress read(std::string& in);
    Request take();
    const Response& failure() const { return failure_; }

    // True between a complete header that asked for "100-continue" and the first read of its body.
    bool wantsContinue() const { return continue_; }
    void continueSent() { continue_ = false; }
    // True once a request has begun arriving and is not complete.
    bool midRequest() const { return started_; }

private:
    Progress fail(int status, std::string_view text);
    Progress parseHead(std::string_view head);

    size_t maxHeader_, maxBody_;
    std::string largePath_;
    size_t maxLargeBody_;
    Request req_;
    size_t scanned_ = 0;  // bytes of the head looked at so far, while it is incomplete
    bool haveHead_ = false;
    bool started_ = false;
    bool continue_ = false;
    size_t bodyLength_ = 0;
    Response failure_;
};

}  // namespace tarnovel::host::web
