// The browser back-end of the DOM access layer: every operation of dom.hpp as calls through
// emscripten::val over one table of handles. One file, longer than most, because the operations
// share that table and its conversions; split by operation they would each need them exported.
// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include "platform/dom/browser.hpp"

#include "platform/core/js.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

using emscripten::EM_VAL;
using emscripten::val;

// The JS side keeps nodes in an array indexed by handle; every node also carries its handle
// (__mid) so parents and the focused element map back to handles without a search.
EM_JS(void, mdom_init, (), {
  Module.mN = [ null, window, document, document.body ];
  window.__mid = 1; document.__mid = 2; document.body.__mid = 3;
  Module.mL = {};
  // Texts come with their length: the native decoder takes them whole (a script loop per
  // character is slow before the page's code is warm), stopping at a NUL as before.
  var decoder = typeof TextDecoder !== "undefined" ? new TextDecoder() : null;
  Module.mS = function(p, n) {
    // A zero length answers before `p` is looked at, so an empty view may come with a null
    // pointer.
    if (!n) return "";
    if (!decoder) return UTF8ToString(p, n);
    // The view on the wasm heap is used at once and not kept, because growing the memory detaches
    // older views.
    var s = decoder.decode(HEAPU8.subarray(p, p + n));
    // Bytes "ab", NUL, "cd" give "ab", the same as UTF8ToString gives in the branch without a
    // decoder.
    var z = s.indexOf(String.fromCharCode(0));
    return z < 0 ? s : s.slice(0, z);
  };
  Module.mI = [];
  // Stands in for a handle that names no node (an event target the layer never saw, a released
  // handle): calls on it do nothing instead of throwing inside the wasm module.
  Module.mZ = function() {
    // A fresh object for each call, so a text or property written to one is gone with it and
    // cannot show up in a later read. It has no nodeType, so code that tests for a text node takes
    // the element branch.
    return { style: { setProperty: function() {}, removeProperty: function() {}, getPropertyValue: function() { return ""; } },
             setAttribute: function() {}, removeAttribute: function() {}, getAttribute: function() { return null; },
             addEventListener: function() {}, removeEventListener: function() {}, insertBefore: function() {},
             dispatchEvent: function() {}, getBoundingClientRect: function() { return { x: 0, y: 0, width: 0, height: 0 }; },
             textContent: "", innerHTML: "" };
  };
});
// The C++ side chooses the handle and this fills its slot. SVG elements need their namespace:
// createElement("path") would make an unknown HTML element that draws nothing.
EM_JS(void, mdom_create, (int id, const char* tag, int len, int svg), {
  var t = Module.mS(tag, len);
  var n = svg ? document.createElementNS("http://www.w3.org/2000/svg", t) : document.createElement(t);
  n.__mid = id; Module.mN[id] = n;
});
EM_JS(void, mdom_create_text, (int id, const char* s, int len), {
  var n = document.createTextNode(Module.mS(s, len));
  n.__mid = id; Module.mN[id] = n;
});
// nodeType 3 is a text node, whose data is replaced in place. On an element, textContent removes
// all the children and leaves a single text node; the handles of removed children still name them.
EM_JS(void, mdom_set_text, (int id, const char* s, int len), {
  var n = Module.mN[id] || Module.mZ();
  if (n.nodeType === 3) n.data = Module.mS(s, len); else n.textContent = Module.mS(s, len);
});
EM_JS(EM_VAL, mdom_text_content, (int id), { return Emval.toHandle((Module.mN[id] || Module.mZ()).textContent || ""); });
// A node adopted twice has two slots, and its __mid names the newer one. The comparison keeps the
// release of the older handle from wiping the mark the newer one depends on.
EM_JS(void, mdom_release, (int id), {
  var n = Module.mN[id];
  if (n && n.__mid === id) delete n.__mid;
  Module.mN[id] = undefined;
});
// Answers 0 for a null or otherwise falsy value without touching the table, so that the caller can
// put the unused handle back.
EM_JS(int, mdom_adopt, (int id, EM_VAL v), {
  var n = Emval.toValue(v);
  if (!n) return 0;
  n.__mid = id; Module.mN[id] = n;
  return 1;
});
EM_JS(EM_VAL, mdom_by_id, (const char* s, int len), {
  return Emval.toHandle(document.getElementById(Module.mS(s, len)));
});
// With `b` 0, or naming no node, the child goes last. A child that already has a parent is moved,
// as insertBefore does. A missing parent or child leaves the tree as it is.
EM_JS(void, mdom_insert, (int p, int c, int b), {
  var n = Module.mN[p], c2 = Module.mN[c];
  if (n && c2) n.insertBefore(c2, b ? (Module.mN[b] || null) : null);
});
EM_JS(void, mdom_remove, (int c), {
  var n = Module.mN[c];
  if (n && n.parentNode) n.parentNode.removeChild(n);
});
// Answers 0 both when there is no parent and when the parent has no handle. Unlike the sibling and
// child walks, this adopts nothing.
EM_JS(int, mdom_parent, (int id), {
  var p = Module.mN[id] && (Module.mN[id] || Module.mZ()).parentNode;
  return (p && p.__mid) || 0;
});
EM_JS(void, mdom_set_attr, (int id, const char* k, int kl, const char* v, int vl), {
  (Module.mN[id] || Module.mZ()).setAttribute(Module.mS(k, kl), Module.mS(v, vl));
});
// Interned texts (see Interned below): made once, then named by number.
EM_JS(void, mdom_intern, (int i, const char* s, int len), { Module.mI[i] = Module.mS(s, len); });
EM_JS(void, mdom_create_i, (int id, int tag, int svg), {
  var n = svg ? document.createElementNS("http://www.w3.org/2000/svg", Module.mI[tag]) : document.createElement(Module.mI[tag]);
  n.__mid = id; Module.mN[id] = n;
});
EM_JS(void, mdom_set_attr_i, (int id, int k, const char* v, int vl), {
  (Module.mN[id] || Module.mZ()).setAttribute(Module.mI[k], Module.mS(v, vl));
});
EM_JS(void, mdom_set_attr_ii, (int id, int k, int v), { (Module.mN[id] || Module.mZ()).setAttribute(Module.mI[k], Module.mI[v]); });
EM_JS(void, mdom_remove_attr, (int id, const char* k, int kl), { (Module.mN[id] || Module.mZ()).removeAttribute(Module.mS(k, kl)); });
EM_JS(EM_VAL, mdom_get_attr, (int id, const char* k, int kl), {
  return Emval.toHandle((Module.mN[id] || Module.mZ()).getAttribute(Module.mS(k, kl)));
});
// The type codes are the numeric values of PropValue's type: 0 undefined, 1 boolean, 2 number,
// anything else the string. The C++ call passes all three values each time and only the one picked
// by the type is read.
EM_JS(void, mdom_set_prop, (int id, const char* k, int kl, int type, int b, double d, const char* s, int sl), {
  (Module.mN[id] || Module.mZ())[Module.mS(k, kl)] = type === 0 ? undefined : type === 1 ? !!b : type === 2 ? d : Module.mS(s, sl);
});
EM_JS(EM_VAL, mdom_get_prop, (int id, const char* k, int kl), { return Emval.toHandle((Module.mN[id] || Module.mZ())[Module.mS(k, kl)]); });
// setProperty takes the CSS spelling of a name ("background-color", not "backgroundColor") and
// custom properties such as "--gap". An empty value removes the property.
EM_JS(void, mdom_set_style, (int id, const char* k, int kl, const char* v, int vl), {
  (Module.mN[id] || Module.mZ()).style.setProperty(Module.mS(k, kl), Module.mS(v, vl));
});
EM_JS(void, mdom_set_style_i, (int id, int k, const char* v, int vl), {
  (Module.mN[id] || Module.mZ()).style.setProperty(Module.mI[k], Module.mS(v, vl));
});
// Writes held while the renderer builds a view, run in order in one call instead of one call
// each: every write is a few numbers (BrowserDom::Op), its text an offset and a length in `bytes`.
// The texts are decoded together when each byte stands for one character (no multi-byte
// sequence, no NUL), so each is then a cut of one string; otherwise one by one.
EM_JS(void, mdom_run, (const int* ops, int count, const char* bytes, int size), {
  var N = Module.mN, I = Module.mI, S = Module.mS;
  if (size > 0 && typeof TextDecoder !== "undefined") {
    // Decoding never gives more UTF-16 units than there are bytes, so equal lengths mean one unit
    // per byte and byte offsets work as string positions. "aé" is 3 bytes but 2 units, so that
    // batch keeps Module.mS for each text. The NUL test is there because Module.mS would cut such
    // a text short.
    var all = (Module.mD || (Module.mD = new TextDecoder())).decode(HEAPU8.subarray(bytes, bytes + size));
    if (all.length === size && all.indexOf(String.fromCharCode(0)) < 0)
      S = function(p, n) { return all.substring(p - bytes, p - bytes + n); };
  }
  for (var i = ops >> 2, end = i + count; i < end;) {
    // A record is its op number, a handle, then its operands. The node is looked up afresh for
    // each record, so one created earlier in the same batch is found by the records after it. `i`
    // must advance by exactly the number of words put() wrote: 4 for a create, 5 for an attribute
    // with its text.
    var id = HEAP32[i + 1], n = N[id];
    switch (HEAP32[i]) {
      case 1:
        n = HEAP32[i + 3] ? document.createElementNS("http://www.w3.org/2000/svg", I[HEAP32[i + 2]]) : document.createElement(I[HEAP32[i + 2]]);
        n.__mid = id; N[id] = n; i += 4; break;
      case 2:
        n = document.createTextNode(S(bytes + HEAP32[i + 2], HEAP32[i + 3]));
        n.__mid = id; N[id] = n; i += 4; break;
      case 3:
        if (n) { if (n.nodeType === 3) n.data = S(bytes + HEAP32[i + 2], HEAP32[i + 3]); else n.textContent = S(bytes + HEAP32[i + 2], HEAP32[i + 3]); }
        i += 4; break;
      case 4: {
        // The target handle is the parent here; the child and the node to insert before follow,
        // with the same meaning of 0 as in mdom_insert.
        var c = N[HEAP32[i + 2]], b = HEAP32[i + 3];
        if (n && c) n.insertBefore(c, b ? (N[b] || null) : null);
        i += 4; break;
      }
      case 5: if (n && n.parentNode) n.parentNode.removeChild(n); i += 2; break;
      // For example 6, 12, 3, 40, 5 sets on node 12 the attribute whose name is interned text 3 to
      // the 5 bytes at offset 40.
      case 6: if (n) n.setAttribute(I[HEAP32[i + 2]], S(bytes + HEAP32[i + 3], HEAP32[i + 4])); i += 5; break;
      case 7: if (n) n.setAttribute(I[HEAP32[i + 2]], I[HEAP32[i + 3]]); i += 4; break;
      case 8: if (n) n.removeAttribute(I[HEAP32[i + 2]]); i += 3; break;
      case 9: if (n) n.style.setProperty(I[HEAP32[i + 2]], S(bytes + HEAP32[i + 3], HEAP32[i + 4])); i += 5; break;
      case 10: if (n) n.style.removeProperty(I[HEAP32[i + 2]]); i += 3; break;
      // Without knowing the op, its length is unknown too, so the rest of the batch cannot be read
      // and is dropped.
      default: return;
    }
  }
});
EM_JS(void, mdom_remove_style, (int id, const char* k, int kl), { (Module.mN[id] || Module.mZ()).style.removeProperty(Module.mS(k, kl)); });
EM_JS(EM_VAL, mdom_get_style, (int id, const char* k, int kl), {
  return Emval.toHandle((Module.mN[id] || Module.mZ()).style.getPropertyValue(Module.mS(k, kl)));
});
// getComputedStyle throws for anything but an element, so text nodes, the document and the window
// answer an empty string.
EM_JS(EM_VAL, mdom_computed_style, (int id, const char* k, int kl), {
  var n = Module.mN[id];
  return Emval.toHandle(n && n.nodeType === 1 ? getComputedStyle(n).getPropertyValue(Module.mS(k, kl)) : "");
});
EM_JS(void, mdom_click, (int id), { var n = Module.mN[id]; if (n && n.click) n.click(); });
// The node, type, function and capture flag are kept under the listener's id because
// removeEventListener matches on the same function and flag. Holding the node itself lets
// mdom_unlisten work after the node's handle has been released.
EM_JS(void, mdom_listen, (int id, const char* t, int tl, int capture, int lid), {
  var f = function(e) { _mirelo_dom_event(lid, Emval.toHandle(e)); };
  var type = Module.mS(t, tl);
  var n = Module.mN[id] || Module.mZ();
  Module.mL[lid] = [ n, type, f, !!capture ];
  n.addEventListener(type, f, !!capture);
});
// The handles on an event's path (target first), nodes without one left out; answers how many
// were written, or the path's length when `max` is too small.
EM_JS(int, mdom_event_path, (EM_VAL v, int* out, int max), {
  var e = Emval.toValue(v), p = e.composedPath ? e.composedPath() : [], n = 0;
  if (p.length > max) return -p.length;
  for (var i = 0; i < p.length; ++i) { var id = p[i].__mid; if (id) HEAP32[(out >> 2) + n++] = id; }
  return n;
});
EM_JS(void, mdom_unlisten, (int lid), {
  var l = Module.mL[lid];
  if (!l) return;
  l[0].removeEventListener(l[1], l[2], l[3]);
  delete Module.mL[lid];
});
// `d` must be valid JSON or empty; empty gives a null detail. The event does not bubble, the
// CustomEvent default, so only listeners on the node itself and capturing ones above it are
// called.
EM_JS(void, mdom_custom_event, (int id, const char* t, int tl, const char* d, int dl), {
  var detail = dl ? JSON.parse(Module.mS(d, dl)) : null;
  (Module.mN[id] || Module.mZ()).dispatchEvent(new CustomEvent(Module.mS(t, tl), { detail: detail }));
});
EM_JS(void, mdom_focus, (int id), { var n = Module.mN[id]; if (n && n.focus) n.focus(); });
EM_JS(void, mdom_blur, (int id), { var n = Module.mN[id]; if (n && n.blur) n.blur(); });
EM_JS(int, mdom_active, (), {
  var a = document.activeElement;
  return (a && a.__mid) || 0;
});
// Inputs without a text selection, such as checkboxes, have a null selectionStart, which the type
// test turns into "no selection". The two numbers are UTF-16 positions.
EM_JS(int, mdom_selection, (int id, int* out), {
  var n = Module.mN[id];
  if (!n || typeof n.selectionStart !== "number") return 0;
  HEAP32[out >> 2] = n.selectionStart; HEAP32[(out >> 2) + 1] = n.selectionEnd;
  return 1;
});
// setSelectionRange throws on input types that have no text selection, and a missing node throws
// here as well; both end as no change.
EM_JS(void, mdom_set_selection, (int id, int s, int e), {
  var n = Module.mN[id];
  try { n.setSelectionRange(s, e); } catch (x) {}
});
EM_JS(EM_VAL, mdom_inner_html, (int id), { return Emval.toHandle((Module.mN[id] || Module.mZ()).innerHTML); });
EM_JS(void, mdom_set_inner_html, (int id, const char* s, int len), { (Module.mN[id] || Module.mZ()).innerHTML = Module.mS(s, len); });
EM_JS(void, mdom_rect, (int id, double* out), {
  var r = (Module.mN[id] || Module.mZ()).getBoundingClientRect();
  HEAPF64[out >> 3] = r.x; HEAPF64[(out >> 3) + 1] = r.y; HEAPF64[(out >> 3) + 2] = r.width; HEAPF64[(out >> 3) + 3] = r.height;
});

// Without ResizeObserver or a node nothing is registered, and `oid` stays valid on the C++ side:
// its callback is not called and unobserving it does nothing here.
EM_JS(void, mdom_observe_size, (int id, int oid), {
  var n = Module.mN[id];
  if (!n || typeof ResizeObserver === "undefined") return;
  var o = new ResizeObserver(function(entries) {
    // There may be several entries for the one element; the last is the newest size. contentRect
    // leaves out padding and border, unlike mdom_rect.
    var r = entries[entries.length - 1].contentRect;
    _mirelo_dom_resize(oid, r.width, r.height);
  });
  o.observe(n);
  Module.mO = Module.mO || {};
  Module.mO[oid] = o;
});
// One ResizeObserver for many elements: each entry names its element by handle.
EM_JS(void, mdom_size_observer, (int oid), {
  if (typeof ResizeObserver === "undefined") return;
  Module.mO = Module.mO || {};
  Module.mO[oid] = new ResizeObserver(function(entries) {
    for (var i = 0; i < entries.length; ++i) {
      // The handle is read when the change is delivered, not when observing began, so an element
      // whose handle was released in between is skipped.
      var e = entries[i], id = e.target.__mid;
      if (id) _mirelo_dom_resize_of(oid, id, e.contentRect.width, e.contentRect.height);
    }
  });
});
EM_JS(void, mdom_observe_of, (int oid, int id, int on), {
  var o = Module.mO && Module.mO[oid], n = Module.mN[id];
  if (!o || !n) return;
  if (on) o.observe(n); else o.unobserve(n);
});
// Both kinds of size observer live in Module.mO. Their ids come from one counter, so they cannot
// clash, and disconnecting ends all the observations at once.
EM_JS(void, mdom_unobserve_size, (int oid), {
  var o = Module.mO && Module.mO[oid];
  if (o) { o.disconnect(); delete Module.mO[oid]; }
});

// --- editing (the rich-text editor): selection, caret from a point, scrolling a point into view.
EM_JS(EM_VAL, mdom_get_selection, (), {
  var s = document.getSelection();
  if (!s || !s.anchorNode) return Emval.toHandle(null);
  return Emval.toHandle([ s.anchorNode, s.anchorOffset, s.focusNode, s.focusOffset ]);
});
// setBaseAndExtent keeps the direction: an anchor after the focus gives a backward selection. It
// throws when an offset lies beyond its node, and the selection then stays as it was.
EM_JS(void, mdom_set_selection_range, (int an, int ao, int fn, int fo), {
  var a = Module.mN[an], f = Module.mN[fn];
  var s = document.getSelection();
  if (!a || !f || !s) return;
  try { s.setBaseAndExtent(a, ao, f, fo); } catch (e) {}
});
EM_JS(void, mdom_clear_selection, (), { var s = document.getSelection(); if (s) s.removeAllRanges(); });
// caretPositionFromPoint is the standard call, caretRangeFromPoint the WebKit one; they name the
// same node and offset differently. Where neither exists, or the point hits no text position, the
// answer is null.
EM_JS(EM_VAL, mdom_caret_at, (double x, double y), {
  var n = null, o = 0;
  if (document.caretPositionFromPoint) {
    var p = document.caretPositionFromPoint(x, y);
    if (p) { n = p.offsetNode; o = p.offset; }
  } else if (document.caretRangeFromPoint) {
    var r = document.caretRangeFromPoint(x, y);
    if (r) { n = r.startContainer; o = r.startOffset; }
  }
  return Emval.toHandle(n ? [ n, o ] : null);
});
// Scrolls just far enough that the caret position stands 24 pixels inside the nearest scrolling
// ancestor, or inside the window when there is none. A node that is not in the page is ignored,
// since it has no place to scroll to.
EM_JS(void, mdom_scroll_into_view, (int id, int offset), {
  var n = Module.mN[id];
  if (!n || !n.isConnected) return;
  var rect;
  try {
    // One range, reused: every live range is updated by every change of the page until it is
    // collected, so a new one per call makes each edit slower.
    var r = Module.mR || (Module.mR = document.createRange());
    // setStart throws beyond the end of the node, so an offset that has become too large after an
    // edit is clamped: characters for a text node, children for an element.
    r.setStart(n, Math.min(offset, n.nodeType === 3 ? n.length : n.childNodes.length));
    r.collapse(true);
    rect = r.getBoundingClientRect();
    // A collapsed range often has no box, for instance in an empty paragraph, and reports all
    // zeros. The child at the offset, or else the element itself, is measured instead.
    if (!rect || (rect.height === 0 && rect.top === 0 && rect.left === 0)) {
      var el = n.nodeType === 3 ? n.parentNode : (n.childNodes[offset] && n.childNodes[offset].nodeType === 1 ? n.childNodes[offset] : n);
      rect = el.getBoundingClientRect();
    }
  } catch (e) { return; }
  var margin = 24;
  var el = n.nodeType === 3 ? n.parentNode : n;
  for (var p = el; p; p = p.parentElement) {
    var cs = getComputedStyle(p);
    // Overflowing content alone is not enough: an ancestor with visible or hidden overflow is
    // passed over.
    if (p.scrollHeight > p.clientHeight && (cs.overflowY === "auto" || cs.overflowY === "scroll")) {
      var box = p.getBoundingClientRect();
      // With the box top at 100 and the caret top at 110, the caret should be at 124 or lower, so
      // scrollTop drops by 14 and the content moves down by as much.
      if (rect.top < box.top + margin) p.scrollTop -= (box.top + margin - rect.top);
      else if (rect.bottom > box.bottom - margin) p.scrollTop += (rect.bottom - box.bottom + margin);
      // The first scrolling ancestor ends the search; the window is not scrolled as well.
      return;
    }
  }
  if (rect.top < margin) window.scrollBy(0, rect.top - margin);
  else if (rect.bottom > window.innerHeight - margin) window.scrollBy(0, rect.bottom - window.innerHeight + margin);
});

// --- walking, observing, pointers and object addresses.
EM_JS(EM_VAL, mdom_child_nodes, (int id), {
  var n = Module.mN[id];
  return Emval.toHandle(n ? Array.prototype.slice.call(n.childNodes) : []);
});
// Text and comment nodes count as siblings, so whitespace between elements is seen too.
EM_JS(EM_VAL, mdom_next_sibling, (int id), { var n = Module.mN[id]; return Emval.toHandle(n ? n.nextSibling : null); });
// Text nodes have no closest(), so the search starts from their parent element. A malformed
// selector throws in the browser and is answered like "nothing found".
EM_JS(EM_VAL, mdom_closest, (int id, const char* s, int len), {
  var n = Module.mN[id];
  if (!n) return Emval.toHandle(null);
  var el = n.nodeType === 1 ? n : n.parentElement;
  try { return Emval.toHandle(el ? el.closest(Module.mS(s, len)) : null); } catch (e) { return Emval.toHandle(null); }
});
// Stored in the same form as by mdom_listen, so mdom_unlisten serves both. Only the capture flag
// matters for removal; passive does not. A passive listener's preventDefault has no effect.
EM_JS(void, mdom_listen_options, (int id, const char* t, int tl, int capture, int passive, int lid), {
  var f = function(e) { _mirelo_dom_event(lid, Emval.toHandle(e)); };
  var type = Module.mS(t, tl);
  var n = Module.mN[id] || Module.mZ();
  Module.mL[lid] = [ n, type, f, !!capture ];
  n.addEventListener(type, f, { capture: !!capture, passive: !!passive });
});
// At least one of childList, characterData and attributes must be set, or observe() throws;
// subtree only widens the others.
EM_JS(void, mdom_observe_mutations, (int id, int oid, int childList, int subtree, int characterData, int attributes), {
  var n = Module.mN[id];
  if (!n || typeof MutationObserver === "undefined") return;
  var o = new MutationObserver(function(records) { _mirelo_dom_mutations(oid, Emval.toHandle(records)); });
  o.observe(n, { childList: !!childList, subtree: !!subtree, characterData: !!characterData, attributes: !!attributes });
  Module.mM = Module.mM || {};
  Module.mM[oid] = o;
});
// Records as [kind, node] pairs (kind 0 childList, 1 characterData, 2 attributes with its name
// after the node); a node the layer never handed out is reported as its nearest known ancestor.
EM_JS(EM_VAL, mdom_flat_records, (EM_VAL v), {
  var records = Emval.toValue(v), out = [];
  for (var i = 0; i < records.length; ++i) {
    // Climbs until a node has a handle. A change inside markup set through innerHTML is thus
    // reported on the closest ancestor the layer knows; a node cut off from all of those gives 0.
    var r = records[i], n = r.target;
    while (n && !n.__mid) n = n.parentNode;
    out.push(r.type === "childList" ? 0 : r.type === "characterData" ? 1 : 2, (n && n.__mid) || 0);
    if (r.type === "attributes") out.push(r.attributeName || "");
  }
  return Emval.toHandle(out);
});
// Takes the waiting records; answers how many there were (0 when discarded), kept in Module.mT.
EM_JS(int, mdom_take_mutations, (int oid, int discard), {
  var o = Module.mM && Module.mM[oid];
  var records = o ? o.takeRecords() : [];
  if (discard || !records.length) return 0;
  Module.mT = records;
  return records.length;
});
EM_JS(EM_VAL, mdom_taken_mutations, (), {
  var r = Module.mT || [];
  Module.mT = null;
  return Emval.toHandle(r);
});
// Disconnecting throws away records not yet delivered; a caller who needs them must take them
// first.
EM_JS(void, mdom_unobserve_mutations, (int oid), {
  var o = Module.mM && Module.mM[oid];
  if (o) { o.disconnect(); delete Module.mM[oid]; }
});
// `op` is 0 to capture, 1 to release and 2 to ask. The browser throws when the pointer id is no
// longer active, for example after the finger was lifted, and that counts as "not captured".
EM_JS(int, mdom_pointer_capture, (int id, int pointerId, int op), {
  var n = Module.mN[id];
  if (!n || !n.setPointerCapture) return 0;
  try {
    if (op === 0) n.setPointerCapture(pointerId);
    else if (op === 1) n.releasePointerCapture(pointerId);
    else return n.hasPointerCapture(pointerId) ? 1 : 0;
  } catch (e) {}
  return 0;
});
// The blob gets its own copy of the bytes, so the caller's buffer may change or go away after
// this. The address keeps the blob in memory until it is revoked.
EM_JS(EM_VAL, mdom_object_url, (const char* p, int len, const char* t, int tl), {
  var blob = new Blob([ HEAPU8.slice(p, p + len) ], { type: Module.mS(t, tl) });
  return Emval.toHandle(URL.createObjectURL(blob));
});
EM_JS(void, mdom_revoke_url, (const char* p, int len), { URL.revokeObjectURL(Module.mS(p, len)); });

// Scheduling.
EM_JS(double, mtime_now, (), { return Date.now(); });
// Counts from the page's start and does not jump when the system clock is set, so it suits
// measuring spans; mtime_now is the wall clock.
EM_JS(double, mtime_monotonic, (), { return performance.now(); });
// `id` is the scheduler's own number, passed back when the timer fires; the value returned is the
// browser's handle, needed only to clear it.
EM_JS(int, mtime_set, (int id, double ms, int repeat), {
  var f = function() { _mirelo_timer_fire(id); };
  return repeat ? setInterval(f, ms) : setTimeout(f, ms);
});
EM_JS(void, mtime_clear, (int handle, int repeat), { if (repeat) clearInterval(handle); else clearTimeout(handle); });
EM_JS(int, mtime_frame, (int id), { return requestAnimationFrame(function(t) { _mirelo_frame_fire(id, t); }); });
EM_JS(void, mtime_cancel_frame, (int handle), { cancelAnimationFrame(handle); });
EM_JS(void, mtime_microtask, (int id), { queueMicrotask(function() { _mirelo_microtask_fire(id); }); });
EM_JS(int, mtime_visible, (), { return document.visibilityState === "visible" ? 1 : 0; });

// Local storage: every access is guarded, since storage may be disabled or full.
// A stored text comes back in two steps: its UTF-8 bytes are made natively and held, their
// count answered (-1: no item), then copied into the buffer the caller sized. Converting a
// long text through a value handle encodes it byte by byte in script, far slower.
EM_JS(int, mstore_get_utf8, (const char* k, int kl), {
  var v = null;
  try { v = localStorage.getItem(Module.mS(k, kl)); } catch (e) {}
  if (typeof v !== "string") { Module.mStoreBytes = null; return -1; }
  Module.mStoreBytes = (Module.mStoreEncoder || (Module.mStoreEncoder = new TextEncoder())).encode(v);
  return Module.mStoreBytes.length;
});
// Must follow a mstore_get_utf8 that answered 0 or more, with room for exactly that many bytes at
// `out`. Dropping the held bytes here lets a long text be collected.
EM_JS(void, mstore_take_utf8, (char* out), {
  HEAPU8.set(Module.mStoreBytes, out);
  Module.mStoreBytes = null;
});
// Answers 0 when the write was refused, so the caller learns that nothing was saved.
EM_JS(int, mstore_set, (const char* k, int kl, const char* v, int vl), {
  try { localStorage.setItem(Module.mS(k, kl), Module.mS(v, vl)); return 1; } catch (e) { return 0; }
});
EM_JS(void, mstore_remove, (const char* k, int kl), {
  try { localStorage.removeItem(Module.mS(k, kl)); } catch (e) {}
});
EM_JS(void, mstore_listen, (), {
  window.addEventListener("storage", function(e) {
    // Session storage raises the same event and is filtered out. Reading localStorage can itself
    // throw when storage is blocked, hence the guard around the comparison.
    try { if (e.storageArea !== localStorage) return; } catch (x) { return; }
    _mirelo_storage_event(Emval.toHandle(e));
  });
});

namespace mirelo::dom {
namespace {

int len(std::string_view s) { return static_cast<int>(s.size()); }

// Declared ahead because BrowserEvent needs it, while its body needs g_dom, which can only exist
// after BrowserDom.
NodeId handleOfNode(const val& node);  // adopts a node the layer never saw

// Takes over the handle made by Emval.toHandle, so it is freed on return. Anything but a string,
// such as null or undefined, becomes an empty text.
std::string str(EM_VAL h) {
  val v = val::take_ownership(h);
  return v.isString() ? v.as<std::string>() : std::string();
}

// A thin view on one browser event: each question reads the live object, so the answers hold only
// during dispatch. Afterwards the browser clears currentTarget and the path, which then read as no
// node and an empty list. Properties that are missing or of another type give the empty default of
// the asked type.
class BrowserEvent : public Event {
 public:
  explicit BrowserEvent(val e) : m_e(std::move(e)) {}
  std::string type() const override { return m_e["type"].as<std::string>(); }
  NodeId target() const override { return idOf(m_e["target"]); }
  NodeId currentTarget() const override { return idOf(m_e["currentTarget"]); }
  std::vector<NodeId> path() const override {
    std::vector<NodeId> out(64);
    int n = mdom_event_path(m_e.as_handle(), reinterpret_cast<int*>(out.data()), static_cast<int>(out.size()));
    // A negative answer is the full length of a path over 64 nodes: -70 makes room for 70 and asks
    // again. The final resize then cuts off the room left over by nodes without a handle.
    if (n < 0) {
      out.resize(static_cast<std::size_t>(-n));
      n = mdom_event_path(m_e.as_handle(), reinterpret_cast<int*>(out.data()), static_cast<int>(out.size()));
    }
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }
  std::string string(std::string_view p) const override {
    val v = m_e[std::string(p)];
    return v.isString() ? v.as<std::string>() : std::string();
  }
  double number(std::string_view p) const override {
    val v = m_e[std::string(p)];
    return v.isNumber() ? v.as<double>() : 0.0;
  }
  // Only a real `true` counts; 1 or a non-empty text answers false.
  bool flag(std::string_view p) const override { return m_e[std::string(p)].isTrue(); }
  void preventDefault() override { m_e.call<void>("preventDefault"); }
  void stopPropagation() override { m_e.call<void>("stopPropagation"); }
  void stopImmediatePropagation() override { m_e.call<void>("stopImmediatePropagation"); }
  bool defaultPrevented() const override { return m_e["defaultPrevented"].isTrue(); }
  // Browsers show the data only while a drag starts or drops. During the moves between, getData
  // gives an empty text.
  std::string transferData(std::string_view format) const override {
    val dt = m_e["dataTransfer"];
    if (dt.isNull() || dt.isUndefined()) return {};
    return js::toString(dt.call<val>("getData", std::string(format)));
  }
  void setTransferData(std::string_view format, std::string_view data) override {
    val dt = m_e["dataTransfer"];
    if (!dt.isNull() && !dt.isUndefined()) dt.call<void>("setData", std::string(format), std::string(data));
  }
  void setDropEffect(std::string_view effect) override {
    val dt = m_e["dataTransfer"];
    if (!dt.isNull() && !dt.isUndefined()) dt.set("dropEffect", std::string(effect));
  }
  // The counterpart of dispatchCustomEvent: the detail parsed there from JSON is turned back into
  // JSON. A null detail gives an empty text, which is also how a caller sends none.
  std::string detailJson() const override {
    val d = m_e["detail"];
    if (d.isUndefined() || d.isNull()) return {};
    return js::toString(val::global("JSON").call<val>("stringify", d));
  }
  // --- editing input
  std::string inputTransferData(std::string_view format) const override { return transferData(format); }
  std::vector<DomRange> targetRanges() const override {
    std::vector<DomRange> out;
    // Only input events have this method; for others the list stays empty. Containers without a
    // handle are adopted by idOf, so asking can add entries to the handle table.
    if (!m_e["getTargetRanges"].isUndefined()) {
      val ranges = m_e.call<val>("getTargetRanges");
      int n = ranges["length"].as<int>();
      for (int i = 0; i < n; ++i) {
        val r = ranges[i];
        out.push_back({{idOf(r["startContainer"]), r["startOffset"].as<int>()}, {idOf(r["endContainer"]), r["endOffset"].as<int>()}});
      }
    }
    return out;
  }
  std::string clipboardData(std::string_view format) const override {
    val cd = m_e["clipboardData"];
    if (cd.isNull() || cd.isUndefined()) return {};
    return js::toString(cd.call<val>("getData", std::string(format)));
  }
  void setClipboardData(std::string_view format, std::string_view data) override {
    val cd = m_e["clipboardData"];
    if (!cd.isNull() && !cd.isUndefined()) cd.call<void>("setData", std::string(format), std::string(data));
  }

 private:
  // Nodes made by markup get a handle here, so targets inside innerHTML are reachable too.
  static NodeId idOf(const val& n) { return handleOfNode(n); }
  val m_e;
};

// Texts that recur in writes (attribute and style names, class lists) are made in script once
// and named by number afterwards: decoding a fresh copy per write, and the page converting it
// again, cost more than the write itself when thousands of elements are built at once. The
// table is bounded; a text met after it is full is decoded each time as before.
class Interned {
 public:
  // 0: not interned.
  int id(std::string_view s) {
    // The length is in bytes. It keeps a few very long class lists from occupying the table for
    // good, as entries are not removed.
    if (s.size() > kLongest) return 0;
    if (auto it = m_ids.find(s); it != m_ids.end()) return it->second;
    if (m_texts.size() >= kMost) return 0;
    m_texts.emplace_back(s);
    int i = static_cast<int>(m_texts.size());
    // The key must view the stored copy, not `s`, whose characters belong to the caller and may be
    // gone by the next lookup.
    m_ids.emplace(m_texts.back(), i);
    // Sent to the page at once even while writes are held, so a held record can name the number
    // straight away. Numbers start at 1 because `i` is the count after adding, which leaves 0 free
    // for "not interned".
    mdom_intern(i, s.data(), len(s));
    return i;
  }

 private:
  static constexpr std::size_t kLongest = 200, kMost = 4096;
  std::deque<std::string> m_texts;  // stable addresses: the map's keys view into them
  std::unordered_map<std::string_view, int> m_ids;
};

// Keeps the C++ side of the handle table, the queue of held writes and the callbacks that the
// page's events lead back to. A write either joins the queue or goes straight to the page after
// sync(). A new method that touches the page must call sync() first, or it would run ahead of
// writes made earlier. The reads are const, which is why the queue is mutable.
class BrowserDom final : public Dom {
 public:
  // --- writes held while a view is built: creating nodes, their text, the tree, attributes
  // and styles wait here and reach the page in one call, in order, when the hold ends or just
  // before anything else reaches the page (reads, listeners, focus, observers, a node handed
  // to script), so nothing can see them missing.
  void holdWrites() override { ++m_holds; }
  void releaseWrites() override {
    // Holds nest: only the release that brings the count to 0 runs the writes. A release without a
    // hold is ignored.
    if (m_holds > 0 && --m_holds == 0) sync();
  }
  void sync() const {
    if (m_ops.empty()) return;
    std::vector<std::int32_t> ops;
    std::string bytes;
    // The queue is moved into locals before it runs. A listener called in the middle may end in
    // sync() again; it then finds an empty queue instead of running the same records twice, and
    // the buffers the script reads stay in place.
    ops.swap(m_ops);
    bytes.swap(m_bytes);
    // A listener the page runs meanwhile (a blur as a focused node leaves) writes at once.
    m_running = true;
    mdom_run(ops.data(), static_cast<int>(ops.size()), bytes.data(), static_cast<int>(bytes.size()));
    m_running = false;
    if (m_ops.empty()) {
      ops.clear();
      bytes.clear();
      m_ops.swap(ops);  // keeps the room for the next hold
      m_bytes.swap(bytes);
    }
  }

  // --- editing
  DomSelection documentSelection() override {
    sync();
    // The script answers an array of anchor node, anchor offset, focus node and focus offset. The
    // end points may be nodes the layer never made; they are adopted, and the two flags tell the
    // caller which handles are new and therefore to be released by it.
    val s = val::take_ownership(mdom_get_selection());
    if (s.isNull() || s.isUndefined()) return {};
    DomSelection out;
    out.present = true;
    out.anchor = {handleFor(s[0], out.anchorAdopted), s[1].as<int>()};
    out.focus = {handleFor(s[2], out.focusAdopted), s[3].as<int>()};
    return out;
  }
  void setDocumentSelection(DomPoint anchor, DomPoint focus) override {
    sync();
    mdom_set_selection_range(static_cast<int>(anchor.node), anchor.offset, static_cast<int>(focus.node), focus.offset);
  }
  void clearDocumentSelection() override { sync(); mdom_clear_selection(); }
  DomPoint caretAtPoint(double x, double y) override {
    sync();
    val p = val::take_ownership(mdom_caret_at(x, y));
    if (p.isNull() || p.isUndefined()) return {};
    // Adopts nothing, unlike documentSelection: a point over a node without a handle is answered
    // as no position.
    val id = p[0]["__mid"];
    if (!id.isNumber()) return {};
    return {id.as<NodeId>(), p[1].as<int>()};
  }
  void scrollIntoView(DomPoint point) override { sync(); mdom_scroll_into_view(static_cast<int>(point.node), point.offset); }
  // The handle of a node the page gave us, adopting nodes the layer never saw.
  NodeId handleFor(const val& node, bool& adopted) {
    sync();
    adopted = false;
    if (node.isNull() || node.isUndefined()) return kNoNode;
    // A node already marked keeps its handle, so the same node compares equal each time it is met.
    // adopt() differs: it gives out a new handle on every call.
    val id = node["__mid"];
    if (id.isNumber()) return id.as<NodeId>();
    NodeId h = alloc();
    mdom_adopt(static_cast<int>(h), node.as_handle());
    adopted = true;
    return h;
  }

  // Handles of released nodes are used again, last one first. A handle kept after its release may
  // therefore come to name a different node.
  NodeId alloc() {
    if (!m_free.empty()) {
      NodeId id = m_free.back();
      m_free.pop_back();
      return id;
    }
    return m_next++;
  }
  NodeId createElement(std::string_view tag, Namespace ns) override {
    NodeId id = alloc();
    // A tag that could not be interned gives 0. The held record has room only for a number, so
    // that element is created directly, after the held writes.
    int t = m_interned.id(tag);
    if (t && holding()) {
      put({kCreate, word(id), t, ns == Namespace::Svg});
      return id;
    }
    sync();
    if (t) mdom_create_i(id, t, ns == Namespace::Svg);
    else mdom_create(id, tag.data(), len(tag), ns == Namespace::Svg);
    return id;
  }
  NodeId createText(std::string_view text) override {
    // The handle is given out at once although the node may not exist until the queue runs. Later
    // held writes can already use it.
    NodeId id = alloc();
    if (holding()) {
      put({kCreateText, word(id)}, text);
      return id;
    }
    sync();
    mdom_create_text(id, text.data(), len(text));
    return id;
  }
  void setText(NodeId n, std::string_view t) override {
    if (holding()) return put({kSetText, word(n)}, t);
    sync();
    mdom_set_text(n, t.data(), len(t));
  }
  std::string textContent(NodeId n) const override { sync(); return str(mdom_text_content(n)); }
  void release(NodeId n) override {
    // The held writes must run before the slot is cleared. Otherwise a held create for handle 9
    // would fill slot 9 after 9 had been freed, and the next owner of the number would share it.
    sync();
    // The numbers below are the fixed entries set up by mdom_init, such as the document and its
    // body; they are not given back.
    if (n < kFirstDynamicNode) return;
    mdom_release(n);
    m_free.push_back(n);
  }
  NodeId byId(std::string_view idValue) override {
    sync();
    // Each call gives a new handle, even for the same element, so each result has to be released
    // on its own. An unknown id gives kNoNode.
    return adopt(val::take_ownership(mdom_by_id(idValue.data(), len(idValue))));
  }
  NodeId adopt(const val& v) {
    sync();
    if (v.isNull() || v.isUndefined()) return kNoNode;
    NodeId id = alloc();
    if (!mdom_adopt(id, v.as_handle())) {
      // The number was not used, so it returns to the free list instead of being lost.
      m_free.push_back(id);
      return kNoNode;
    }
    return id;
  }
  void insertBefore(NodeId p, NodeId c, NodeId b) override {
    if (holding()) return put({kInsert, word(p), word(c), word(b)});
    sync();
    mdom_insert(p, c, b);
  }
  void remove(NodeId c) override {
    if (holding()) return put({kRemove, word(c)});
    sync();
    mdom_remove(c);
  }
  NodeId parent(NodeId n) const override { sync(); return mdom_parent(n); }
  void setAttribute(NodeId n, std::string_view k, std::string_view v) override {
    int name = m_interned.id(k);
    // Only class values are interned. Values that differ from element to element, such as ids,
    // would fill the bounded table and leave no room for the names.
    int value = name && k == "class" ? m_interned.id(v) : 0;
    // A held class write is four numbers and no text; other values add their bytes to m_bytes.
    if (name && holding()) return value ? put({kSetAttrInterned, word(n), name, value}) : put({kSetAttr, word(n), name}, v);
    sync();
    if (!name) return mdom_set_attr(n, k.data(), len(k), v.data(), len(v));
    if (value) return mdom_set_attr_ii(n, name, value);
    mdom_set_attr_i(n, name, v.data(), len(v));
  }
  void removeAttribute(NodeId n, std::string_view k) override {
    int name = m_interned.id(k);
    if (name && holding()) return put({kRemoveAttr, word(n), name});
    sync();
    mdom_remove_attr(n, k.data(), len(k));
  }
  std::optional<std::string> attribute(NodeId n, std::string_view k) const override {
    sync();
    val v = val::take_ownership(mdom_get_attr(n, k.data(), len(k)));
    // null means the attribute is absent, which differs from one present but empty. A handle
    // without a node is answered as absent too.
    if (v.isNull()) return std::nullopt;
    return v.as<std::string>();
  }
  void setProperty(NodeId n, std::string_view k, const PropValue& v) override {
    // Properties are not held. Running the queue first keeps the order, for example an input's
    // `type` attribute before its `value`.
    sync();
    mdom_set_prop(n, k.data(), len(k), static_cast<int>(v.type), v.boolean, v.number, v.string.data(), len(v.string));
  }
  PropValue property(NodeId n, std::string_view k) const override {
    sync();
    val v = val::take_ownership(mdom_get_prop(n, k.data(), len(k)));
    if (v.isString()) return PropValue(v.as<std::string>());
    if (v.isNumber()) return PropValue(v.as<double>());
    if (v.isTrue()) return PropValue(true);
    if (v.isFalse()) return PropValue(false);
    // Objects, functions, null and undefined have no PropValue form here and come back as the
    // default one.
    return {};
  }
  void setStyle(NodeId n, std::string_view k, std::string_view v) override {
    int name = m_interned.id(k);
    if (name && holding()) return put({kSetStyle, word(n), name}, v);
    sync();
    if (name) return mdom_set_style_i(n, name, v.data(), len(v));
    mdom_set_style(n, k.data(), len(k), v.data(), len(v));
  }
  void removeStyle(NodeId n, std::string_view k) override {
    int name = m_interned.id(k);
    if (name && holding()) return put({kRemoveStyle, word(n), name});
    sync();
    mdom_remove_style(n, k.data(), len(k));
  }
  std::string style(NodeId n, std::string_view k) const override { sync(); return str(mdom_get_style(n, k.data(), len(k))); }
  std::string computedStyle(NodeId n, std::string_view k) const override {
    sync();
    return str(mdom_computed_style(n, k.data(), len(k)));
  }
  ListenerId addListener(NodeId n, std::string_view type, bool capture, Listener fn) override {
    sync();
    ListenerId id = m_nextListener++;
    // Stored before the page is told, so an event arriving from then on finds its function. The
    // id, not the function, is what the script knows.
    m_listeners.emplace(id, std::move(fn));
    mdom_listen(n, type.data(), len(type), capture, id);
    return id;
  }
  void removeListener(ListenerId id) override {
    sync();
    mdom_unlisten(id);
    // An event already on its way finds no entry in fire() and is ignored.
    m_listeners.erase(id);
  }
  void dispatchCustomEvent(NodeId n, std::string_view type, std::string_view detail) override {
    sync();
    mdom_custom_event(n, type.data(), len(type), detail.data(), len(detail));
  }
  void focus(NodeId n) override { sync(); mdom_focus(n); }
  void click(NodeId n) override { sync(); mdom_click(n); }
  void blur(NodeId n) override { sync(); mdom_blur(n); }
  NodeId activeElement() override { sync(); return mdom_active(); }
  std::optional<std::pair<int, int>> selection(NodeId n) const override {
    sync();
    int out[2];
    if (!mdom_selection(n, out)) return std::nullopt;
    return std::pair{out[0], out[1]};
  }
  void setSelection(NodeId n, int s, int e) override { sync(); mdom_set_selection(n, s, e); }
  std::string innerHtml(NodeId n) const override { sync(); return str(mdom_inner_html(n)); }
  void setInnerHtml(NodeId n, std::string_view html) override { sync(); mdom_set_inner_html(n, html.data(), len(html)); }
  Rect boundingRect(NodeId n) const override {
    sync();
    // Filled by mdom_rect in the order x, y, width, height, relative to the window and not the
    // page, so scrolling changes x and y.
    double r[4];
    mdom_rect(n, r);
    return Rect{r[0], r[1], r[2], r[3]};
  }

  ObserverId observeSize(NodeId n, std::function<void(Rect)> fn) override {
    sync();
    ObserverId id = m_nextObserver++;
    m_observers.emplace(id, std::move(fn));
    mdom_observe_size(n, id);
    return id;
  }
  void unobserveSize(ObserverId id) override {
    sync();
    mdom_unobserve_size(id);
    m_observers.erase(id);
    // The caller does not say which kind of observer the id belongs to. Ids are unique across
    // both, so erasing from the other map does nothing.
    m_sharedObservers.erase(id);
  }
  ObserverId createSizeObserver(std::function<void(NodeId, Rect)> fn) override {
    sync();
    ObserverId id = m_nextObserver++;
    m_sharedObservers.emplace(id, std::move(fn));
    mdom_size_observer(id);
    return id;
  }
  void observeSizeOf(ObserverId observer, NodeId node) override { sync(); mdom_observe_of(observer, node, 1); }
  void unobserveSizeOf(ObserverId observer, NodeId node) override { sync(); mdom_observe_of(observer, node, 0); }
  void resizedOf(ObserverId id, NodeId node, double w, double h) {
    auto it = m_sharedObservers.find(id);
    if (it == m_sharedObservers.end()) return;
    // Called through a copy, because the callback may unobserve itself, which destroys the stored
    // function while it runs. The position is given as 0, 0: only the size is known here.
    auto fn = it->second;
    fn(node, Rect{0, 0, w, h});
  }
  void resized(ObserverId id, double w, double h) {
    auto it = m_observers.find(id);
    if (it == m_observers.end()) return;
    auto fn = it->second;
    fn(Rect{0, 0, w, h});
  }

  // --- walking, observing, pointers and object addresses
  std::vector<NodeId> childNodes(NodeId n) override {
    sync();
    val list = val::take_ownership(mdom_child_nodes(n));
    std::vector<NodeId> out;
    const int count = list["length"].as<int>();
    out.reserve(count);
    // Each child without a handle is adopted and keeps it until released, so walking a large tree
    // fills the table.
    for (int i = 0; i < count; ++i) out.push_back(handleOfNode(list[i]));
    return out;
  }
  NodeId nextSibling(NodeId n) override { sync(); return handleOfNode(val::take_ownership(mdom_next_sibling(n))); }
  NodeId closest(NodeId n, std::string_view selector) override {
    sync();
    return handleOfNode(val::take_ownership(mdom_closest(n, selector.data(), len(selector))));
  }
  using Dom::addListener;
  ListenerId addListener(NodeId n, std::string_view type, ListenerOptions options, Listener fn) override {
    sync();
    ListenerId id = m_nextListener++;
    m_listeners.emplace(id, std::move(fn));
    // Ids come from the same counter and map as the other overload, so removeListener needs no
    // knowledge of which one was used.
    mdom_listen_options(n, type.data(), len(type), options.capture, options.passive, id);
    return id;
  }
  ObserverId observeMutations(NodeId n, MutationOptions o, std::function<void(const std::vector<MutationRecord>&)> fn) override {
    sync();
    ObserverId id = m_nextObserver++;
    m_mutationObservers.emplace(id, std::move(fn));
    mdom_observe_mutations(n, id, o.childList, o.subtree, o.characterData, o.attributes);
    return id;
  }
  void unobserveMutations(ObserverId id) override {
    sync();
    mdom_unobserve_mutations(id);
    m_mutationObservers.erase(id);
  }
  std::vector<MutationRecord> takeMutations(ObserverId id, bool discard) override {
    sync();
    // Nothing is fetched for an empty queue or a discard. Records taken here do not reach the
    // observer's callback any more.
    if (mdom_take_mutations(static_cast<int>(id), discard) == 0) return {};
    return flatRecords(val::take_ownership(mdom_taken_mutations()));
  }
  static std::vector<MutationRecord> flatRecords(const val& records) {
    val flat = val::take_ownership(mdom_flat_records(records.as_handle()));
    std::vector<MutationRecord> out;
    const int count = flat["length"].as<int>();
    static const char* kinds[] = {"childList", "characterData", "attributes"};
    // Records are not all the same length. [0, 7, 2, 9, "class"] is a child list change on node 7,
    // read at i = 0, then an attribute change on node 9, read at i = 2, whose name at i = 4 moves
    // i to 5 and ends the loop.
    for (int i = 0; i + 1 < count;) {
      int kind = flat[i].as<int>();
      MutationRecord r{kinds[kind], flat[i + 1].as<NodeId>(), {}};
      i += 2;
      if (kind == 2 && i < count) r.attributeName = flat[i++].as<std::string>();
      out.push_back(std::move(r));
    }
    return out;
  }
  void mutated(ObserverId id, val records) {
    auto it = m_mutationObservers.find(id);
    if (it == m_mutationObservers.end()) return;
    std::vector<MutationRecord> out = flatRecords(records);
    auto fn = it->second;  // may disconnect itself
    fn(out);
  }
  void setPointerCapture(NodeId n, int pointerId) override { sync(); mdom_pointer_capture(n, pointerId, 0); }
  void releasePointerCapture(NodeId n, int pointerId) override { sync(); mdom_pointer_capture(n, pointerId, 1); }
  bool hasPointerCapture(NodeId n, int pointerId) const override { sync(); return mdom_pointer_capture(n, pointerId, 2) != 0; }
  std::string createObjectUrl(std::string_view bytes, std::string_view type) override {
    sync();
    return str(mdom_object_url(bytes.data(), len(bytes), type.data(), len(type)));
  }
  void revokeObjectUrl(std::string_view url) override { sync(); mdom_revoke_url(url.data(), len(url)); }

  void fire(ListenerId id, val e) {
    auto it = m_listeners.find(id);
    if (it == m_listeners.end()) return;
    Listener fn = it->second;  // the listener may remove itself
    // Lives only for this call. A listener must read what it needs now and not keep a reference to
    // the event.
    BrowserEvent ev(std::move(e));
    fn(ev);
  }

 private:
  NodeId m_next = kFirstDynamicNode;
  std::vector<NodeId> m_free;
  // Listener and observer ids only count up and are not used again, so a late callback cannot
  // reach a newer registration by mistake.
  ListenerId m_nextListener = 1;
  std::unordered_map<ListenerId, Listener> m_listeners;
  ObserverId m_nextObserver = 1;
  std::unordered_map<ObserverId, std::function<void(Rect)>> m_observers;
  std::unordered_map<ObserverId, std::function<void(NodeId, Rect)>> m_sharedObservers;
  std::unordered_map<ObserverId, std::function<void(const std::vector<MutationRecord>&)>> m_mutationObservers;
  Interned m_interned;
  // The held writes (see holdWrites).
  enum Op : std::int32_t {
    // The numbers from 1 to 10 are the cases of mdom_run. Adding or moving a name here means
    // changing the script in step.
    kCreate = 1, kCreateText, kSetText, kInsert, kRemove, kSetAttr, kSetAttrInterned, kRemoveAttr, kSetStyle, kRemoveStyle
  };
  // False while the queue runs, even inside a hold. Listeners called by a held write then act on
  // the page directly, since nobody would run what they queued before they read it back.
  bool holding() const { return m_holds > 0 && !m_running; }
  static std::int32_t word(NodeId n) { return static_cast<std::int32_t>(n); }
  void put(std::initializer_list<std::int32_t> words) { m_ops.insert(m_ops.end(), words); }
  void put(std::initializer_list<std::int32_t> words, std::string_view text) {
    put(words);
    // The offset is the size before the text is added. With 10 bytes waiting, "abc" is recorded as
    // 10, 3. Offsets are used instead of pointers because m_bytes may move as it grows.
    m_ops.push_back(static_cast<std::int32_t>(m_bytes.size()));
    m_ops.push_back(len(text));
    m_bytes.append(text);
  }
  int m_holds = 0;
  mutable bool m_running = false;
  mutable std::vector<std::int32_t> m_ops;
  mutable std::string m_bytes;
};

// Keeps the functions on the C++ side and gives the page only their ids. A callback whose entry is
// gone is ignored, so clearing is final even if the browser's call was already due. One counter
// serves timers, frames and microtasks.
class BrowserScheduler final : public Scheduler {
 public:
  double now() const override { return mtime_now(); }
  double monotonic() const override { return mtime_monotonic(); }
  TimerId setTimeout(std::function<void()> fn, double ms) override { return start(std::move(fn), ms, false); }
  void clearTimeout(TimerId id) override { stop(id); }
  TimerId setInterval(std::function<void()> fn, double ms) override { return start(std::move(fn), ms, true); }
  void clearInterval(TimerId id) override { stop(id); }
  FrameId requestAnimationFrame(std::function<void(double)> fn) override {
    FrameId id = m_next++;
    // The browser calls back only after the running script has returned, so the entry is in place
    // although the frame is requested before it is stored.
    m_frames.emplace(id, Frame{std::move(fn), mtime_frame(id)});
    return id;
  }
  void cancelAnimationFrame(FrameId id) override {
    if (auto it = m_frames.find(id); it != m_frames.end()) {
      mtime_cancel_frame(it->second.handle);
      m_frames.erase(it);
    }
  }
  void queueMicrotask(std::function<void()> fn) override {
    std::uint32_t id = m_next++;
    // There is no way to cancel a microtask; its entry goes when it runs, before the next timer or
    // frame.
    m_micro.emplace(id, std::move(fn));
    mtime_microtask(id);
  }
  bool visible() const override { return mtime_visible() != 0; }

  void fireTimer(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    if (it->second.repeat) {
      // A copy, since the entry has to stay for the next round, while clearInterval from inside
      // would destroy the function being run.
      auto fn = it->second.fn;  // may clear itself
      fn();
    } else {
      auto fn = std::move(it->second.fn);
      // Removed before the call: the function may start or clear timers, which changes the map,
      // and clearing its own id then does nothing.
      m_timers.erase(it);
      fn();
    }
  }
  void fireFrame(FrameId id, double t) {
    auto it = m_frames.find(id);
    if (it == m_frames.end()) return;
    auto fn = std::move(it->second.fn);
    // Gone before the call, so an animation that asks for its next frame inside `fn` gets a new id
    // and entry.
    m_frames.erase(it);
    fn(t);
  }
  void fireMicrotask(std::uint32_t id) {
    auto it = m_micro.find(id);
    if (it == m_micro.end()) return;
    auto fn = std::move(it->second);
    m_micro.erase(it);
    fn();
  }

 private:
  struct Timer {
    std::function<void()> fn;
    int handle;
    bool repeat;
  };
  struct Frame {
    std::function<void(double)> fn;
    int handle;
  };
  TimerId start(std::function<void()> fn, double ms, bool repeat) {
    TimerId id = m_next++;
    auto [it, ok] = m_timers.emplace(id, Timer{std::move(fn), 0, repeat});
    // The browser's handle is known only now. The timer cannot fire before this line is done, not
    // even with 0 ms, since the page runs one script at a time.
    it->second.handle = mtime_set(id, ms, repeat);
    return id;
  }
  void stop(TimerId id) {
    if (auto it = m_timers.find(id); it != m_timers.end()) {
      mtime_clear(it->second.handle, it->second.repeat);
      m_timers.erase(it);
    }
  }
  std::uint32_t m_next = 1;
  std::unordered_map<TimerId, Timer> m_timers;
  std::unordered_map<FrameId, Frame> m_frames;
  std::unordered_map<std::uint32_t, std::function<void()>> m_micro;
};

class BrowserStorage final : public Storage {
 public:
  std::optional<std::string> getItem(std::string_view k) const override {
    // -1 is a missing item and 0 an empty one, which still goes through the second step so that
    // the held bytes are dropped.
    const int n = mstore_get_utf8(k.data(), len(k));
    if (n < 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    mstore_take_utf8(out.data());
    return out;
  }
  bool setItem(std::string_view k, std::string_view v) override { return mstore_set(k.data(), len(k), v.data(), len(v)) != 0; }
  void removeItem(std::string_view k) override { mstore_remove(k.data(), len(k)); }
  StorageListenerId addChangeListener(std::function<void(const StorageChange&)> fn) override {
    // One page listener serves all callbacks. It is added with the first and stays when they are
    // removed; fire() then has nobody to call.
    if (!m_listening) {
      mstore_listen();
      m_listening = true;
    }
    StorageListenerId id = m_next++;
    m_listeners.emplace(id, std::move(fn));
    return id;
  }
  void removeChangeListener(StorageListenerId id) override { m_listeners.erase(id); }

  // The browser sends this event to the other pages of the same origin, not to the one that made
  // the change, so writes made through setItem here do not come back.
  void fire(val e) {
    auto opt = [](val v) -> std::optional<std::string> {
      if (!v.isString()) return std::nullopt;
      return v.as<std::string>();
    };
    // null becomes no value: no old value for a new item, no new value for a removed one, and no
    // key at all when the whole storage was cleared.
    StorageChange change{opt(e["key"]), opt(e["oldValue"]), opt(e["newValue"])};
    // The loop runs over a copy, as callbacks may add or remove others. One removed by an earlier
    // callback is skipped by the count test; one added waits for the next change.
    auto listeners = m_listeners;
    for (auto& [id, fn] : listeners)
      if (m_listeners.count(id)) fn(change);
  }

 private:
  bool m_listening = false;
  StorageListenerId m_next = 1;
  std::unordered_map<StorageListenerId, std::function<void(const StorageChange&)>> m_listeners;
};

// Set once by installBrowserEnv. The exported functions at the end have no other way to reach
// these objects, as the page passes only ids.
BrowserDom* g_dom = nullptr;
BrowserScheduler* g_scheduler = nullptr;
BrowserStorage* g_storage = nullptr;

NodeId handleOfNode(const val& node) {
  bool adopted = false;
  return g_dom ? g_dom->handleFor(node, adopted) : kNoNode;
}

}  // namespace

void installBrowserEnv() {
  // A second call would reset the handle table under nodes in use, so it does nothing.
  if (g_dom) return;
  // Reads document.body, so the body must exist by now. It also comes before the objects, since
  // their first call already needs the table.
  mdom_init();
  g_dom = new BrowserDom();
  g_scheduler = new BrowserScheduler();
  g_storage = new BrowserStorage();
  setEnv(Env{g_dom, g_scheduler, g_storage});
}

val nodeValue(NodeId node) {
  // The node may still be waiting as a held create; without this, its slot would read as
  // undefined.
  if (g_dom) g_dom->sync();
  return val::module_property("mN")[node];
}

NodeId adoptNode(const val& node) { return g_dom ? g_dom->adopt(node) : kNoNode; }

}  // namespace mirelo::dom

extern "C" {
// The script makes a new value handle for each event and leaves it to this side; take_ownership
// frees it when the call ends. There is no null test, because the listeners that lead here are
// added through g_dom itself.
EMSCRIPTEN_KEEPALIVE void mirelo_dom_event(std::uint32_t id, EM_VAL e) {
  mirelo::dom::g_dom->fire(id, val::take_ownership(e));
}
EMSCRIPTEN_KEEPALIVE void mirelo_dom_mutations(std::uint32_t id, EM_VAL records) {
  mirelo::dom::g_dom->mutated(id, val::take_ownership(records));
}
// Answers mdom_observe_size, whose id stands for one element; the function after it also gets the
// element's handle, because its observer serves many.
EMSCRIPTEN_KEEPALIVE void mirelo_dom_resize(std::uint32_t id, double w, double h) {
  mirelo::dom::g_dom->resized(id, w, h);
}
EMSCRIPTEN_KEEPALIVE void mirelo_dom_resize_of(std::uint32_t id, std::uint32_t node, double w, double h) {
  mirelo::dom::g_dom->resizedOf(id, node, w, h);
}
// The ids are the scheduler's own, so one that was cleared meanwhile simply finds no entry.
EMSCRIPTEN_KEEPALIVE void mirelo_timer_fire(std::uint32_t id) { mirelo::dom::g_scheduler->fireTimer(id); }
EMSCRIPTEN_KEEPALIVE void mirelo_frame_fire(std::uint32_t id, double t) { mirelo::dom::g_scheduler->fireFrame(id, t); }
EMSCRIPTEN_KEEPALIVE void mirelo_microtask_fire(std::uint32_t id) { mirelo::dom::g_scheduler->fireMicrotask(id); }
EMSCRIPTEN_KEEPALIVE void mirelo_storage_event(EM_VAL e) { mirelo::dom::g_storage->fire(val::take_ownership(e)); }
}
#endif
