// Tables of the shared helpers: word count, storage addresses, error lines, roles and the
// stored positive number.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/backend/dom_environment.hpp"
#include "platform/backend/testing/fake_transport.hpp"
#include "platform/dom/memory_storage.hpp"
#include "platform/testing/screen.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::shell {
namespace {

struct WordCase {
  const char* name;
  std::string html;
  std::size_t words;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class CountWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(CountWords, Counts) { EXPECT_EQ(countWords(GetParam().html), GetParam().words) << GetParam().html; }

INSTANTIATE_TEST_SUITE_P(
    Table, CountWords,
    ::testing::Values(
        WordCase{"empty", "", 0}, WordCase{"empty_paragraph", "<p></p>", 0},
        WordCase{"editor_empty_chapter", "<p><br></p>", 0},
        // Paragraphs are separate words; the old rule joined "two" and "three".
        WordCase{"paragraphs_separate", "<p>one two</p><p>three</p>", 3},
        WordCase{"headings_and_items", "<h1>Title</h1><ul><li>a</li><li>b</li></ul>", 3},
        WordCase{"quote_pre_div_cells",
                 "<blockquote>x</blockquote><pre>y</pre><div>z</div><table><tr><td>c</td><td>d</td></tr></table>", 5},
        WordCase{"line_break", "one<br>two<br/>three", 3}, WordCase{"inline_tags_join", "wo<strong>rd</strong>", 1},
        WordCase{"inline_tags_with_spaces", "<p>a <em>b</em> <a href=\"x\">c</a></p>", 3},
        WordCase{"nbsp_decoded", "one&nbsp;two", 2}, WordCase{"numeric_entity_space", "one&#32;two&#x20;three", 3},
        WordCase{"decoded_lt_is_text", "a &lt;b&gt; c", 3}, WordCase{"amp_inside_word", "rock&amp;roll", 1},
        WordCase{"unknown_entity_kept", "a&bogus;b", 1}, WordCase{"unclosed_tag_to_end", "a < b", 1},
        WordCase{"unicode_spaces",
                 "a\xE2\x80\x83"
                 "b\xE3\x80\x80"
                 "c\xC2\xA0"
                 "d",
                 4},
        WordCase{"tabs_and_newlines", "\n\ta\r\n b\t", 2},
        WordCase{"accented_words",
                 "<p>canci\xC3\xB3n \xC3\xB1"
                 "and\xC3\xBA</p>",
                 2},
        WordCase{"attribute_with_gt", "<p title=\"a\">x</p>", 1},
        // Entities are read after the tags are gone, so one broken by a tag still counts.
        WordCase{"entity_split_by_inline_tag", "a&nb<b>sp;</b>b", 2},
        WordCase{"entity_split_by_block_tag", "a&nbsp<p>;b", 2},
        WordCase{"entity_too_long", "a&nbsp-is-not-an-entity-here;b", 1},
        WordCase{"zero_and_huge_code_points", "a&#0;b&#x110000;c", 1},
        WordCase{"malformed_bytes_are_letters", "a\xC3 \xFF\xFE b", 3},
        WordCase{"nbsp_bytes_around_a_tag", "a\xC2<b>\xA0</b>b", 2},
        WordCase{"upper_case_block_tags", "<P>one</P><BLOCKQUOTE>two</BLOCKQUOTE><H3>three</H3>", 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* name;
  std::string address;
  std::optional<StorageObject> parsed;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class ParseStorageUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseStorageUrl, Parses) { EXPECT_EQ(parseStoragePublicUrl(GetParam().address), GetParam().parsed); }

const std::string kBase = "http://127.0.0.1:5400/storage/v1/object/public/";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseStorageUrl,
    ::testing::Values(
        UrlCase{"query_fragment_escape", kBase + "covers/123-a%20b.png?t=1#x", StorageObject{"covers", "123-a b.png"}},
        UrlCase{"nested_path", kBase + "wiki_assets/characters/u1/p.png",
                StorageObject{"wiki_assets", "characters/u1/p.png"}},
        UrlCase{"bucket_only", kBase + "covers", std::nullopt}, UrlCase{"empty_after_marker", kBase, std::nullopt},
        UrlCase{"only_query", kBase + "?x=1", std::nullopt}, UrlCase{"empty_path", kBase + "covers/", std::nullopt},
        UrlCase{"malformed_escape_kept", kBase + "covers/a%zzb.png", StorageObject{"covers", "a%zzb.png"}},
        UrlCase{"invalid_utf8_escape_kept", kBase + "covers/a%FFb.png", StorageObject{"covers", "a%FFb.png"}},
        UrlCase{"overlong_escape_kept", kBase + "covers/a%C0%AFb.png", StorageObject{"covers", "a%C0%AFb.png"}},
        UrlCase{"surrogate_escape_kept", kBase + "covers/a%ED%A0%80b.png", StorageObject{"covers", "a%ED%A0%80b.png"}},
        UrlCase{"encoded_slash_splits", kBase + "covers%2Fx.png", StorageObject{"covers", "x.png"}},
        UrlCase{"no_marker", "https://example.com/images/a.png", std::nullopt},
        UrlCase{"white_space_trimmed", kBase + " covers/a.png ", StorageObject{"covers", "a.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  Json value;
  std::string line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FormatErrorMessage : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormatErrorMessage, Formats) { EXPECT_EQ(formatErrorMessage(GetParam().value), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Table, FormatErrorMessage,
    ::testing::Values(
        ErrorCase{"message_and_hint", {{"message", "A"}, {"hint", "B"}}, "A \xE2\x80\x94 B"},
        ErrorCase{"all_three", {{"message", "A"}, {"details", "D"}, {"hint", "B"}}, "A \xE2\x80\x94 D \xE2\x80\x94 B"},
        ErrorCase{"only_code",
                  {{"code", "23505"}},
                  "C\xC3\xB3"
                  "digo: 23505"},
        ErrorCase{"empty_fields_then_code",
                  {{"message", ""}, {"code", "42501"}},
                  "C\xC3\xB3"
                  "digo: 42501"},
        ErrorCase{"non_text_fields", {{"message", 5}, {"x", 1}}, "{\"message\":5,\"x\":1}"},
        ErrorCase{"plain_text", "boom", "boom"}, ErrorCase{"empty_text", "", "\"\""},
        ErrorCase{"null", nullptr, "null"}, ErrorCase{"number", 42, "42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatErrorMessageOfError, MessageFirstThenTheOtherFields) {
  EXPECT_EQ(formatErrorMessage(Error{"duplicate key", "23505", "d", "h"}), "duplicate key");
  EXPECT_EQ(formatErrorMessage(Error{"", "23505", "", ""}),
            "C\xC3\xB3"
            "digo: 23505");
  EXPECT_EQ(formatErrorMessage(Error{"", "", "details here", "hint here"}), "details here \xE2\x80\x94 hint here");
}

struct RoleLabelCase {
  const char* role;
  bool readOnly;
};

void PrintTo(const RoleLabelCase& c, std::ostream* os) { *os << c.role; }

class IsReadOnlyRole : public ::testing::TestWithParam<RoleLabelCase> {};

TEST_P(IsReadOnlyRole, Reads) { EXPECT_EQ(isReadOnlyRole(GetParam().role), GetParam().readOnly) << GetParam().role; }

INSTANTIATE_TEST_SUITE_P(Table, IsReadOnlyRole,
                         ::testing::Values(RoleLabelCase{"viewer", true}, RoleLabelCase{"VIEWER", true},
                                           RoleLabelCase{"Reader", true}, RoleLabelCase{"Lector", true},
                                           RoleLabelCase{"editor", false}, RoleLabelCase{"admin", false},
                                           RoleLabelCase{"", false}, RoleLabelCase{" viewer", false}));

struct IntCase {
  const char* name;
  std::optional<std::string> stored;
  std::int64_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class ReadStoredPositiveInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadStoredPositiveInt, Reads) {
  dom::MemoryStorage storage;
  if (GetParam().stored) storage.setItem("mirelo_daily_goal", *GetParam().stored);
  EXPECT_EQ(readStoredPositiveInt(storage, "mirelo_daily_goal", 2000), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadStoredPositiveInt,
                         ::testing::Values(IntCase{"missing", std::nullopt, 2000}, IntCase{"plain", "1500", 1500},
                                           IntCase{"leading_digits", "12abc", 12}, IntCase{"decimal_cut", "3.9", 3},
                                           IntCase{"leading_space_and_plus", "  +7", 7}, IntCase{"zero", "0", 2000},
                                           IntCase{"negative", "-5", 2000}, IntCase{"no_digits", "abc", 2000},
                                           IntCase{"empty", "", 2000},
                                           IntCase{"absurdly_long", std::string(400, '9'), 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// deleteSupabaseFile on the scripted backend: what is sent and what is logged.
class DeleteStoredFile : public ::testing::Test {
 protected:
  void SetUp() override {
    page::setSink(
        [this](std::string_view kind, const std::string& line) { lines.push_back(std::string(kind) + ": " + line); });
    backend::setBackendConfig({"http://127.0.0.1:5400", "anon"});
    backend::installBackendClient(
        std::make_unique<backend::BackendClient>(backend::BackendConfig{"http://127.0.0.1:5400", "anon"}, transport,
                                                 std::make_shared<backend::DomEnvironment>()));
    screen.clock().advance(1);
    transport->pending.clear();
  }
  void TearDown() override {
    page::setSink(nullptr);
    backend::installBackendClient(nullptr);
  }
  testkit::Screen screen;
  std::shared_ptr<backend::testing::FakeTransport> transport = std::make_shared<backend::testing::FakeTransport>();
  std::vector<std::string> lines;
};

TEST_F(DeleteStoredFile, AddressWithoutTheMarkerSendsAndLogsNothing) {
  auto done = deleteSupabaseFile(std::string("https://example.com/a.png"));
  EXPECT_TRUE(done.settled());
  deleteSupabaseFile(std::nullopt);
  deleteSupabaseFile(std::string("   "));
  screen.clock().advance(1);
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(DeleteStoredFile, UnparsableAddressWarns) {
  deleteSupabaseFile(kBase + "covers");
  screen.clock().advance(1);
  EXPECT_TRUE(transport->pending.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warn: deleteSupabaseFile: no se pudo parsear la URL", 0), 0u);
}

TEST_F(DeleteStoredFile, RemovesTheObjectAndWarnsOnAnError) {
  auto done = deleteSupabaseFile(kBase + "covers/u1/a%20b.png?t=3");
  screen.clock().advance(1);
  ASSERT_EQ(transport->pending.size(), 1u);
  const auto& req = transport->pending.front().request;
  EXPECT_NE(req.url.find("/storage/v1/object/covers"), std::string::npos) << req.url;
  EXPECT_NE(req.body.find("u1/a b.png"), std::string::npos) << req.body;
  EXPECT_FALSE(done.settled());
  transport->answer(400, R"({"message":"Object not found","error":"not_found"})");
  screen.clock().advance(1);
  EXPECT_TRUE(done.settled());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warn: deleteSupabaseFile: Object not found covers u1/a b.png", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace mirelo::shell
