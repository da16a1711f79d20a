// The answer to one call as a message of its own, for hosts that carry calls by id over one channel
// (the WebView2 window's web messages, the window-less bridge's lines):
//   {"id": N, "ok": true, "value": ...}   or   {"id": N, "ok": false, "error": "..."}
#pragma once

#include <string>
#include <string_view>

#include "bridge/dispatcher.h"

namespace tarnovel::bridge {

// `id` is the call's id as JSON text, echoed as it came.
std::string replyJson(std::string_view id, const Answer& answer);
// An error text that quotes the caller's input may hold broken UTF-8: it is written with U+FFFD.
std::string refusalJson(std::string_view id, std::string_view error);

}  // namespace tarnovel::bridge
