// With "?host" in the address: a stand-in for the bridge object the desktop host injects, in the
// same shape (invoke, transformCallback, unregisterCallback, currentWindow, the deliver hook).
if (location.search.includes('host')) {
  const callbacks = new Map();
  let next = 7;
  window.__calls = [];
  const deliver = (id, payload) => { const fn = callbacks.get(id); if (fn) fn(payload); };
  Object.defineProperty(window, '__MIRELO_BRIDGE___DELIVER', { value: deliver });
  window.__MIRELO_BRIDGE__ = {
    currentWindow: { label: 'main' },
    transformCallback(fn) { callbacks.set(next, fn); return next++; },
    unregisterCallback(id) { window.__calls.push('unregister ' + id); callbacks.delete(id); },
    invoke(cmd, args, options) {
      const body = args instanceof Uint8Array ? 'bytes ' + Array.from(args).join(',') : JSON.stringify(args);
      window.__calls.push(cmd + ' ' + body + ' ' + JSON.stringify(options));
      if (cmd === 'plugin:updater|check')
        return Promise.resolve({ rid: 3, currentVersion: '0.2.1', version: '0.2.2', date: null, body: null, rawJson: {} });
      if (cmd === 'plugin:fs|write_file') return Promise.reject('forbidden path: /tmp/a b.docx');
      if (cmd === 'plugin:updater|download_and_install') {
        const id = Number(String(args.onEvent).split(':')[1]);
        // Out of order, with the end mark before the last message.
        setTimeout(() => {
          deliver(id, { index: 1, message: { event: 'Progress', data: { chunkLength: 5 } } });
          deliver(id, { index: 3, end: true });
          deliver(id, { index: 0, message: { event: 'Started', data: { contentLength: 10 } } });
          deliver(id, { index: 2, message: { event: 'Finished' } });
        }, 10);
        return new Promise((resolve) => setTimeout(() => resolve(null), 50));
      }
      return Promise.resolve(null);
    },
  };
}
