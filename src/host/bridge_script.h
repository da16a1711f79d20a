// The page's bridge object, the same for every host: window.bridge.App (one promise-returning function
// per published method) and window.bridge.win (minimise, toggleMaximise, quit), plus the drag-region
// watch. Each host supplies only its transport: how a message reaches it and how the answer comes back.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnovel::host {

// `transport` is the body of a JavaScript function that returns an object with two functions:
//   call(name, args)  sends a method call (args: an array) and returns a promise of the answer's value,
//                     rejected with an Error whose message is the refusal's text;
//   win(action)       sends a window action ('minimise', 'toggleMaximise', 'quit' or 'drag'); what it
//                     returns is what the page's win.* functions return.
// The result is a script to run before the page's own scripts (no <script> tags).
std::string bridgeScript(std::span<const std::string_view> methods, std::string_view transport);

// Test builds only: the settings a test gives the page in place of its own, as a script to run before
// the page's own scripts; empty when the test gives none. `quietMs`: how long the window may go
// without input before its motion rests (0: the page's own minute).
std::string testSettingsScript(int quietMs);

}  // namespace tarnovel::host
