// Drives the injected scripts and the services through the real bridge, then hands what it
// saw to the host's "finish" command; the host checks it against its recorders.
const bridge = window.__MIRELO_BRIDGE__;
const report = (step, data = {}) => bridge.invoke("report", { step, data });
const seen = {};
const tick = (ms = 50) => new Promise((r) => setTimeout(r, ms));

// Keeps the page where it is whatever a click would do; registered after the injected
// listeners, so it runs last and records whether they took the click.
let lastPrevented = null;
window.addEventListener("click", (e) => { lastPrevented = e.defaultPrevented; e.preventDefault(); });

const link = (href, target) => {
  const a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  const span = document.createElement("span");
  span.textContent = href;
  a.appendChild(span);
  document.body.appendChild(a);
  return a;
};

const click = async (name, el, mods = {}) => {
  await report("click", { name });
  el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, ...mods }));
  seen[name] = lastPrevented;
  await tick(150);
  await report("clicked", { name });
};

const channel = (events) => {
  let next = 0;
  const early = new Map();
  const id = bridge.transformCallback((m) => {
    early.set(m.index, m);
    while (early.has(next)) {
      const msg = early.get(next);
      early.delete(next);
      next += 1;
      if (msg.end) { events.push({ end: true }); bridge.unregisterCallback(id); return; }
      events.push(msg.message);
    }
  });
  return "__CHANNEL__:" + id;
};

const run = async () => {
  // Links: clicks on a child element of each anchor, as a user's would land.
  await click("blank_https", link("https://example.com/blank", "_blank").firstChild);
  await click("ctrl_https", link("https://example.com/ctrl").firstChild, { ctrlKey: true });
  await click("shift_https", link("https://example.com/shift").firstChild, { shiftKey: true });
  await click("plain_https", link("https://example.com/plain").firstChild);
  await click("alt_ctrl_https", link("https://example.com/alt").firstChild, { ctrlKey: true, altKey: true });
  await click("blank_ftp", link("ftp://example.com/file", "_blank").firstChild);
  await click("middle_ctrl", link("https://example.com/middle").firstChild, { ctrlKey: true, button: 1 });

  // alert does not wait for its box.
  alert("hola %s <b>");
  await report("alert_returned");
  seen.confirm = await confirm("¿Seguro?");

  // Save: cancelled first, then a pick outside the home folder that is then writable.
  seen.save_cancelled = await bridge.invoke("plugin:dialog|save", { options: { defaultPath: "libro.docx" } });
  await report("save_cancelled");
  const picked = await bridge.invoke("plugin:dialog|save",
    { options: { defaultPath: "libro.docx", filters: [{ name: "Word", extensions: ["docx"] }] } });
  seen.picked = picked;
  const bytes = new TextEncoder().encode("docx bytes");
  try {
    await bridge.invoke("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(picked) } });
    seen.write_picked = "ok";
  } catch (e) { seen.write_picked = String(e); }
  try {
    await bridge.invoke("plugin:fs|write_file", bytes,
      { headers: { path: encodeURIComponent(picked + ".other") } });
    seen.write_other = "ok";
  } catch (e) { seen.write_other = String(e); }
  try {
    await bridge.invoke("plugin:fs|remove", { path: picked });
    seen.remove = "ok";
  } catch (e) { seen.remove = String(e); }

  // The update: check, then download with progress on a channel; the package is not one this
  // system installs, so installing is refused after the download.
  const update = await bridge.invoke("plugin:updater|check", {});
  seen.update_version = update && update.version;
  const events = [];
  try {
    await bridge.invoke("plugin:updater|download_and_install", { onEvent: channel(events), rid: update.rid });
    seen.install = "ok";
  } catch (e) { seen.install = String(e); }
  for (let i = 0; i < 50 && !(events.length && events[events.length - 1].end); i++) await tick();
  seen.events = events;
  await bridge.invoke("plugin:resources|close", { rid: update.rid });
  try {
    await bridge.invoke("plugin:resources|close", { rid: update.rid });
    seen.close_again = "ok";
  } catch (e) { seen.close_again = String(e); }

  // Window state, size and the app getters through the core services. With no preset stored
  // the window opens maximized, as the interface's default preset asks.
  seen.is_maximized = await bridge.invoke("plugin:window|is_maximized", { label: "main" });
  await bridge.invoke("plugin:window|set_size", { label: "main", value: { Logical: { width: 1000, height: 700 } } });
  for (let i = 0; i < 40 && window.innerWidth !== 1000; i++) await tick();
  seen.inner = [window.innerWidth, window.innerHeight];
  try {
    await bridge.invoke("plugin:window|set_position", { label: "main", value: { Logical: { x: 0, y: 0 } } });
    seen.set_position = "ok";
  } catch (e) { seen.set_position = String(e); }
  seen.app = [await bridge.invoke("plugin:app|name"), await bridge.invoke("plugin:app|version")];

  await bridge.invoke("finish", seen);
};

const start = () => run().catch((e) => bridge.invoke("finish", { error: String(e && e.stack || e) }));
// After load, so the injected scripts' own start-up has run.
if (document.readyState === "complete") start();
else window.addEventListener("load", start);
