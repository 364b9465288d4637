#include "platform/dom/env.hpp"

#include <utility>

namespace mirelo::dom {

Env& env() {
  static Env current;
  return current;
}

Env setEnv(Env next) { return std::exchange(env(), next); }

}  // namespace mirelo::dom
