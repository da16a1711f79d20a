// Answers as id-tagged messages.
#include "bridge/reply.h"

#include <nlohmann/json.hpp>

namespace tarnovel::bridge {

// Joins text without parsing it, so `id` must already be valid JSON: id 7 with body [] gives
// {"id":7,"ok":true,"value":[]}.
std::string replyJson(std::string_view id, const Answer& answer) {
    if (!answer.ok()) return refusalJson(id, answer.body);
    std::string out = R"({"id":)";
    out += id;
    out += R"(,"ok":true,"value":)";
    out += answer.body;  // already JSON: the dispatcher's encoder made it
    out += '}';
    return out;
}

std::string refusalJson(std::string_view id, std::string_view error) {
    using nlohmann::json;
    std::string out = R"({"id":)";
    out += id;
    out += R"(,"ok":false,"error":)";
    // dump adds the quotes and escapes; -1 keeps the message on one line.
    out += json(std::string(error)).dump(-1, ' ', false, json::error_handler_t::replace);
    out += '}';
    return out;
}

}  // namespace tarnovel::bridge
