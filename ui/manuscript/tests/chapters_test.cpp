// Chapter rows as the editor reads them, the read copy of a project's chapters, and the word
// count per block that the editor keeps while the writer types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manuscript/chapter_editor.hpp"
#include "manuscript/chapters_store.hpp"
#include "platform/richtext/html.hpp"
#include "shell/helpers.hpp"

namespace mirelo::manuscript {
namespace {

// A null and an array give no chapter at all, while an object with null, missing or odd fields
// still gives one, with those fields empty or unset.
TEST(ToChapter, ReadsRowsWithNullsAndOddValues) {
  EXPECT_FALSE(toChapter(Json()).has_value());
  EXPECT_FALSE(toChapter(Json::array()).has_value());

  struct Case {
    const char* row;
    const char* content;
    const char* notes;
    // Unset for a null, a missing and an empty time alike, so code that reads it has one case to
    // handle. The status works the same way: an unknown word or a number leaves it unset and the
    // row is kept.
    std::optional<std::string> updated;
    std::optional<ChapterStatus> status;
  };
  const Case cases[] = {
      {R"({"id":"c1","content":null,"notes":null,"updated_at":null,"status":null})", "", "", std::nullopt,
       std::nullopt},
      {R"({"id":"c1","content":"<p>a</p>","notes":"n","updated_at":"","status":"boceto"})", "<p>a</p>", "n",
       std::nullopt, ChapterStatus::Draft},
      {R"({"id":"c1","updated_at":"2026-01-01T00:00:00Z","status":"revision"})", "", "", "2026-01-01T00:00:00Z",
       ChapterStatus::InReview},
      {R"({"id":"c1","status":"terminado"})", "", "", std::nullopt, ChapterStatus::Finished},
      {R"({"id":"c1","status":"published"})", "", "", std::nullopt, std::nullopt},
      {R"({"id":"c1","status":3})", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chapter = toChapter(Json::parse(c.row));
    ASSERT_TRUE(chapter.has_value()) << c.row;
    EXPECT_EQ(chapter->id, "c1") << c.row;
    EXPECT_EQ(chapter->content, c.content) << c.row;
    EXPECT_EQ(chapter->notes, c.notes) << c.row;
    EXPECT_EQ(chapter->updated_at, c.updated) << c.row;
    EXPECT_EQ(chapter->status, c.status) << c.row;
  }
  // These are the fields the table above leaves out.
  auto full = toChapter(Json::parse(R"({"id":"x","project_id":"p","title":"T","order_index":4,"created_at":"c"})"));
  EXPECT_EQ(full->project_id, "p");
  EXPECT_EQ(full->title, "T");
  EXPECT_EQ(full->order_index, 4);
  EXPECT_EQ(full->created_at, "c");
}

TEST(ProjectChaptersStore, HoldsOneProjectAndAnswersTheSharedEmptyListForOthers) {
  // The store is shared by the whole process, so it is cleared before and after. The addresses are
  // compared, not the contents: a caller gets the same empty list each time, not a new one.
  auto& store = projectChaptersStore();
  store.clear();
  EXPECT_EQ(&store.chaptersOf("p1"), &emptyChapters());
  store.setChaptersForProject("p1", {ChapterCopy{"a", "<p>x</p>", std::nullopt}});
  ASSERT_EQ(store.chaptersOf("p1").size(), 1u);
  EXPECT_EQ(&store.chaptersOf("p2"), &emptyChapters());
  store.clear();
  EXPECT_FALSE(store.state().projectId.has_value());
  EXPECT_TRUE(store.state().chapters.empty());
}

TEST(BlockWordCounter, EqualsCountWordsOfTheHtmlAndReusesUnchangedBlocks) {
  const char* documents[] = {
      "<p></p>",
      "<p>one two</p><p>three</p>",
      "<h1>Title</h1><p>It was <strong>dark</strong> outside.</p><p></p>",
      "<ul><li><p>a b</p></li><li><p>c</p></li></ul><blockquote><p>d e f</p></blockquote>",
      "<p>line<br>break</p><hr><pre><code>x = 1;</code></pre>",
      "<p>caf&eacute; &amp; t&eacute;</p><p>—dijo—</p>",
  };
  for (const char* html : documents) {
    // A new counter for each document, so the figure cannot come from blocks counted earlier.
    BlockWordCounter counter;
    auto doc = richtext::readHtml(html);
    EXPECT_EQ(counter.count(doc->content), shell::countWords(richtext::writeHtml(*doc))) << html;
  }
  // A second document sharing blocks: the figure follows the new blocks.
  BlockWordCounter counter;
  auto first = richtext::readHtml("<p>one two</p><p>three</p>");
  EXPECT_EQ(counter.count(first->content), 3u);
  // The copy starts with the two blocks already counted, 2 + 1 words, and the block added brings 2
  // more, which makes 5.
  richtext::Fragment next = first->content;
  next.push_back(richtext::readHtml("<p>four five</p>")->content.front());
  EXPECT_EQ(counter.count(next), 5u);
  // Dropping "one two" leaves 1 + 2 = 3. A counter that kept adding up the blocks it had met would
  // still say 5.
  next.erase(next.begin());
  EXPECT_EQ(counter.count(next), 3u);
}

}  // namespace
}  // namespace mirelo::manuscript
