#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::router {
namespace {

using namespace mirelo::ui;

Element ProjectLabel() {
  Params params = useParams();
  NavigateFn navigate = useNavigate();
  auto it = params.find("id");
  return button({onClick([navigate] { navigate("/", {.replace = false}); })},
                {it == params.end() ? std::string("home") : "project " + it->second});
}

TEST(RouterHooks, ParamsFollowNavigationAndPopstate) {
  MemoryHistory history("/project/a");
  Router router(history, {{"/", false}, {"/project/:id", true}});
  testkit::Screen s;
  s.render(provide(routerContext(), &router, {component(ProjectLabel)}));
  EXPECT_TRUE(s.byText("project a"));
  router.navigate("/project/b/wiki");
  s.flush();
  EXPECT_TRUE(s.byText("project b"));
  s.click(s.byRole("button"));
  EXPECT_TRUE(s.byText("home"));
  EXPECT_EQ(history.length(), 3u);
  history.go(-1);
  s.flush();
  EXPECT_TRUE(s.byText("project b"));
}

}  // namespace
}  // namespace mirelo::router
