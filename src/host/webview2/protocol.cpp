// The page's origin, request paths, messages and answers of the WebView2 window.
#include "host/webview2/protocol.h"

#include <nlohmann/json.hpp>

namespace tarnovel::host::webview2 {
namespace {

using nlohmann::json;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const int hi = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
        if (lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

bool isOwnPage(std::string_view uri) {
    return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin && uri[kOrigin.size()] == '/';
}

std::optional<std::string> assetPathOf(std::string_view uri) {
    if (!isOwnPage(uri)) return std::nullopt;
    std::string_view path = uri.substr(kOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    return percentDecoded(path);
}

PageMessage parseMessage(std::string_view text) {
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return BadMessage{"", "the bridge expects a JSON object as text"};

    if (auto win = message.find("win"); win != message.end()) {
        if (!win->is_string()) return BadMessage{"", "a window action is a name"};
        return WindowMessage{win->get<std::string>()};
    }
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return BadMessage{"", "a bridge call needs an integer id"};
    auto call = message.find("call");
    auto args = message.find("args");
    if (call == message.end() || !call->is_string() || args == message.end() || !args->is_string())
        return BadMessage{id->dump(), "a bridge call needs a method name and its arguments as JSON text"};
    return CallMessage{id->dump(), call->get<std::string>(), args->get<std::string>()};
}

std::string answerJson(std::string_view id, const bridge::Answer& answer) {
    if (!answer.ok()) return refusalJson(id, answer.body);
    std::string out = R"({"id":)";
    out += id;
    out += R"(,"ok":true,"value":)";
    out += answer.body;  // already JSON: the dispatcher's encoder made it
    out += '}';
    return out;
}

std::string refusalJson(std::string_view id, std::string_view error) {
    // An error text quoting the page's input may hold broken UTF-8; the page gets U+FFFD for it.
    const std::string text = json(std::string(error)).dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out = R"({"id":)";
    out += id;
    out += R"(,"ok":false,"error":)";
    out += text;
    out += '}';
    return out;
}

}  // namespace tarnovel::host::webview2
