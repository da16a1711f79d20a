// HTTP/1.1 request reading and response heads.
#include "host/web/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/percent.h"

namespace tarnovel::host::web {
namespace {

// The hundredth header is still accepted; one more is refused with 431.
constexpr size_t kMaxHeaders = 100;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 0x7f can give.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// The control bytes, tab included, and DEL.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// "HTTP/" digit "." digit.
bool isHttpVersion(std::string_view v) {
    // The size is tested first, which keeps the indexes 5 to 7 in range.
    return v.size() == 8 && v.substr(0, 5) == "HTTP/" && std::isdigit((unsigned char)v[5]) && v[6] == '.' &&
           std::isdigit((unsigned char)v[7]);
}

// Names are compared exactly, so `name` must be in lower case, as parseHead() stores them.
size_t occurrences(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    return size_t(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

// Whether a comma-separated header value holds `token` (case-insensitive).
bool hasToken(const std::string* value, std::string_view token) {
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Just the value's side is lowered, so `token` must be given in lower case. "Keep-Alive,
        // Upgrade" holds "keep-alive"; a longer word that merely contains the token does not
        // match.
        if (asciiLower(trim(rest.substr(0, comma))) == token) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string_view reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 417: return "Expectation Failed";
        case 422: return "Unprocessable Content";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Status";
    }
}

}  // namespace

// The pointer leads into `headers` and holds only while that list is unchanged.
const std::string* Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

std::optional<std::string> queryParam(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq), true);
        // The first matching key decides, even if its value does not decode. In "a=1&token=x" the
        // key "token" gives "x"; a key without "=" counts as present with an empty value.
        if (name && *name == key) return percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string> cookieValue(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        size_t semi = cookies.find(';');
        std::string_view pair = trim(cookies.substr(0, semi));
        size_t eq = pair.find('=');
        // The name must match in case, and a piece without "=" is passed over. The split is at the
        // first "=", so the value may contain more of them.
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
            std::string_view v = trim(pair.substr(eq + 1));
            // One pair of surrounding quotes is removed; the size test keeps a lone quote from
            // counting as both ends.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        if (semi == std::string_view::npos) break;
        cookies.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

Response errorResponse(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.contentType = "application/json";
    // With its default handler dump() throws on text that is not valid UTF-8; `replace` puts a
    // replacement character there instead, so an error answer can still be built.
    r.body = nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

std::string head(const Response& r, bool keepAlive, bool http10) {
    std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason(r.status)) + "\r\n";
    if (!r.contentType.empty()) h += "Content-Type: " + r.contentType + "\r\n";
    // The length is that of the content even when headOnly leaves the body out, as an answer to
    // HEAD needs.
    h += "Content-Length: " + std::to_string(r.content().size()) + "\r\n";
    bool cacheGiven = false;
    for (const auto& [k, v] : r.headers) {
        h += k + ": " + v + "\r\n";
        // The comparison is case-sensitive: extra headers must spell it "Cache-Control", or the
        // default is added beside theirs.
        cacheGiven = cacheGiven || k == "Cache-Control";
    }
    if (!cacheGiven) h += "Cache-Control: no-store\r\n";
    // The same for every answer of this host: no sniffing, no framing, no use by other sites.
    h += "X-Content-Type-Options: nosniff\r\n"
         "X-Frame-Options: DENY\r\n"
         "Content-Security-Policy: frame-ancestors 'none'; object-src 'none'\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n"
         "Referrer-Policy: no-referrer\r\n";
    // HTTP/1.1 connections persist unless told otherwise, so keeping one open needs a header just
    // for HTTP/1.0.
    if (!keepAlive || r.close) h += "Connection: close\r\n";
    else if (http10) h += "Connection: keep-alive\r\n";
    h += "\r\n";
    return h;
}

RequestReader::Progress RequestReader::fail(int status, std::string_view text) {
    failure_ = errorResponse(status, text);
    // After a failure the start of the next request is unknown, so the connection cannot be
    // reused.
    failure_.close = true;
    return Progress::Failed;
}

// Works in two phases, the head and then the body, and returns NeedMore from either. Between calls
// the caller may only append to `in`, since scanned_ is an offset into it. After Ready, take()
// must come before the next read(), or the following bytes would be read as another body.
RequestReader::Progress RequestReader::read(std::string& in) {
    if (!haveHead_) {
        // Empty lines before a request are ignored.
        size_t skip = 0;
        while (in.compare(skip, 2, "\r\n") == 0) skip += 2;
        if (skip) {
            in.erase(0, skip);
            scanned_ = scanned_ > skip ? scanned_ - skip : 0;
        }
        started_ = !in.empty() && in != "\r";  // a lone CR may still be the start of an empty line
        if (!started_) return Progress::NeedMore;
        // Only the first maxHeader bytes are looked at, and each of them once, however the bytes arrive.
        const std::string_view window = std::string_view(in).substr(0, maxHeader_);
        // The search backs up three bytes because the end mark may be split between calls: with 50
        // bytes scanned and the last three "\r\n\r", a new "\n" completes a mark that starts at
        // 47.
        size_t end = window.find("\r\n\r\n", scanned_ >= 3 ? scanned_ - 3 : 0);
        const size_t headEnd = end == std::string_view::npos ? window.size() : end + 4;
        // The check stops at the end of the head, so a body may hold bare LFs.
        for (size_t i = scanned_; i < headEnd; ++i)
            if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) return fail(400, "lines must end with CR LF");
        scanned_ = headEnd;
        if (end == std::string_view::npos) {
            // A head that fills the limit exactly without ending still waits; the next byte brings
            // the refusal. The closing empty line counts towards the limit.
            if (in.size() > maxHeader_) return fail(431, "request header too large");
            return Progress::NeedMore;
        }
        // The parser works on a view into `in`, so the erase must come after it; what it keeps in
        // req_ is copied.
        if (Progress p = parseHead(window.substr(0, end)); p == Progress::Failed) return p;
        in.erase(0, headEnd);
        scanned_ = 0;
        haveHead_ = true;
    }
    // The body stays in `in` until all of it is there. Without a body the length is 0 and the
    // request is ready in this same call.
    if (in.size() < bodyLength_) return Progress::NeedMore;
    req_.body.assign(in, 0, bodyLength_);
    // Bytes past the body belong to the next request and stay in `in`.
    in.erase(0, bodyLength_);
    continue_ = false;
    return Progress::Ready;
}

// Success is reported as NeedMore: the head is sound, and read() goes on to decide about the body.
// `text` comes without the closing empty line, so its last line has no CR LF.
RequestReader::Progress RequestReader::parseHead(std::string_view text) {
    req_ = Request{};
    size_t eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);

    // Exactly three parts, one space apart.
    size_t sp1 = line.find(' ');
    // Without the test, npos + 1 would wrap to 0 and search from the start. For "GET /a HTTP/1.1"
    // the spaces are at 3 and 6, which gives the target "/a".
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "the request line must be a method, a path and a version, one space apart");
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar))
        return fail(400, "malformed request method");
    // "HTTP/2.0" is well formed and gets 505, while "HTTP/2" or "http/1.1" gets 400.
    if (version == "HTTP/1.0") req_.http10 = true;
    else if (version != "HTTP/1.1") return fail(isHttpVersion(version) ? 505 : 400, "only HTTP/1.1 is served");
    if (std::any_of(target.begin(), target.end(), isControl))
        return fail(400, "control character in the request target");
    if (target.empty() || target.front() != '/') return fail(400, "the request target must be a path");
    req_.method = method;
    req_.target = target;
    size_t q = target.find('?');
    // The query is split off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?c=1" gives the path "/a?b" and the query "c=1".
    auto path = percentDecode(target.substr(0, q), false);
    if (!path) return fail(400, "malformed path");
    req_.path = std::move(*path);
    if (q != std::string_view::npos) req_.query = target.substr(q + 1);

    while (!rest.empty()) {
        eol = rest.find("\r\n");
        line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        // front() needs a line that is not empty. That holds because two line ends in a row would
        // already have ended the head.
        if (line.front() == ' ' || line.front() == '\t') return fail(400, "folded header lines are not accepted");
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail(400, "header line without a colon");
        std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        // The name is not trimmed, so a space before the colon, as in "Host : x", is refused.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return fail(400, "malformed header name");
        if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c != '\t' && isControl(c); }))
            return fail(400, "control character in a header value");
        if (req_.headers.size() == kMaxHeaders) return fail(431, "too many headers");
        req_.headers.emplace_back(asciiLower(name), std::string(value));
    }

    // Only sized bodies are read: a transfer coding would have to be guessed around, so it is refused.
    if (req_.header("transfer-encoding")) return fail(501, "transfer codings are not accepted; send a Content-Length");
    if (occurrences(req_.headers, "host") > 1) return fail(400, "more than one Host");
    bodyLength_ = 0;
    if (const std::string* length = req_.header("content-length")) {
        // Two lengths are refused even when equal, as the length decides where the next request
        // begins.
        if (occurrences(req_.headers, "content-length") > 1) return fail(400, "more than one Content-Length");
        // from_chars() stops at the first character that is no digit, so without this check
        // "12abc" would pass as 12.
        if (length->empty() || !std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c); }))
            return fail(400, "malformed Content-Length");
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), bodyLength_);
        // The text is all digits by now, so the error left is a number too big for size_t.
        if (ec != std::errc()) return fail(413, "request body too large");
    }
    // The larger limit goes by the decoded path, without the query, and max() keeps it from ever
    // falling below the ordinary one.
    const size_t maxBody = !largePath_.empty() && req_.path == largePath_ ? std::max(maxBody_, maxLargeBody_) : maxBody_;
    // This comes before the Expect header is handled, so a client is not invited to send a body
    // that would be refused.
    if (bodyLength_ > maxBody) return fail(413, "request body too large (at most " + std::to_string(maxBody) + " bytes)");

    if (const std::string* expect = req_.header("expect")) {
        if (asciiLower(*expect) != "100-continue") return fail(417, "unsupported Expect");
        // With no body there is nothing to wait for. If the whole body is already there, read()
        // clears the flag and no interim answer is sent.
        continue_ = bodyLength_ > 0;
    }
    const std::string* connection = req_.header("connection");
    req_.keepAlive = req_.http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    return Progress::NeedMore;
}

// Valid after Ready. Clearing haveHead_ makes the next read() look for a head again, and clearing
// started_ makes midRequest() false until new bytes are examined.
Request RequestReader::take() {
    Request r = std::move(req_);
    req_ = Request{};
    scanned_ = 0;
    haveHead_ = false;
    started_ = false;
    continue_ = false;
    bodyLength_ = 0;
    return r;
}

}  // namespace tarnovel::host::web
