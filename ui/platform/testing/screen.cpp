#include "platform/testing/screen.hpp"

#include <algorithm>
#include <cctype>

#include "common/utf8.hpp"

namespace mirelo::testkit {

namespace {

std::string normalise(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool hasToken(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    std::size_t j = list.find(' ', i);
    if (j == std::string_view::npos) j = list.size();
    if (list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// One UTF-8 character at a time.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto n = static_cast<std::size_t>(utf8::nextCharLength(s, static_cast<int>(i)));
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

dom::MemoryDom::EventInit event(std::string type, bool bubbles = true) {
  dom::MemoryDom::EventInit init;
  init.type = std::move(type);
  init.bubbles = bubbles;
  return init;
}

}  // namespace

Screen::Screen() {
  m_previous = dom::setEnv(dom::Env{&m_dom, &m_clock, &m_storage});
  m_container = m_dom.createElement("div");
  m_dom.setAttribute(m_container, "id", "root");
  m_dom.insertBefore(dom::kBody, m_container, dom::kNoNode);
  m_root = std::make_unique<ui::Root>(m_container);
}

Screen::~Screen() {
  m_root.reset();
  dom::setEnv(m_previous);
}

void Screen::render(ui::Element view) {
  m_root->render(std::move(view));
  flush();
}

void Screen::unmount() { m_root = std::make_unique<ui::Root>(m_container); }

void Screen::flush() {
  m_clock.runMicrotasks();
  m_clock.flushFrames();
}

void Screen::advance(double ms) {
  m_clock.advance(ms);
  flush();
}

// ---- queries

std::string Screen::role(NodeId n) const {
  if (auto r = m_dom.attribute(n, "role")) return *r;
  std::string tag = m_dom.tag(n);
  std::string type = m_dom.attribute(n, "type").value_or("text");
  if (tag == "button") return "button";
  if (tag == "a") return m_dom.attribute(n, "href") ? "link" : "";
  if (tag == "input") {
    if (type == "checkbox") return "checkbox";
    if (type == "radio") return "radio";
    if (type == "range") return "slider";
    if (type == "number") return "spinbutton";
    if (type == "search") return "searchbox";
    if (type == "button" || type == "submit" || type == "reset") return "button";
    if (type == "hidden" || type == "file" || type == "color" || type == "password") return "";
    return "textbox";
  }
  if (tag == "textarea") return "textbox";
  if (tag == "select") return "combobox";
  if (tag == "option") return "option";
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return "heading";
  if (tag == "ul" || tag == "ol") return "list";
  if (tag == "li") return "listitem";
  if (tag == "img") return m_dom.attribute(n, "alt").value_or("x").empty() ? "presentation" : "img";
  if (tag == "nav") return "navigation";
  if (tag == "main") return "main";
  if (tag == "form") return "form";
  if (tag == "dialog") return "dialog";
  if (tag == "table") return "table";
  if (tag == "tr") return "row";
  if (tag == "td") return "cell";
  if (tag == "progress") return "progressbar";
  if (m_dom.attribute(n, "contenteditable").value_or("false") == "true") return "textbox";
  return "";
}

NodeId Screen::labelTarget(NodeId label) const {
  if (auto f = m_dom.attribute(label, "for")) {
    for (NodeId n : m_dom.descendants(dom::kDocument))
      if (m_dom.attribute(n, "id") == *f) return n;
    return dom::kNoNode;
  }
  for (NodeId n : m_dom.descendants(label)) {
    std::string tag = m_dom.tag(n);
    if (tag == "input" || tag == "textarea" || tag == "select") return n;
  }
  return dom::kNoNode;
}

std::string Screen::computeName(NodeId n) const {
  if (auto l = m_dom.attribute(n, "aria-label"); l && !l->empty()) return normalise(*l);
  if (auto by = m_dom.attribute(n, "aria-labelledby")) {
    for (NodeId m : m_dom.descendants(dom::kDocument))
      if (m_dom.attribute(m, "id") == *by) return normalise(m_dom.textContent(m));
  }
  std::string tag = m_dom.tag(n);
  if (tag == "input" || tag == "textarea" || tag == "select") {
    for (NodeId m : m_dom.descendants(dom::kDocument))
      if (m_dom.tag(m) == "label" && labelTarget(m) == n) return normalise(m_dom.textContent(m));
    if (auto t = m_dom.attribute(n, "title")) return normalise(*t);
    return normalise(m_dom.attribute(n, "placeholder").value_or(""));
  }
  if (tag == "img") return normalise(m_dom.attribute(n, "alt").value_or(""));
  std::string text = normalise(m_dom.textContent(n));
  if (text.empty()) text = normalise(m_dom.attribute(n, "title").value_or(""));
  return text;
}

std::string Screen::accessibleName(NodeId node) const { return computeName(node); }

std::vector<NodeId> Screen::allByRole(std::string_view r, std::optional<std::string_view> name) const {
  std::vector<NodeId> out;
  for (NodeId n : m_dom.descendants(dom::kBody))
    if (role(n) == r && (!name || computeName(n) == *name)) out.push_back(n);
  return out;
}

NodeId Screen::byRole(std::string_view r, std::optional<std::string_view> name) const {
  auto all = allByRole(r, name);
  return all.empty() ? dom::kNoNode : all.front();
}

std::vector<NodeId> Screen::allByText(std::string_view t) const {
  std::vector<NodeId> out;
  std::string want = normalise(t);
  for (NodeId n : m_dom.descendants(dom::kBody)) {
    if (normalise(m_dom.textContent(n)) != want) continue;
    bool innerMatch = false;
    for (NodeId c : m_dom.children(n))
      if (!m_dom.isText(c) && normalise(m_dom.textContent(c)) == want) innerMatch = true;
    if (!innerMatch) out.push_back(n);
  }
  return out;
}

NodeId Screen::byText(std::string_view t) const {
  auto all = allByText(t);
  return all.empty() ? dom::kNoNode : all.front();
}

NodeId Screen::byLabel(std::string_view label) const {
  std::string want = normalise(label);
  for (NodeId n : m_dom.descendants(dom::kBody)) {
    std::string tag = m_dom.tag(n);
    bool control = tag == "input" || tag == "textarea" || tag == "select" || m_dom.attribute(n, "aria-label") ||
                   m_dom.attribute(n, "aria-labelledby");
    if (!control) continue;
    if (auto l = m_dom.attribute(n, "aria-label"); l && normalise(*l) == want) return n;
    if (computeName(n) == want &&
        (tag != "input" || !m_dom.attribute(n, "placeholder") || normalise(*m_dom.attribute(n, "placeholder")) != want))
      return n;
  }
  return dom::kNoNode;
}

NodeId Screen::byPlaceholder(std::string_view placeholder) const {
  for (NodeId n : m_dom.descendants(dom::kBody))
    if (m_dom.attribute(n, "placeholder") == placeholder) return n;
  return dom::kNoNode;
}

std::vector<NodeId> Screen::allByClass(std::string_view c) const {
  std::vector<NodeId> out;
  for (NodeId n : m_dom.descendants(dom::kBody))
    if (hasClass(n, c)) out.push_back(n);
  return out;
}

NodeId Screen::byClass(std::string_view c) const {
  auto all = allByClass(c);
  return all.empty() ? dom::kNoNode : all.front();
}

std::string Screen::text(NodeId node) const { return normalise(m_dom.textContent(node)); }
std::string Screen::value(NodeId node) const { return m_dom.property(node, "value").string; }
bool Screen::checked(NodeId node) const { return m_dom.property(node, "checked").boolean; }
bool Screen::hasClass(NodeId node, std::string_view c) const {
  auto v = m_dom.attribute(node, "class");
  return v && hasToken(*v, c);
}
std::optional<std::string> Screen::attribute(NodeId node, std::string_view name) const {
  return m_dom.attribute(node, name);
}

// ---- actions

bool Screen::isDisabled(NodeId node) const {
  for (NodeId n = node; n != dom::kNoNode; n = m_dom.parent(n)) {
    std::string tag = m_dom.tag(n);
    if ((tag == "button" || tag == "input" || tag == "textarea" || tag == "select" || tag == "fieldset") &&
        m_dom.attribute(n, "disabled"))
      return true;
  }
  return false;
}

NodeId Screen::formOf(NodeId node) const {
  for (NodeId n = node; n != dom::kNoNode; n = m_dom.parent(n))
    if (m_dom.tag(n) == "form") return n;
  return dom::kNoNode;
}

bool Screen::fire(NodeId node, const dom::MemoryDom::EventInit& init) {
  bool notPrevented = m_dom.dispatch(node, init);
  flush();
  return notPrevented;
}

void Screen::focus(NodeId node) {
  m_dom.focus(node);
  flush();
}

void Screen::blur(NodeId node) {
  m_dom.blur(node);
  flush();
}

void Screen::click(NodeId node) {
  if (node == dom::kNoNode || isDisabled(node)) return;
  m_dom.dispatch(node, event("pointerdown"));
  m_dom.dispatch(node, event("mousedown"));
  std::string tag = m_dom.tag(node);
  if (tag == "button" || tag == "input" || tag == "textarea" || tag == "select" || tag == "a" ||
      m_dom.attribute(node, "tabindex") || m_dom.attribute(node, "contenteditable"))
    m_dom.focus(node);
  m_dom.dispatch(node, event("pointerup"));
  m_dom.dispatch(node, event("mouseup"));

  std::string type = m_dom.attribute(node, "type").value_or("");
  bool toggles = tag == "input" && (type == "checkbox" || type == "radio");
  bool before = checked(node);
  if (toggles) m_dom.setProperty(node, "checked", type == "radio" ? true : !before);
  bool notPrevented = m_dom.dispatch(node, event("click"));
  if (toggles) {
    if (!notPrevented) m_dom.setProperty(node, "checked", before);
    else if (before != checked(node)) {
      m_dom.dispatch(node, event("input"));
      m_dom.dispatch(node, event("change"));
    }
  }
  if (notPrevented) {
    if (tag == "label") {
      if (NodeId target = labelTarget(node)) {
        flush();
        return click(target);
      }
    }
    // A button in a form submits it unless it is type="button".
    for (NodeId n = node; n != dom::kNoNode; n = m_dom.parent(n)) {
      if (m_dom.tag(n) != "button" && !(m_dom.tag(n) == "input" && type == "submit")) continue;
      std::string btype = m_dom.attribute(n, "type").value_or("submit");
      if (btype == "submit")
        if (NodeId f = formOf(n)) submit(f);
      break;
    }
  }
  flush();
}

void Screen::type(NodeId node, std::string_view text) {
  if (node == dom::kNoNode || isDisabled(node)) return;
  if (m_dom.activeElement() != node) m_dom.focus(node);
  bool editable = m_dom.attribute(node, "contenteditable").value_or("false") == "true";
  for (const std::string& ch : characters(text)) {
    auto down = event("keydown");
    down.strings["key"] = ch;
    if (!m_dom.dispatch(node, down)) continue;
    if (editable) {
      m_dom.insertBefore(node, m_dom.createText(ch), dom::kNoNode);
    } else {
      std::string v = value(node);
      auto sel = m_dom.selection(node).value_or(std::pair{static_cast<int>(v.size()), static_cast<int>(v.size())});
      v.replace(sel.first, sel.second - sel.first, ch);
      m_dom.setProperty(node, "value", v);
      int caret = sel.first + static_cast<int>(ch.size());
      m_dom.setSelection(node, caret, caret);
    }
    auto in = event("input");
    in.strings["data"] = ch;
    in.strings["inputType"] = "insertText";
    m_dom.dispatch(node, in);
    auto up = event("keyup");
    up.strings["key"] = ch;
    m_dom.dispatch(node, up);
    // Frames run between keystrokes, as they do for a person typing.
    flush();
  }
}

void Screen::changeValue(NodeId node, std::string_view v) {
  if (node == dom::kNoNode || isDisabled(node)) return;
  m_dom.setProperty(node, "value", std::string(v));
  m_dom.dispatch(node, event("input"));
  m_dom.dispatch(node, event("change"));
  flush();
}

void Screen::press(NodeId node, std::string_view key, bool shift, bool ctrl, bool meta, bool alt) {
  auto down = event("keydown");
  down.strings["key"] = std::string(key);
  down.flags = {{"shiftKey", shift}, {"ctrlKey", ctrl}, {"metaKey", meta}, {"altKey", alt}};
  bool notPrevented = m_dom.dispatch(node, down);
  if (notPrevented && key == "Enter" && m_dom.tag(node) == "input")
    if (NodeId f = formOf(node)) submit(f);
  auto up = down;
  up.type = "keyup";
  m_dom.dispatch(node, up);
  flush();
}

void Screen::pointer(NodeId node, std::string_view type, double x, double y, int button) {
  auto init = event(std::string(type),
                    type != "pointerenter" && type != "pointerleave" && type != "mouseenter" && type != "mouseleave");
  init.numbers = {{"clientX", x},     {"clientY", y},
                  {"pageX", x},       {"pageY", y},
                  {"button", button}, {"buttons", type == "pointerup" || type == "mouseup" ? 0.0 : 1.0},
                  {"pointerId", 1}};
  init.strings = {{"pointerType", "mouse"}};
  m_dom.dispatch(node, init);
  flush();
}

void Screen::wheel(NodeId node, double deltaY, bool ctrl) {
  auto init = event("wheel");
  init.numbers = {{"deltaY", deltaY}, {"deltaX", 0}, {"deltaMode", 0}};
  init.flags = {{"ctrlKey", ctrl}};
  m_dom.dispatch(node, init);
  flush();
}

bool Screen::dragAndDrop(NodeId source, NodeId target) {
  auto transfer = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  auto effect = std::make_shared<std::string>();
  auto drag = [&](NodeId n, const char* type) {
    auto init = event(type);
    init.transfer = transfer;
    init.dropEffect = effect;
    bool notPrevented = m_dom.dispatch(n, init);
    flush();
    return notPrevented;
  };
  drag(source, "dragstart");
  drag(target, "dragenter");
  bool accepted = !drag(target, "dragover");
  if (accepted) drag(target, "drop");
  drag(source, "dragend");
  return accepted;
}

bool Screen::submit(NodeId form) {
  bool notPrevented = m_dom.dispatch(form, event("submit"));
  if (notPrevented) ++m_unhandledSubmits;
  flush();
  return !notPrevented;
}

}  // namespace mirelo::testkit
