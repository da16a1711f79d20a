// The document-start script. Messages are JSON texts: {"call": name, "args": "<JSON array>"} for a
// method, {"win": "minimise" | "toggleMaximise" | "quit" | "drag"} for the window.
#include "host/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace tarnovel::host::gtk {

std::string bridgeScript(std::span<const std::string_view> methods) {
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view m : methods) names.push_back(m);
    return R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.)JS" +
           std::string(kMessageHandler) + R"JS(;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const call = async (name, args) => {
    const message = { call: name, args: JSON.stringify(args) };
    let answer;
    try {
      answer = await post(message);
    } catch (e) {
      throw new Error(e && e.message !== undefined ? e.message : String(e));
    }
    return JSON.parse(answer);
  };
  const App = {};
  for (const name of )JS" +
           names.dump() + R"JS()
    App[name] = (...args) => call(name, args);
  const win = {
    minimise: () => post({ win: 'minimise' }),
    toggleMaximise: () => post({ win: 'toggleMaximise' }),
    quit: () => post({ win: 'quit' }),
  };
  window.bridge = { App, win };
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail !== 1 || !(e.target instanceof Element)) return;
    if (e.target.closest('[data-drag-region]') && !e.target.closest('[data-no-drag]')) post({ win: 'drag' });
  }, true);
})();
)JS";
}

}  // namespace tarnovel::host::gtk
