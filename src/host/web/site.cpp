// The browser host's routes and access rules.
#include "host/web/site.h"

#include <cctype>
#include <random>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "host/assets.h"
#include "host/bridge_script.h"

namespace tarnovel::host::web {
namespace {

bool isHtml(std::string_view path) { return path.size() > 5 && asciiLower(path.substr(path.size() - 5)) == ".html"; }

Response json(int status, std::string body) {
    Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
}

// Where the bridge script goes: right after the opening <head> tag, else after <html>, else after the
// doctype, else at the very start.
size_t injectionPoint(std::string_view html) {
    const std::string text = asciiLower(html);
    for (std::string_view tag : {"<head", "<html", "<!doctype"}) {
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
            size_t next = at + tag.size();
            if (next < text.size() && (text[next] == '>' || std::isspace((unsigned char)text[next]))) {
                size_t close = text.find('>', at);
                if (close != std::string::npos) return close + 1;
            }
        }
    }
    return 0;
}

// Tells this server's pages from those of the server that replaces it after an update.
std::string instanceName() {
    std::random_device random;
    std::string name;
    for (int i = 0; i < 4; ++i) name += std::to_string(random()) + (i < 3 ? "-" : "");
    return name;
}

// The query without its token parameter.
std::string withoutToken(std::string_view query) {
    std::string kept;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (auto name = queryParam(pair, "token"); !name && !pair.empty()) kept += (kept.empty() ? "" : "&") + std::string(pair);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return kept;
}

}  // namespace

Site::Site(uint16_t port, std::string token, std::string_view testScript)
    : port_(port), token_(std::move(token)), cookie_("tarnovel_token_" + std::to_string(port)), instance_(instanceName()) {
    for (const Asset& a : allAssets())
        if (isHtml(a.path)) pages_.emplace(std::string(a.path), withBridge(a.bytes, instance_, testScript));
}

std::string Site::bridgeScript(std::string_view instance) {
    // After an update this server answers the install with 202 and restarts. Like the window's page,
    // which simply ends with the program, the page's call then never settles; the page is loaded again
    // once the new server (another instance) answers at the same address.
    static constexpr std::string_view transport = R"JS(
    const awaitRestart = async () => {
      for (;;) {
        await new Promise((wake) => setTimeout(wake, 500));
        try {
          const r = await fetch(location.pathname, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' });
          const serving = r.headers.get('X-Tarnovel-Instance');
          if (r.ok && serving && serving !== instance) return location.reload();
        } catch { /* the new server is not listening yet */ }
      }
    };
    const post = async (path, args) => {
      const r = await fetch(path, {
        method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args),
        credentials: 'same-origin', cache: 'no-store',
      });
      if (r.status === 202) {
        awaitRestart();
        return new Promise(() => {});
      }
      const text = await r.text();
      let v;
      try { v = JSON.parse(text); } catch { throw new Error(r.ok ? 'the answer is not JSON' : text || r.status + ' ' + r.statusText); }
      if (!r.ok) throw new Error(v !== null && typeof v === 'object' && typeof v.error === 'string' ? v.error : r.status + ' ' + r.statusText);
      return v;
    };
    return {
      call: (name, args) => post('/bridge/' + name, args),
      // A browser tab cannot be minimised or moved by its page; quit ends the server.
      win: (action) => action === 'quit' ? post('/bridge/win/quit', []).then(() => undefined, () => undefined) : undefined,
    };)JS";
    const std::string named = "\n    const instance = " + nlohmann::json(instance).dump() + ";" + std::string(transport);
    return "<script>" + host::bridgeScript(bridge::methodNames(), named) + "</script>";
}

std::string Site::withBridge(std::string_view html, std::string_view instance, std::string_view testScript) {
    size_t at = injectionPoint(html);
    std::string scripts = bridgeScript(instance);
    if (!testScript.empty()) scripts = "<script>" + std::string(testScript) + "</script>" + scripts;
    return std::string(html.substr(0, at)) + scripts + std::string(html.substr(at));
}

// The dispatcher has checked the call: no such method is 404, arguments that are not an array 400, a
// call that could not be made with them the client's fault (422), and one that ran and failed, the
// database unreachable or a statement refused, the server's (500). The page sees the error text either way.
// An installed update is 202: the bridge script waits for the restarted server.
Response Site::answer(const bridge::Answer& a) {
    using Kind = bridge::Answer::Kind;
    switch (a.kind) {
        case Kind::Value: return json(200, a.body);
        case Kind::UnknownMethod: return errorResponse(404, a.body);
        case Kind::NotAnArray: return errorResponse(400, a.body);
        case Kind::BadArguments: return errorResponse(422, a.body);
        case Kind::Restarting: return json(202, R"({"restarting":true})");
        case Kind::Failed: break;
    }
    return errorResponse(500, a.body);
}

bool Site::hostAllowed(const Request& r) const {
    const std::string* host = r.header("host");
    if (!host) return false;
    const std::string port = ":" + std::to_string(port_);
    const std::string h = asciiLower(*host);
    return h == "127.0.0.1" + port || h == "localhost" + port;
}

bool Site::originAllowed(const Request& r) const {
    const std::string* origin = r.header("origin");
    if (!origin) return true;  // not a browser's cross-origin request
    const std::string port = ":" + std::to_string(port_);
    const std::string o = asciiLower(*origin);
    return o == "http://127.0.0.1" + port || o == "http://localhost" + port;
}

bool Site::tokenMatches(std::string_view given) const {
    if (given.size() != token_.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i) diff |= (unsigned char)(given[i] ^ token_[i]);
    return diff == 0;
}

bool Site::authorised(const Request& r) const {
    if (const std::string* auth = r.header("authorization")) {
        std::string_view v = *auth;
        if (v.size() > 7 && asciiLower(v.substr(0, 7)) == "bearer ") return tokenMatches(v.substr(7));
        return false;
    }
    if (const std::string* cookies = r.header("cookie"))
        if (auto t = cookieValue(*cookies, cookie_)) return tokenMatches(*t);
    return false;
}

Site::Outcome Site::handle(const Request& r) const {
    // Every route: only this server's own names (no DNS rebinding), no other site's pages.
    if (!hostAllowed(r)) return {errorResponse(403, "the Host must be 127.0.0.1:" + std::to_string(port_) + " or localhost:" + std::to_string(port_))};
    if (!originAllowed(r)) return {errorResponse(403, "requests from other origins are refused")};
    if (r.path.rfind("/bridge/", 0) == 0) return bridgeRoute(r);
    return fileRoute(r);
}

Site::Outcome Site::bridgeRoute(const Request& r) const {
    if (r.method != "POST") {
        Response res = errorResponse(405, "bridge calls are POST requests");
        res.headers.emplace_back("Allow", "POST");
        return {std::move(res)};
    }
    if (!authorised(r)) return {errorResponse(401, "missing or wrong token")};
    const std::string* type = r.header("content-type");
    if (!type || asciiLower(std::string_view(*type).substr(0, type->find(';'))) != "application/json")
        return {errorResponse(415, "the arguments must be sent as application/json")};

    std::string_view name = std::string_view(r.path).substr(8);
    if (name == "win/quit") return {json(200, "{}"), std::nullopt, true};
    return {Response{}, Call{std::string(name), r.body}};
}

Site::Outcome Site::fileRoute(const Request& r) const {
    if (r.method != "GET" && r.method != "HEAD") {
        Response res = errorResponse(405, "only GET and HEAD are served");
        res.headers.emplace_back("Allow", "GET, HEAD");
        return {std::move(res)};
    }
    const Asset* asset = findAsset(r.path);
    if (!asset) return {errorResponse(404, "not found")};

    Response res;
    res.contentType = std::string(asset->contentType);
    res.headOnly = r.method == "HEAD";
    // Opening the printed address hands the token to the browser, which then sends it with every call.
    // The address is then given again without the token, so that the token stays out of the address
    // bar, the history and bookmarks; the cookie serves every later load.
    if (auto token = queryParam(r.query, "token")) {
        if (!tokenMatches(*token)) return {errorResponse(401, "wrong token: open the address tarnovel-web printed")};
        Response see;
        see.status = 303;
        const std::string rest = withoutToken(r.query);
        // The asset's own name: never a path the request made up (such as //elsewhere).
        see.headers.emplace_back("Location", (r.path == "/" ? "/" : "/" + std::string(asset->path)) + (rest.empty() ? "" : "?" + rest));
        see.headers.emplace_back("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        see.headers.emplace_back("Cache-Control", "no-store");
        return {std::move(see)};
    }
    if (auto page = pages_.find(asset->path); page != pages_.end()) {
        res.view = page->second;
        res.headers.emplace_back("Cache-Control", "no-store");
        res.headers.emplace_back("X-Tarnovel-Instance", instance_);
    } else {
        res.view = asset->bytes;
        res.headers.emplace_back("Cache-Control", "no-cache");
    }
    return {std::move(res)};
}

}  // namespace tarnovel::host::web
