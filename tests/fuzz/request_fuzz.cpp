// Fuzzes the HTTP request reader as a slow client meets it: the input's first byte k and the k bytes after
// it are the sizes of the pieces (used in turn; 0 is a read with nothing new), the rest is what the client
// sends. Fed whole and fed in those pieces, the bytes must give the same requests and the same end; every
// request read must hold to the grammar, and written out again must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/web/http.h"

using namespace tarnovel::host::web;

namespace {

constexpr size_t kMaxHeader = 1024, kMaxBody = 64;

struct Outcome {
    std::vector<Request> requests;
    int refusal = 0;  // the status of the refusal that ended the reading, or 0
    bool midRequest = false;
    std::string rest;
};

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}
bool anyControl(std::string_view s, bool tabAllowed) {
    for (unsigned char c : s)
        if (control(c) && !(tabAllowed && c == '\t')) return true;
    return false;
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void checkRequest(const Request& r) {
    check(token(r.method));
    check(!r.target.empty() && r.target[0] == '/' && !anyControl(r.target, false) &&
          r.target.find(' ') == std::string::npos);
    check(!anyControl(r.path, false) && !anyControl(r.query, false));
    check(r.headers.size() <= 100);
    size_t hosts = 0, lengths = 0;
    for (const auto& [name, value] : r.headers) {
        check(token(name));
        for (char c : name) check(!(c >= 'A' && c <= 'Z'));
        check(!anyControl(value, true));
        check(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t'));
        check(name != "transfer-encoding");
        hosts += name == "host";
        lengths += name == "content-length";
    }
    check(hosts <= 1 && lengths <= 1);
    const std::string* length = r.header("content-length");
    check(r.body.size() <= kMaxBody && r.body.size() == (length ? std::stoull(*length) : 0));
}

Outcome feed(std::string_view stream, const std::vector<size_t>& pieces) {
    RequestReader reader(kMaxHeader, kMaxBody);
    Outcome o;
    std::string in;
    size_t at = 0, turn = 0;
    for (;;) {
        for (;;) {
            auto progress = reader.read(in);
            if (progress == RequestReader::Progress::Ready) {
                o.requests.push_back(reader.take());
                checkRequest(o.requests.back());
                continue;
            }
            if (progress == RequestReader::Progress::Failed) {
                const Response& f = reader.failure();
                check(f.close && f.status >= 400 && f.status < 600 && f.status != 408);
                o.refusal = f.status;
                return o;
            }
            if (reader.wantsContinue()) reader.continueSent();
            break;
        }
        if (at == stream.size()) break;
        size_t n = pieces.empty() ? stream.size() - at : pieces[turn++ % pieces.size()];
        n = std::min(n, stream.size() - at);
        in.append(stream.substr(at, n));
        at += n;
    }
    o.midRequest = reader.midRequest();
    o.rest = in;
    return o;
}

bool same(const Request& a, const Request& b) {
    return a.method == b.method && a.target == b.target && a.path == b.path && a.query == b.query &&
           a.headers == b.headers && a.body == b.body && a.keepAlive == b.keepAlive && a.http10 == b.http10;
}

// The request as a client would send it again.
std::string wire(const Request& r) {
    std::string w = r.method + " " + r.target + (r.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto& [name, value] : r.headers) w += name + ":" + value + "\r\n";  // never longer than it came
    return w + "\r\n" + r.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t k = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> pieces(data + 1, data + 1 + k);
    bool moves = false;
    for (size_t p : pieces) moves = moves || p > 0;
    if (!moves) pieces = {1};
    std::string_view stream(reinterpret_cast<const char*>(data + 1 + k), size - 1 - k);

    Outcome whole = feed(stream, {}), split = feed(stream, pieces);
    check(whole.refusal == split.refusal && whole.midRequest == split.midRequest && whole.rest == split.rest);
    check(whole.requests.size() == split.requests.size());
    for (size_t i = 0; i < whole.requests.size(); ++i) {
        check(same(whole.requests[i], split.requests[i]));
        Outcome again = feed(wire(whole.requests[i]), {});
        check(again.refusal == 0 && again.requests.size() == 1 && again.rest.empty());
        check(same(again.requests[0], whole.requests[i]));
    }
    return 0;
}
