// The WebView2 window's piece of the bridge script: numbered calls whose answers come back as messages.
#include "host/webview2/bridge_script.h"

#include "host/bridge_script.h"

namespace tarnovel::host::webview2 {

// Each call stores its resolve and reject under a new id before posting, so the listener can match
// the answer whatever order answers come in. The entry is deleted before the promise settles, so a
// second answer with the same id is ignored.
std::string bridgeScript(std::span<const std::string_view> methods) {
    // `args` is encoded twice: [1] travels as the string "[1]" inside the message's own JSON.
    // Arguments that cannot be encoded, such as a cyclic object, throw inside the try, which drops
    // the entry and rejects the promise.
    static constexpr std::string_view transport = R"JS(
    const webview = window.chrome.webview;
    const pending = new Map();  // id -> { resolve, reject }
    // Answers to a document that was reloaded still arrive; a random start keeps them from matching the
    // new document's calls (ids stay exact integers: below 2^53).
    let lastId = Math.floor(Math.random() * 2 ** 48);
    // Answers are JSON objects {id, ok, value | error}; anything else is not ours.
    webview.addEventListener('message', (e) => {
      const m = e.data;
      if (m === null || typeof m !== 'object' || !pending.has(m.id)) return;
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (m.ok === true) resolve(m.value);
      else reject(new Error(typeof m.error === 'string' ? m.error : 'the call failed'));
    });
    const post = (message) => webview.postMessage(JSON.stringify(message));
    return {
      call: (name, args) => new Promise((resolve, reject) => {
        const id = ++lastId;
        pending.set(id, { resolve, reject });
        try {
          post({ id, call: name, args: JSON.stringify(args) });
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      }),
      win: (action) => { post({ win: action }); },
    };)JS";
    // The transport ends in a top-level `return`, so it is valid only inside a function body.
    return host::bridgeScript(methods, transport);
}

}  // namespace tarnovel::host::webview2
