#pragma once
// The real page behind the DOM access layer (wasm build only).
#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/dom/env.hpp"

namespace mirelo::dom {

// Installs the browser document, timers and local storage as the current environment.
// Called once by the interface's entry point before anything renders.
void installBrowserEnv();

// The JS object behind a handle, for code that owns an unmanaged subtree (the board canvas,
// the rich-text editor) and needs APIs the layer does not wrap.
emscripten::val nodeValue(NodeId node);
// Registers a JS node and returns a handle for it (release it when done).
NodeId adoptNode(const emscripten::val& node);

}  // namespace mirelo::dom
#endif
