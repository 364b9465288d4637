#pragma once
// The test kit: renders a view into an in-memory document with a fake clock and memory local
// storage, finds nodes the way a user would (role, text, label), acts on them (click, type,
// press keys, submit) and moves time. Every action runs the frames it caused, so the page is
// up to date when the action returns.
//
//   testkit::Screen s;
//   s.render(component(Counter, CounterProps{}));
//   s.click(s.byRole("button", "Add"));
//   EXPECT_EQ(s.text(s.byRole("status")), "1");
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dom/env.hpp"
#include "platform/dom/fake_clock.hpp"
#include "platform/dom/memory_dom.hpp"
#include "platform/dom/memory_storage.hpp"
#include "platform/render/root.hpp"

namespace mirelo::testkit {

using dom::NodeId;

class Screen {
 public:
  Screen();   // installs its page as the current environment
  ~Screen();  // unmounts, then restores the previous environment

  void render(ui::Element view);
  void unmount();

  dom::MemoryDom& dom() { return m_dom; }
  dom::FakeClock& clock() { return m_clock; }
  dom::MemoryStorage& storage() { return m_storage; }
  NodeId container() const { return m_container; }
  ui::Root& root() { return *m_root; }

  // --- queries over the whole document (portals included). The single forms answer
  // kNoNode when nothing matches and the first match otherwise.
  std::vector<NodeId> allByRole(std::string_view role, std::optional<std::string_view> name = std::nullopt) const;
  NodeId byRole(std::string_view role, std::optional<std::string_view> name = std::nullopt) const;
  // The innermost elements whose whitespace-normalised text equals `text`.
  std::vector<NodeId> allByText(std::string_view text) const;
  NodeId byText(std::string_view text) const;
  // Form controls named by a <label>, aria-label or aria-labelledby.
  NodeId byLabel(std::string_view label) const;
  NodeId byPlaceholder(std::string_view placeholder) const;
  std::vector<NodeId> allByClass(std::string_view cls) const;
  NodeId byClass(std::string_view cls) const;

  std::string role(NodeId node) const;
  std::string accessibleName(NodeId node) const;
  std::string text(NodeId node) const;  // whitespace-normalised text content
  std::string value(NodeId node) const;
  bool checked(NodeId node) const;
  bool hasClass(NodeId node, std::string_view cls) const;
  std::optional<std::string> attribute(NodeId node, std::string_view name) const;
  std::string style(NodeId node, std::string_view name) const { return m_dom.style(node, name); }
  bool focused(NodeId node) { return m_dom.activeElement() == node; }

  // --- actions
  void click(NodeId node);
  void focus(NodeId node);
  void blur(NodeId node);
  // Types at the caret, one key at a time (keydown, input, keyup), as a user would.
  void type(NodeId node, std::string_view text);
  // Replaces the whole value (select, range, or clearing a field) with input and change events.
  void changeValue(NodeId node, std::string_view value);
  // keydown + keyup; Enter in a single-line field submits its form.
  void press(NodeId node, std::string_view key, bool shift = false, bool ctrl = false, bool meta = false,
             bool alt = false);
  // A pointer event at page coordinates (pointerdown, pointermove, pointerup, ...), with the
  // matching mouse fields.
  void pointer(NodeId node, std::string_view type, double x, double y, int button = 0);
  // A wheel turn over `node`.
  void wheel(NodeId node, double deltaY, bool ctrl = false);
  // Drags `source` onto `target`: dragstart, dragenter, dragover, drop, dragend, with one
  // dataTransfer shared by all of them. Answers whether the drop was accepted (dragover
  // prevented, as the page must do to allow a drop).
  bool dragAndDrop(NodeId source, NodeId target);
  // Fires submit on the form; answers whether a listener prevented the default.
  bool submit(NodeId form);
  // Any event, with its fields.
  bool fire(NodeId node, const dom::MemoryDom::EventInit& init);
  // Submits that nobody prevented (a real page would have navigated away).
  int unhandledSubmits() const { return m_unhandledSubmits; }

  // --- time
  void advance(double ms);
  void flush();

 private:
  std::string computeName(NodeId node) const;
  NodeId formOf(NodeId node) const;
  NodeId labelTarget(NodeId label) const;
  bool isDisabled(NodeId node) const;

  dom::MemoryDom m_dom;
  dom::FakeClock m_clock;
  dom::MemoryStorage m_storage;
  dom::Env m_previous;
  NodeId m_container;
  std::unique_ptr<ui::Root> m_root;
  int m_unhandledSubmits = 0;
};

}  // namespace mirelo::testkit
