#include "platform/render/element.hpp"

#include "platform/dom/env.hpp"

namespace mirelo::ui {

Element::Element(std::string s) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Kind::Text;
  d->text = std::move(s);
  m_data = std::move(d);
}

Element::Kind Element::kind() const { return m_data ? m_data->kind : Kind::Empty; }

Element Element::keyed(std::string k) && {
  if (!m_data) m_data = std::make_shared<detail::ElementData>();
  m_data->key = std::move(k);
  m_data->hasKey = true;
  return std::move(*this);
}

// A copy, so that an element kept in a variable can be placed under several keys.
Element Element::keyed(std::string k) const& {
  auto d = m_data ? std::make_shared<detail::ElementData>(*m_data) : std::make_shared<detail::ElementData>();
  d->key = std::move(k);
  d->hasKey = true;
  return Element(std::move(d));
}

Element text(std::string s) { return Element(std::move(s)); }

namespace {
Element tagElement(std::string_view tag, dom::Namespace ns, Props props, Children children) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Tag;
  d->ns = ns;
  d->text = tag;
  d->props = std::move(props);
  d->children = std::move(children);
  // A key given as a property works like .keyed().
  for (auto it = d->props.begin(); it != d->props.end(); ++it)
    if (it->kind == Prop::Kind::None && !it->name.empty() && it->name == "\x01key") {
      d->key = std::move(it->text);
      d->hasKey = true;
      d->props.erase(it);
      break;
    }
  return Element(std::move(d));
}
}  // namespace

Element h(std::string_view tag, Props props, Children children) {
  return tagElement(tag, dom::Namespace::Html, std::move(props), std::move(children));
}

Element svgEl(std::string_view tag, Props props, Children children) {
  return tagElement(tag, dom::Namespace::Svg, std::move(props), std::move(children));
}

Element fragment(Children children) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Fragment;
  d->children = std::move(children);
  return Element(std::move(d));
}

Element portal(Children children, dom::NodeId target) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Portal;
  d->children = std::move(children);
  d->portalTarget = target;
  return Element(std::move(d));
}

Element unmanaged(std::string_view tag, Props props) {
  Element e = h(tag, std::move(props));
  const_cast<detail::ElementData*>(e.data())->unmanaged = true;
  return e;
}

Element component(Element (*fn)()) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Component;
  d->component = std::make_shared<detail::PlainComponent>(fn);
  return Element(std::move(d));
}

Prop attr(std::string name, std::string value) {
  Prop p;
  p.kind = Prop::Kind::Attr;
  p.name = std::move(name);
  p.text = std::move(value);
  return p;
}

Prop prop(std::string name, dom::PropValue value) {
  Prop p;
  p.kind = Prop::Kind::Property;
  p.name = std::move(name);
  p.value = std::move(value);
  return p;
}

Prop style(std::string cssName, std::string value) {
  Prop p;
  p.kind = Prop::Kind::Style;
  p.name = std::move(cssName);
  p.text = std::move(value);
  return p;
}

Prop cls(std::string classes) { return attr("class", std::move(classes)); }

Prop classes(std::initializer_list<std::pair<std::string_view, bool>> list) {
  std::string out;
  for (auto& [name, on] : list) {
    if (!on || name.empty()) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return cls(std::move(out));
}

Prop id(std::string v) { return attr("id", std::move(v)); }
Prop role(std::string v) { return attr("role", std::move(v)); }
Prop aria(std::string_view name, std::string value) { return attr("aria-" + std::string(name), std::move(value)); }

Prop key(std::string k) {
  Prop p;
  p.name = "\x01key";
  p.text = std::move(k);
  return p;
}

Prop ref(NodeRef& r) {
  Prop p;
  p.kind = Prop::Kind::Ref;
  p.name = "ref";
  p.ref = &r;
  return p;
}

Prop value(std::string v) { return prop("value", dom::PropValue(std::move(v))); }
Prop checked(bool v) { return prop("checked", dom::PropValue(v)); }
Prop disabled(bool v) { return prop("disabled", dom::PropValue(v)); }
Prop type(std::string v) { return attr("type", std::move(v)); }
Prop placeholder(std::string v) { return attr("placeholder", std::move(v)); }
Prop href(std::string v) { return attr("href", std::move(v)); }
Prop src(std::string v) { return attr("src", std::move(v)); }
Prop alt(std::string v) { return attr("alt", std::move(v)); }
Prop title(std::string v) { return attr("title", std::move(v)); }
Prop name(std::string v) { return attr("name", std::move(v)); }
Prop htmlFor(std::string v) { return attr("for", std::move(v)); }
Prop tabIndex(int v) { return attr("tabindex", std::to_string(v)); }
Prop draggable(bool v) { return attr("draggable", v ? "true" : "false"); }
Prop contentEditable(bool v) { return attr("contenteditable", v ? "true" : "false"); }
Prop zIndex(int level) { return style("z-index", std::to_string(level)); }

Prop listener(std::string type, Handler h, bool capture) {
  Prop p;
  p.kind = Prop::Kind::Listener;
  p.name = std::move(type);
  p.handler = std::move(h);
  p.capture = capture;
  return p;
}

std::string targetValue(const dom::Event& e) {
  auto v = dom::document().property(e.target(), "value");
  return v.type == dom::PropValue::Type::String ? v.string : std::string();
}

bool targetChecked(const dom::Event& e) {
  auto v = dom::document().property(e.target(), "checked");
  return v.type == dom::PropValue::Type::Bool && v.boolean;
}

}  // namespace mirelo::ui
