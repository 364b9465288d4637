#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace mirelo::host {

std::string bridgeScript(std::string_view token, std::string_view windowLabel) {
  // The handler is captured before any page script runs; the token tells the host that a
  // message came through this script and not from another frame.
  std::string s = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const token = @TOKEN@;
  const callbacks = new Map();
  const newId = () => crypto.getRandomValues(new Uint32Array(1))[0];
  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const transformCallback = (fn, once = false) => {
    let id = newId();
    while (callbacks.has(id)) id = newId();
    callbacks.set(id, { fn, once });
    return id;
  };
  const unregisterCallback = (id) => { callbacks.delete(id); };
  const invoke = (cmd, args = {}, options = {}) => new Promise((resolve, reject) => {
    const message = { token, cmd };
    if (args instanceof ArrayBuffer) message.body = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args))
      message.body = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else message.args = args;
    if (options && options.headers) {
      const headers = {};
      const source = options.headers instanceof Headers ? Object.fromEntries(options.headers)
                                                         : options.headers;
      for (const [k, v] of Object.entries(source)) headers[k] = String(v);
      message.headers = headers;
    }
    let text;
    try { text = JSON.stringify(message); } catch (e) { reject(String(e)); return; }
    handler.postMessage(text).then((answer) => {
      const r = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(r, "error")) reject(r.error);
      else resolve(r.ok);
    }, (e) => reject(String(e && e.message ? e.message : e)));
  });
  const deliver = (id, payload) => {
    const c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    c.fn(payload);
  };
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({
      invoke, transformCallback, unregisterCallback,
      currentWindow: Object.freeze({ label: @LABEL@ }),
    }),
  });
  Object.defineProperty(window, "@GLOBAL@_DELIVER", { value: deliver });
})();
)JS";
  auto replace = [&](std::string_view from, const std::string& to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
      s.replace(pos, from.size(), to);
  };
  replace("@HANDLER@", std::string(kInvokeHandler));
  replace("@GLOBAL@", std::string(kBridgeGlobal));
  replace("@TOKEN@", nlohmann::json(std::string(token)).dump());
  replace("@LABEL@", nlohmann::json(std::string(windowLabel)).dump());
  return s;
}

}  // namespace mirelo::host
