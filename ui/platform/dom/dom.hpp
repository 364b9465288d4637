#pragma once
// The DOM access layer: everything the renderer and the platform do to the page goes through
// `Dom`, so that components and whole screens run natively against the in-memory document
// (memory_dom.hpp) and in the browser against the real one (browser.hpp).
//
// Nodes are plain numeric handles. 0 is "no node"; the window, the document and the body have
// fixed handles so window and document listeners and custom events use the same calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::dom {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0;
inline constexpr NodeId kWindow = 1;
inline constexpr NodeId kDocument = 2;
inline constexpr NodeId kBody = 3;
// First id handed out for created or looked-up nodes.
inline constexpr NodeId kFirstDynamicNode = 16;

enum class Namespace : std::uint8_t { Html, Svg };

// A value written to or read from a DOM property (`value`, `checked`, `disabled`, `scrollTop`...).
struct PropValue {
  enum class Type : std::uint8_t { Undefined, Bool, Number, String };
  Type type = Type::Undefined;
  bool boolean = false;
  double number = 0;
  std::string string;

  PropValue() = default;
  PropValue(bool b) : type(Type::Bool), boolean(b) {}
  PropValue(int n) : type(Type::Number), number(n) {}
  PropValue(double n) : type(Type::Number), number(n) {}
  PropValue(std::string s) : type(Type::String), string(std::move(s)) {}
  PropValue(std::string_view s) : type(Type::String), string(s) {}
  PropValue(const char* s) : type(Type::String), string(s) {}

  bool operator==(const PropValue& o) const {
    if (type != o.type) return false;
    switch (type) {
      case Type::Undefined: return true;
      case Type::Bool: return boolean == o.boolean;
      case Type::Number: return number == o.number;
      case Type::String: return string == o.string;
    }
    return false;
  }
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// --- editing (the rich-text editor): a point in the page is a node and an offset, as the
// DOM's selection and ranges give it (a child index in an element, UTF-16 units in text).
struct DomPoint {
  NodeId node = kNoNode;
  int offset = 0;
  bool operator==(const DomPoint&) const = default;
};
struct DomRange {
  DomPoint start;
  DomPoint end;
  bool operator==(const DomRange&) const = default;
};
// The document's selection; `present` is false when there is none. Nodes the layer never saw
// (made by the browser while it edits) are given handles, marked `adopted`, for the caller
// to release once read.
struct DomSelection {
  bool present = false;
  DomPoint anchor;
  DomPoint focus;
  bool anchorAdopted = false;
  bool focusAdopted = false;
};

// A DOM event as seen by a listener. Field access goes by the DOM's own property names
// ("key", "clientX", "shiftKey", "deltaY", "data", "inputType", "button"...), so every event
// family (mouse, pointer, keyboard, wheel, input, composition, drag, custom) shares one type.
class Event {
 public:
  virtual ~Event() = default;

  virtual std::string type() const = 0;
  virtual NodeId target() const = 0;
  virtual NodeId currentTarget() const = 0;
  // The nodes the event travels through (composedPath), target first and window last, fixed
  // when the dispatch started. Only nodes the layer already has handles for are listed: markup
  // it never handed out (innerHTML, text) is left out rather than given handles.
  virtual std::vector<NodeId> path() const { return {}; }

  virtual std::string string(std::string_view property) const = 0;
  virtual double number(std::string_view property) const = 0;
  virtual bool flag(std::string_view property) const = 0;

  virtual void preventDefault() = 0;
  virtual void stopPropagation() = 0;
  virtual void stopImmediatePropagation() = 0;
  virtual bool defaultPrevented() const = 0;

  // Drag and drop: dataTransfer.getData / setData / effects.
  virtual std::string transferData(std::string_view format) const = 0;
  virtual void setTransferData(std::string_view format, std::string_view data) = 0;
  virtual void setDropEffect(std::string_view effect) = 0;
  // The `detail` of a custom event, as the JSON text it was dispatched with ("" when none).
  virtual std::string detailJson() const = 0;

  // --- editing input (the rich-text editor)
  // beforeinput / input: `inputType` ("insertText", "deleteContentBackward"...), and the data
  // transfer some kinds carry (paste, drop, replacement text).
  std::string inputType() const { return string("inputType"); }
  virtual std::string inputTransferData(std::string_view format) const {
    (void)format;
    return {};
  }
  // beforeinput's target ranges (what a delete or replacement will change).
  virtual std::vector<DomRange> targetRanges() const { return {}; }
  // copy / cut / paste: the event's clipboard data.
  virtual std::string clipboardData(std::string_view format) const {
    (void)format;
    return {};
  }
  virtual void setClipboardData(std::string_view format, std::string_view data) {
    (void)format;
    (void)data;
  }

  // Shorthands for the common fields.
  std::string key() const { return string("key"); }
  std::string data() const { return string("data"); }
  double clientX() const { return number("clientX"); }
  double clientY() const { return number("clientY"); }
  int button() const { return static_cast<int>(number("button")); }
  bool shiftKey() const { return flag("shiftKey"); }
  bool ctrlKey() const { return flag("ctrlKey"); }
  bool metaKey() const { return flag("metaKey"); }
  bool altKey() const { return flag("altKey"); }
};

using Listener = std::function<void(Event&)>;
using ListenerId = std::uint32_t;
using ObserverId = std::uint32_t;

// --- walking, observing and pointers (the board canvas, the editor)
struct ListenerOptions {
  bool capture = false;
  // A passive listener cannot cancel the event (its preventDefault does nothing), so the page
  // may scroll without waiting for it (wheel, touch).
  bool passive = false;
};
// What a MutationObserver watches.
struct MutationOptions {
  bool childList = true;
  bool subtree = true;
  bool characterData = true;
  bool attributes = false;
};
struct MutationRecord {
  std::string type;  // "childList", "characterData" or "attributes"
  // The changed node; for a node the layer never handed out (made by the page or a script),
  // its nearest ancestor that it did (kNoNode when none).
  NodeId target = kNoNode;
  std::string attributeName;
};

class Dom {
 public:
  virtual ~Dom() = default;

  // --- nodes
  virtual NodeId createElement(std::string_view tag, Namespace ns = Namespace::Html) = 0;
  virtual NodeId createText(std::string_view text) = 0;
  // Text node data, or an element's textContent (replacing its children with one text node).
  virtual void setText(NodeId node, std::string_view text) = 0;
  virtual std::string textContent(NodeId node) const = 0;
  // Forgets a handle once its node is detached and no longer used; the node itself is left to
  // the garbage collector. Children keep their own handles.
  virtual void release(NodeId node) = 0;
  // Looks up an element by id attribute; kNoNode when absent. The handle must be released.
  virtual NodeId byId(std::string_view id) = 0;

  // --- tree
  // Inserts (or moves) `child` into `parent` before `before` (kNoNode appends).
  virtual void insertBefore(NodeId parent, NodeId child, NodeId before) = 0;
  virtual void remove(NodeId child) = 0;
  virtual NodeId parent(NodeId node) const = 0;

  // Writes may be held from holdWrites() to releaseWrites() (the renderer holds them while it
  // builds a view) and reach the page together; anything other than creating nodes, text, tree,
  // attribute and style writes sends them first, so the page never looks different to a caller.
  virtual void holdWrites() {}
  virtual void releaseWrites() {}

  // --- attributes, properties and inline styles
  virtual void setAttribute(NodeId node, std::string_view name, std::string_view value) = 0;
  virtual void removeAttribute(NodeId node, std::string_view name) = 0;
  virtual std::optional<std::string> attribute(NodeId node, std::string_view name) const = 0;
  virtual void setProperty(NodeId node, std::string_view name, const PropValue& value) = 0;
  virtual PropValue property(NodeId node, std::string_view name) const = 0;
  // style.setProperty / style.removeProperty: names are CSS names ("z-index", "--accent").
  virtual void setStyle(NodeId node, std::string_view name, std::string_view value) = 0;
  virtual void removeStyle(NodeId node, std::string_view name) = 0;
  virtual std::string style(NodeId node, std::string_view name) const = 0;
  // getComputedStyle(node).getPropertyValue(name); without layout, the inline style.
  virtual std::string computedStyle(NodeId node, std::string_view name) const { return style(node, name); }

  // --- events. Listeners run in registration order; capture listeners on the way down.
  virtual ListenerId addListener(NodeId node, std::string_view type, bool capture, Listener fn) = 0;
  virtual void removeListener(ListenerId id) = 0;
  // Dispatches a CustomEvent (bubbling off) whose detail is parsed from `detailJson` ("" = null).
  virtual void dispatchCustomEvent(NodeId node, std::string_view type, std::string_view detailJson) = 0;

  // --- focus and text selection
  virtual void focus(NodeId node) = 0;
  virtual void blur(NodeId node) = 0;
  // element.click(): a file input opens its chooser.
  virtual void click(NodeId node) { (void)node; }
  virtual NodeId activeElement() = 0;  // a handle owned by the layer: do not release
  // selectionStart / selectionEnd of an input or textarea (nullopt for other nodes).
  virtual std::optional<std::pair<int, int>> selection(NodeId node) const = 0;
  virtual void setSelection(NodeId node, int start, int end) = 0;

  // --- the unmanaged subtrees (rich-text editor, board canvas) own their markup.
  // innerHTML is only ever used here, never for text the renderer inserts.
  virtual std::string innerHtml(NodeId node) const = 0;
  virtual void setInnerHtml(NodeId node, std::string_view html) = 0;

  // --- layout
  virtual Rect boundingRect(NodeId node) const = 0;
  // Calls `fn` with the node's content-box size (x and y are 0) once observed and after every
  // change (ResizeObserver). 0 when sizes cannot be observed.
  virtual ObserverId observeSize(NodeId node, std::function<void(Rect)> fn) {
    (void)node;
    (void)fn;
    return 0;
  }
  virtual void unobserveSize(ObserverId id) { (void)id; }
  // One size observer for many nodes (a single ResizeObserver): `fn` gets each observed node's
  // content-box size once it is observed and after every change. unobserveSize(id) ends it.
  // 0 when sizes cannot be observed.
  virtual ObserverId createSizeObserver(std::function<void(NodeId, Rect)> fn) {
    (void)fn;
    return 0;
  }
  virtual void observeSizeOf(ObserverId observer, NodeId node) {
    (void)observer;
    (void)node;
  }
  virtual void unobserveSizeOf(ObserverId observer, NodeId node) {
    (void)observer;
    (void)node;
  }

  // --- editing (the rich-text editor): the document selection ("selectionchange" fires on
  // kDocument), the caret position at a point of the viewport, scrolling a point into view.
  virtual DomSelection documentSelection() { return {}; }
  virtual void setDocumentSelection(DomPoint anchor, DomPoint focus) {
    (void)anchor;
    (void)focus;
  }
  virtual void clearDocumentSelection() {}
  virtual DomPoint caretAtPoint(double x, double y) {
    (void)x;
    (void)y;
    return {};
  }
  virtual void scrollIntoView(DomPoint point) { (void)point; }

  // --- walking, observing and pointers. Nodes made by markup (setInnerHtml, the
  // browser's editing) get handles when they are first reached: as an event's target, a child,
  // a sibling or a `closest` answer; the same node keeps its handle.
  virtual std::vector<NodeId> childNodes(NodeId node) {
    (void)node;
    return {};
  }
  virtual NodeId nextSibling(NodeId node) {
    (void)node;
    return kNoNode;
  }
  // The node or its nearest ancestor element matching a simple selector list: tags, ".class",
  // "#id", "[attr]", "[attr=value]" and their compounds ("button.primary[data-id]"), joined by
  // commas; no combinators.
  virtual NodeId closest(NodeId node, std::string_view selector) {
    (void)node;
    (void)selector;
    return kNoNode;
  }
  virtual ListenerId addListener(NodeId node, std::string_view type, ListenerOptions options, Listener fn) {
    return addListener(node, type, options.capture, std::move(fn));
  }
  // Records reach `fn` after the changes, batched, as the browser's MutationObserver does.
  virtual ObserverId observeMutations(NodeId node, MutationOptions options,
                                      std::function<void(const std::vector<MutationRecord>&)> fn) {
    (void)node;
    (void)options;
    (void)fn;
    return 0;
  }
  virtual void unobserveMutations(ObserverId id) { (void)id; }
  // The records waiting for delivery, taken now (they are not delivered); `discard` drops
  // them without reading them (after our own changes).
  virtual std::vector<MutationRecord> takeMutations(ObserverId id, bool discard = false) {
    (void)id;
    (void)discard;
    return {};
  }
  // Pointer events of `pointerId` go to `node` until released (or the pointer goes up).
  virtual void setPointerCapture(NodeId node, int pointerId) {
    (void)node;
    (void)pointerId;
  }
  virtual void releasePointerCapture(NodeId node, int pointerId) {
    (void)node;
    (void)pointerId;
  }
  virtual bool hasPointerCapture(NodeId node, int pointerId) const {
    (void)node;
    (void)pointerId;
    return false;
  }
  // A page-local address for bytes (an image preview before upload); revoke it when done.
  // File inputs' contents: file_input.hpp.
  virtual std::string createObjectUrl(std::string_view bytes, std::string_view type) {
    (void)bytes;
    (void)type;
    return {};
  }
  virtual void revokeObjectUrl(std::string_view url) { (void)url; }
};

}  // namespace mirelo::dom
