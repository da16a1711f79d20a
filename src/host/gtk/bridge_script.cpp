// The native window's piece of the bridge script: a message with a reply per call.
#include "host/gtk/bridge_script.h"

#include "host/bridge_script.h"

namespace tarnovel::host::gtk {

// Puts each page message into one JSON text, posts it to WebKit's script message handler and
// passes that transport to the shared bridge script. A call's arguments are encoded twice, so the
// host can hand their inner JSON text to the dispatcher without building it again.
std::string bridgeScript(std::span<const std::string_view> methods) {
    const std::string transport = R"JS(
    const handler = window.webkit.messageHandlers.)JS" + std::string(kMessageHandler) + R"JS(;
    const post = (message) => handler.postMessage(JSON.stringify(message));
    return {
      // The reply is the answer's JSON text, or an error carrying the refusal's text.
      call: async (name, args) => {
        let answer;
        try {
          answer = await post({ call: name, args: JSON.stringify(args) });
        } catch (e) {
          throw new Error(e && e.message !== undefined ? e.message : String(e));
        }
        return JSON.parse(answer);
      },
      win: (action) => post({ win: action }),
    };)JS";
    return host::bridgeScript(methods, transport);
}

}  // namespace tarnovel::host::gtk
