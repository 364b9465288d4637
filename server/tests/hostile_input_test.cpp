// Hostile input that once took the server down or through: deep JSON at every door, huge
// logic filters, integers beyond a bigint, literal wildcards. Each is refused (or served)
// cleanly and the server keeps answering.
#include <gtest/gtest.h>

#include "auth/auth_service.hpp"
#include "realtime/ws_client.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// A value `levels` deep: arrays "[[...]]" or objects {"a":{"a":...1}}.
std::string nested(std::size_t levels, bool objects) {
  // nested(2, false) gives [[]] and nested(2, true) gives {"a":{"a":1}}: the innermost array stays
  // empty, while an object needs a value after its key.
  std::string out;
  // An object level takes six characters, five to open it and one to close it, and the extra one
  // is the innermost 1. For arrays this reserves more than is needed.
  out.reserve(levels * 6 + 1);
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += objects ? "1" : "";
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
  return out;
}

std::string replaceAll(std::string s, const std::string& key, const std::string& value) {
  // The search restarts at the front after each replacement, so the value must not contain the
  // key, or the loop would not end.
  for (std::size_t pos; (pos = s.find(key)) != std::string::npos;) s.replace(pos, key.size(), value);
  return s;
}

// One request that takes JSON from outside, with a gap in its body for a value of any depth.
// DeepJson sends it on both sides of the limit and compares the whole body's depth with 512.
struct DeepDoor {
  const char* name;
  const char* method;
  const char* target;
  // The body around the deep value ({deep}); {n} is a number unique to each attempt.
  const char* body;
  // Must match the body text: {"title":"t","layout_settings":{deep}} adds 1 level, and the same
  // object within an array adds 2. A wrong count would shift the test off the exact limit.
  std::size_t around;  // levels the body adds around the deep value
  int acceptedStatus;  // the answer at or under the limit
  bool signedUp;       // the caller is an account made through sign-up
  friend void PrintTo(const DeepDoor& d, std::ostream* os) { *os << d.name; }
};

const DeepDoor kDeepDoors[] = {
    {"rest_post_json_column", "POST", "/rest/v1/projects", R"({"title":"t","layout_settings":{deep}})", 1, 201, false},
    {"rest_post_array_body", "POST", "/rest/v1/projects", R"([{"title":"t","layout_settings":{deep}}])", 2, 201, false},
    {"rest_patch_project", "PATCH", "/rest/v1/projects?id=eq.{project}", R"({"layout_settings":{deep}})", 1, 204,
     false},
    // A text column: accepted JSON still answers the wrong-type error, never the depth one.
    {"rest_post_chapter", "POST", "/rest/v1/chapters", R"({"project_id":"{project}","title":"c","content":{deep}})", 1,
     400, false},
    {"auth_signup", "POST", "/auth/v1/signup",
     R"({"email":"deep{n}@example.org","password":"secret-1","data":{"username":"deep{n}","x":{deep}}})", 2, 200,
     false},
    {"auth_put_user", "PUT", "/auth/v1/user", R"({"data":{"x":{deep}}})", 2, 200, true},
};

class DeepJson : public ::testing::TestWithParam<DeepDoor> {};

TEST_P(DeepJson, RefusedPastTheLimitAndServerLives) {
  const DeepDoor& door = GetParam();
  TestServer server;
  // Sign-up hashes a password on each accepted attempt, so the cheapest cost keeps the repeated
  // sign-ups quick.
  auth::authServiceFor(server.context())->setHashCost(auth::HashCost::minimal());
  auto user = server.makeUser("owner");
  std::string token = user.token;
  // Changing the account's data goes through the auth service, so that door uses the token of an
  // account made by sign-up instead of the one from makeUser.
  if (door.signedUp) {
    auto made = server.request("POST", "/auth/v1/signup",
                               R"({"email":"writer@example.org","password":"secret-1","data":{"username":"writer"}})");
    ASSERT_EQ(made.status, 200) << made.body;
    token = made.json()["access_token"];
  }
  auto project = server.request("POST", "/rest/v1/projects", R"({"title":"Kept"})", user.token,
                                {{"Prefer", "return=representation"}});
  ASSERT_EQ(project.status, 201) << project.body;
  const std::string projectId = project.json()[0]["id"];

  int attempt = 0;
  // 511 and 512 must pass and 513 must fail, which pins the limit exactly. 100000 checks that far
  // deeper input is refused as well and does not exhaust the stack.
  for (const std::size_t depth : {std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{100000}}) {
    for (const bool objects : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
      // The counter gives each sign-up a new email and username; a repeated one could be refused
      // as a duplicate and hide the answer on depth.
      std::string body = replaceAll(door.body, "{n}", std::to_string(attempt++));
      // The levels of the body are taken off, so that depth is the total: for auth_signup at 513,
      // the value has 511 levels and the body adds 2.
      body = replaceAll(body, "{deep}", nested(depth - door.around, objects));
      auto r = server.request(door.method, replaceAll(door.target, "{project}", projectId),
                              replaceAll(body, "{project}", projectId), token);
      const bool tooDeep = r.body.find("deeper than 512 levels") != std::string::npos;
      if (depth <= 512) {
        EXPECT_EQ(r.status, door.acceptedStatus) << r.body.substr(0, 300);
        EXPECT_FALSE(tooDeep);
      } else {
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(tooDeep) << r.body.substr(0, 300);
        // rfind with position 0 tests for a prefix. The code is compared for the REST doors alone;
        // for the auth doors the status and the message are enough.
        if (std::string(door.target).rfind("/rest/", 0) == 0) EXPECT_EQ(r.json()["code"], "PGRST102");
      }
      // Still serving, and the refused write changed nothing.
      auto alive = server.get("/rest/v1/projects?select=id&title=eq.Kept", user.token);
      ASSERT_EQ(alive.status, 200);
      // Accepted posts add projects titled "t", so the filter on "Kept" keeps the count at 1
      // however many of them were stored.
      ASSERT_EQ(alive.json().size(), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Doors, DeepJson, ::testing::ValuesIn(kDeepDoors),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised suite runs as Doors/DeepJson, so this plain DeepJson suite does not clash with
// it.
TEST(DeepJson, StoredValueAtTheLimitReadsBack) {
  TestServer server;
  auto user = server.makeUser("owner");
  // 511 levels and the object around them make 512, the deepest body that is taken. The answer
  // wraps the value in a row and an array, 513 levels in all, so the limit must not apply to what
  // is read back.
  const std::string deep = nested(511, true);
  auto r = server.request("POST", "/rest/v1/projects", R"({"title":"t","layout_settings":)" + deep + "}", user.token,
                          {{"Prefer", "return=representation"}});
  ASSERT_EQ(r.status, 201) << r.body.substr(0, 300);
  auto back = server.get("/rest/v1/projects?select=layout_settings", user.token);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(back.json()[0]["layout_settings"], json::parse(deep));
}

// Realtime frames: a frame past the limit closes only its own socket.
TEST(DeepJson, RealtimeFramePastTheLimitClosesOnlyThatSocket) {
  using realtime::testing::WsClient;
  TestServer server;
  auto user = server.makeUser("owner");
  // Stays connected and joined to the same room through all the cases, which shows that closing
  // one client's socket leaves the others alone.
  WsClient bystander(server.port(), server.anonKey());
  ASSERT_EQ(bystander.join("room", user.token)["payload"]["status"], "ok");

  // Builds a whole frame around the deep value. The lambdas capture nothing, so they convert to
  // the plain function pointer; around counts the levels they add, such as 5 for
  // join_subscription: frame, payload, config, list and entry.
  struct FrameCase {
    const char* name;
    std::string (*frame)(const std::string& deep);
    std::size_t around;
  };
  const FrameCase cases[] = {
      {"broadcast",
       [](const std::string& deep) {
         return R"({"topic":"realtime:room","event":"broadcast","ref":"9","payload":{"type":"broadcast","event":"e","payload":)" +
                deep + "}}";
       },
       2},
      {"presence_track",
       [](const std::string& deep) {
         return R"({"topic":"realtime:room","event":"presence","ref":"9","payload":{"type":"presence","event":"track","payload":)" +
                deep + "}}";
       },
       2},
      {"join_subscription",
       [](const std::string& deep) {
         return R"({"topic":"realtime:other","event":"phx_join","ref":"9","payload":{"config":{"postgres_changes":[{"event":"*","schema":"public","table":"chapters","filter":)" +
                deep + "}]}}}";
       },
       5},
  };
  for (const auto& c : cases) {
    for (const std::size_t depth : {std::size_t{512}, std::size_t{513}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(depth));
      // A new client for each depth, because a frame past the limit costs the client its socket.
      WsClient client(server.port(), server.anonKey());
      // The ack option makes the server answer a broadcast, and the broadcast case waits for that
      // reply below.
      ASSERT_EQ(client.join("room", user.token, json{{"broadcast", {{"ack", true}}}})["payload"]["status"], "ok");
      client.send_text(c.frame(nested(depth - c.around, false)));
      if (depth <= 512) {
        // A reply of either kind will do: the point is that the frame was read and the socket
        // stayed open, not that its content was accepted.
        EXPECT_TRUE(client.next_reply("9").has_value());
      } else {
        EXPECT_TRUE(client.wait_closed());
      }
      bystander.send("phoenix", "heartbeat", json::object(), "hb");
      // The heartbeat goes out after the client's outcome is known, so its reply shows that the
      // server still works at that point.
      ASSERT_TRUE(bystander.next_reply("hb").has_value());
    }
  }
}

// ---- Logic filters -------------------------------------------------------------------------

// title.eq.t0,title.eq.t1,...; past 1000 terms the same short term, to stay under the header limit.
std::string orOf(std::size_t terms) {
  // orOf(201) asks for t0 to t200, one term past the limit. The long list uses the five-digit-free
  // term title.eq.x, since the count matters there and not the titles.
  std::string out = "or=(";
  for (std::size_t i = 0; i < terms; ++i)
    out += std::string(i ? "," : "") + (terms > 1000 ? "title.eq.x" : "title.eq.t" + std::to_string(i));
  return out + ")";
}

// `levels` groups inside each other: and-groups that also ask a true term, around an
// or-group of the terms.
std::string nestedLogic(std::size_t levels, std::size_t innerTerms) {
  // Needs levels of at least 2: the outer or and the inner or are always there, and the loop adds
  // levels - 2 and-groups. For 32 that is 30 groups, each with one more term, so 168 inner terms
  // make 198 in all and stay within the 200 allowed.
  std::string inner;
  for (std::size_t i = 0; i < innerTerms; ++i) inner += (i ? ",title.eq.t" : "title.eq.t") + std::to_string(i);
  std::string out = "or(" + inner + ")";
  for (std::size_t level = levels - 1; level > 1; --level) out = "and(" + out + ",title.neq.zzz)";
  return "or=(" + out + ")";
}

struct FilterCase {
  const char* name;
  std::string query;
  int status;
  const char* messageHas;
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

TEST(LogicFilters, TermAndDepthLimits) {
  TestServer server;
  auto user = server.makeUser("owner");
  // The one row that the accepted filters must find: t7 is among t0 to t199 and t0 to t167, and it
  // differs from zzz and from each x title.
  ASSERT_EQ(server.request("POST", "/rest/v1/projects", R"({"title":"t7"})", user.token).status, 201);
  std::string manyTopLevel;
  // 700 separate filters are well past 200, but they are not terms of a logic group, so the term
  // limit must leave them alone.
  for (int i = 0; i < 700; ++i) manyTopLevel += "&title=neq.x" + std::to_string(i);
  const FilterCase cases[] = {
      {"terms_200", orOf(200), 200, ""},
      {"terms_201", orOf(201), 400, "more than 200 terms"},
      {"terms_1200", orOf(1200), 400, "more than 200 terms"},
      {"depth_32", nestedLogic(32, 168), 200, ""},
      {"depth_33", nestedLogic(33, 2), 400, "more than 32 deep"},
      {"depth_far_past", nestedLogic(400, 1), 400, "more than 32 deep"},
      {"many_plain_filters", "select=title" + manyTopLevel, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server.get("/rest/v1/projects?" + c.query, user.token);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (c.status == 200) {
      ASSERT_TRUE(r.json().is_array());
      EXPECT_EQ(r.json().size(), 1u) << "t7 matches every accepted filter";
    } else {
      // depth_far_past also holds more than 200 terms, 398 and 1, yet it must be refused for its
      // depth.
      EXPECT_EQ(r.json()["code"], "PGRST100");
      EXPECT_NE(r.json()["message"].get<std::string>().find(c.messageHas), std::string::npos) << r.body;
    }
  }
}

// ---- Integers ------------------------------------------------------------------------------

TEST(IntegerRange, OutsideABigintIsRefusedAndNothingStored) {
  TestServer server;
  auto user = server.makeUser("owner");
  struct Case {
    const char* value;
    int status;
    const char* code;  // "" when stored
    const char* storedAs;
  };
  // The first value is the largest a signed 64-bit integer holds, and the fourth is one more.
  // 18446744073709551615 still fits an unsigned 64-bit integer, so parsing it without loss is not
  // enough. A fraction gets the wrong-type code, not the range one.
  const Case cases[] = {
      {"9223372036854775807", 201, "", "9223372036854775807"},
      {"-9223372036854775807", 201, "", "-9223372036854775807"},
      {"\"42\"", 201, "", "42"},
      {"9223372036854775808", 400, "22003", ""},
      {"18446744073709551615", 400, "22003", ""},
      {"-9223372036854775809", 400, "22003", ""},
      {"1e30", 400, "22003", ""},
      {"\"99999999999999999999\"", 400, "22003", ""},
      {"1.5", 400, "22P02", ""},
  };
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as text, so the server receives these exact digits and not a number
    // that the test has already rounded.
    auto r =
        server.request("POST", "/rest/v1/projects", std::string(R"({"title":"w","cover_position":)") + c.value + "}",
                       user.token, {{"Prefer", "return=representation"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 201) {
      ++stored;
      // Comparing the JSON text also checks the type: "42" sent as a string must come back as the
      // number 42, without quotes.
      EXPECT_EQ(r.json()[0]["cover_position"].dump(), c.storedAs);
    } else {
      EXPECT_EQ(r.json()["code"], c.code) << r.body;
    }
  }
  // Only the accepted values may have left a row, three with the cases above.
  EXPECT_EQ(server.get("/rest/v1/projects?select=id", user.token).json().size(), static_cast<std::size_t>(stored));
}

// ---- like / ilike --------------------------------------------------------------------------

TEST(LikePatterns, BackslashMakesWildcardsLiteral) {
  TestServer server;
  auto user = server.makeUser("owner");
  // The titles differ just in the middle character, so each pattern shows which characters it
  // takes as a wildcard. A*B separates like from ilike.
  for (const char* title : {"a*b", "axb", "a%b", "a_b", R"(a\b)", "A*B"}) {
    ASSERT_EQ(server.request("POST", "/rest/v1/projects", json{{"title", title}}.dump(), user.token).status, 201);
  }
  struct Case {
    const char* filter;  // URL-encoded
    std::vector<std::string> titles;
  };
  // %5C is a backslash and %25 a percent sign. like.a%5C%25b arrives as a\%b and finds a%b alone,
  // while ilike.*%5C** arrives as *\** and finds a literal star anywhere. A lone backslash at the
  // end matches no title but is still answered with 200.
  const Case cases[] = {
      {"like.a*b", {"a%b", "a*b", R"(a\b)", "a_b", "axb"}},
      {"like.a%5C*b", {"a*b"}},
      {"like.a%5C%25b", {"a%b"}},
      {"like.a%5C_b", {"a_b"}},
      {"like.a%5C%5Cb", {R"(a\b)"}},
      {"like.a_b", {"a%b", "a*b", R"(a\b)", "a_b", "axb"}},
      {"ilike.a%5C*b", {"A*B", "a*b"}},
      {"ilike.*%5C**", {"A*B", "a*b"}},
      {"like.a%5C", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto r = server.get(std::string("/rest/v1/projects?select=title&order=title.asc&title=") + c.filter, user.token);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> got;
    for (const auto& row : r.json()) got.push_back(row["title"]);
    // Both lists are sorted here, so the result does not depend on how the database orders
    // punctuation and case.
    std::sort(got.begin(), got.end());
    auto want = c.titles;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace mirelo::server::testing
