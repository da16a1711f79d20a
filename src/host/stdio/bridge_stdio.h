// A window-less host for tests: the bridge over standard input and output, one JSON line per call and
// one per answer. Only test builds offer it (--bridge-stdio).
#pragma once

#include <functional>

#include "common/result.h"

namespace tarnovel::bridge {
class Dispatcher;
}

namespace tarnovel::host::stdio {

// Runs `startup` on a task of its own and waits for it, then reads calls from standard input, one per
// line: {"id": N, "method": "GetStats", "args": [...]}. Each runs on the dispatcher's workers; its answer
// is written as one line to standard output as soon as it is done, so answers come in any order:
//   {"id": N, "ok": true, "value": <the answer>}   or   {"id": N, "ok": false, "error": "<text>"}
// A line that is not such a call is answered with ok false and the id it gave (null when none).
// Returns at the end of input, once every answer is out.
Status run(bridge::Dispatcher& dispatcher, std::function<void()> startup);

}  // namespace tarnovel::host::stdio
