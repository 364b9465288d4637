#pragma once
// Mounting a view into a container node and keeping it up to date.
#include <memory>

#include "platform/dom/env.hpp"
#include "platform/render/element.hpp"
#include "platform/render/hooks.hpp"

namespace mirelo::ui {

class Renderer;

class Root {
 public:
  // Renders into `container` with the given page (the current environment by default).
  explicit Root(dom::NodeId container, dom::Env env = dom::env());
  ~Root();  // unmounts everything, running every effect cleanup
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // Renders `view` now (effects included). Later state changes render on the next frame.
  void render(Element view);
  // Runs pending updates now instead of on the next frame.
  void flush();
  bool pending() const;
  // How many component renders have happened (for tests and benchmarks).
  std::size_t renderCount() const;

 private:
  std::unique_ptr<Renderer> m_renderer;
};

}  // namespace mirelo::ui
