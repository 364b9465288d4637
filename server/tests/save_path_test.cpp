// The chapter-save path: bodies read the same as the reference JSON parser, concurrent saves
// all land, a busy store makes nobody sleep, and the change feed follows the commit order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "db/database.hpp"
#include "rest/values.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// Same type at every level and the same values (nlohmann's == treats 1 and 1u as equal).
::testing::AssertionResult sameJson(const json& a, const json& b, const std::string& at = "$") {
  // Types come first because nlohmann keeps signed, unsigned and floating numbers apart: a 5 read
  // as signed by one parser and unsigned by the other fails here, though both print as 5. The
  // argument at grows into a path such as $.b.c[0] for the message.
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << at << ": " << a.type_name() << " vs " << b.type_name() << " (" << a.dump()
                                         << " vs " << b.dump() << ")";
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b is enough to show that the key sets match.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
    for (auto it = a.begin(); it != a.end(); ++it) {
      // Must come before b[it.key()]: on a const object, operator[] with an absent key is
      // undefined behaviour.
      if (!b.contains(it.key())) return ::testing::AssertionFailure() << at << ": no key " << it.key();
      if (auto r = sameJson(it.value(), b[it.key()], at + "." + it.key()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto r = sameJson(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  // Both were rejected, since the types matched above, and there is no value left to compare.
  if (a.is_discarded()) return ::testing::AssertionSuccess();
  // Comparing the printed text tells -0.0 from 0.0, which == would treat as equal.
  if (a.dump() != b.dump()) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

struct ParseCase {
  const char* name;
  // Owns its text, because the chapter case is built from a temporary dump() that a pointer would
  // outlive.
  std::string text;
  // The suite has no name generator, so its tests are numbered; this shows which case a number
  // stands for.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

// nested(2) gives [[1]]. The depth must not be negative, as it turns into an unsigned length.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

class BodyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BodyParse, AnswersAsTheReferenceParser) {
  const std::string& text = GetParam().text;
  // With exceptions switched off, malformed text gives a discarded value instead of a throw, so
  // refusals can be compared like any other answer.
  const json reference = json::parse(text, nullptr, false);
  const json fast = rest::parseJson(text);
  EXPECT_EQ(fast.is_discarded(), reference.is_discarded()) << text;
  EXPECT_TRUE(sameJson(fast, reference));
}

// The numbers sit on type borders: 18446744073709551615 is the largest unsigned 64-bit value, and
// one more is read as a double. For duplicate keys the reference keeps the last value, so {"a": 1,
// "a": 2} must give a = 2. The malformed bodies must be refused by both parsers.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyParse,
    ::testing::Values(
        ParseCase{"chapter", json{{"content", std::string(60 * 1024, 'x')}, {"word_count", 12000}}.dump()},
        ParseCase{"unsigned_and_negative", R"({"a": 5, "b": -5, "c": 0, "d": 18446744073709551615})"},
        ParseCase{"beyond_64_bits", R"({"a": 18446744073709551616, "b": -9223372036854775809})"},
        ParseCase{"negative_zero", R"([-0, -0.0, 0.0])"},
        ParseCase{"doubles", R"({"x": 0.1, "y": 1e400, "z": 2.2250738585072011e-308, "w": 1.7976931348623157e308})"},
        ParseCase{"duplicate_keys", R"({"a": 1, "a": 2, "b": {"c": 1, "c": [3]}})"},
        ParseCase{"escapes", R"({"s": "tab\t nl\n quote\" slash\/ back\\ nul\u0000 e\u00e9 smile\ud83d\ude00"})"},
        ParseCase{"lone_high_surrogate", R"(["\ud800"])"}, ParseCase{"lone_low_surrogate", R"(["\udc00x"])"},
        ParseCase{"invalid_utf8", std::string("[\"a\xff\"]")},
        ParseCase{"overlong_utf8", std::string("[\"\xc0\xaf\"]")},
        ParseCase{"raw_control_character", std::string("[\"a\x01\"]")}, ParseCase{"scalar_top_level", "  \"text\"  "},
        ParseCase{"empty", ""}, ParseCase{"whitespace_only", " \n\t"}, ParseCase{"trailing_garbage", R"({"a":1} x)"},
        ParseCase{"trailing_comma", R"({"a":1,})"}, ParseCase{"comment", R"({"a":1 /* no */})"},
        ParseCase{"truncated", R"({"content": "abc)"}, ParseCase{"literals", R"([true, false, null])"},
        ParseCase{"bad_literal", R"([tru])"}, ParseCase{"nan", R"([NaN])"}, ParseCase{"leading_zero", R"([01])"},
        ParseCase{"deep_within_fast_reader", nested(60)}, ParseCase{"deep_beyond_fast_reader", nested(300)},
        ParseCase{"empty_containers", R"({"a": {}, "b": [], "c": [{}], "": ""})"}));

// ---- The writer ------------------------------------------------------------------------------

// Each transaction's outcome is its own, whether it ran alone or waited behind a busy writer:
// a failure or an exception rolls back that one only (nothing left open), the rest commit.
struct Outcome {
  // Also the key that work inserts. Names must differ from each other and from "busy" and "after",
  // because k is the primary key of t.
  const char* name;
  std::function<db::Result<void>(db::Connection&, const std::string& key)> work;
  // Commits expects an ok result and one row; Fails expects an error and no row; Throws expects
  // the exception to reach the caller and no row.
  enum { Commits, Fails, Throws } expected;
  friend void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }
};

// Fails when the key is already in the table; the constraint case relies on that.
db::Result<void> insertKey(db::Connection& conn, const std::string& key) {
  auto r = conn.query("INSERT INTO t (k) VALUES ($1)", {key});
  if (!r.ok()) return r.error();
  return {};
}

// Built once and kept for the whole run, so the worker threads can hold references to its entries.
const std::vector<Outcome>& outcomes() {
  static const std::vector<Outcome> all = {
      {"commits", insertKey, Outcome::Commits},
      {"fails_after_writing",
       [](db::Connection& conn, const std::string& key) -> db::Result<void> {
         if (auto r = insertKey(conn, key); !r.ok()) return r;
         // The insert has already succeeded at this point, so the row disappears only if the
         // returned error undoes the transaction.
         return db::Error{"refused", "42501", {}, {}};
       },
       Outcome::Fails},
      {"constraint",
       [](db::Connection& conn, const std::string& key) -> db::Result<void> {
         if (auto r = insertKey(conn, key); !r.ok()) return r;
         // The second insert breaks the primary key, and the first one must go with it: zero rows,
         // not one.
         return insertKey(conn, key);  // the same key twice
       },
       Outcome::Fails},
      {"throws_after_writing",
       [](db::Connection& conn, const std::string& key) -> db::Result<void> {
         if (auto r = insertKey(conn, key); !r.ok()) return r;
         // Has to pass through store.transaction to the caller, where the test catches it as a
         // runtime_error.
         throw std::runtime_error("handler fault");
       },
       Outcome::Throws},
      {"commits_too", insertKey, Outcome::Commits},
  };
  return all;
}

class WriterQueue : public ::testing::TestWithParam<bool> {};

TEST_P(WriterQueue, EachTransactionKeepsItsOwnOutcome) {
  const bool queued = GetParam();  // all waiting behind a busy writer, or one by one
  // The process id and the flag keep parallel runs and the two variants in separate directories.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mirelo-writer-" + std::to_string(::getpid()) + "-" + std::to_string(queued));
  std::filesystem::create_directories(dir);
  {
    // The store lives in an inner block so that it is closed before remove_all deletes its
    // directory.
    auto opened = db::openSqlite((dir / "w.db").string());
    ASSERT_TRUE(opened.ok());
    auto& store = *opened.value();
    ASSERT_TRUE(store.query("CREATE TABLE t (k TEXT PRIMARY KEY)").ok());

    // The gate for the busy writer: it waits on released inside its transaction until the test
    // calls set_value.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // From its start until the join below there must be no ASSERT, because returning with a
    // joinable thread terminates the program.
    std::thread busy;
    if (queued)
      busy = std::thread([&] {
        (void)store.transaction([&](db::Connection& conn) -> db::Result<void> {
          released.wait();
          return insertKey(conn, "busy");
        });
      });
    // Gives the busy thread time to enter its transaction before the others are started.
    if (queued) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto& cases = outcomes();
    std::vector<std::future<std::pair<bool, bool>>> results;  // (ok, threw)
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The index is captured by value, since the loop moves on while an asynchronous run still
      // needs it. The other captures outlive the runs.
      auto run = [&, i] {
        try {
          auto r = store.transaction([&](db::Connection& conn) { return cases[i].work(conn, cases[i].name); });
          return std::make_pair(r.ok(), false);
        } catch (const std::runtime_error&) {
          return std::make_pair(false, true);
        }
      };
      // With async the transaction starts on its own thread at once. With deferred it runs on this
      // thread, when the wait below asks for it, so each one ends before the next begins.
      results.push_back(std::async(queued ? std::launch::async : std::launch::deferred, run));
      if (!queued) results.back().wait();
    }
    if (queued) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all waiting behind the busy one
      // Must come before the join, which would otherwise wait forever for a thread that is itself
      // waiting on the gate.
      release.set_value();
      busy.join();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // get() returns once this transaction is over, so the query after it sees the final state of
      // its key. Others may still be running, but they use different keys.
      const auto [ok, threw] = results[i].get();
      const auto rows = store.query("SELECT k FROM t WHERE k = $1", {cases[i].name});
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ(ok, cases[i].expected == Outcome::Commits) << cases[i].name;
      EXPECT_EQ(threw, cases[i].expected == Outcome::Throws) << cases[i].name;
      EXPECT_EQ(rows.value().size(), cases[i].expected == Outcome::Commits ? 1u : 0u) << cases[i].name;
    }
    // Nothing is left half-open: the next write commits.
    EXPECT_TRUE(store.transaction([](db::Connection& conn) { return insertKey(conn, "after"); }).ok());
    EXPECT_EQ(store.query("SELECT k FROM t WHERE k = 'after'").value().size(), 1u);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterQueue, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "behind_a_busy_writer" : "one_by_one");
                         });

// ---- Over HTTP -----------------------------------------------------------------------------

class SavePath : public ::testing::Test {
 protected:
  // The project is made over HTTP as the owner. The Accept header asks for a single object instead
  // of an array, which is why the id can be read directly from the answer.
  void SetUp() override {
    owner = server.makeUser("owner");
    auto p = server.request("POST", "/rest/v1/projects", json{{"title", "Book"}}.dump(), owner.token,
                            {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    ASSERT_EQ(p.status, 201) << p.body;
    project = p.json()["id"];
  }

  // Inserts directly into the database with empty content, so the first save of a chapter starts
  // from "".
  std::string addChapter(int index) {
    auto r = server.context().db->query(
        "INSERT INTO chapters (project_id, user_id, title, content, order_index) VALUES ($1, $2, 'c', '', $3) "
        "RETURNING id",
        {project, owner.id, index});
    return r.value()[0]["id"];
  }

  // Reads the row from the database itself, so the check doesn't rest on what the server answered.
  json storedChapter(const std::string& id) {
    return server.context().db->query("SELECT content, order_index FROM chapters WHERE id = $1", {id}).value()[0];
  }

  // The words argument is stored in order_index, where it serves as a number to recognise the save
  // by. No representation is asked for, so success is 204.
  HttpResult save(const std::string& id, const std::string& content, int words) {
    return server.request("PATCH", "/rest/v1/chapters?id=eq." + id,
                          json{{"content", content}, {"order_index", words}}.dump(), owner.token);
  }

  TestServer server;
  TestUser owner;
  std::string project;
};

// The text is unique for each writer and round, which the feed check needs to tell changes apart.
// Writer 1 in round 2 gives "<p>writer 1 round 2</p>" and 8192 times 'b'. The letters repeat after
// 26 writers, but the opening paragraph still differs.
std::string chapterText(int writer, int round) {
  return "<p>writer " + std::to_string(writer) + " round " + std::to_string(round) + "</p>" +
         std::string(8 * 1024, static_cast<char>('a' + writer % 26));
}

struct Concurrency {
  const char* name;
  int writers;
  bool sameChapter;  // every writer saves the same chapter
  friend void PrintTo(const Concurrency& c, std::ostream* os) { *os << c.name; }
};

class ConcurrentSaves : public SavePath, public ::testing::WithParamInterface<Concurrency> {};

// Every save answered 204 is in the store, and the feed delivers each chapter's changes in
// commit order, ending on the row as stored (a reordered feed leaves live views stale).
TEST_P(ConcurrentSaves, AllLandAndTheFeedEndsOnTheStoredRow) {
  const Concurrency c = GetParam();
  const int rounds = 12;
  std::vector<std::string> ids;
  // One chapter when it is shared; otherwise ids[w] belongs to writer w.
  for (int w = 0; w < (c.sameChapter ? 1 : c.writers); ++w) ids.push_back(addChapter(w));

  // Guards seen, since changes may be delivered while several writers are saving.
  std::mutex seenMutex;
  // chapter id -> (old content, new content) of each delivered change, in delivery order
  std::map<std::string, std::vector<std::pair<json, json>>> seen;
  std::atomic<int> delivered{0};
  // Registered after the chapters exist and before the first save, so no update is missed. It
  // holds references to locals of this test, so no chapter may change once the body has returned.
  server.context().hooks.onChange([&](const Change& change) {
    if (change.table != "chapters" || change.type != "UPDATE") return;
    // A delivery that takes a moment (a slow subscriber) widens any reordering window.
    std::this_thread::sleep_for(std::chrono::microseconds(std::random_device{}() % 400));
    // Taken after the sleep, so that a slow delivery doesn't hold up the others and hide a
    // reordering.
    std::lock_guard lock(seenMutex);
    seen[change.newRow["id"].get<std::string>()].emplace_back(change.oldRow["content"], change.newRow["content"]);
    delivered++;
  });

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < c.writers; ++w)
    threads.emplace_back([&, w] {
      const std::string& id = ids[c.sameChapter ? 0 : w];
      // The number w * 100 + r identifies the save: writer 3 in round 11 stores 311. It stays
      // unique while rounds is at most 100. A failure is only counted here and reported after the
      // joins.
      for (int r = 0; r < rounds; ++r)
        if (save(id, chapterText(w, r), w * 100 + r).status != 204) failures++;
    });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  // Nothing waits for late deliveries, so this also requires that a change is delivered before its
  // save is answered. Sixteen writers with 12 rounds make 192.
  EXPECT_EQ(delivered.load(), c.writers * rounds);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const json stored = storedChapter(ids[i]);
    // A chapter with a single writer must end on that writer's last round, for example 211 in
    // order_index for chapter 2. On a shared chapter any writer may come last, so only the feed
    // checks below apply.
    if (!c.sameChapter) {
      EXPECT_EQ(stored["content"], chapterText(static_cast<int>(i), rounds - 1));
      EXPECT_EQ(stored["order_index"], static_cast<int>(i) * 100 + rounds - 1);
    }
    // In commit order each change starts from the row the previous one left.
    std::lock_guard lock(seenMutex);
    // Indexing creates an empty list for a chapter without changes; the assertion after it catches
    // that.
    const auto& changes = seen[ids[i]];
    ASSERT_FALSE(changes.empty());
    int breaks = 0;
    // Each mismatch adds one. Changes ""→A, A→B, B→C give 0; delivered as ""→A, B→C, A→B they give
    // 2, since B isn't A and A isn't C.
    for (std::size_t k = 1; k < changes.size(); ++k) breaks += changes[k].first != changes[k - 1].second;
    EXPECT_EQ(breaks, 0) << "chapter " << i << ": changes delivered out of commit order";
    EXPECT_EQ(changes.back().second, stored["content"]) << "chapter " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, ConcurrentSaves,
                         ::testing::Values(Concurrency{"one_writer", 1, false}, Concurrency{"own_chapters", 16, false},
                                           Concurrency{"one_shared_chapter", 8, true}));

// Another program holding the store's write lock delays a save only until it lets go: the
// save waits instead of failing, and is stored once the lock is free. (How soon after the
// release it is answered is a figure of mirelo-server-bench lock, not a test.)
TEST_F(SavePath, ASaveWaitingForALockGoesOnWhenItIsFree) {
  // Added before the lock is taken, because this insert is a write too and would have to wait for
  // it.
  const std::string id = addChapter(0);
  sqlite3* other = nullptr;
  // A connection of its own to the server's database file, so SQLite treats it as another program
  // would be treated.
  ASSERT_EQ(sqlite3_open((server.dir() / "test.db").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for its first write and hold
  // nothing back.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Runs on another thread, because this one has to stay free to release the lock.
  auto saved = std::async(std::launch::async, [&] { return save(id, "<p>after the lock</p>", 1).status; });
  // The save is still waiting while the lock is held (a safety bound, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(240));
  // A wait of zero seconds only asks whether the save is done; timeout means it is still pending.
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the lock did not hold";
  // Nothing was written in this transaction; the commit only gives up the lock.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Blocks until the save is answered, so the stored content is read only after that.
  EXPECT_EQ(saved.get(), 204);
  EXPECT_EQ(storedChapter(id)["content"], "<p>after the lock</p>");
}

}  // namespace
}  // namespace mirelo::server::testing
