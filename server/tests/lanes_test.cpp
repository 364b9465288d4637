// Reads beside writes: a write that holds the store does not hold a one-row read, even when
// it keeps every network thread's worth of other writers waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

TEST(Lanes, SlowWriteDoesNotDelayAOneRowRead) {
  Options options;
  options.threads = 2;  // fewer network threads than the writers that queue below
  TestServer server(options);
  auto user = server.makeUser("owner");
  auto project = server.request("POST", "/rest/v1/projects", R"({"title":"Book"})", user.token,
                                {{"Prefer", "return=representation"}});
  ASSERT_EQ(project.status, 201) << project.body;
  const std::string projectId = project.json()[0]["id"];
  auto chapter = server.request("POST", "/rest/v1/chapters",
                                json{{"project_id", projectId}, {"title", "One"}, {"content", "text"}}.dump(),
                                user.token, {{"Prefer", "return=representation"}});
  ASSERT_EQ(chapter.status, 201) << chapter.body;
  const std::string chapterId = chapter.json()[0]["id"];

  // The writer holds the store until the reads are answered; a read that waited for it would
  // only be answered once the safety bound lets go, with `released` set.
  std::atomic<bool> holding{false};
  std::atomic<bool> readsDone{false};
  std::atomic<bool> released{false};
  std::thread slow([&] {
    auto r = server.context().db->transaction([&](db::Connection& conn) -> db::Result<void> {
      auto updated = conn.query("UPDATE chapters SET notes = $1 WHERE id = $2", {"slow", chapterId});
      if (!updated.ok()) return updated.error();
      holding = true;
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!readsDone && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      released = !readsDone;
      return {};
    });
    EXPECT_TRUE(r.ok());
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Saves of the same chapter queue behind the slow write.
  std::vector<std::thread> savers;
  std::atomic<int> saved{0};
  for (int i = 0; i < 4; ++i)
    savers.emplace_back([&, i] {
      auto r = server.request("PATCH", "/rest/v1/chapters?id=eq." + chapterId,
                              json{{"content", "save " + std::to_string(i)}}.dump(), user.token);
      if (r.status == 204) saved++;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  for (int i = 0; i < 3; ++i) {
    auto r = server.get("/rest/v1/chapters?select=id,title&id=eq." + chapterId, user.token);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) break;
    EXPECT_EQ(r.json()[0]["title"], "One");
    EXPECT_FALSE(released) << "read " << i << " waited for the writer";
  }
  readsDone = true;

  slow.join();
  for (auto& t : savers) t.join();
  EXPECT_EQ(saved.load(), 4);
}

}  // namespace
}  // namespace mirelo::server::testing
