/*
 * Checks how project rows and loose JSON turn into a manuscript format, and how a per-project
 * session store keeps the result. The row reader fills a whole format and falls back to the
 * default field by field, while the picker returns just the fields that pass its checks. The last
 * test works on one shared store, seeding, changing and clearing it in turn, so its steps depend
 * on their order and it empties the store at both ends.
 */
#include <gtest/gtest.h>

#include "manuscript/format.hpp"

namespace mirelo::manuscript {
namespace {

using store::Json;

TEST(FormatFromProjectRow, EachColumnWithItsDefault) {
  struct Case {
    const char* row;
    ManuscriptFormat expected;
  };
  auto with = [](auto change) {
    ManuscriptFormat f;
    change(f);
    return f;
  };
  // Text is read up to where its number ends: "2abc" gives 2 and "12px" gives 12, but "abc" and ""
  // leave the default. Zero is a real value for the margins and the indent, not for line_height.
  // The indent also sets its own switch: 0 turns indentEnabled off, 0.5 turns it on. Page sizes
  // match by exact case, so "a5" is refused.
  const std::vector<Case> cases = {
      {R"({})", ManuscriptFormat{}},
      {R"({"canvas_size":"folio"})", ManuscriptFormat{}},
      {R"({"canvas_size":"A5"})", with([](auto& f) { f.pageSize = "A5"; })},
      {R"({"canvas_size":"a5"})", ManuscriptFormat{}},
      {R"({"line_height":"1.8"})", with([](auto& f) { f.lineHeight = 1.8; })},
      {R"({"line_height":null})", ManuscriptFormat{}},
      {R"({"line_height":0})", ManuscriptFormat{}},
      {R"({"line_height":"2abc"})", with([](auto& f) { f.lineHeight = 2; })},
      {R"({"line_height":"abc"})", ManuscriptFormat{}},
      {R"({"line_height":" .5"})", with([](auto& f) { f.lineHeight = 0.5; })},
      {R"({"inner_margin":0,"outer_margin":"4.5"})", with([](auto& f) { f.innerMargin = 0, f.outerMargin = 4.5; })},
      {R"({"inner_margin":-1,"outer_margin":""})", ManuscriptFormat{}},
      {R"({"indent_value":0})", with([](auto& f) { f.indentValue = 0, f.indentEnabled = false; })},
      {R"({"indent_value":0.5})", with([](auto& f) { f.indentValue = 0.5, f.indentEnabled = true; })},
      {R"({"indent_value":-2})", ManuscriptFormat{}},
      {R"({"paragraph_spacing":"1.5em"})", with([](auto& f) { f.espaciadoParrafos = 1.5; })},
      {R"({"font_family":"   "})", ManuscriptFormat{}},
      {R"({"font_family":"  'Georgia', serif "})", with([](auto& f) { f.fontFamily = "'Georgia', serif"; })},
      {R"({"font_family":12})", ManuscriptFormat{}},
      {R"({"font_size":"12px"})", with([](auto& f) { f.fontSize = 12; })},
      {R"({"font_size":true})", ManuscriptFormat{}},
      {R"({"font_size":-4})", ManuscriptFormat{}},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFromProjectRow(Json::parse(c.row)), c.expected) << c.row;
}

TEST(PickManuscriptFormat, OnlyValidFields) {
  // The picker does not convert text to numbers as the row reader does: "1" for espaciadoParrafos
  // is dropped. Strings are still trimmed, so "  Arial " arrives as "Arial".
  const auto picked = pickManuscriptFormat(Json::parse(
      R"({"pageSize":"A3","lineHeight":0,"innerMargin":0,"outerMargin":-1,"indentEnabled":"yes",
          "indentValue":2,"espaciadoParrafos":"1","fontFamily":"  Arial ","fontSize":20,"other":1})"));
  PartialManuscriptFormat expected;
  expected.innerMargin = 0;
  expected.indentValue = 2;
  expected.fontFamily = "Arial";
  expected.fontSize = 20;
  EXPECT_EQ(picked, expected);
  EXPECT_EQ(pickManuscriptFormat(Json()), PartialManuscriptFormat{});
  EXPECT_EQ(pickManuscriptFormat(Json::parse("[1]")), PartialManuscriptFormat{});
}

TEST(CanvasSessionStore, SnapshotsOverlayAndAreNewObjectsPerChange) {
  auto& store = canvasSessionStore();
  store.clearAll();
  EXPECT_EQ(currentManuscriptFormat("p1"), defaultManuscriptFormat);
  EXPECT_EQ(currentManuscriptFormat(""), defaultManuscriptFormat);

  seedCanvasSession("p1", Json::parse(R"({"pageSize":"A5","fontSize":0})"));
  auto first = store.getSnapshot("p1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pageSize, "A5");
  EXPECT_EQ(first->fontSize, 18) << "an invalid field keeps the default";

  seedCanvasSession("p1", Json::parse(R"({"pageSize":"A4"})"));
  EXPECT_EQ(store.getSnapshot("p1"), first) << "a seed never replaces a snapshot";

  int heard = 0;
  // Registered after both seeds, so the count covers the single setSnapshot call below.
  auto sub = store.subscribe([&](const auto&, const auto&) { ++heard; });
  PartialManuscriptFormat size;
  size.fontSize = 20;
  store.setSnapshot("p1", size);
  auto second = store.getSnapshot("p1");
  EXPECT_NE(second, first);
  EXPECT_EQ(second->fontSize, 20);
  EXPECT_EQ(second->pageSize, "A5") << "the old snapshot stays under the change";
  EXPECT_EQ(heard, 1);

  // This path skips the checks that seeding applies: a seeded fontSize of 0 was dropped above, yet
  // -3 is stored here.
  PartialManuscriptFormat unchecked;
  unchecked.fontSize = -3;
  store.setSnapshot("p1", unchecked);
  EXPECT_EQ(currentManuscriptFormat("p1").fontSize, -3) << "values given are taken as they are";

  store.clearAll();
  EXPECT_FALSE(store.getSnapshot("p1"));
}

}  // namespace
}  // namespace mirelo::manuscript
