// The bridge object built around a host's transport.
#include "host/bridge_script.h"

#include <nlohmann/json.hpp>

namespace tarnovel::host {

// Joins fixed script text with two inserted parts and returns the source without running it.
std::string bridgeScript(std::span<const std::string_view> methods, std::string_view transport) {
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view m : methods) names.push_back(m);
    std::string script = R"JS((() => {
  'use strict';
  const transport = (() => {
)JS";
    // Becomes the body of a function, so it must return an object with call(name, args) and
    // win(action), the two methods used below.
    script += transport;
    script += R"JS(
  })();
  const App = {};
  for (const name of )JS";
    // A JSON array is also a JavaScript literal: names a and b give ["a","b"], and the loop makes
    // one forwarding function for each.
    script += names.dump();
    script += R"JS() App[name] = (...args) => transport.call(name, args);
  const win = {
    minimise: () => transport.win('minimise'),
    toggleMaximise: () => transport.win('toggleMaximise'),
    quit: () => transport.win('quit'),
  };
  window.bridge = Object.freeze({ App: Object.freeze(App), win: Object.freeze(win) });
  // A single primary press on the title bar (not on its buttons) moves the window.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail !== 1 || !(e.target instanceof Element)) return;
    if (e.target.closest('[data-drag-region]') && !e.target.closest('[data-no-drag]')) transport.win('drag');
  }, true);
})();
)JS";
    return script;
}

std::string testSettingsScript(int quietMs) {
    if (quietMs <= 0) return {};
    return "window.tarnovelTestSettings = Object.freeze({ quietMs: " + std::to_string(quietMs) + " });\n";
}

}  // namespace tarnovel::host
