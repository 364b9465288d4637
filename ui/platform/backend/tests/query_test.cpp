// Table queries and storage calls: the exact request each builder shape sends, and how
// every kind of answer becomes data or an error.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/backend/json_array.hpp"

namespace mirelo::backend::testing {
namespace {

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<BackendClient>(BackendConfig{kTestUrl, kTestAnonKey}, transport, env);
    client->auth().start();
  }

  // Runs a query and answers it with the given response; returns what the caller got.
  Result<Json> run(QueryBuilder builder, int status, const std::string& body, bool requiringRows = false) {
    std::optional<Result<Json>> got;
    auto keep = [&](const Result<Json>& r) { got = r; };
    if (requiringRows) builder.execRequiringRows().then(keep);
    else builder.exec().then(keep);
    EXPECT_EQ(transport->pending.size(), 1u);
    transport->answer(status, body);
    EXPECT_TRUE(got.has_value());
    return got ? *got : Result<Json>(Error{"no answer", "", "", ""});
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
  std::unique_ptr<BackendClient> client;
};

struct ShapeCase {
  const char* name;
  std::function<QueryBuilder(BackendClient&)> build;
  const char* method;
  const char* url;  // after the backend address
  const char* prefer;
  const char* accept;
  const char* body;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class QueryShapeTest : public QueryTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(QueryShapeTest, BuildsTheRequest) {
  const ShapeCase& c = GetParam();
  HttpRequest request = c.build(*client).buildRequest();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.url, std::string(kTestUrl) + c.url);
  std::string prefer, accept, contentType;
  for (const auto& [k, v] : request.headers) {
    if (k == "Prefer") prefer = v;
    if (k == "Accept") accept = v;
    if (k == "Content-Type") contentType = v;
  }
  EXPECT_EQ(prefer, c.prefer);
  EXPECT_EQ(accept, c.accept);
  EXPECT_EQ(request.body, c.body);
  EXPECT_EQ(contentType, request.body.empty() ? "" : "application/json");
}

const char* kJson = "application/json";
const char* kObject = "application/vnd.pgrst.object+json";

INSTANTIATE_TEST_SUITE_P(
    Shapes, QueryShapeTest,
    ::testing::Values(
        ShapeCase{"select_all", [](BackendClient& c) { return c.from("projects").select(); }, "GET",
                  "/rest/v1/projects?select=*", "", kJson, ""},
        ShapeCase{"select_columns_spaces_dropped",
                  [](BackendClient& c) { return c.from("profiles").select("id, username,\n avatar_url"); }, "GET",
                  "/rest/v1/profiles?select=id,username,avatar_url", "", kJson, ""},
        ShapeCase{"embedded_inner_join_filtered",
                  [](BackendClient& c) {
                    return c.from("projects").select("*, project_members!inner(*)").eq("project_members.user_id", "u1");
                  },
                  "GET", "/rest/v1/projects?select=*,project_members!inner(*)&project_members.user_id=eq.u1", "", kJson,
                  ""},
        ShapeCase{"eq_neq_limit",
                  [](BackendClient& c) { return c.from("profiles").select("id").neq("id", "me").eq("n", 3).limit(24); },
                  "GET", "/rest/v1/profiles?select=id&id=neq.me&n=eq.3&limit=24", "", kJson, ""},
        ShapeCase{"eq_boolean_and_null",
                  [](BackendClient& c) { return c.from("t").select().eq("done", true).eq("x", nullptr); }, "GET",
                  "/rest/v1/t?select=*&done=eq.true&x=eq.null", "", kJson, ""},
        ShapeCase{"in_list_quotes_reserved_characters",
                  [](BackendClient& c) {
                    return c.from("profiles").select("id").in("id", {"a", "b,c", "d\"e", "(f)"});
                  },
                  "GET", "/rest/v1/profiles?select=id&id=in.(a,%22b,c%22,%22d%5C%22e%22,%22(f)%22)", "", kJson, ""},
        ShapeCase{"or_filter",
                  [](BackendClient& c) {
                    return c.from("friendships").select("id").or_("requester_id.eq.u1,addressee_id.eq.u1");
                  },
                  "GET", "/rest/v1/friendships?select=id&or=(requester_id.eq.u1,addressee_id.eq.u1)", "", kJson, ""},
        ShapeCase{"ilike_pattern_is_encoded",
                  [](BackendClient& c) { return c.from("profiles").select("id").ilike("username", "%a\\_b&c=d%"); },
                  "GET", "/rest/v1/profiles?select=id&username=ilike.%25a%5C_b%26c%3Dd%25", "", kJson, ""},
        ShapeCase{"order_directions_and_nulls",
                  [](BackendClient& c) {
                    return c.from("chapters")
                        .select()
                        .order("order_index")
                        .order("updated_at", {.ascending = false, .nullsFirst = true})
                        .order("title", {.ascending = true, .nullsFirst = false});
                  },
                  "GET",
                  "/rest/v1/chapters?select=*&order=order_index.asc,updated_at.desc.nullsfirst,title.asc.nullslast", "",
                  kJson, ""},
        ShapeCase{"single", [](BackendClient& c) { return c.from("projects").select().eq("id", "p").single(); }, "GET",
                  "/rest/v1/projects?select=*&id=eq.p", "", kObject, ""},
        ShapeCase{"maybe_single_reads_a_list",
                  [](BackendClient& c) { return c.from("profiles").select("username").eq("id", "u").maybeSingle(); },
                  "GET", "/rest/v1/profiles?select=username&id=eq.u", "", kJson, ""},
        ShapeCase{"insert_minimal",
                  [](BackendClient& c) {
                    return c.from("friendships").insert(Json{{"a", 1}});
                  },
                  "POST", "/rest/v1/friendships", "return=minimal", kJson, "{\"a\":1}"},
        ShapeCase{"insert_returning_single",
                  [](BackendClient& c) {
                    return c.from("chapters").insert(Json{{"a", 1}}).select().single();
                  },
                  "POST", "/rest/v1/chapters?select=*", "return=representation", kObject, "{\"a\":1}"},
        ShapeCase{"update_filtered",
                  [](BackendClient& c) {
                    return c.from("chapters").update(Json{{"title", "x"}}).eq("id", "c1");
                  },
                  "PATCH", "/rest/v1/chapters?id=eq.c1", "return=minimal", kJson, "{\"title\":\"x\"}"},
        ShapeCase{"upsert_on_conflict_returning",
                  [](BackendClient& c) {
                    return c.from("wiki_characters").upsert(Json::array({Json{{"id", "w"}}}), "id").select();
                  },
                  "POST", "/rest/v1/wiki_characters?select=*&on_conflict=id",
                  "resolution=merge-duplicates,return=representation", kJson, "[{\"id\":\"w\"}]"},
        ShapeCase{"upsert_on_user_id",
                  [](BackendClient& c) {
                    return c.from("pomodoro_state").upsert(Json{{"user_id", "u"}}, "user_id");
                  },
                  "POST", "/rest/v1/pomodoro_state?on_conflict=user_id", "resolution=merge-duplicates,return=minimal",
                  kJson, "{\"user_id\":\"u\"}"},
        ShapeCase{"delete_filtered", [](BackendClient& c) { return c.from("friendships").remove().eq("id", "f"); },
                  "DELETE", "/rest/v1/friendships?id=eq.f", "return=minimal", kJson, ""},
        ShapeCase{"value_cannot_add_a_parameter",
                  [](BackendClient& c) { return c.from("t").select().eq("name", "x&id=neq.0#y"); }, "GET",
                  "/rest/v1/t?select=*&name=eq.x%26id%3Dneq.0%23y", "", kJson, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, AnonymousKeyIsTheBearerWithoutASession) {
  (void)client->from("projects").select().exec();
  ASSERT_EQ(transport->pending.size(), 1u);
  EXPECT_EQ(transport->pending.front().header("apikey"), kTestAnonKey);
  EXPECT_EQ(transport->pending.front().header("Authorization"), std::string("Bearer ") + kTestAnonKey);
}

TEST_F(QueryTest, SessionTokenIsTheBearerWhenSignedIn) {
  env->storage[kSessionStorageKey] =
      Json{{"access_token", "tok"}, {"refresh_token", "r"}, {"expires_at", env->nowMs() / 1000 + 3600}}.dump();
  client = std::make_unique<BackendClient>(BackendConfig{kTestUrl, kTestAnonKey}, transport, env);
  client->auth().start();
  (void)client->from("projects").select().exec();
  ASSERT_EQ(transport->pending.size(), 1u);
  EXPECT_EQ(transport->pending.front().header("apikey"), kTestAnonKey);
  EXPECT_EQ(transport->pending.front().header("Authorization"), "Bearer tok");
}

struct AnswerCase {
  const char* name;
  int status;
  const char* body;
  bool maybeSingle;
  bool ok;
  const char* data;  // JSON text when ok
  Error error;       // when not ok
  bool requiringRows = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class QueryAnswerTest : public QueryTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(QueryAnswerTest, MapsTheAnswer) {
  const AnswerCase& c = GetParam();
  auto builder = client->from("t").select();
  if (c.maybeSingle) builder.maybeSingle();
  Result<Json> result = run(builder, c.status, c.body, c.requiringRows);
  ASSERT_EQ(result.ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(result.value(), Json::parse(c.data));
  } else {
    EXPECT_EQ(result.error().message, c.error.message);
    EXPECT_EQ(result.error().code, c.error.code);
    EXPECT_EQ(result.error().details, c.error.details);
    EXPECT_EQ(result.error().hint, c.error.hint);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QueryAnswerTest,
    ::testing::Values(
        AnswerCase{"rows", 200, R"([{"id":1}])", false, true, R"([{"id":1}])", {}},
        AnswerCase{"empty_body_is_null", 201, "", false, true, "null", {}},
        AnswerCase{"maybe_single_no_row_is_null", 200, "[]", true, true, "null", {}},
        AnswerCase{"maybe_single_one_row", 200, R"([{"id":1}])", true, true, R"({"id":1})", {}},
        AnswerCase{
            "maybe_single_two_rows_fail",
            200,
            R"([{"id":1},{"id":2}])",
            true,
            false,
            "",
            {"JSON object requested, multiple (or no) rows returned", "PGRST116", "The result contains 2 rows", ""}},
        AnswerCase{"backend_error_fields",
                   409,
                   R"j({"message":"duplicate key","code":"23505","details":"Key (a)=(b)","hint":null})j",
                   false,
                   false,
                   "",
                   {"duplicate key", "23505", "Key (a)=(b)", ""}},
        AnswerCase{"auth_style_error",
                   400,
                   R"({"error":"invalid_grant","error_description":"Bad"})",
                   false,
                   false,
                   "",
                   {"Bad", "invalid_grant", "", ""}},
        AnswerCase{"plain_text_error", 502, "Bad Gateway", false, false, "", {"Bad Gateway", "502", "", ""}},
        AnswerCase{"empty_error", 500, "", false, false, "", {"HTTP 500", "500", "", ""}},
        AnswerCase{"malformed_success",
                   200,
                   "{oops",
                   false,
                   false,
                   "",
                   {"The backend answered with malformed JSON", "", "", ""}},
        // A write that asked its rows back: none back is a failure, errors stay as they were.
        AnswerCase{"requiring_rows_got_one", 200, R"([{"id":1}])", false, true, R"([{"id":1}])", {}, true},
        AnswerCase{"requiring_rows_got_none", 200, "[]", false, false, "", noRowWritten(), true},
        AnswerCase{"requiring_rows_empty_body", 204, "", false, false, "", noRowWritten(), true},
        AnswerCase{"requiring_rows_maybe_single_none", 200, "[]", true, false, "", noRowWritten(), true},
        AnswerCase{"requiring_rows_maybe_single_one", 200, R"([{"id":1}])", true, true, R"({"id":1})", {}, true},
        AnswerCase{"requiring_rows_backend_error",
                   403,
                   R"({"message":"denied","code":"42501"})",
                   false,
                   false,
                   "",
                   {"denied", "42501", "", ""},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, NetworkFailureIsAnError) {
  std::optional<Result<Json>> got;
  client->from("t").select().exec().then([&](const Result<Json>& r) { got = r; });
  transport->take().done(HttpResponse{0, {}, {}, "Failed to fetch"});
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error().message, "Failed to fetch");
  EXPECT_EQ(got->error().code, "");
}

// ---- storage ----

TEST_F(QueryTest, UploadNeverOverwritesAndEncodesThePath) {
  std::optional<Result<Json>> got;
  client->storage("covers").upload("u1/my cover#1?.png", std::string("\x89PNG\0", 5), "image/png",
                                   [&](Result<Json> r) { got = std::move(r); });
  ASSERT_EQ(transport->pending.size(), 1u);
  const auto& request = transport->pending.front();
  EXPECT_EQ(request.request.method, "POST");
  EXPECT_EQ(request.request.url, std::string(kTestUrl) + "/storage/v1/object/covers/u1/my%20cover%231%3F.png");
  EXPECT_EQ(request.header("x-upsert"), "false");
  EXPECT_EQ(request.header("Content-Type"), "image/png");
  EXPECT_EQ(request.header("cache-control"), "max-age=3600");
  EXPECT_EQ(request.request.body.size(), 5u);
  transport->answer(200, R"({"Key":"covers/u1/my cover#1?.png"})");
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value()["path"], "u1/my cover#1?.png");
  EXPECT_EQ(got->value()["fullPath"], "covers/u1/my cover#1?.png");
}

TEST_F(QueryTest, UploadSendsTheCacheControlAsked) {
  client->storage("avatars").upload("u1/a.png", "x", "image/png", UploadOptions{"60"}, [](Result<Json>) {});
  ASSERT_EQ(transport->pending.size(), 1u);
  EXPECT_EQ(transport->pending.front().header("cache-control"), "max-age=60");
  transport->answer(200, "{}");
}

TEST_F(QueryTest, UploadClashIsAnError) {
  std::optional<Result<Json>> got;
  client->storage("covers").upload("a.png", "x", "image/png", [&](Result<Json> r) { got = std::move(r); });
  transport->answer(409, R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})");
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error().message, "The resource already exists");
}

TEST_F(QueryTest, PublicUrlNeedsNoRequest) {
  EXPECT_EQ(client->storage("wiki-assets").getPublicUrl("characters/a b.png"),
            std::string(kTestUrl) + "/storage/v1/object/public/wiki-assets/characters/a%20b.png");
  EXPECT_TRUE(transport->pending.empty());
}

// A file stored through the desktop program's in-process server keeps that run's port in its
// address; it is shown at the server in use now, whatever port either names.
TEST(ShownFileAddress, OwnServerAddressesFollowTheServerInUse) {
  const std::string file = "/storage/v1/object/public/covers/u1/cover.png";
  struct Case {
    const char* name;
    std::string stored;
    std::string backend;
    std::string shown;
  };
  const Case cases[] = {
      {"old port, server now on another", "http://127.0.0.1:51763" + file, "http://127.0.0.1:40123",
       "http://127.0.0.1:40123" + file},
      {"same port", "http://127.0.0.1:51763" + file, "http://127.0.0.1:51763", "http://127.0.0.1:51763" + file},
      {"localhost and a trailing slash", "http://localhost:51763" + file, "http://127.0.0.1:40123/",
       "http://127.0.0.1:40123" + file},
      {"IPv6 loopback", "http://[::1]:51763" + file, "http://127.0.0.1:40123", "http://127.0.0.1:40123" + file},
      {"a hosted backend's address stays", "https://files.example.org" + file, "http://127.0.0.1:40123",
       "https://files.example.org" + file},
      {"a shared server in use: own addresses stay", "http://127.0.0.1:51763" + file, "https://team.example.org",
       "http://127.0.0.1:51763" + file},
      {"not a stored file", "http://127.0.0.1:51763/rest/v1/projects", "http://127.0.0.1:40123",
       "http://127.0.0.1:51763/rest/v1/projects"},
      {"a look-alike host", "http://127.0.0.1.evil.example:51763" + file, "http://127.0.0.1:40123",
       "http://127.0.0.1.evil.example:51763" + file},
      {"https on loopback is not ours", "https://127.0.0.1:51763" + file, "http://127.0.0.1:40123",
       "https://127.0.0.1:51763" + file},
      {"empty", "", "http://127.0.0.1:40123", ""},
      {"a picture picked but not stored yet", "blob:mirelo-app://app/1234", "http://127.0.0.1:40123",
       "blob:mirelo-app://app/1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownFileAddress(c.stored, c.backend), c.shown) << c.name;
}

TEST_F(QueryTest, RemoveAndListBodies) {
  client->storage("avatars").remove({"u1/a.png", "/u1/b.png"}, [](Result<Json>) {});
  client->storage("avatars").list("u1", {}, [](Result<Json>) {});
  ASSERT_EQ(transport->pending.size(), 2u);
  auto remove = transport->take();
  EXPECT_EQ(remove.request.method, "DELETE");
  EXPECT_EQ(remove.request.url, std::string(kTestUrl) + "/storage/v1/object/avatars");
  EXPECT_EQ(Json::parse(remove.request.body), Json::parse(R"({"prefixes":["u1/a.png","u1/b.png"]})"));
  auto list = transport->take();
  EXPECT_EQ(list.request.method, "POST");
  EXPECT_EQ(list.request.url, std::string(kTestUrl) + "/storage/v1/object/list/avatars");
  EXPECT_EQ(Json::parse(list.request.body),
            Json::parse(R"({"prefix":"u1","limit":100,"offset":0,"sortBy":{"column":"name","order":"asc"}})"));
}

TEST_F(QueryTest, TextAnswersAreLeftUnparsedAndErrorsStayErrors) {
  auto text = client->from("chapters").select("project_id, content").execText();
  transport->answer(200, R"([{"project_id":"p1","content":"<p>a</p>"}])");
  ASSERT_TRUE(text.settled() && text.value().ok());
  EXPECT_EQ(text.value().value(), R"([{"project_id":"p1","content":"<p>a</p>"}])");

  auto refused = client->from("chapters").select().execText();
  transport->answer(400, R"({"message":"bad filter","code":"PGRST100","details":null,"hint":null})");
  ASSERT_TRUE(refused.settled() && !refused.value().ok());
  EXPECT_EQ(refused.value().error().message, "bad filter");
}

TEST(JsonArrayElements, SplitsAnArrayIntoItsElementsText) {
  struct Case {
    const char* text;
    std::vector<std::string> elements;
    bool failed;
  };
  const Case cases[] = {
      {"[]", {}, false},
      {" [ ] \n", {}, false},
      {R"([{"a":1},{"b":[1,2,{"c":"]"}]}])", {R"({"a":1})", R"({"b":[1,2,{"c":"]"}]})"}, false},
      // Commas, brackets and escaped quotes inside strings are text.
      {R"([ "x,\"]}" , 2 ,null])", {R"("x,\"]}")", "2", "null"}, false},
      {R"([{"s":"a\\"},3])", {R"({"s":"a\\"})", "3"}, false},
      {R"({"a":1})", {}, true},
      {"", {}, true},
      {R"([{"a":1},)", {R"({"a":1})"}, true},
      {R"([{"a":1}] x)", {}, true},
      {R"([1,,2])", {"1"}, true},
      {R"([{"a":"unterminated]})", {}, true},
  };
  for (const auto& c : cases) {
    JsonArrayElements reader(c.text);
    std::vector<std::string> got;
    while (auto e = reader.next()) got.emplace_back(*e);
    EXPECT_EQ(got, c.elements) << c.text;
    EXPECT_EQ(reader.failed(), c.failed) << c.text;
    EXPECT_FALSE(reader.next().has_value()) << c.text;
  }
}

}  // namespace
}  // namespace mirelo::backend::testing
