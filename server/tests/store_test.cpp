// The embedded store's upkeep: an older chapters layout is moved to the current one with
// every row kept, the write-ahead log starts again while reads and saves never stop (and no
// reader meets half a save), and the log is cut to nothing once writes stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Works on a real SQLite file in a directory of its own, since the log tests measure the "-wal"
// file beside it and the layout test closes and reopens the database. open() brings the schema up
// to date each time, and addBook() fills in chapters large enough to make the log grow quickly.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart. A directory left by an earlier
    // process with the same id is cleared first, so a test never starts on old data.
    m_dir = std::filesystem::temp_directory_path() / ("mirelo-store-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  // Runs after the test body has returned and its local store has been destroyed, so the database
  // is closed before its files are deleted.
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path() const { return (m_dir / "mirelo.db").string(); }

  // A missing log counts as 0 bytes, the same as one cut to nothing.
  long long walBytes() const {
    struct stat st {};
    return ::stat((path() + "-wal").c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  }

  std::unique_ptr<db::Database> open() {
    auto opened = db::openSqlite(path());
    EXPECT_TRUE(opened.ok());
    auto applied = schema::apply(*opened.value());
    EXPECT_TRUE(applied.ok()) << applied.error().message;
    return std::move(opened.value());
  }

  // A project with `chapters` chapters of 60 KB; answers their ids.
  std::vector<std::string> addBook(db::Database& store, int chapters) {
    const std::string user = schema::newUuid();
    const std::string project = schema::newUuid();
    EXPECT_TRUE(store.query("INSERT INTO projects (id, user_id, title) VALUES ($1, $2, 'Book')", {project, user}).ok());
    std::vector<std::string> ids;
    for (int i = 0; i < chapters; ++i) {
      ids.push_back(schema::newUuid());
      // Title "v0" goes with a text of '0' characters. The reader test depends on this pairing, so
      // a title that doesn't fit its text means a torn save. Naming the columns lets the insert
      // work on the older layout as well.
      auto r = store.query(
          "INSERT INTO chapters (id, project_id, user_id, title, content, notes, order_index, status, updated_at) "
          "VALUES ($1, $2, $3, $4, $5, 'a note', $6, 'draft', $7)",
          {ids.back(), project, user, "v0", text('0'), i, schema::nowTimestamp()});
      EXPECT_TRUE(r.ok()) << r.error().message;
    }
    return ids;
  }

  static std::string text(char mark) { return std::string(60 * 1024, mark); }

  std::filesystem::path m_dir;
};

TEST_F(Store, AnOlderChaptersLayoutIsMovedWithEveryRowKept) {
  // Declared outside the block so the rows outlive the first store, which must close at the end of
  // the block before the file is opened again.
  json before;
  {
    auto store = open();
    // The layout databases were made with: the long texts in the middle of the row.
    ASSERT_TRUE(store
                    ->transaction([](db::Connection& conn) {
                      // Dropping the table also drops its index, so the index found after
                      // reopening must have been made anew by the move. In this layout content and
                      // notes come before order_index and status, while the current one ends with
                      // content.
                      return conn.exec(
                          "DROP TABLE chapters;"
                          "CREATE TABLE chapters (id TEXT NOT NULL, project_id TEXT NOT NULL, user_id TEXT, "
                          "title TEXT, content TEXT, notes TEXT, order_index INTEGER, status TEXT, "
                          "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%f000+00:00','now')), "
                          "updated_at TEXT, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE, "
                          "PRIMARY KEY (id));");
                    })
                    .ok());
    addBook(*store, 5);
    before = store->query("SELECT * FROM chapters ORDER BY id").value();
    ASSERT_EQ(before.size(), 5u);
  }
  auto store = open();
  // Ordering by cid gives the columns as they physically stand in the table, which is what the
  // move has to change.
  const auto stored = store->query("SELECT name FROM pragma_table_info('chapters') ORDER BY cid");
  ASSERT_TRUE(stored.ok());
  std::vector<std::string> columns;
  for (const auto& row : stored.value()) columns.push_back(row["name"].get<std::string>());
  std::vector<std::string> expected;
  for (const auto& c : schema::table("chapters")->columns) expected.push_back(c.name);
  EXPECT_EQ(columns, expected);
  EXPECT_EQ(columns.back(), "content");
  // Rows are compared by column name, so the new column order doesn't matter, but a lost or
  // altered value does.
  EXPECT_EQ(store->query("SELECT * FROM chapters ORDER BY id").value(), before);
  // The table keeps its index and its tie to the project.
  EXPECT_FALSE(store->query("SELECT 1 FROM sqlite_master WHERE name = 'chapters_project'").value().empty());
  // Fails only if the rebuilt table still has its foreign key and the store enforces it, as SQLite
  // doesn't by default.
  EXPECT_FALSE(store->query("INSERT INTO chapters (id, project_id) VALUES ('x', 'no such project')").ok());
  EXPECT_TRUE(store->query("PRAGMA integrity_check").value()[0]["integrity_check"] == "ok");
}

TEST_F(Store, TheLogStartsAgainUnderSteadyReadsAndNoReaderSeesHalfASave) {
  auto store = open();
  const auto ids = addBook(*store, 4);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        auto rows = store->select("SELECT title, substr(content, 1, 1) AS head, length(content) AS n FROM chapters");
        ASSERT_TRUE(rows.ok());
        // One UPDATE sets title and content together, so a reader must see "v3" with 61,440
        // characters starting with '3'. Any other pairing or length is half a save.
        for (const auto& row : rows.value())
          if (row["title"].get<std::string>() != "v" + row["head"].get<std::string>() || row["n"] != 60 * 1024) torn++;
        reads++;
      }
    });
  // Save until the log has started again at least once (about 16 MB of log), with a safety net.
  const auto giveUp = Clock::now() + std::chrono::seconds(120);
  int round = 0;
  while (store->housekeeping()["log_restarts"].get<int>() == 0 && Clock::now() < giveUp) {
    // Marks run from '1' to '9' and chapters rotate by four, so successive saves of one chapter
    // always differ: chapter 0 gets '1', '5', '9' in rounds 0, 4 and 8.
    const char mark = static_cast<char>('1' + round % 9);
    auto saved = store->query("UPDATE chapters SET title = $1, content = $2 WHERE id = $3",
                              {std::string("v") + mark, text(mark), ids[round % ids.size()]});
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    round++;
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(store->housekeeping()["log_restarts"].get<int>(), 0) << round << " saves, " << reads << " reads";
  // Without a completed read, a torn count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(Store, TheLogIsCutToNothingOnceWritesStop) {
  auto store = open();
  const auto ids = addBook(*store, 2);
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(store->query("UPDATE chapters SET content = $1 WHERE id = $2", {text('a' + i % 20), ids[i % 2]}).ok());
  // Makes sure there is a log to cut; otherwise the wait below would pass at once without testing
  // anything.
  EXPECT_GT(walBytes(), 0);
  // The store stays open and idle while this polls, so the cut has to come from its own upkeep and
  // not from closing the database. The 30 seconds are a ceiling; the loop ends as soon as the file
  // is empty.
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  while (walBytes() > 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(walBytes(), 0);
  // Nothing was lost on the way.
  auto row = store->select("SELECT substr(content, 1, 1) AS head FROM chapters WHERE id = $1", {ids[1]});
  ASSERT_TRUE(row.ok());
  // The last save is round 49, which goes to ids[1] as 49 % 2 is 1, with the mark 'a' + 9, so 'j'.
  // Finding it shows that the newest save reached the database file before the log was cut.
  EXPECT_EQ(row.value()[0]["head"], std::string(1, static_cast<char>('a' + 49 % 20)));
}

}  // namespace
}  // namespace mirelo::server::testing
