// ConfirmModal and useProjectAccess in the in-memory page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "shell/confirm_modal.hpp"
#include "shell/project_access.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::shell {
namespace {

using namespace ui;
using dom::NodeId;

struct Counts {
  int confirm = 0;
  int cancel = 0;
};

Element modal(Counts& counts, bool danger, bool open = true) {
  ConfirmModalProps props;
  props.isOpen = open;
  props.title = "Delete chapter";
  props.message = "Sure?";
  props.danger = danger;
  props.onConfirm = [&counts] { ++counts.confirm; };
  props.onCancel = [&counts] { ++counts.cancel; };
  return confirmModal(std::move(props));
}

TEST(ConfirmModalDialog, ClosedRendersNothing) {
  testkit::Screen s;
  Counts counts;
  s.render(modal(counts, true, false));
  EXPECT_EQ(s.byRole("dialog"), dom::kNoNode);
}

TEST(ConfirmModalDialog, BackdropCancelsOnceCardDoesNothingButtonsAct) {
  testkit::Screen s;
  Counts counts;
  s.render(div({}, {modal(counts, true)}));
  NodeId dialog = s.byRole("dialog", "Delete chapter");
  ASSERT_NE(dialog, dom::kNoNode);
  EXPECT_EQ(s.attribute(dialog, "aria-modal"), "true");
  EXPECT_EQ(s.style(dialog, "z-index"), "9999");
  s.click(s.byText("Sure?"));
  EXPECT_EQ(counts.cancel, 0);
  s.click(s.byClass("confirm-modal-backdrop"));
  EXPECT_EQ(counts.cancel, 1);
  s.click(s.byRole("button", "Cancel"));
  EXPECT_EQ(counts.cancel, 2);
  s.click(s.byRole("button", "Confirm"));
  EXPECT_EQ(counts.confirm, 1);
  EXPECT_EQ(counts.cancel, 2);
}

struct LookCase {
  const char* name;
  const char* storedTheme;
  bool danger;
  const char* confirmBackground;
  const char* confirmText;
};
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class ConfirmModalLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(ConfirmModalLook, PaintsTheConfirmButton) {
  testkit::Screen s;
  theme::MemoryRootElement root;
  theme::setRootElement(&root);
  if (*GetParam().storedTheme) {
    s.storage().setItem("mirelo_theme", GetParam().storedTheme);
    theme::applyTheme(root, theme::readStoredTheme(s.storage()));
  }
  Counts counts;
  s.render(modal(counts, GetParam().danger));
  NodeId ok = s.byClass("confirm-modal-btn-ok");
  EXPECT_EQ(s.style(ok, "background"), GetParam().confirmBackground);
  EXPECT_EQ(s.style(ok, "color"), GetParam().confirmText);
  s.unmount();
  theme::setRootElement(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfirmModalLook,
                         ::testing::Values(LookCase{"light_safe", "", false, "#18181b", "#fafafa"},
                                           LookCase{"light_danger", "", true, "#dc2626", "#ffffff"},
                                           LookCase{"dark_safe", "dark", false, "#fafafa", "#18181b"},
                                           LookCase{"navy_danger", "navy", true, "#dc2626", "#ffffff"},
                                           LookCase{"coral_danger", "coral", true, "#FB6F92", "#ffffff"},
                                           LookCase{"mint_safe", "mint", false, "#059669", "#ffffff"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfirmModalDialog, EmptyLabelsStayEmpty) {
  testkit::Screen s;
  ConfirmModalProps props;
  props.isOpen = true;
  props.title = "T";
  props.confirmLabel = "";
  s.render(confirmModal(props));
  EXPECT_EQ(s.text(s.byClass("confirm-modal-btn-ok")), "");
  EXPECT_EQ(s.text(s.byClass("confirm-modal-btn-cancel")), "Cancel");
}

// useProjectAccess against the scripted backend.
struct AccessProps {
  std::optional<std::string> projectId;
  std::optional<std::string> userId;
  bool operator==(const AccessProps&) const = default;
};

Element AccessProbe(const AccessProps& props) {
  AccessResult r = useProjectAccess(props.projectId, props.userId);
  return div({role("status")}, {std::string(accessName(r.access)) + (r.canEdit ? " edit" : "") +
                                (r.canSeedInitialContent ? " seed" : "")});
}

class ProjectAccessRule : public testing::BackendScreenTest {
 protected:
  std::string status() { return screen.text(screen.byRole("status")); }
};

TEST_F(ProjectAccessRule, NoProjectIsOwnerWithoutARequest) {
  settle();
  transport->pending.clear();
  screen.render(component(AccessProbe, AccessProps{std::nullopt, "u1"}));
  settle();
  EXPECT_EQ(status(), "owner edit seed");
  EXPECT_EQ(count("/rest/v1/"), 0u);
}

struct AccessCase {
  const char* name;
  std::string projectAnswer;  // status:body
  std::optional<std::string> memberAnswer;
  std::string expected;
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class ProjectAccessAnswers : public ProjectAccessRule, public ::testing::WithParamInterface<AccessCase> {};

void answer(testing::PendingRequest r, const std::string& spec) {
  auto colon = spec.find(':');
  testing::BackendScreenTest::reply(r, std::stoi(spec.substr(0, colon)), spec.substr(colon + 1));
}

TEST_P(ProjectAccessAnswers, Resolves) {
  settle();
  screen.render(component(AccessProbe, AccessProps{"p1", "u1"}));
  settle();
  EXPECT_EQ(status(), "loading edit");
  auto project = takeRequest("/rest/v1/projects");
  EXPECT_NE(project.request.url.find("select=user_id"), std::string::npos) << project.request.url;
  answer(std::move(project), GetParam().projectAnswer);
  settle();
  if (GetParam().memberAnswer) {
    auto member = takeRequest("/rest/v1/project_members");
    EXPECT_NE(member.request.url.find("select=role"), std::string::npos);
    answer(std::move(member), *GetParam().memberAnswer);
    settle();
  }
  EXPECT_EQ(count("/rest/v1/"), 0u);
  EXPECT_EQ(status(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProjectAccessAnswers,
    ::testing::Values(
        AccessCase{"owner_one_request", R"(200:[{"user_id":"u1"}])", std::nullopt, "owner edit seed"},
        AccessCase{"no_project", "200:[]", std::nullopt, "none"},
        AccessCase{"project_error", R"(500:{"message":"boom"})", std::nullopt, "none"},
        AccessCase{"member_lector", R"(200:[{"user_id":"u9"}])", R"(200:[{"role":"Lector"}])", "viewer"},
        AccessCase{"member_admin", R"(200:[{"user_id":"u9"}])", R"(200:[{"role":"admin"}])", "editor edit seed"},
        AccessCase{"member_null_role", R"(200:[{"user_id":"u9"}])", R"(200:[{"role":null}])", "editor edit seed"},
        AccessCase{"no_membership", R"(200:[{"user_id":"u9"}])", "200:[]", "none"},
        AccessCase{"duplicate_membership", R"(200:[{"user_id":"u9"}])", R"(200:[{"role":"editor"},{"role":"viewer"}])",
                   "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectAccessRule, ALateAnswerForAnEarlierProjectIsDropped) {
  settle();
  screen.render(component(AccessProbe, AccessProps{"p1", "u1"}));
  settle();
  auto first = takeRequest("/rest/v1/projects");
  screen.render(component(AccessProbe, AccessProps{"p2", "u1"}));
  settle();
  EXPECT_EQ(status(), "loading edit");
  reply(first, 200, R"([{"user_id":"u1"}])");
  settle();
  EXPECT_EQ(status(), "loading edit");
  auto second = takeRequest("/rest/v1/projects");
  reply(second, 200, "[]");
  settle();
  EXPECT_EQ(status(), "none");
}

}  // namespace
}  // namespace mirelo::shell
