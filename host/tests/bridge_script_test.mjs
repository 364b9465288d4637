// Runs the page bridge script in node against a fake message handler and checks what the host
// would receive and what the page gets back.
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";

const script = execFileSync(process.argv[2], ["tok\"en", "main"], { encoding: "utf8" });

const sent = [];
let answer = (message) => JSON.stringify({ ok: null });
const window = {
  webkit: { messageHandlers: { mireloInvoke: { postMessage: async (m) => { sent.push(JSON.parse(m)); return answer(m); } } } },
};
new Function("window", "crypto", "btoa", "Headers", script)(window, globalThis.crypto, globalThis.btoa, globalThis.Headers);
const bridge = window.__MIRELO_BRIDGE__;

const cases = [
  {
    name: "JSON arguments carry the run's token",
    call: () => bridge.invoke("greet", { name: "Zoë" }),
    reply: { ok: "Hello" },
    message: { token: "tok\"en", cmd: "greet", args: { name: "Zoë" } },
    resolves: "Hello",
  },
  {
    name: "missing arguments become an empty record",
    call: () => bridge.invoke("plugin:updater|check"),
    reply: { ok: null },
    message: { token: "tok\"en", cmd: "plugin:updater|check", args: {} },
    resolves: null,
  },
  {
    name: "an error answer rejects with its text",
    call: () => bridge.invoke("plugin:fs|remove", {}),
    reply: { error: "Command plugin:fs|remove not allowed by ACL" },
    message: { token: "tok\"en", cmd: "plugin:fs|remove", args: {} },
    rejects: "Command plugin:fs|remove not allowed by ACL",
  },
  {
    name: "a byte view is sent as raw bytes with string headers",
    call: () => bridge.invoke("plugin:fs|write_file", new Uint8Array([9, 0, 1, 2, 255]).subarray(1, 5),
                              { headers: { path: "%2Ftmp%2Fa", n: 3 } }),
    reply: { ok: null },
    message: { token: "tok\"en", cmd: "plugin:fs|write_file", body: "AAEC/w==",
               headers: { path: "%2Ftmp%2Fa", n: "3" } },
    resolves: null,
  },
  {
    name: "an ArrayBuffer is sent as raw bytes",
    call: () => bridge.invoke("plugin:fs|write_file", new Uint8Array([1, 2, 3]).buffer),
    reply: { ok: null },
    message: { token: "tok\"en", cmd: "plugin:fs|write_file", body: "AQID" },
    resolves: null,
  },
  {
    name: "a Headers object is flattened",
    call: () => bridge.invoke("x", {}, { headers: new Headers({ path: "p" }) }),
    reply: { ok: 1 },
    message: { token: "tok\"en", cmd: "x", args: {}, headers: { path: "p" } },
    resolves: 1,
  },
];

for (const c of cases) {
  sent.length = 0;
  answer = () => JSON.stringify(c.reply);
  const p = c.call();
  if ("rejects" in c) await assert.rejects(p, (e) => { assert.equal(e, c.rejects); return true; }, c.name);
  else assert.deepEqual(await p, c.resolves, c.name);
  assert.deepEqual(sent, [c.message], c.name);
}

// A transport failure rejects with its text rather than hanging.
window.webkit.messageHandlers.mireloInvoke.postMessage = async () => { throw new Error("gone"); };
await assert.rejects(bridge.invoke("greet", {}), (e) => e === "gone");

// Callbacks: delivered by id, a once-callback only once, an unregistered one never.
const got = [];
const keep = bridge.transformCallback((p) => got.push(["keep", p]));
const once = bridge.transformCallback((p) => got.push(["once", p]), true);
const gone = bridge.transformCallback((p) => got.push(["gone", p]));
assert.notEqual(keep, once);
bridge.unregisterCallback(gone);
for (const id of [keep, once, gone, keep, once]) window.__MIRELO_BRIDGE___DELIVER(id, { index: got.length });
assert.deepEqual(got, [["keep", { index: 0 }], ["once", { index: 1 }], ["keep", { index: 2 }]]);

assert.equal(bridge.currentWindow.label, "main");
assert.ok(Object.isFrozen(bridge));
// The page cannot swap the bridge object for its own.
try { window.__MIRELO_BRIDGE__ = {}; } catch {}
assert.equal(window.__MIRELO_BRIDGE__, bridge);
console.log("ok");
