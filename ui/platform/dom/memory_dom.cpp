// The in-memory back-end of the DOM access layer: every operation of dom.hpp on a node tree, so
// screens run in native tests. One file, longer than most, because the operations share the
// tree's private structures; it mirrors browser.cpp operation for operation.
#include "platform/dom/memory_dom.hpp"

#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"

#include <algorithm>
#include <cctype>

namespace mirelo::dom {

struct MemoryDom::Node {
  bool text = false;
  bool released = false;
  std::string tag;  // lower case
  Namespace ns = Namespace::Html;
  std::string data;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::map<std::string, PropValue, std::less<>> props;
  std::vector<std::pair<std::string, std::string>> styles;
  NodeId parent = kNoNode;
  std::vector<NodeId> children;
  int selStart = 0, selEnd = 0;
  Rect rect;
};

class MemoryEvent : public Event {
 public:
  MemoryEvent(const MemoryDom::EventInit& init, NodeId target)
      : m_init(init),
        m_target(target),
        m_transfer(init.transfer ? init.transfer : std::make_shared<std::map<std::string, std::string, std::less<>>>()),
        m_dropEffect(init.dropEffect ? init.dropEffect : std::make_shared<std::string>()) {}

  std::string type() const override { return m_init.type; }
  NodeId target() const override { return m_target; }
  NodeId currentTarget() const override { return m_current; }
  std::vector<NodeId> path() const override { return m_path; }
  std::string string(std::string_view p) const override {
    auto it = m_init.strings.find(p);
    return it == m_init.strings.end() ? std::string() : it->second;
  }
  double number(std::string_view p) const override {
    auto it = m_init.numbers.find(p);
    return it == m_init.numbers.end() ? 0.0 : it->second;
  }
  bool flag(std::string_view p) const override {
    auto it = m_init.flags.find(p);
    return it != m_init.flags.end() && it->second;
  }
  void preventDefault() override {
    if (!m_passive) m_prevented = true;
  }
  void stopPropagation() override { m_stopped = true; }
  void stopImmediatePropagation() override { m_stopped = m_stoppedNow = true; }
  bool defaultPrevented() const override { return m_prevented; }
  std::string transferData(std::string_view format) const override {
    auto it = m_transfer->find(format);
    return it == m_transfer->end() ? std::string() : it->second;
  }
  void setTransferData(std::string_view format, std::string_view data) override {
    (*m_transfer)[std::string(format)] = std::string(data);
  }
  void setDropEffect(std::string_view effect) override { *m_dropEffect = effect; }
  std::string detailJson() const override { return m_init.detailJson; }
  std::string inputTransferData(std::string_view format) const override { return transferData(format); }
  std::vector<DomRange> targetRanges() const override { return m_init.targetRanges; }
  std::string clipboardData(std::string_view format) const override { return transferData(format); }
  void setClipboardData(std::string_view format, std::string_view data) override { setTransferData(format, data); }

  MemoryDom::EventInit m_init;
  NodeId m_target;
  NodeId m_current = kNoNode;
  std::vector<NodeId> m_path;
  bool m_prevented = false, m_stopped = false, m_stoppedNow = false, m_passive = false;
  std::shared_ptr<std::map<std::string, std::string, std::less<>>> m_transfer;
  std::shared_ptr<std::string> m_dropEffect;
};

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isVoid(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area",  "br",   "col",  "embed",  "hr", "img",
                                               "input", "link", "meta", "source", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

void escapeInto(std::string& out, std::string_view s, bool attr) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attr) out += "&quot;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 8) {
      out += '&';
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "#39" || ent == "apos") out += '\'';
    else if (ent == "nbsp") out += "\xC2\xA0";
    else {
      out += '&';
      continue;
    }
    i = semi;
  }
  return out;
}

bool reflectsAsBooleanAttribute(std::string_view name) {
  return name == "disabled" || name == "hidden" || name == "required" || name == "readOnly" || name == "multiple";
}

MemoryDom::EventInit simpleEvent(std::string type, bool bubbles) {
  MemoryDom::EventInit init;
  init.type = std::move(type);
  init.bubbles = bubbles;
  return init;
}

}  // namespace

MemoryDom::MemoryDom() {
  m_nodes.resize(kFirstDynamicNode);
  auto make = [&](NodeId id, std::string tag) {
    m_nodes[id] = std::make_unique<Node>();
    m_nodes[id]->tag = std::move(tag);
  };
  make(kWindow, "#window");
  make(kDocument, "#document");
  make(kBody, "body");
  m_nodes[kDocument]->children.push_back(kBody);
  m_nodes[kBody]->parent = kDocument;
}

MemoryDom::~MemoryDom() = default;

MemoryDom::Node* MemoryDom::get(NodeId id) { return id < m_nodes.size() ? m_nodes[id].get() : nullptr; }
const MemoryDom::Node* MemoryDom::get(NodeId id) const { return id < m_nodes.size() ? m_nodes[id].get() : nullptr; }

NodeId MemoryDom::add(std::unique_ptr<Node> n) {
  m_nodes.push_back(std::move(n));
  return static_cast<NodeId>(m_nodes.size() - 1);
}

NodeId MemoryDom::createElement(std::string_view tag, Namespace ns) {
  auto n = std::make_unique<Node>();
  n->tag = ns == Namespace::Html ? lower(tag) : std::string(tag);
  n->ns = ns;
  return add(std::move(n));
}

NodeId MemoryDom::createText(std::string_view text) {
  auto n = std::make_unique<Node>();
  n->text = true;
  n->data = text;
  return add(std::move(n));
}

void MemoryDom::setText(NodeId id, std::string_view text) {
  Node* n = get(id);
  if (!n) return;
  if (n->text) {
    n->data = text;
    noteMutation(id, "characterData");
    return;
  }
  for (NodeId c : std::vector<NodeId>(n->children)) detach(c);
  if (!text.empty()) insertBefore(id, createText(text), kNoNode);
}

std::string MemoryDom::textContent(NodeId id) const {
  const Node* n = get(id);
  if (!n) return {};
  if (n->text) return n->data;
  std::string out;
  for (NodeId c : n->children) out += textContent(c);
  return out;
}

void MemoryDom::release(NodeId id) {
  if (Node* n = get(id); n && id >= kFirstDynamicNode) n->released = true;
}

NodeId MemoryDom::byId(std::string_view idValue) {
  for (NodeId n : descendants(kDocument))
    if (auto a = attribute(n, "id"); a && *a == idValue) return n;
  return kNoNode;
}

void MemoryDom::detach(NodeId child) {
  Node* c = get(child);
  if (!c || c->parent == kNoNode) return;
  auto& sib = get(c->parent)->children;
  sib.erase(std::find(sib.begin(), sib.end(), child));
  noteMutation(c->parent, "childList");
  c->parent = kNoNode;
  // As in the browser, focus inside a removed subtree falls back to the body.
  if (m_active != kBody && contains(child, m_active)) m_active = kBody;
}

void MemoryDom::insertBefore(NodeId parent, NodeId child, NodeId before) {
  Node* p = get(parent);
  Node* c = get(child);
  if (!p || !c || p->text || contains(child, parent)) return;
  if (connected(parent)) ++m_mutations;
  detach(child);
  auto& sib = p->children;
  auto at = before == kNoNode ? sib.end() : std::find(sib.begin(), sib.end(), before);
  sib.insert(at, child);
  c->parent = parent;
  noteMutation(parent, "childList");
}

void MemoryDom::remove(NodeId child) {
  if (connected(child)) ++m_mutations;
  detach(child);
}

NodeId MemoryDom::parent(NodeId id) const {
  const Node* n = get(id);
  return n ? n->parent : kNoNode;
}

void MemoryDom::setAttribute(NodeId id, std::string_view name, std::string_view value) {
  Node* n = get(id);
  if (!n || n->text) return;
  for (auto& [k, v] : n->attrs)
    if (k == name) {
      v = value;
      noteMutation(id, "attributes", name);
      return;
    }
  n->attrs.emplace_back(name, value);
  noteMutation(id, "attributes", name);
}

void MemoryDom::removeAttribute(NodeId id, std::string_view name) {
  Node* n = get(id);
  if (!n) return;
  if (std::erase_if(n->attrs, [&](auto& kv) { return kv.first == name; })) noteMutation(id, "attributes", name);
}

std::optional<std::string> MemoryDom::attribute(NodeId id, std::string_view name) const {
  const Node* n = get(id);
  if (!n) return std::nullopt;
  for (auto& [k, v] : n->attrs)
    if (k == name) return v;
  return std::nullopt;
}

void MemoryDom::setProperty(NodeId id, std::string_view name, const PropValue& value) {
  Node* n = get(id);
  if (!n) return;
  if (name == "textContent") return setText(id, value.string);
  if (name == "className") return setAttribute(id, "class", value.string);
  if (reflectsAsBooleanAttribute(name)) {
    std::string attr = lower(name);
    if (value.type == PropValue::Type::Bool ? value.boolean : value.type != PropValue::Type::Undefined)
      setAttribute(id, attr, "");
    else removeAttribute(id, attr);
    return;
  }
  if (name == "value") {
    std::string v = value.type == PropValue::Type::String ? value.string : std::string();
    bool changed = property(id, "value").string != v;
    n->props["value"] = PropValue(v);
    // A programmatic change puts the caret at the end, as browsers do.
    if (changed) n->selStart = n->selEnd = static_cast<int>(v.size());
    return;
  }
  n->props[std::string(name)] = value;
}

PropValue MemoryDom::property(NodeId id, std::string_view name) const {
  const Node* n = get(id);
  if (!n) return {};
  if (name == "textContent") return PropValue(textContent(id));
  if (name == "className") return PropValue(attribute(id, "class").value_or(""));
  if (name == "tagName") {
    std::string t = n->tag;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return PropValue(t);
  }
  if (name == "isContentEditable") return PropValue(attribute(id, "contenteditable").value_or("false") != "false");
  if (reflectsAsBooleanAttribute(name)) return PropValue(attribute(id, lower(name)).has_value());
  if (auto it = n->props.find(name); it != n->props.end()) return it->second;
  if (name == "value") {
    if (n->tag == "textarea") return PropValue(textContent(id));
    return PropValue(attribute(id, "value").value_or(""));
  }
  if (name == "checked") return PropValue(attribute(id, "checked").has_value());
  return {};
}

void MemoryDom::setStyle(NodeId id, std::string_view name, std::string_view value) {
  Node* n = get(id);
  if (!n || n->text) return;
  if (value.empty()) return removeStyle(id, name);
  for (auto& [k, v] : n->styles)
    if (k == name) {
      v = value;
      return;
    }
  n->styles.emplace_back(name, value);
}

void MemoryDom::removeStyle(NodeId id, std::string_view name) {
  Node* n = get(id);
  if (!n) return;
  std::erase_if(n->styles, [&](auto& kv) { return kv.first == name; });
}

std::string MemoryDom::style(NodeId id, std::string_view name) const {
  const Node* n = get(id);
  if (!n) return {};
  for (auto& [k, v] : n->styles)
    if (k == name) return v;
  return {};
}

ListenerId MemoryDom::addListener(NodeId node, std::string_view type, bool capture, Listener fn) {
  ListenerId id = m_nextListener++;
  m_listeners.emplace(id, ListenerRec{node, std::string(type), capture, std::move(fn), false});
  return id;
}

void MemoryDom::removeListener(ListenerId id) { m_listeners.erase(id); }

void MemoryDom::dispatchCustomEvent(NodeId node, std::string_view type, std::string_view detailJson) {
  EventInit init;
  init.type = type;
  init.bubbles = false;
  init.detailJson = detailJson;
  dispatch(node, init);
}

bool MemoryDom::dispatch(NodeId target, const EventInit& init) {
  // A captured pointer's events go to the capturing element; up and cancel end the capture.
  if (init.type.rfind("pointer", 0) == 0) {
    auto pid = init.numbers.find("pointerId");
    auto cap = m_pointerCaptures.find(pid == init.numbers.end() ? 0 : static_cast<int>(pid->second));
    if (cap != m_pointerCaptures.end() && connected(cap->second)) {
      const NodeId to = cap->second;
      if (init.type == "pointerup" || init.type == "pointercancel") m_pointerCaptures.erase(cap);
      if (to != target) return dispatch(to, init);
    }
  }
  std::vector<NodeId> path;  // target first, window last
  for (NodeId n = target; n != kNoNode; n = parent(n)) path.push_back(n);
  if (!path.empty() && path.back() == kDocument) path.push_back(kWindow);
  MemoryEvent ev(init, target);
  ev.m_path = path;

  auto runAt = [&](NodeId node, bool capturePhase, bool atTarget) {
    std::vector<ListenerId> ids;
    for (auto& [id, rec] : m_listeners)
      if (rec.node == node && rec.type == init.type && (atTarget || rec.capture == capturePhase) &&
          (!atTarget || rec.capture == capturePhase))
        ids.push_back(id);
    ev.m_current = node;
    for (ListenerId id : ids) {
      auto it = m_listeners.find(id);
      if (it == m_listeners.end()) continue;  // removed by an earlier listener
      Listener fn = it->second.fn;
      ev.m_passive = it->second.passive;
      fn(ev);
      ev.m_passive = false;
      if (ev.m_stoppedNow) return;
    }
  };

  for (std::size_t i = path.size(); i-- > 1;) {
    runAt(path[i], true, false);
    if (ev.m_stopped) return !ev.m_prevented;
  }
  runAt(target, true, true);
  if (!ev.m_stopped) runAt(target, false, true);
  if (init.bubbles)
    for (std::size_t i = 1; i < path.size() && !ev.m_stopped; ++i) runAt(path[i], false, false);
  return !ev.m_prevented;
}

void MemoryDom::focus(NodeId id) {
  if (!connected(id) || id == m_active) return;
  NodeId old = m_active;
  m_active = id;
  if (old != kBody && exists(old)) {
    dispatch(old, simpleEvent("blur", false));
    dispatch(old, simpleEvent("focusout", true));
  }
  dispatch(id, simpleEvent("focus", false));
  dispatch(id, simpleEvent("focusin", true));
}

void MemoryDom::blur(NodeId id) {
  if (id != m_active || id == kBody) return;
  m_active = kBody;
  dispatch(id, simpleEvent("blur", false));
  dispatch(id, simpleEvent("focusout", true));
}

std::optional<std::pair<int, int>> MemoryDom::selection(NodeId id) const {
  const Node* n = get(id);
  if (!n || (n->tag != "input" && n->tag != "textarea")) return std::nullopt;
  return std::pair{n->selStart, n->selEnd};
}

void MemoryDom::setSelection(NodeId id, int start, int end) {
  Node* n = get(id);
  if (!n || (n->tag != "input" && n->tag != "textarea")) return;
  int len = static_cast<int>(property(id, "value").string.size());
  n->selStart = std::clamp(start, 0, len);
  n->selEnd = std::clamp(end, n->selStart, len);
}

void MemoryDom::serialize(NodeId id, std::string& out, bool outer) const {
  const Node* n = get(id);
  if (!n) return;
  if (n->text) {
    escapeInto(out, n->data, false);
    return;
  }
  if (outer) {
    out += '<';
    out += n->tag;
    for (auto& [k, v] : n->attrs) {
      out += ' ';
      out += k;
      out += "=\"";
      escapeInto(out, v, true);
      out += '"';
    }
    if (!n->styles.empty()) {
      out += " style=\"";
      for (auto& [k, v] : n->styles) {
        escapeInto(out, k, true);
        out += ": ";
        escapeInto(out, v, true);
        out += "; ";
      }
      out.pop_back();
      out += '"';
    }
    out += '>';
    if (isVoid(n->tag)) return;
  }
  for (NodeId c : n->children) serialize(c, out, true);
  if (outer) {
    out += "</";
    out += n->tag;
    out += '>';
  }
}

std::string MemoryDom::innerHtml(NodeId id) const {
  std::string out;
  serialize(id, out, false);
  return out;
}

// A small, forgiving markup reader: enough for the editor's own HTML in tests.
void MemoryDom::parseInto(NodeId root, std::string_view html) {
  std::vector<NodeId> stack{root};
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      auto next = html.find('<', i);
      if (next == std::string_view::npos) next = html.size();
      insertBefore(stack.back(), createText(unescape(html.substr(i, next - i))), kNoNode);
      i = next;
      continue;
    }
    auto close = html.find('>', i);
    if (close == std::string_view::npos) break;
    std::string_view tagText = html.substr(i + 1, close - i - 1);
    i = close + 1;
    if (tagText.starts_with('!')) continue;
    if (tagText.starts_with('/')) {
      std::string name = lower(tagText.substr(1));
      for (std::size_t s = stack.size(); s-- > 1;)
        if (tag(stack[s]) == name) {
          stack.resize(s);
          break;
        }
      continue;
    }
    bool selfClosing = tagText.ends_with('/');
    if (selfClosing) tagText.remove_suffix(1);
    std::size_t p = 0;
    while (p < tagText.size() && !std::isspace(static_cast<unsigned char>(tagText[p]))) ++p;
    NodeId el = createElement(tagText.substr(0, p));
    while (p < tagText.size()) {
      while (p < tagText.size() && std::isspace(static_cast<unsigned char>(tagText[p]))) ++p;
      std::size_t nameStart = p;
      while (p < tagText.size() && tagText[p] != '=' && !std::isspace(static_cast<unsigned char>(tagText[p]))) ++p;
      std::string name = lower(tagText.substr(nameStart, p - nameStart));
      if (name.empty()) break;
      std::string value;
      if (p < tagText.size() && tagText[p] == '=') {
        ++p;
        char q = p < tagText.size() ? tagText[p] : ' ';
        if (q == '"' || q == '\'') {
          auto end = tagText.find(q, p + 1);
          if (end == std::string_view::npos) end = tagText.size();
          value = unescape(tagText.substr(p + 1, end - p - 1));
          p = end + 1;
        } else {
          std::size_t s = p;
          while (p < tagText.size() && !std::isspace(static_cast<unsigned char>(tagText[p]))) ++p;
          value = unescape(tagText.substr(s, p - s));
        }
      }
      if (name == "style") {
        std::string_view rest = value;
        while (!rest.empty()) {
          auto semi = rest.find(';');
          std::string_view decl = rest.substr(0, semi);
          rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
          auto colon = decl.find(':');
          if (colon == std::string_view::npos) continue;
          setStyle(el, trimSpace(decl.substr(0, colon)), trimSpace(decl.substr(colon + 1)));
        }
      } else {
        setAttribute(el, name, value);
      }
    }
    insertBefore(stack.back(), el, kNoNode);
    if (!selfClosing && !isVoid(tag(el))) stack.push_back(el);
  }
}

void MemoryDom::setInnerHtml(NodeId id, std::string_view html) {
  Node* n = get(id);
  if (!n || n->text) return;
  for (NodeId c : std::vector<NodeId>(n->children)) detach(c);
  parseInto(id, html);
  noteMutation(id, "childList");
}

Rect MemoryDom::boundingRect(NodeId id) const {
  const Node* n = get(id);
  return n ? n->rect : Rect{};
}

void MemoryDom::setRect(NodeId id, Rect r) {
  Node* n = get(id);
  if (!n) return;
  bool resized = n->rect.width != r.width || n->rect.height != r.height;
  n->rect = r;
  if (!resized) return;
  auto observers = m_sizeObservers;
  for (auto& [oid, entry] : observers)
    if (entry.first == id && m_sizeObservers.count(oid)) entry.second(Rect{0, 0, r.width, r.height});
  std::vector<std::function<void(NodeId, Rect)>> shared;
  for (auto& [oid, o] : m_sharedSizeObservers)
    if (o.nodes.count(id)) shared.push_back(o.fn);
  for (auto& fn : shared) fn(id, Rect{0, 0, r.width, r.height});
}

ObserverId MemoryDom::observeSize(NodeId node, std::function<void(Rect)> fn) {
  ObserverId id = m_nextObserver++;
  Rect r = boundingRect(node);
  m_sizeObservers.emplace(id, std::pair{node, fn});
  fn(Rect{0, 0, r.width, r.height});  // as ResizeObserver reports once when observing starts
  return id;
}

void MemoryDom::unobserveSize(ObserverId id) {
  m_sizeObservers.erase(id);
  m_sharedSizeObservers.erase(id);
}

ObserverId MemoryDom::createSizeObserver(std::function<void(NodeId, Rect)> fn) {
  ObserverId id = m_nextObserver++;
  m_sharedSizeObservers.emplace(id, SharedSizeObserver{std::move(fn), {}});
  return id;
}

void MemoryDom::observeSizeOf(ObserverId observer, NodeId node) {
  auto it = m_sharedSizeObservers.find(observer);
  if (it == m_sharedSizeObservers.end() || !get(node) || !it->second.nodes.insert(node).second) return;
  Rect r = boundingRect(node);
  auto fn = it->second.fn;
  fn(node, Rect{0, 0, r.width, r.height});  // as ResizeObserver reports once when observing starts
}

void MemoryDom::unobserveSizeOf(ObserverId observer, NodeId node) {
  auto it = m_sharedSizeObservers.find(observer);
  if (it != m_sharedSizeObservers.end()) it->second.nodes.erase(node);
}

std::size_t MemoryDom::sizeObservedNodes() const {
  std::size_t n = 0;
  for (auto& [oid, o] : m_sharedSizeObservers) n += o.nodes.size();
  return n;
}

bool MemoryDom::exists(NodeId id) const { return get(id) != nullptr; }

bool MemoryDom::isText(NodeId id) const {
  const Node* n = get(id);
  return n && n->text;
}

std::string MemoryDom::tag(NodeId id) const {
  const Node* n = get(id);
  return n && !n->text ? n->tag : std::string();
}

const std::vector<NodeId>& MemoryDom::children(NodeId id) const {
  static const std::vector<NodeId> kNone;
  const Node* n = get(id);
  return n ? n->children : kNone;
}

bool MemoryDom::contains(NodeId ancestor, NodeId node) const {
  for (NodeId n = node; n != kNoNode; n = parent(n))
    if (n == ancestor) return true;
  return false;
}

std::vector<NodeId> MemoryDom::descendants(NodeId root) const {
  std::vector<NodeId> out;
  std::vector<NodeId> stack{root};
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    const Node* node = get(n);
    if (!node || node->text) continue;
    out.push_back(n);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::string MemoryDom::dump(NodeId id) const {
  std::string out;
  serialize(id, out, true);
  return out;
}

std::size_t MemoryDom::liveHandles() const {
  std::size_t count = 0;
  for (std::size_t i = kFirstDynamicNode; i < m_nodes.size(); ++i)
    if (m_nodes[i] && !m_nodes[i]->released) ++count;
  return count;
}

// --- editing

DomSelection MemoryDom::documentSelection() {
  // A selection whose nodes left the page is gone, as in the browser.
  if (m_selection.present && (!connected(m_selection.anchor.node) || !connected(m_selection.focus.node)))
    m_selection = {};
  return m_selection;
}

void MemoryDom::setDocumentSelection(DomPoint anchor, DomPoint focus) {
  if (!exists(anchor.node) || !exists(focus.node)) return;
  m_selection = {true, anchor, focus};
}

void MemoryDom::selectAsUser(DomPoint anchor, DomPoint focus) {
  setDocumentSelection(anchor, focus);
  EventInit e;
  e.type = "selectionchange";
  e.bubbles = false;
  dispatch(kDocument, e);
}

DomPoint MemoryDom::caretAtPoint(double, double) { return m_caretAtPoint; }

int MemoryDom::indexInParent(NodeId child) const {
  NodeId p = parent(child);
  if (!p) return -1;
  const auto& kids = children(p);
  auto it = std::find(kids.begin(), kids.end(), child);
  return it == kids.end() ? -1 : static_cast<int>(it - kids.begin());
}

// --- walking, observing, pointers and object addresses

namespace {

// One compound selector: tag, #id, .class and [attr] / [attr=value] parts.
bool matchesCompound(const MemoryDom& dom, NodeId node, std::string_view sel) {
  std::size_t i = 0;
  auto name = [&]() {
    std::size_t start = i;
    while (i < sel.size() && (std::isalnum(static_cast<unsigned char>(sel[i])) || sel[i] == '-' || sel[i] == '_')) ++i;
    return std::string(sel.substr(start, i - start));
  };
  const std::string tagPart = name();
  if (!tagPart.empty() && tagPart != "*" && lower(tagPart) != dom.tag(node)) return false;
  if (tagPart.empty() && i < sel.size() && sel[i] == '*') ++i;
  while (i < sel.size()) {
    const char c = sel[i++];
    if (c == '.') {
      const std::string want = name();
      const std::string have = " " + dom.attribute(node, "class").value_or("") + " ";
      bool found = false;
      for (std::size_t p = 0; (p = have.find(want, p)) != std::string::npos; ++p)
        if (std::isspace(static_cast<unsigned char>(have[p - 1])) &&
            std::isspace(static_cast<unsigned char>(have[p + want.size()])))
          found = true;
      if (!found) return false;
    } else if (c == '#') {
      if (dom.attribute(node, "id").value_or("") != name()) return false;
    } else if (c == '[') {
      const std::size_t close = sel.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string_view inside = sel.substr(i, close - i);
      i = close + 1;
      const std::size_t eq = inside.find('=');
      const std::string attr(inside.substr(0, eq));
      auto have = dom.attribute(node, attr);
      if (!have) return false;
      if (eq != std::string_view::npos) {
        std::string_view want = inside.substr(eq + 1);
        if (want.size() >= 2 && (want.front() == '"' || want.front() == '\'')) want = want.substr(1, want.size() - 2);
        if (*have != want) return false;
      }
    } else {
      return false;  // combinators and pseudo-classes are not supported
    }
  }
  return true;
}

}  // namespace

bool MemoryDom::matches(NodeId node, std::string_view selector) const {
  if (!exists(node) || isText(node) || node < kBody) return false;
  std::size_t start = 0;
  while (start <= selector.size()) {
    std::size_t comma = selector.find(',', start);
    if (comma == std::string_view::npos) comma = selector.size();
    if (matchesCompound(*this, node, trimSpace(selector.substr(start, comma - start)))) return true;
    start = comma + 1;
  }
  return false;
}

std::vector<NodeId> MemoryDom::childNodes(NodeId node) {
  const Node* n = get(node);
  return n ? n->children : std::vector<NodeId>();
}

NodeId MemoryDom::nextSibling(NodeId node) {
  const NodeId p = parent(node);
  if (p == kNoNode) return kNoNode;
  const auto& sib = get(p)->children;
  auto it = std::find(sib.begin(), sib.end(), node);
  return it == sib.end() || it + 1 == sib.end() ? kNoNode : *(it + 1);
}

NodeId MemoryDom::closest(NodeId node, std::string_view selector) {
  for (NodeId n = node; n != kNoNode; n = parent(n))
    if (matches(n, selector)) return n;
  return kNoNode;
}

ListenerId MemoryDom::addListener(NodeId node, std::string_view type, ListenerOptions options, Listener fn) {
  ListenerId id = m_nextListener++;
  m_listeners.emplace(id, ListenerRec{node, std::string(type), options.capture, std::move(fn), options.passive});
  return id;
}

ObserverId MemoryDom::observeMutations(NodeId node, MutationOptions options,
                                       std::function<void(const std::vector<MutationRecord>&)> fn) {
  ObserverId id = m_nextObserver++;
  m_mutationWatches.emplace(id, MutationWatch{node, options, std::move(fn), {}});
  return id;
}

void MemoryDom::unobserveMutations(ObserverId id) { m_mutationWatches.erase(id); }

std::vector<MutationRecord> MemoryDom::takeMutations(ObserverId id, bool discard) {
  auto it = m_mutationWatches.find(id);
  if (it == m_mutationWatches.end()) return {};
  std::vector<MutationRecord> out = std::move(it->second.pending);
  it->second.pending.clear();
  if (discard) out.clear();
  return out;
}

void MemoryDom::noteMutation(NodeId target, const char* type, std::string_view attribute) {
  if (m_mutationWatches.empty()) return;
  const std::string_view kind = type;
  bool noted = false;
  for (auto& [id, watch] : m_mutationWatches) {
    const MutationOptions& o = watch.options;
    if ((kind == "childList" && !o.childList) || (kind == "characterData" && !o.characterData) ||
        (kind == "attributes" && !o.attributes))
      continue;
    if (target != watch.node && !(o.subtree && contains(watch.node, target))) continue;
    watch.pending.push_back(MutationRecord{std::string(kind), target, std::string(attribute)});
    noted = true;
  }
  if (!noted || m_deliveryQueued || !env().scheduler) return;
  m_deliveryQueued = true;
  env().scheduler->queueMicrotask([this] { deliverMutations(); });
}

void MemoryDom::deliverMutations() {
  m_deliveryQueued = false;
  std::vector<ObserverId> ids;
  for (auto& [id, watch] : m_mutationWatches) ids.push_back(id);
  for (ObserverId id : ids) {
    auto it = m_mutationWatches.find(id);
    if (it == m_mutationWatches.end() || it->second.pending.empty()) continue;
    auto records = std::move(it->second.pending);
    it->second.pending.clear();
    auto fn = it->second.fn;  // the observer may disconnect itself
    fn(records);
  }
}

void MemoryDom::setPointerCapture(NodeId node, int pointerId) {
  if (connected(node)) m_pointerCaptures[pointerId] = node;
}

void MemoryDom::releasePointerCapture(NodeId node, int pointerId) {
  auto it = m_pointerCaptures.find(pointerId);
  if (it != m_pointerCaptures.end() && it->second == node) m_pointerCaptures.erase(it);
}

bool MemoryDom::hasPointerCapture(NodeId node, int pointerId) const {
  auto it = m_pointerCaptures.find(pointerId);
  return it != m_pointerCaptures.end() && it->second == node;
}

std::string MemoryDom::createObjectUrl(std::string_view bytes, std::string_view type) {
  (void)type;
  std::string url = "blob:memory/" + std::to_string(m_nextObjectUrl++);
  m_objectUrls.emplace(url, std::string(bytes));
  return url;
}

void MemoryDom::revokeObjectUrl(std::string_view url) {
  auto it = m_objectUrls.find(url);
  if (it != m_objectUrls.end()) m_objectUrls.erase(it);
}

std::optional<std::string> MemoryDom::objectUrlBytes(std::string_view url) const {
  auto it = m_objectUrls.find(url);
  if (it == m_objectUrls.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirelo::dom
