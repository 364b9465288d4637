// The PostgreSQL store behind the Database interface, on the test cluster.
#include "db/database.hpp"
#include "pg_fixture.hpp"
#include "schema/schema.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace mirelo::server {
namespace {

using db::Json;
using testing::FreshPostgresDatabase;

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh) GTEST_SKIP() << "no PostgreSQL test cluster (run through ctest)";
    auto opened = db::openDatabase(fresh.url());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    store = std::move(opened.value());
    ASSERT_TRUE(
        store->query("CREATE TABLE t (id TEXT PRIMARY KEY, n BIGINT, x DOUBLE PRECISION, b BOOLEAN, j JSONB)").ok());
  }
  FreshPostgresDatabase fresh;
  std::unique_ptr<db::Database> store;
};

TEST_F(PostgresStoreTest, ParametersAndRowsRoundTrip) {
  ASSERT_EQ(store->dialect(), db::Dialect::Postgres);
  auto ins = store->query("INSERT INTO t (id, n, x, b, j) VALUES ($1, $2, $3, $4, $5) RETURNING id, n, b, j",
                          {"a", 42, 1.5, true, Json{{"k", "v"}}});
  ASSERT_TRUE(ins.ok()) << ins.error().message;
  EXPECT_EQ(ins.value()[0]["id"], "a");
  // Numbers and booleans come back typed, as SQLite answers them.
  EXPECT_EQ(ins.value()[0]["n"], 42);
  EXPECT_EQ(ins.value()[0]["b"], true);
  EXPECT_EQ(Json::parse(ins.value()[0]["j"].get<std::string>()), (Json{{"k", "v"}}));
  ASSERT_TRUE(store->query("INSERT INTO t (id, n) VALUES ($1, $2)", {"b", nullptr}).ok());
  auto rows = store->query("SELECT id, n FROM t WHERE id = $1", {"b"});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows.value()[0]["n"].is_null());
  // A parameter is data, never SQL.
  auto sneaky = store->query("SELECT id FROM t WHERE id = $1", {"a' OR '1'='1"});
  ASSERT_TRUE(sneaky.ok());
  EXPECT_TRUE(sneaky.value().empty());
}

TEST_F(PostgresStoreTest, AParameterTheStatementDoesNotNameIsAccepted) {
  // Rule predicates may bind the caller's id without using it ("every row" rules).
  auto r = store->query("SELECT count(*) AS n FROM t WHERE $2 = 'x'", {"unused", "x"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value()[0]["n"], 0);
  auto ten = store->query("SELECT $10 AS v", {1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"});
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten.value()[0]["v"], "ten");
}

struct ErrorCase {
  const char* name;
  const char* sql;
  std::vector<Json> params;
  const char* code;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class PostgresErrorTest : public PostgresStoreTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PostgresErrorTest, AnswersTheSqlState) {
  ASSERT_TRUE(store->query("INSERT INTO t (id) VALUES ('dup')").ok());
  auto r = store->query(GetParam().sql, GetParam().params);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, GetParam().code);
  EXPECT_FALSE(r.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Store, PostgresErrorTest,
    ::testing::Values(ErrorCase{"UniqueViolation", "INSERT INTO t (id) VALUES ($1)", {"dup"}, "23505"},
                      ErrorCase{"NotNull", "INSERT INTO t (id) VALUES ($1)", {nullptr}, "23502"},
                      ErrorCase{"BadNumber", "INSERT INTO t (id, n) VALUES ('z', $1)", {"twelve"}, "22P02"},
                      ErrorCase{"UnknownTable", "SELECT * FROM nowhere", {}, "42P01"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PostgresStoreTest, FailedTransactionLeavesNothingAndTheConnectionIsReusable) {
  auto r = store->transaction([](db::Connection& c) -> db::Result<void> {
    if (auto w = c.query("INSERT INTO t (id) VALUES ('in-tx')"); !w.ok()) return w.error();
    return c.query("INSERT INTO t (id) VALUES ('in-tx')").ok() ? db::Result<void>{} : db::Error{"dup", "23505", {}, {}};
  });
  EXPECT_FALSE(r.ok());
  for (int i = 0; i < 10; ++i) {  // more rounds than pooled connections
    auto rows = store->query("SELECT count(*) AS n FROM t");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(rows.value()[0]["n"], 0);
  }
  ASSERT_TRUE(store
                  ->transaction([](db::Connection& c) -> db::Result<void> {
                    auto w = c.query("INSERT INTO t (id) VALUES ('kept')");
                    return w.ok() ? db::Result<void>{} : db::Result<void>{w.error()};
                  })
                  .ok());
  bool seen = false;
  ASSERT_TRUE(store
                  ->read([&](db::Connection& c) -> db::Result<void> {
                    auto rows = c.query("SELECT id FROM t");
                    seen = rows.ok() && rows.value().size() == 1;
                    return {};
                  })
                  .ok());
  EXPECT_TRUE(seen);
}

TEST_F(PostgresStoreTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        (void)store->query("INSERT INTO t (id) VALUES ($1)", {std::to_string(t) + "-" + std::to_string(i)});
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->query("SELECT count(*) AS n FROM t").value()[0]["n"], 240);
}

// More handlers throwing than the pool holds connections: each rolls back and hands its
// connection back, so the store still serves the next write instead of waiting forever.
TEST_F(PostgresStoreTest, AHandlerThatThrowsRollsBackAndGivesItsConnectionBack) {
  for (int i = 0; i < 12; ++i) {
    EXPECT_THROW((void)store->transaction([&](db::Connection& conn) -> db::Result<void> {
      (void)conn.query("INSERT INTO t (id) VALUES ($1)", {"thrown-" + std::to_string(i)});
      throw std::runtime_error("handler fault");
    }),
                 std::runtime_error);
  }
  auto next = std::async(std::launch::async, [&] {
    return store->transaction([](db::Connection& conn) -> db::Result<void> {
      auto r = conn.query("INSERT INTO t (id) VALUES ('after')");
      if (!r.ok()) return r.error();
      return {};
    });
  });
  if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The write waits for a connection that never comes back; nothing can end it.
    std::fprintf(stderr, "the pool ran dry: the next write waits forever\n");
    std::_Exit(1);
  }
  EXPECT_TRUE(next.get().ok());
  EXPECT_EQ(store->query("SELECT id FROM t ORDER BY id").value(), (Json::array({{{"id", "after"}}})));
}

// Changes handed to the store's feed inside the transaction: sent only with a commit, a feed
// that fails takes the write back with it, and the step after the commit knows the feed
// carried them.
struct FeedCase {
  const char* name;
  bool withChanges;
  bool feedFails;
  bool workFails;
  friend void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }
};

class PostgresFeedTest : public PostgresStoreTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(PostgresFeedTest, ChangesTravelWithTheirTransaction) {
  const FeedCase c = GetParam();
  int fed = 0;
  store->setChangeFeed([&](db::Connection& conn, const Json& changes) -> db::Result<void> {
    fed++;
    EXPECT_EQ(changes, (Json::array({{{"table", "t"}}})));
    // The feed runs inside the transaction: it sees the row the work wrote.
    EXPECT_EQ(conn.query("SELECT id FROM t WHERE id = 'w'").value().size(), 1u);
    if (c.feedFails) return db::Error{"feed down", db::codes::kInternal, {}, {}};
    return {};
  });
  int committed = 0;
  bool carried = false;
  auto result = store->transactionInOrder(
      [&](db::Connection& conn) -> db::Result<void> {
        auto r = conn.query("INSERT INTO t (id) VALUES ('w')");
        if (!r.ok()) return r.error();
        if (c.workFails) return db::Error{"refused", "42501", {}, {}};
        return {};
      },
      [&] {
        committed++;
        carried = db::changesCarriedByFeed();
      },
      [&] {
        return c.withChanges ? Json::array({{{"table", "t"}}}) : Json::array();
      });
  const bool lands = !c.feedFails && !c.workFails;
  EXPECT_EQ(result.ok(), lands);
  EXPECT_EQ(store->query("SELECT id FROM t").value().size(), lands ? 1u : 0u);
  EXPECT_EQ(fed, c.withChanges && !c.workFails ? 1 : 0);
  EXPECT_EQ(committed, lands ? 1 : 0);
  EXPECT_EQ(carried, lands && c.withChanges);
  EXPECT_FALSE(db::changesCarriedByFeed()) << "left set after the step";
}

INSTANTIATE_TEST_SUITE_P(Feed, PostgresFeedTest,
                         ::testing::Values(FeedCase{"carried", true, false, false},
                                           FeedCase{"nothing_to_carry", false, false, false},
                                           FeedCase{"feed_fails", true, true, false},
                                           FeedCase{"work_fails", true, false, true}),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST(PostgresOpen, AnUnreachableServerIsAnErrorWithoutThePassword) {
  auto r = db::openDatabase("postgresql://someone:hunter2@127.0.0.1:1/none?connect_timeout=2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos);
}

// Test servers start on a copy of a template with the schema already made; here the server
// makes it itself on an empty database, and a second start on it keeps what is there.
TEST(ServerSchemaOnPostgres, MadeOnAnEmptyDatabaseAndKeptOnRestart) {
  FreshPostgresDatabase fresh;
  if (!fresh) GTEST_SKIP() << "no PostgreSQL test cluster (run through ctest)";
  Options options;
  options.databaseUrl = fresh.url();
  std::string id;
  {
    testing::TestServer first(options);
    for (const auto& table : schema::tables()) {
      auto columns = first.context().db->query(
          "SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1",
          {table.name});
      ASSERT_TRUE(columns.ok()) << columns.error().message;
      EXPECT_EQ(columns.value().size(), table.columns.size()) << table.name;
    }
    id = first.makeUser("kept").id;
  }
  testing::TestServer again(options);
  auto rows = again.context().db->query("SELECT username FROM profiles WHERE id = $1", {id});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0]["username"], "kept");
}

}  // namespace
}  // namespace mirelo::server
