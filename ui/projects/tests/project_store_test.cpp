// The project catalog: what each answer of the backend leaves in the store, and which answers
// are dropped when fetches overlap or the writer changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/area.hpp"
#include "projects/project_store.hpp"
#include "shell/ports.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::projects {
namespace {

using shell::testing::PendingRequest;

// Drives the one store that projectStore() returns through a fake transport whose requests wait
// until a test answers them. A test starts a fetch, takes the owned and the shared query out of
// the pending list, replies in the order it wants to examine, and then reads state(). When the
// shared answer holds projects of other owners, a third query for their profiles follows, and it
// must be answered too before the fetch ends. Because the store outlives each test, the catalog is
// cleared on both sides of every one.
class Catalog : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    projectStore().clearProjectCatalog();
  }
  // Runs in the reverse order of SetUp: the catalog is cleared while the base fixture is still up.
  void TearDown() override {
    projectStore().clearProjectCatalog();
    BackendScreenTest::TearDown();
  }
  // Removes and returns the first waiting projects query of the wanted kind. Both kinds go to the
  // same table, so they are told apart by the URL: only the shared one mentions project_members.
  // Matching ignores the user and the fetch, so with overlapping fetches the pair must be taken
  // before the next fetch starts.
  PendingRequest take(bool shared) {
    for (auto it = transport->pending.begin(); it != transport->pending.end(); ++it) {
      const std::string& url = it->request.url;
      if (url.find("/rest/v1/projects") == std::string::npos) continue;
      if ((url.find("project_members") != std::string::npos) != shared) continue;
      PendingRequest r = std::move(*it);
      transport->pending.erase(it);
      return r;
    }
    ADD_FAILURE() << "no " << (shared ? "shared" : "owned") << " query";
    // ADD_FAILURE does not stop the test, so an empty request with a responder that does nothing
    // is handed back and later replies to it are harmless.
    return PendingRequest{{}, [](backend::HttpResponse) {}};
  }
  // Starts a fetch and answers its queries; profiles is "" when no profile query is expected.
  async::Future<void> fetch(const std::string& owned, const std::string& shared, const std::string& profiles = "",
                            int ownedStatus = 200, int sharedStatus = 200, int profilesStatus = 200) {
    auto done = projectStore().fetchProjects("u1");
    auto o = take(false);
    auto s = take(true);
    reply(o, ownedStatus, owned);
    reply(s, sharedStatus, shared);
    // An empty string skips the profile step and leaves any such query pending. To answer the
    // query with no rows, pass "[]" instead.
    if (!profiles.empty()) {
      auto p = takeRequest("/rest/v1/profiles");
      reply(p, profilesStatus, profiles);
    }
    return done;
  }
  static std::vector<std::string> ids(const std::vector<ProjectRecord>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }
  const ProjectStoreState& state() { return projectStore().state(); }
};

// Newest first, as the owned query asks for, so the expected order is a, b.
const char* kOwned = R"([{"id":"a","user_id":"u1","title":"A","created_at":"2026-02-01"},
                         {"id":"b","user_id":"u1","title":"B","created_at":"2026-01-01"}])";
// The owner is o1, not u1, so an applied answer with this row leads to a profile query.
const char* kShared =
    R"([{"id":"c","user_id":"o1","title":"C","created_at":"2026-03-01","project_members":[{"user_id":"u1","role":"editor"}]}])";
// The spaces around the name are deliberate: the store is expected to keep "ana".
const char* kProfiles = R"([{"id":"o1","username":"  ana  ","avatar_url":"http://x/a.png"}])";
const char* kError = R"({"message":"boom","code":"XX000"})";

TEST_F(Catalog, TheQueriesAskTheCatalogOfTheUser) {
  projectStore().fetchProjects("u1");
  auto o = take(false);
  auto s = take(true);
  EXPECT_NE(o.request.url.find("user_id=eq.u1"), std::string::npos) << o.request.url;
  EXPECT_NE(o.request.url.find("order=created_at.desc"), std::string::npos) << o.request.url;
  EXPECT_NE(s.request.url.find("project_members.user_id=eq.u1"), std::string::npos) << s.request.url;
  EXPECT_NE(s.request.url.find("inner"), std::string::npos) << s.request.url;
  // loading is set as soon as the fetch starts, before any reply.
  EXPECT_TRUE(state().loading);
  reply(o, 200, kOwned);
  EXPECT_TRUE(state().loading) << "both answers are waited for";
  reply(s, 200, kShared);
  // This query exists only once both answers are in, since the owner ids come from the shared
  // rows.
  auto p = takeRequest("/rest/v1/profiles");
  EXPECT_NE(p.request.url.find("id=in."), std::string::npos) << p.request.url;
  EXPECT_NE(p.request.url.find("o1"), std::string::npos) << p.request.url;
}

// One row of the failure table: the replies to send and the state and log expected afterwards. The
// shared and profile bodies are not listed because the loop picks them from the status, the normal
// rows for 200 and kError otherwise.
struct FailureCase {
  const char* name;
  int ownedStatus;
  const char* owned;
  int sharedStatus;
  int profilesStatus;  // 0: no profile query expected
  std::vector<std::string> owned_ids;
  std::vector<std::string> shared_ids;
  std::optional<std::string> fetchError;
  std::optional<std::string> sharedFetchError;
  std::string log;  // "" for none
  bool ownerKnown;
};

TEST_F(Catalog, EachFailureLeavesTheCatalogAsTheTableSays) {
  // The failures weigh differently. A failed or unreadable owned answer empties both lists, even
  // though the shared answer was good, and sets fetchError. A failed shared query keeps a and b
  // and sets sharedFetchError. A failed profile query keeps all three projects, sets no error and
  // only logs a warning, leaving the owner details null.
  const std::vector<FailureCase> cases = {
      {"all answered", 200, kOwned, 200, 200, {"a", "b"}, {"c"}, std::nullopt, std::nullopt, "", true},
      {"owned query error", 500, kError, 200, 0, {}, {}, "boom", std::nullopt, "", false},
      {"shared query error",
       200,
       kOwned,
       500,
       0,
       {"a", "b"},
       {},
       std::nullopt,
       "boom",
       "warn: [projectStore] proyectos compartidos: boom",
       false},
      {"owners' profiles error",
       200,
       kOwned,
       200,
       500,
       {"a", "b"},
       {"c"},
       std::nullopt,
       std::nullopt,
       "warn: [projectStore] avatares dueño: boom",
       false},
      {"unreadable owned answer",
       200,
       R"({"not":"a list"})",
       200,
       0,
       {},
       {},
       "Error inesperado al cargar proyectos",
       std::nullopt,
       "error: [projectStore] fetchProjects: unexpected answer",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole log is compared below and lists survive into a new fetch, so both are reset to
    // keep one case from showing up in the next.
    logs.clear();
    projectStore().clearProjectCatalog();
    auto done = projectStore().fetchProjects("u1");
    auto o = take(false);
    auto s = take(true);
    reply(o, c.ownedStatus, c.owned);
    reply(s, c.sharedStatus, c.sharedStatus == 200 ? kShared : kError);
    if (c.profilesStatus) {
      auto p = takeRequest("/rest/v1/profiles");
      reply(p, c.profilesStatus, c.profilesStatus == 200 ? kProfiles : kError);
    }
    // Catches a profile query sent in a case that expects none.
    EXPECT_TRUE(transport->pending.empty());
    EXPECT_TRUE(done.settled());
    EXPECT_EQ(ids(state().ownedProjects), c.owned_ids);
    EXPECT_EQ(ids(state().sharedProjects), c.shared_ids);
    EXPECT_EQ(state().fetchError, c.fetchError);
    EXPECT_EQ(state().sharedFetchError, c.sharedFetchError);
    EXPECT_FALSE(state().loading);
    // Ready means that a fetch has ended, not that it succeeded: it is true after every failure in
    // the table as well.
    EXPECT_TRUE(state().projectsCatalogReady);
    EXPECT_EQ(logs, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    // Holds only for the cases that keep c; there the role comes from the member row and so
    // survives a failed profile query.
    if (!state().sharedProjects.empty()) {
      const auto& shared = state().sharedProjects[0];
      EXPECT_EQ(shared.ownerUsername, c.ownerKnown ? std::optional<std::string>("ana") : std::nullopt);
      EXPECT_EQ(shared.ownerAvatarUrl, c.ownerKnown ? std::optional<std::string>("http://x/a.png") : std::nullopt);
      EXPECT_EQ(shared.membershipRole, "editor");
    }
  }
}

// Project b comes back in both answers and must stay only in the owned list, where isShared() is
// false. Project c carries project_members as a single object instead of a list, which is accepted
// too.
TEST_F(Catalog, AnOwnedProjectWithAMemberRowIsListedOnceAsOwned) {
  fetch(R"([{"id":"a","user_id":"u1"},{"id":"b","user_id":"u1"}])",
        R"([{"id":"b","user_id":"u1","project_members":[{"user_id":"u1","role":"editor"}]},
            {"id":"c","user_id":"o2","project_members":{"user_id":"u1","role":"viewer"}}])",
        R"([])");
  EXPECT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(state().sharedProjects), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(state().ownedProjects[1].isShared());
  EXPECT_TRUE(state().sharedProjects[0].isShared());
  EXPECT_EQ(state().sharedProjects[0].ownerUsername, std::nullopt) << "an owner without a profile has no details";
}

// The only shared row belongs to the user, so once it is dropped no foreign owner is left to look
// up.
TEST_F(Catalog, OnlyOwnedRowsAskNoProfiles) {
  fetch(kOwned, R"([{"id":"a","user_id":"u1","project_members":[{"user_id":"u1"}]}])");
  EXPECT_EQ(count("/rest/v1/profiles"), 0u);
  EXPECT_EQ(ids(state().sharedProjects), std::vector<std::string>{});
}

// Text is trimmed; blank text, null and values that are not strings, such as 7, all become
// nullopt. Each pass fetches again without clearing, as a new answer replaces the shared list.
TEST_F(Catalog, OwnerDetailsAreTrimmedOrNull) {
  struct Case {
    Json profile;
    std::optional<std::string> name, avatar;
  };
  const std::vector<Case> cases = {
      {{{"id", "o1"}, {"username", "  ana  "}, {"avatar_url", "http://x/a.png"}}, "ana", "http://x/a.png"},
      {{{"id", "o1"}, {"username", "   "}, {"avatar_url", ""}}, std::nullopt, std::nullopt},
      {{{"id", "o1"}, {"username", nullptr}, {"avatar_url", nullptr}}, std::nullopt, std::nullopt},
      {{{"id", "o1"}, {"username", 7}, {"avatar_url", 7}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.dump());
    fetch("[]", kShared, Json::array({c.profile}).dump());
    // Fatal on purpose, because the next lines index the first entry.
    ASSERT_EQ(state().sharedProjects.size(), 1u);
    EXPECT_EQ(state().sharedProjects[0].ownerUsername, c.name);
    EXPECT_EQ(state().sharedProjects[0].ownerAvatarUrl, c.avatar);
  }
}

// Numeric ids become strings, and 3 stays ahead of 1 because the rows are not sorted again.
// Columns without a field in the record, such as notes, are skipped.
TEST_F(Catalog, RowsBecomeRecordsInTheBackendsOrder) {
  fetch(R"([{"id":3,"user_id":"u1","title":"Z","description":"d","genre":"g","cover_url":"http://c","cover_position":20,
              "created_at":"2026-05-01","updated_at":"2026-05-02","notes":"ignored"},
             {"id":1,"user_id":"u1"}])",
        "[]");
  ASSERT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"3", "1"}));
  const ProjectRecord& full = state().ownedProjects[0];
  EXPECT_EQ(full.title, "Z");
  EXPECT_EQ(full.description, "d");
  EXPECT_EQ(full.genre, "g");
  EXPECT_EQ(full.cover_url, "http://c");
  EXPECT_EQ(full.cover_position, 20);
  EXPECT_EQ(full.created_at, "2026-05-01");
  EXPECT_EQ(full.updated_at, "2026-05-02");
  // Missing columns differ by field: title and created_at become empty strings, the others checked
  // here become nullopt.
  const ProjectRecord& bare = state().ownedProjects[1];
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.created_at, "");
  EXPECT_EQ(bare.description, std::nullopt);
  EXPECT_EQ(bare.cover_position, std::nullopt);
  EXPECT_EQ(bare.updated_at, std::nullopt);
}

// The role is taken from the entry whose user_id matches, so in the first case the editor row of x
// is passed over and u1 gets "viewer". No match, an empty or missing role, or a value of another
// shape gives "reader". Other text is returned as it stands, without a check of its case.
TEST(MembershipRole, ReadsTheUsersRowOfAListOrAnObject) {
  struct Case {
    const char* members;
    const char* role;
  };
  const std::vector<Case> cases = {
      {R"([{"user_id":"x","role":"editor"},{"user_id":"u1","role":"viewer"}])", "viewer"},
      {R"({"user_id":"u1","role":"editor"})", "editor"},
      {R"({"user_id":"x","role":"editor"})", "reader"},
      {R"([{"user_id":"u1","role":""}])", "reader"},
      {R"([{"user_id":"u1","role":null}])", "reader"},
      {R"([{"user_id":"u1"}])", "reader"},
      {R"([{"user_id":"u1","role":"Viewer"}])", "Viewer"},
      {R"([{"user_id":"u1","role":"EDITOR"}])", "EDITOR"},
      {R"("editor")", "reader"},
      {R"(null)", "reader"},
      {R"([])", "reader"},
  };
  for (const auto& c : cases) EXPECT_EQ(membershipRoleFor(Json::parse(c.members), "u1"), c.role) << c.members;
}

// The key is the ready flag, the owned ids and the shared ids, split by bars. The flag is what
// separates a catalog that was fetched and found empty, "1||", from one never fetched, "0||".
TEST_F(Catalog, TheKeyFollowsReadinessAndBothLists) {
  EXPECT_EQ(projectsCatalogKey(state()), "0||");
  fetch(kOwned, kShared, kProfiles);
  EXPECT_EQ(projectsCatalogKey(state()), "1|a,b|c");
  fetch("[]", "[]");
  EXPECT_EQ(projectsCatalogKey(state()), "1||");
}

TEST_F(Catalog, RemoveSharedProjectDropsOnlyThatEntry) {
  fetch(kOwned, kShared, kProfiles);
  // A copy, since state() returns a reference that would follow the changes.
  const ProjectStoreState before = state();
  int changes = 0;
  auto sub = projectStore().subscribe([&](const ProjectStoreState&, const ProjectStoreState&) { ++changes; });
  projectStore().removeSharedProject("a");  // owned, not shared
  projectStore().removeSharedProject("zz");
  // Ids that are not in the shared list leave the state equal and notify nobody.
  EXPECT_EQ(state(), before);
  EXPECT_EQ(changes, 0);
  projectStore().removeSharedProject("c");
  EXPECT_TRUE(state().sharedProjects.empty());
  EXPECT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(changes, 1);
}

TEST_F(Catalog, OnlyTheNewestOfOverlappingFetchesIsApplied) {
  auto first = projectStore().fetchProjects("u1");
  // Taken before the second fetch starts, because both fetches send queries that take() cannot
  // tell apart.
  auto o1 = take(false), s1 = take(true);
  auto second = projectStore().fetchProjects("u1");
  auto o2 = take(false), s2 = take(true);
  reply(o2, 200, R"([{"id":"new"},{"id":"a"}])");
  reply(s2, 200, "[]");
  EXPECT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"new", "a"}));
  EXPECT_FALSE(state().loading);
  // The first future settles with the second fetch, although its own two queries are still
  // unanswered.
  EXPECT_TRUE(first.settled()) << "every caller sees the newest answer";
  EXPECT_TRUE(second.settled());
  reply(o1, 200, R"([{"id":"a"}])");  // the older answer arrives last
  reply(s1, 200, "[]");
  EXPECT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"new", "a"}));

  // Older first: loading holds until the newest ends.
  auto third = projectStore().fetchProjects("u1");
  auto o3 = take(false), s3 = take(true);
  auto fourth = projectStore().fetchProjects("u1");
  auto o4 = take(false), s4 = take(true);
  reply(o3, 200, "[]");
  reply(s3, 200, "[]");
  EXPECT_TRUE(state().loading);
  // The older fetch has both its answers here, yet its caller keeps waiting, and its empty lists
  // are not applied.
  EXPECT_FALSE(third.settled());
  EXPECT_EQ(ids(state().ownedProjects), (std::vector<std::string>{"new", "a"})) << "lists are kept while loading";
  reply(o4, 200, R"([{"id":"x"}])");
  reply(s4, 200, "[]");
  EXPECT_FALSE(state().loading);
  EXPECT_TRUE(third.settled());
  EXPECT_EQ(ids(state().ownedProjects), std::vector<std::string>{"x"});
}

// The older fetch is overtaken later than in the test above, when its lists are in and only the
// owners are missing. If its profile answer were applied, c would appear in the empty catalog of
// the newer fetch.
TEST_F(Catalog, ALateProfileAnswerOfAnOlderFetchIsDropped) {
  projectStore().fetchProjects("u1");
  auto o1 = take(false), s1 = take(true);
  reply(o1, 200, "[]");
  reply(s1, 200, kShared);
  auto p1 = takeRequest("/rest/v1/profiles");
  fetch("[]", "[]");
  reply(p1, 200, kProfiles);
  EXPECT_TRUE(state().sharedProjects.empty());
}

TEST_F(Catalog, ClearingDuringAFetchDropsItsAnswer) {
  installProjectsArea();
  fetch(kOwned, kShared, kProfiles);
  auto running = projectStore().fetchProjects("u1");
  auto o = take(false), s = take(true);
  // Clearing through the shell must reach the catalog, which the area installed above makes
  // possible.
  shell::clearSessionStores();  // the writer signs out
  EXPECT_EQ(state(), ProjectStoreState{});
  // Clearing settles the waiting future at once, with both queries still open.
  EXPECT_TRUE(running.settled());
  reply(o, 200, kOwned);
  reply(s, 200, kShared);
  // For a live fetch kShared would lead to a profile query for o1, so none here shows that the
  // answer was dropped before that step.
  EXPECT_EQ(count("/rest/v1/profiles"), 0u);
  EXPECT_EQ(state(), ProjectStoreState{});
  EXPECT_EQ(projectsCatalogKey(state()), "0||");
  shell::resetShellPorts();
}

TEST_F(Catalog, AUserChangeDuringAFetchKeepsOnlyTheNewUsersCatalog) {
  projectStore().fetchProjects("u1");
  auto o1 = take(false), s1 = take(true);
  projectStore().fetchProjects("u2");
  auto o2 = take(false), s2 = take(true);
  EXPECT_NE(o2.request.url.find("user_id=eq.u2"), std::string::npos);
  reply(o2, 200, R"([{"id":"mine","user_id":"u2"}])");
  reply(s2, 200, "[]");
  // The answers for u1 come last; applied, they would replace "mine" with a and b and add c.
  reply(o1, 200, kOwned);
  reply(s1, 200, kShared);
  EXPECT_EQ(ids(state().ownedProjects), std::vector<std::string>{"mine"});
  EXPECT_TRUE(state().sharedProjects.empty());
}

// Other areas see the catalog through this port, as ids and flags rather than full records.
TEST_F(Catalog, TheShellPortReadsTheStore) {
  installProjectsArea();
  int told = 0;
  auto sub = shell::shellPorts().projects.subscribe([&] { ++told; });
  shell::shellPorts().projects.fetchProjects("u1");
  auto o = take(false), s = take(true);
  reply(o, 200, kOwned);
  reply(s, 200, "[]");
  const auto view = shell::shellPorts().projects.catalog();
  EXPECT_TRUE(view.projectsCatalogReady);
  EXPECT_FALSE(view.loading);
  EXPECT_EQ(view.ownedProjectIds, (std::vector<std::string>{"a", "b"}));
  // The first of the two replies notifies nobody; a separate update for it would make this 3.
  EXPECT_EQ(told, 2);  // loading, then the answer
  shell::resetShellPorts();
}

}  // namespace
}  // namespace mirelo::projects
