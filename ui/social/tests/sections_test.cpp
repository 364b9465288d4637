/*
 * Checks the social section on a rendered screen, plus two plain functions: one picks the friends
 * who can be invited, the other places the picker. A section test stores a session, renders the
 * component and answers its requests in turn: the user, the friendships, then profiles if there
 * are rows. The timed tests pass milliseconds to settle() to step just short of a deadline and
 * then over it.
 */
#include <gtest/gtest.h>

#include "shell/tests/backend_fixture.hpp"
#include "social/collaborators_section.hpp"
#include "social/social_section.hpp"

namespace mirelo::social {
namespace {

using shell::testing::BackendScreenTest;

TEST(InvitableFriends, AcceptedFriendsNotYetMembersInNameOrder) {
  // Friendship 3 is still pending, so u3 is left out. The peer counts whether "me" sent or
  // received the request.
  const std::vector<Friendship> friendships = {
      {"1", "me", "u1", "accepted", {"u1", "Óscar", std::nullopt}},
      {"2", "u2", "me", "accepted", {"u2", "ana", std::nullopt}},
      {"3", "me", "u3", "pending", {"u3", "Bea", std::nullopt}},
      {"4", "u4", "me", "accepted", {"u4", std::nullopt, std::nullopt}},
      {"5", "me", "u5", "accepted", {"u5", "Nuria", std::nullopt}},
      {"6", "me", "u6", "accepted", {"u6", "Zoe", std::nullopt}},
  };
  const std::vector<ProjectMember> members = {{"m", "p", "u6", "viewer", "Zoe", std::nullopt}};
  std::vector<std::string> ids;
  for (const auto& p : invitableFriends(friendships, members, "me")) ids.push_back(p.id);
  // "ana" < "Nuria" < "Óscar" < "u4" (the id stands in for a missing name); Zoe is a member.
  EXPECT_EQ(ids, (std::vector<std::string>{"u2", "u5", "u1", "u4"}));
}

TEST(PickerPlacement, StaysInsideTheWindow) {
  struct Case {
    const char* what;
    double left, bottom, width, winW, winH;
    PickerPlacement expected;
  };
  // Expected values are top, left, width and height. Top is bottom + 4. Width is at least 200 and
  // at most the window less 16: 400 gives 384. Left keeps 8 free on both sides: 1280 - 300 - 8 =
  // 972. Height is the room below less 12, held between 120 and 280: 800 - 604 - 12 = 184, while
  // 800 - 754 - 12 = 34 becomes 120.
  const std::vector<Case> cases = {
      {"room everywhere", 100, 200, 300, 1280, 800, {204, 100, 300, 280}},
      {"narrow button widens to 200", 100, 200, 120, 1280, 800, {204, 100, 200, 280}},
      {"near the right edge moves left", 1100, 200, 300, 1280, 800, {204, 972, 300, 280}},
      {"never left of 8", 2, 200, 300, 1280, 800, {204, 8, 300, 280}},
      {"tiny window caps the width", 0, 200, 600, 400, 800, {204, 8, 384, 280}},
      {"little room below keeps 120", 100, 750, 300, 1280, 800, {754, 100, 300, 120}},
      {"some room below", 100, 600, 300, 1280, 800, {604, 100, 300, 184}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pickerPlacement(c.left, c.bottom, c.width, c.winW, c.winH), c.expected) << c.what;
}

// The expiry lies decades ahead, so the session counts as current. Its user id is the "me" that
// the user replies below also give.
const char* kStoredSession =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"expires_at":4102444800,"user":{"id":"me","email":"me@example.com","user_metadata":{"username":"me"}}})";

class SocialSectionTest : public BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    // Stored before the client is installed, so the session is already there when the client
    // starts.
    screen.storage().setItem("mirelo-auth-token", kStoredSession);
    installClient();
  }
  void TearDown() override {
    // The store outlives the test, so it leaves its channel and drops its data while the backend
    // fixture still stands.
    socialStore().tearDownPresence();
    BackendScreenTest::TearDown();
  }
  // Opens the section with no friendships. An empty list needs no profile request, so a later
  // request for profiles is a search.
  void show() {
    screen.render(ui::component(SocialSection, SocialSectionProps{shell::SettingsColors{}, false}));
    settle();
    auto user = takeRequest("/auth/v1/user");
    reply(user, 200, R"({"id":"me"})");
    settle();
    auto friendships = takeRequest("/rest/v1/friendships");
    reply(friendships, 200, "[]");
    settle();
  }
};

TEST_F(SocialSectionTest, ItsLoadRaisesNoMarkForTheRequestsItShows) {
  screen.render(ui::component(SocialSection, SocialSectionProps{shell::SettingsColors{}, false}));
  settle();
  {
    auto r = takeRequest("/auth/v1/user");
    reply(r, 200, R"({"id":"me"})");
  }
  settle();
  {
    auto r = takeRequest("/rest/v1/friendships");
    reply(r, 200, R"([{"id":"f1","requester_id":"x","addressee_id":"me","status":"pending"}])");
  }
  settle();
  {
    auto r = takeRequest("/rest/v1/profiles");
    reply(r, 200, R"([{"id":"x","username":"Xena","avatar_url":null}])");
  }
  settle();
  EXPECT_FALSE(socialStore().state().socialIncomingBadge);
  ASSERT_EQ(socialStore().state().friendships.size(), 1u);

  // Closed, a later visible load (the collaborators') does not raise it for the seen request.
  screen.render(ui::div({}, {}));
  // Lets the section's removal take effect, so the next load runs with nothing showing the
  // requests.
  settle();
  socialStore().fetchFriendships("me");
  settle();
  {
    auto r = takeRequest("/rest/v1/friendships");
    reply(r, 200, R"([{"id":"f1","requester_id":"x","addressee_id":"me","status":"pending"}])");
  }
  settle();
  {
    auto r = takeRequest("/rest/v1/profiles");
    reply(r, 200, R"([{"id":"x","username":"Xena","avatar_url":null}])");
  }
  settle();
  EXPECT_FALSE(socialStore().state().socialIncomingBadge);
}

TEST_F(SocialSectionTest, TypingWithinTheDelayIsOneSearch) {
  show();
  settle(400);
  const auto field = screen.byPlaceholder("Username…");
  ASSERT_NE(field, dom::kNoNode);
  screen.changeValue(field, "an");
  settle(100);
  screen.changeValue(field, "ann");
  // The second edit restarts the delay: 319 ms after it nothing is sent, although 419 ms have
  // passed since the first. Two more milliseconds pass the limit and one request goes out.
  settle(319);
  EXPECT_EQ(count("/rest/v1/profiles"), 0u);
  settle(2);
  ASSERT_EQ(count("/rest/v1/profiles"), 1u);
  auto search = takeRequest("/rest/v1/profiles");
  // %25 is an encoded percent sign; "ann" shows that the latest text was sent.
  EXPECT_NE(search.request.url.find("%25ann%25"), std::string::npos);
}

TEST_F(SocialSectionTest, ANewerFailureReplacesTheBannerWithItsOwnTime) {
  show();
  // Two failed requests 2 s apart: the second banner stays its full 4.2 s.
  screen.changeValue(screen.byPlaceholder("Username…"), "x");
  settle(400);
  auto search = takeRequest("/rest/v1/profiles");
  reply(search, 200, R"([{"id":"u1","username":"Xena","avatar_url":null}])");
  settle();
  screen.click(screen.byRole("button", "Add"));
  settle();
  // Each Add asks who is signed in before it inserts the row, so both requests need a reply before
  // a banner can show.
  auto who = takeRequest("/auth/v1/user");
  reply(who, 200, R"({"id":"me"})");
  settle();
  auto insert = takeRequest("/rest/v1/friendships");
  reply(insert, 500, R"({"message":"first"})");
  settle();
  EXPECT_EQ(screen.text(screen.byRole("alert")), "first");
  settle(2000);
  screen.click(screen.byRole("button", "Add"));
  settle();
  who = takeRequest("/auth/v1/user");
  reply(who, 200, R"({"id":"me"})");
  settle();
  insert = takeRequest("/rest/v1/friendships");
  reply(insert, 403, R"({"code":"42501","message":"denied"})");
  settle();
  EXPECT_EQ(screen.text(screen.byRole("alert")), "You can't change this request or friendship.");
  // Counting from the first banner, the second starts at about 2 s and is due to go at 6.2 s. This
  // step reaches 5 s, past the first banner's 4.2 s; the next reaches 6.3 s. A timer left over
  // from the first would have closed the second too early.
  settle(3000);
  EXPECT_NE(screen.byRole("alert"), dom::kNoNode) << "5 s after the first, the second still shows";
  settle(1300);
  EXPECT_EQ(screen.byRole("alert"), dom::kNoNode);
}

}  // namespace
}  // namespace mirelo::social
