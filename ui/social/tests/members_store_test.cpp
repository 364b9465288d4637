/*
 * Drives the project members store against a backend that answers by hand: a test starts a call,
 * settles, takes the request it produced, replies and settles again before reading the state.
 * Failed and empty answers are fed in the same way as good ones, so both the result code and what
 * is left in the list can be checked. Role normalization is a plain function and runs from a
 * table.
 */
#include <gtest/gtest.h>

#include "shell/tests/backend_fixture.hpp"
#include "social/members_store.hpp"

namespace mirelo::social {
namespace {

using shell::testing::BackendScreenTest;

TEST(NormalizeMemberRole, EditorOnlyWhenItSaysEditor) {
  struct Case {
    std::optional<std::string> stored;
    const char* role;
  };
  // Case does not matter, and whatever is not editor becomes viewer, including unknown words, an
  // empty string and no value.
  const std::vector<Case> cases = {{"editor", "editor"}, {"EDITOR", "editor"},    {"viewer", "viewer"},
                                   {"reader", "viewer"}, {"lector", "viewer"},    {"admin", "viewer"},
                                   {"", "viewer"},       {std::nullopt, "viewer"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeMemberRole(c.stored), c.role) << c.stored.value_or("(none)");
}

class MembersStoreTest : public BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    store.clearMembers();
  }
  ProjectMembersStore& store = projectMembersStore();
};

TEST_F(MembersStoreTest, MembersWithTheirProfiles) {
  store.fetchProjectMembers("p1");
  settle();
  EXPECT_TRUE(store.state().membersLoading);
  // The rows are asked for first and the profiles only after they are answered, so the replies
  // must follow that order.
  auto rows = takeRequest("/rest/v1/project_members");
  reply(rows, 200, R"([{"id":"m1","project_id":"p1","user_id":"u1","role":"EDITOR"},
                       {"id":"m2","project_id":"p1","user_id":"u2","role":"reader"}])");
  settle();
  auto profiles = takeRequest("/rest/v1/profiles");
  reply(profiles, 500, R"({"message":"down"})");  // a failed profile read leaves names empty
  settle();
  ASSERT_EQ(store.state().members.size(), 2u);
  EXPECT_FALSE(store.state().members[0].username);
  EXPECT_FALSE(store.state().membersLoading);
  EXPECT_EQ(store.state().membersProjectId, "p1");
}

TEST_F(MembersStoreTest, DuplicateInvitationsAreAlreadyMember) {
  struct Case {
    int status;
    const char* body;
    ActionResult result;
  };
  // Three clues lead to already_member: the code 23505, or "duplicate" or "unique" in the message
  // in either case. A failure with none of the known clues keeps its own message, as "boom" does.
  const std::vector<Case> cases = {
      {409, R"({"code":"23505","message":"conflict"})", {false, "already_member"}},
      {400, R"({"message":"Duplicate key value"})", {false, "already_member"}},
      {400, R"({"message":"violates UNIQUE constraint"})", {false, "already_member"}},
      {403, R"({"code":"42501","message":"row-level security"})", {false, "not_allowed"}},
      {500, R"({"message":"boom"})", {false, "boom"}},
  };
  for (const auto& c : cases) {
    std::optional<ActionResult> result;
    store.addMember("p1", "u9", "viewer").then([&](const ActionResult& r) { result = r; });
    settle();
    auto insert = takeRequest("/rest/v1/project_members");
    EXPECT_EQ(insert.request.method, "POST");
    reply(insert, c.status, c.body);
    settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result) << c.body;
  }
}

TEST_F(MembersStoreTest, RefusedChangesChangeNothing) {
  store.setState(MembersState{{{"m1", "p1", "u1", "viewer", "Bea", std::nullopt}}, false, std::nullopt, "p1"});
  std::optional<ActionResult> role, removal;
  store.updateMemberRole("m1", "editor").then([&](const ActionResult& r) { role = r; });
  store.removeMember("m1").then([&](const ActionResult& r) { removal = r; });
  settle();
  // Both calls use the same path, so only order tells them apart: takeRequest hands out the
  // oldest, here the role change.
  auto patch = takeRequest("/rest/v1/project_members");
  // A 200 with an empty array means the write matched no row, which counts as a refusal.
  reply(patch, 200, "[]");
  auto del = takeRequest("/rest/v1/project_members");
  reply(del, 200, "[]");
  settle();
  EXPECT_EQ(*role, (ActionResult{false, "not_allowed"}));
  EXPECT_EQ(*removal, (ActionResult{false, "not_allowed"}));
  ASSERT_EQ(store.state().members.size(), 1u);
  EXPECT_EQ(store.state().members[0].role, "viewer");
}

TEST_F(MembersStoreTest, AcceptedChangesUpdateTheList) {
  store.setState(MembersState{{{"m1", "p1", "u1", "viewer", "Bea", std::nullopt}}, false, std::nullopt, "p1"});
  store.updateMemberRole("m1", "editor");
  settle();
  auto patch = takeRequest("/rest/v1/project_members");
  EXPECT_EQ(patch.request.body, R"({"role":"editor"})");
  // The returned row holds only the id, so the new role in the list comes from the call's
  // argument.
  reply(patch, 200, R"([{"id":"m1"}])");
  settle();
  EXPECT_EQ(store.state().members[0].role, "editor");
  store.removeMember("m1");
  settle();
  auto del = takeRequest("/rest/v1/project_members");
  reply(del, 200, R"([{"id":"m1"}])");
  settle();
  EXPECT_TRUE(store.state().members.empty());
}

}  // namespace
}  // namespace mirelo::social
