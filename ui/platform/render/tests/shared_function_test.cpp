// The shared callable behind handlers, callbacks and cleanups: copies share one function, whose
// captures are destroyed exactly once, after the last copy; empty functions stay empty.
#include "platform/render/shared_function.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace mirelo::ui {
namespace {

TEST(SharedFunction, CopiesShareOneFunctionDestroyedAfterTheLastCopy) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  SharedFunction<int(int)> a = [alive, calls = 0](int x) mutable { return x + ++calls; };
  alive.reset();
  SharedFunction<int(int)> b = a;
  SharedFunction<int(int)> c;
  c = b;
  EXPECT_EQ(a(10), 11);
  EXPECT_EQ(c(10), 12);  // one state, not a copy per holder
  EXPECT_TRUE(a.sameAs(c));
  EXPECT_FALSE(a.sameAs(SharedFunction<int(int)>([](int x) { return x; })));

  a = nullptr;
  SharedFunction<int(int)> moved = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_FALSE(watch.expired());
  moved = c;  // self-sharing assignment keeps it
  c = {};
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(moved(0), 3);
  moved = nullptr;
  EXPECT_TRUE(watch.expired());
}

TEST(SharedFunction, EmptyFunctionsStayEmpty) {
  struct Case {
    const char* what;
    SharedFunction<void()> f;
    bool set;
  };
  void (*none)() = nullptr;
  const Case cases[] = {
      {"default", SharedFunction<void()>(), false},
      {"nullptr", nullptr, false},
      {"empty std::function", std::function<void()>(), false},
      {"null function pointer", none, false},
      {"lambda", [] {}, true},
      {"std::function", std::function<void()>([] {}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(c.f), c.set) << c.what;
    EXPECT_EQ(c.f == nullptr, !c.set) << c.what;
  }
}

}  // namespace
}  // namespace mirelo::ui
