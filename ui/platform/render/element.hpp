#pragma once
// Describing a view: elements, their properties and children.
//
//   div({cls("card"), onClick([=] { open(id); })}, {
//     h2({}, {t("nav.home")}),
//     ul({}, rows),              // a std::vector<Element>, keyed with .keyed(id)
//   })
//
// Text is always inserted as text (never parsed as markup). Properties are one list of
// `Prop`s: attributes, DOM properties, inline styles (style.setProperty), listeners, a key
// and an element ref.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dom/dom.hpp"
#include "platform/render/shared_function.hpp"

namespace mirelo::ui {

using dom::Event;
// Copies of a handler (props are copied with every view built) share it.
using Handler = SharedFunction<void(dom::Event&)>;

// A mutable box whose address never changes for the life of a component (useRef).
// Not copyable: take it as `auto& r = useRef<T>()`, a copy would not be the component's.
template <typename T>
struct Ref {
  T current{};
  Ref() = default;
  explicit Ref(T v) : current(std::move(v)) {}
  Ref(Ref&&) = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};
// An element ref: holds the element's node while it is mounted, kNoNode otherwise.
using NodeRef = Ref<dom::NodeId>;

// A handler held in props. It compares by identity: copies of one Callback are equal, two
// Callbacks made from separate functions are not. useEvent (hooks.hpp) hands out one that keeps
// its identity across renders while always calling the latest function, so a memo() child
// whose props hold it does not re-render because its parent did.
//
//   struct RowProps { std::string id; Callback<void(std::string)> onPick;
//                     bool operator==(const RowProps&) const = default; };
//   auto pick = useEvent([selected](std::string id) { selected.set(id); });
//   rows.push_back(memo(Row, RowProps{id, pick}).keyed(id));
//
// A lambda converts to a Callback too, with a fresh identity each time (the child re-renders).
template <typename Sig>
class Callback;

template <typename R, typename... A>
class Callback<R(A...)> {
 public:
  using Function = SharedFunction<R(A...)>;
  Callback() = default;
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, Callback> && std::is_invocable_r_v<R, F&, A...>) Callback(F f)
      : m_fn(std::make_shared<Function>(std::move(f))) {}
  explicit Callback(std::shared_ptr<Function> box) : m_fn(std::move(box)) {}

  // Calls the function; an empty Callback does nothing (and answers R{}).
  R operator()(A... args) const {
    if (m_fn && *m_fn) return (*m_fn)(std::forward<A>(args)...);
    if constexpr (!std::is_void_v<R>) return R{};
  }
  explicit operator bool() const { return m_fn && *m_fn; }
  bool operator==(const Callback& other) const { return m_fn == other.m_fn; }

 private:
  std::shared_ptr<Function> m_fn;
};

struct Prop {
  enum class Kind : std::uint8_t { None, Attr, Property, Style, Listener, Ref };
  Kind kind = Kind::None;
  bool capture = false;
  std::string name;
  std::string text;      // attribute or style value
  dom::PropValue value;  // DOM property value
  Handler handler;
  NodeRef* ref = nullptr;
};
using Props = std::vector<Prop>;

class Element;
using Children = std::vector<Element>;

namespace detail {
struct ComponentDesc;
struct ContextBase;
struct ElementData;
}  // namespace detail

class Element {
 public:
  enum class Kind : std::uint8_t { Empty, Text, Tag, Component, Fragment, Portal, Provider };

  Element() = default;  // renders nothing
  Element(std::string text);
  Element(const char* text) : Element(std::string(text)) {}
  Element(std::string_view text) : Element(std::string(text)) {}

  Kind kind() const;
  // Identifies this element among its siblings, so that it keeps its node, state and focus
  // when the list is re-ordered.
  Element keyed(std::string key) &&;
  Element keyed(std::string key) const&;

  const detail::ElementData* data() const { return m_data.get(); }
  explicit Element(std::shared_ptr<detail::ElementData> d) : m_data(std::move(d)) {}

 private:
  std::shared_ptr<detail::ElementData> m_data;
};

namespace detail {

struct ComponentDesc {
  virtual ~ComponentDesc() = default;
  virtual Element render() const = 0;
  // Only called when both describe the same component function.
  virtual bool sameProps(const ComponentDesc& other) const = 0;
  const void* type = nullptr;
  bool memo = false;
};

template <typename P>
struct ComponentOf final : ComponentDesc {
  Element (*fn)(const P&);
  P props;
  ComponentOf(Element (*f)(const P&), P p) : fn(f), props(std::move(p)) { type = reinterpret_cast<const void*>(f); }
  Element render() const override { return fn(props); }
  bool sameProps(const ComponentDesc& other) const override {
    if constexpr (std::equality_comparable<P>) return props == static_cast<const ComponentOf&>(other).props;
    else return false;
  }
};

struct PlainComponent final : ComponentDesc {
  Element (*fn)();
  explicit PlainComponent(Element (*f)()) : fn(f) { type = reinterpret_cast<const void*>(f); }
  Element render() const override { return fn(); }
  bool sameProps(const ComponentDesc&) const override { return true; }
};

struct ElementData {
  Element::Kind kind = Element::Kind::Empty;
  bool hasKey = false;
  bool unmanaged = false;
  dom::Namespace ns = dom::Namespace::Html;
  std::string key;
  std::string text;  // Text: the text; Tag: the tag name
  Props props;
  Children children;
  std::shared_ptr<const ComponentDesc> component;  // shared: descriptions are immutable
  // Provider
  ContextBase* context = nullptr;
  std::shared_ptr<const void> contextValue;
  // Portal
  dom::NodeId portalTarget = dom::kBody;
};

}  // namespace detail

// --- elements
Element text(std::string s);
Element h(std::string_view tag, Props props = {}, Children children = {});
Element svgEl(std::string_view tag, Props props = {}, Children children = {});
Element fragment(Children children);
// Renders `children` into a container of its own at the end of `target` (document.body by
// default): dialogs and floating panels escape their parents' overflow and stacking.
Element portal(Children children, dom::NodeId target = dom::kBody);
// An element whose children belong to someone else (the rich-text editor, the board canvas):
// the renderer manages its own attributes and listeners but never touches what is inside.
// Reach the node through a ref and fill it from an effect.
Element unmanaged(std::string_view tag, Props props = {});

template <typename P>
Element component(Element (*fn)(const P&), P props) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Component;
  d->component = std::make_shared<detail::ComponentOf<P>>(fn, std::move(props));
  return Element(std::move(d));
}
Element component(Element (*fn)());
// Like component(), but skips re-rendering while its properties compare equal and nothing it
// owns or reads from a context changed. The props must compare with ==: hold handlers as
// Callback (from useEvent), never as std::function.
template <typename P>
Element memo(Element (*fn)(const P&), P props) {
  static_assert(std::equality_comparable<P>,
                "memo() needs props with operator==; hold handlers as ui::Callback (useEvent), not std::function");
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Component;
  auto c = std::make_shared<detail::ComponentOf<P>>(fn, std::move(props));
  c->memo = true;
  d->component = std::move(c);
  return Element(std::move(d));
}

#define MIRELO_UI_TAG(name, tag)                                  \
  inline Element name(Props props = {}, Children children = {}) { \
    return h(tag, std::move(props), std::move(children));         \
  }
MIRELO_UI_TAG(div, "div")
MIRELO_UI_TAG(span, "span")
MIRELO_UI_TAG(p, "p")
MIRELO_UI_TAG(a, "a")
MIRELO_UI_TAG(button, "button")
MIRELO_UI_TAG(input, "input")
MIRELO_UI_TAG(textarea, "textarea")
MIRELO_UI_TAG(select, "select")
MIRELO_UI_TAG(option, "option")
MIRELO_UI_TAG(label, "label")
MIRELO_UI_TAG(form, "form")
MIRELO_UI_TAG(ul, "ul")
MIRELO_UI_TAG(ol, "ol")
MIRELO_UI_TAG(li, "li")
MIRELO_UI_TAG(h1, "h1")
MIRELO_UI_TAG(h2, "h2")
MIRELO_UI_TAG(h3, "h3")
MIRELO_UI_TAG(h4, "h4")
MIRELO_UI_TAG(img, "img")
MIRELO_UI_TAG(section, "section")
MIRELO_UI_TAG(header, "header")
MIRELO_UI_TAG(footer, "footer")
MIRELO_UI_TAG(nav, "nav")
MIRELO_UI_TAG(main_, "main")
MIRELO_UI_TAG(aside, "aside")
MIRELO_UI_TAG(strong, "strong")
MIRELO_UI_TAG(em, "em")
MIRELO_UI_TAG(small, "small")
MIRELO_UI_TAG(table, "table")
MIRELO_UI_TAG(thead, "thead")
MIRELO_UI_TAG(tbody, "tbody")
MIRELO_UI_TAG(tr, "tr")
MIRELO_UI_TAG(th, "th")
MIRELO_UI_TAG(td, "td")
MIRELO_UI_TAG(hr, "hr")
MIRELO_UI_TAG(br, "br")
MIRELO_UI_TAG(video, "video")
MIRELO_UI_TAG(audio, "audio")
MIRELO_UI_TAG(iframe, "iframe")
MIRELO_UI_TAG(canvas, "canvas")
#undef MIRELO_UI_TAG

// --- properties
Prop attr(std::string name, std::string value);
Prop prop(std::string name, dom::PropValue value);
Prop style(std::string cssName, std::string value);
Prop cls(std::string classes);
// "a b" from {{"a", true}, {"b", true}, {"c", false}}.
Prop classes(std::initializer_list<std::pair<std::string_view, bool>> list);
Prop id(std::string v);
Prop role(std::string v);
Prop aria(std::string_view name, std::string value);  // aria("label", "Close") -> aria-label
Prop key(std::string k);                              // same as Element::keyed()
Prop ref(NodeRef& r);
Prop value(std::string v);  // the live value property, set only when it differs
Prop checked(bool v);
Prop disabled(bool v);
Prop type(std::string v);
Prop placeholder(std::string v);
Prop href(std::string v);
Prop src(std::string v);
Prop alt(std::string v);
Prop title(std::string v);
Prop name(std::string v);
Prop htmlFor(std::string v);
Prop tabIndex(int v);
Prop draggable(bool v);
Prop contentEditable(bool v);
Prop zIndex(int level);  // style z-index for the fixed stacking levels
inline Prop when(bool cond, Prop p) { return cond ? std::move(p) : Prop{}; }

// --- listeners: a handler takes the event, or nothing.
template <typename F>
Handler toHandler(F&& f) {
  if constexpr (std::is_invocable_v<F&, dom::Event&>) return Handler(std::forward<F>(f));
  else return [fn = std::forward<F>(f)](dom::Event&) mutable { fn(); };
}
Prop listener(std::string type, Handler h, bool capture);
template <typename F>
Prop on(std::string type, F&& f) {
  return listener(std::move(type), toHandler(std::forward<F>(f)), false);
}
template <typename F>
Prop onCapture(std::string type, F&& f) {
  return listener(std::move(type), toHandler(std::forward<F>(f)), true);
}

#define MIRELO_UI_EVENT(name, type)      \
  template <typename F>                  \
  Prop name(F&& f) {                     \
    return on(type, std::forward<F>(f)); \
  }
#define MIRELO_UI_CAPTURE(name, type)           \
  template <typename F>                         \
  Prop name(F&& f) {                            \
    return onCapture(type, std::forward<F>(f)); \
  }
MIRELO_UI_EVENT(onClick, "click")
MIRELO_UI_EVENT(onDoubleClick, "dblclick")
MIRELO_UI_EVENT(onContextMenu, "contextmenu")
MIRELO_UI_EVENT(onMouseDown, "mousedown")
MIRELO_UI_EVENT(onMouseUp, "mouseup")
MIRELO_UI_EVENT(onMouseMove, "mousemove")
MIRELO_UI_EVENT(onMouseEnter, "mouseenter")
MIRELO_UI_EVENT(onMouseLeave, "mouseleave")
MIRELO_UI_EVENT(onPointerDown, "pointerdown")
MIRELO_UI_EVENT(onPointerMove, "pointermove")
MIRELO_UI_EVENT(onPointerUp, "pointerup")
MIRELO_UI_EVENT(onPointerCancel, "pointercancel")
MIRELO_UI_EVENT(onKeyDown, "keydown")
MIRELO_UI_EVENT(onKeyUp, "keyup")
MIRELO_UI_EVENT(onInput, "input")
MIRELO_UI_EVENT(onChange, "change")
MIRELO_UI_EVENT(onSubmit, "submit")
MIRELO_UI_EVENT(onFocus, "focus")
MIRELO_UI_EVENT(onBlur, "blur")
MIRELO_UI_EVENT(onWheel, "wheel")
MIRELO_UI_EVENT(onScroll, "scroll")
MIRELO_UI_EVENT(onPaste, "paste")
MIRELO_UI_EVENT(onDragStart, "dragstart")
MIRELO_UI_EVENT(onDragEnter, "dragenter")
MIRELO_UI_EVENT(onDragOver, "dragover")
MIRELO_UI_EVENT(onDragLeave, "dragleave")
MIRELO_UI_EVENT(onDrop, "drop")
MIRELO_UI_EVENT(onDragEnd, "dragend")
MIRELO_UI_EVENT(onCompositionStart, "compositionstart")
MIRELO_UI_EVENT(onCompositionUpdate, "compositionupdate")
MIRELO_UI_EVENT(onCompositionEnd, "compositionend")
MIRELO_UI_CAPTURE(onClickCapture, "click")
MIRELO_UI_CAPTURE(onMouseDownCapture, "mousedown")
MIRELO_UI_CAPTURE(onPointerDownCapture, "pointerdown")
MIRELO_UI_CAPTURE(onKeyDownCapture, "keydown")
#undef MIRELO_UI_EVENT
#undef MIRELO_UI_CAPTURE

// The value / checked state of the event's target (input, textarea, select).
std::string targetValue(const dom::Event& e);
bool targetChecked(const dom::Event& e);

}  // namespace mirelo::ui
