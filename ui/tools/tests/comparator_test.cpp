// The height comparator: silhouettes and their fit, the chart's scale, zoom and drag limits,
// and the store's answers.
#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "shell/tests/backend_fixture.hpp"
#include "tools/comparator/comparator_store.hpp"
#include "tools/comparator/silhouettes.hpp"

namespace mirelo::tools::comparator {
namespace {

using nlohmann::json;

// The two counts are asserted before anything else because male[3] and female[4] below would read
// past the end of a shorter list.
TEST(Silhouettes, FourteenVariantsWithOutlinesInsideTheirBoxes) {
  const auto& sets = silhouettesByGender();
  ASSERT_EQ(sets.male.size(), 9u);
  ASSERT_EQ(sets.female.size(), 5u);
  EXPECT_EQ(sets.male[3].viewBox, "0 0 206.2 477.9");
  EXPECT_EQ(sets.female[4].viewBox, "0 0 94.8 253.6");
  // viewBoxSize takes the last two of the four numbers as width and height; text it cannot read
  // gives a default-constructed size.
  EXPECT_EQ(viewBoxSize("0 0 142.929 370.936"), (ViewBoxSize{142.929, 370.936}));
  EXPECT_EQ(viewBoxSize("nonsense"), (ViewBoxSize{}));
  for (const auto* set : {&sets.male, &sets.female}) {
    for (std::size_t i = 0; i < set->size(); ++i) {
      const SilhouetteVariant& v = (*set)[i];
      if (i > 0) EXPECT_LT(v.height, (*set)[i - 1].height) << "tallest first";
      const ViewBoxSize box = viewBoxSize(v.viewBox);
      // Every coordinate pair of the path lies in the box; the feet touch its bottom edge.
      double lowest = 0, highest = box.height;
      std::string numbers;
      // With the four command letters turned into blanks, the path becomes a run of numbers that
      // strtod can walk through.
      for (char c : v.path) numbers += (c == 'M' || c == 'L' || c == 'A' || c == 'Z') ? ' ' : c;
      std::vector<double> values;
      // strtod skips leading blanks and leaves end behind the number it read. When it reads
      // nothing, end equals p and the loop steps over one character; without that step it would
      // never finish.
      for (const char* p = numbers.c_str(); *p;) {
        char* end = nullptr;
        double n = std::strtod(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        values.push_back(n);
        p = end;
      }
      // Only the body's line points (after the head's two arcs) are pairs.
      const std::size_t body = v.path.find("ZM");
      // A missing marker has to stop the test here: npos + 2 wraps round to 1, so the next search
      // would start near the beginning of the path.
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(v.path.find('M', body + 2), std::string::npos) << "one head and one body";
      // The values still include the arcs' radii and flags, which belong to neither axis, so each
      // number is held against the longer side of the box instead of its own side.
      for (double n : values) {
        EXPECT_GE(n, -0.05);
        EXPECT_LE(n, std::max(box.width, box.height) + 0.05);
      }
      lowest = 0;
      // The head takes 2 numbers for its move and 7 for each of its two arcs, 16 in all, so the
      // body's pairs start at an even index and their y values sit at odd ones. In SVG y grows
      // downwards, which makes the largest y the feet.
      for (std::size_t k = 1; k < values.size(); k += 2) lowest = std::max(lowest, values[k]);
      EXPECT_NEAR(lowest, highest, 0.06) << v.viewBox;
    }
  }
}

// Equal distances show the tie rule: 185 is 5 away from both 180 and 190 and takes 190; 137.5 is
// 12.5 away from 125 and 150 and takes 150. The taller variant wins. 600 lies beyond the set and
// ends at its tallest, 170. The gender "other" at 60 gets 95 although the female set has a 90, so
// it is served from the male set.
TEST(Silhouettes, NearestVariantAndFit) {
  struct Case {
    const char* gender;
    double cm;
    double variant;
    const char* set;
  } cases[] = {
      {"male", 185, 190, "male"},     {"male", 140, 150, "male"},       {"female", 90, 90, "female"},
      {"female", 600, 170, "female"}, {"other", 60, 95, "male"},        {"male", 175, 180, "male"},
      {"male", 122.5, 130, "male"},   {"female", 137.5, 150, "female"}, {"female", 107.5, 125, "female"},
  };
  for (const Case& c : cases) {
    // The variant has to follow the second argument and the drawn height the third. Passing 1.5
    // times the centimetres keeps the two apart, so mixing them up would fail.
    FittedSilhouette f = fitSilhouette(c.gender, c.cm, c.cm * 1.5);
    ASSERT_NE(f.variant, nullptr);
    EXPECT_EQ(f.variant->height, c.variant) << c.gender << " " << c.cm;
    const ViewBoxSize box = viewBoxSize(f.variant->viewBox);
    EXPECT_DOUBLE_EQ(f.height, c.cm * 1.5);
    // Only the height is asked for; the width comes from the variant's own proportions, so the
    // figure is not stretched.
    EXPECT_NEAR(f.width / f.height, box.width / box.height, 1e-9);
  }
  EXPECT_EQ(fitSilhouette("male", 60, 10).height, 28) << "never smaller than 28 px";
}

TEST(ChartScale, TopRangeGroundAndWidth) {
  // In these rows range is top divided by zoom, rounded up to a multiple of 50: 650 / 2.5 = 260
  // becomes 300, and 450 / 0.6 stays 750. The plot is innerHeight less 58 but at least 520. The
  // width is 56 + 120 per figure + 80, plus a positive maxOffset; a negative one adds nothing, and
  // a wider innerWidth wins. An empty chart expects 216.
  struct Case {
    std::vector<double> heights;
    double zoom, innerWidth, innerHeight, maxOffset;
    double top, range, plot, width;
  } cases[] = {
      {{}, 1, 100, 300, 0, 450, 450, 520, 216},
      {{600}, 1, 100, 300, 0, 650, 650, 520, 56 + 120 + 80},
      {{600}, 2.5, 100, 300, 0, 650, 300, 520, 256},
      {{150, 180}, 2.5, 100, 300, 0, 450, 200, 520, 56 + 240 + 80},
      {{150}, 0.6, 1000, 900, 0, 450, 750, 900 - 58, 1000},
      {{401}, 1, 0, 0, 0, 500, 500, 520, 256},
      {{1000, 20}, 1, 0, 0, 35, 650, 650, 520, 56 + 240 + 80 + 35},
      {{170}, 1, 0, 0, -40, 450, 450, 520, 256},
  };
  for (const Case& c : cases) {
    ChartScale s = chartScale(c.heights, c.zoom, c.innerWidth, c.innerHeight, c.maxOffset);
    EXPECT_EQ(s.top, c.top);
    EXPECT_EQ(s.range, c.range);
    EXPECT_EQ(s.plotHeight, c.plot);
    EXPECT_EQ(s.width, c.width);
    // With range 650 and plot 520 one unit is 0.8 px. The 40 units kept below the ground take 32
    // px, so the ground lies at 24 + 520 - 32 = 512 and the height is 546.
    EXPECT_DOUBLE_EQ(s.ground, 24 + c.plot - 40 / c.range * c.plot);
    EXPECT_DOUBLE_EQ(s.height, s.ground + 34);
    EXPECT_DOUBLE_EQ(s.y(0), s.ground);
    EXPECT_DOUBLE_EQ(s.y(c.range), s.ground - c.plot);
  }
}

TEST(ChartLabel, LongNamesAreCutToTheirColumnWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string name;
    std::string shown;  // empty: cut, checked below
  };
  // The Spanish name is split into several literals because a hex escape takes as many hex digits
  // as follow: without the break after \xAD, the letter a would become part of the escape.
  const Case cases[] = {
      {"Aelin", "Aelin"},
      {"Wu", "Wu"},
      {"", ""},
      {"Bartholomew Fitzgerald-Montgomery", ""},
      {"WWWWWWWWWWWWWWWW", ""},
      {"\xC3\x81ngela Mar\xC3\xAD"
       "a de los \xC3\x81ngeles Vel\xC3\xA1"
       "zquez",
       ""},
      {"\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D"
       "\xE6\x9D\x8E",
       ""},
  };
  for (const auto& c : cases) {
    const std::string got = fitChartLabel(c.name, kLabelWidth, 12);
    // An empty name also has an empty expected text, so the second condition keeps it out of the
    // checks for cut labels, where it would fail.
    if (!c.shown.empty() || c.name.empty()) {
      EXPECT_EQ(got, c.shown);
      continue;
    }
    // This has to be fatal: the substr below needs at least the ellipsis' bytes, and kept.back()
    // is undefined on an empty string.
    ASSERT_GT(got.size(), ellipsis.size()) << c.name;
    EXPECT_EQ(got.substr(got.size() - ellipsis.size()), ellipsis) << c.name;
    const std::string kept = got.substr(0, got.size() - ellipsis.size());
    EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0) << c.name;  // a prefix, cut between characters
    EXPECT_TRUE(utf8::isValid(got)) << got;
    EXPECT_NE(kept.back(), ' ') << got;
    // Characters are counted, not bytes, since the ellipsis is one character but three bytes and
    // could hide a cut in the byte length.
    EXPECT_LT(utf8::characterCount(got), utf8::characterCount(c.name)) << c.name;
  }
  // Wide letters give way sooner than narrow ones.
  EXPECT_LT(fitChartLabel("MMMMMMMMMMMMMMMMMMMMMMMM", kLabelWidth, 12).size(),
            fitChartLabel("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", kLabelWidth, 12).size());
}

TEST(ChartScale, ZoomStepsStopAtTheirLimits) {
  double zoom = 1;
  for (int i = 0; i < 20; ++i) zoom = stepZoom(zoom, 0.1);
  EXPECT_EQ(zoom, 2.5);
  zoom = 1;
  for (int i = 0; i < 10; ++i) zoom = stepZoom(zoom, -0.1);
  EXPECT_EQ(zoom, 0.6);
  EXPECT_EQ(stepZoom(1, 0.05), 1.05);
  EXPECT_EQ(stepZoom(0.7, -0.05), 0.65);
  EXPECT_EQ(stepZoom(1.1, 0.1), 1.2) << "rounded to two decimals";
}

// A column's resting centre is 56 + 120 * column + 60, giving 116 and 236 for the first two. The
// offset is the start offset plus the pointer's travel, limited so that the figure's half width
// stays 24 px inside either edge. In the third row 10 + 5000 is cut to 600 - 24 - 30 - 236 = 310.
TEST(ChartScale, ADraggedFigureStaysInsideTheDrawing) {
  struct Case {
    std::size_t column;
    double startOffset, startX, pointerX, half, width;
    double offset;
  } cases[] = {
      {0, 0, 500, 530, 20, 800, 30},
      {0, 0, 500, 0, 20, 800, 24 + 20 - 116},  // left edge: centre at 24 + half width
      {1, 10, 0, 5000, 30, 600, 600 - 24 - 30 - 236},
      {2, -50, 100, 100, 12, 1000, -50},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(dragOffset(c.column, c.startOffset, c.startX, c.pointerX, c.half, c.width), c.offset);
}

class ComparatorStore : public shell::testing::BackendScreenTest {
 protected:
  // The store is shared by the tests of this process, so it is emptied on both sides of each one;
  // otherwise characters from one test would show up in the next.
  void SetUp() override {
    BackendScreenTest::SetUp();
    heightComparatorStore().clear();
  }
  void TearDown() override {
    heightComparatorStore().clear();
    BackendScreenTest::TearDown();
  }
  HeightComparatorStore& store() { return heightComparatorStore(); }
  // The height is pasted in unquoted, so the caller chooses its JSON type: "170" becomes a number,
  // while "\"x\"" becomes a string.
  static std::string row(const char* id, const char* project, const char* name, const char* height) {
    return std::string(R"({"id":")") + id + R"(","project_id":")" + project + R"(","user_id":"u1","name":")" + name +
           R"(","height":)" + height +
           R"(,"color":"#7c3aed","gender":"male","created_at":"2026-01-01","updated_at":"2026-01-01"})";
  }
};

TEST_F(ComparatorStore, OnlyTheLastAskedProjectIsListed) {
  store().fetchCharacters("p1");
  auto p1 = takeRequest("comparator_characters");
  EXPECT_NE(p1.request.url.find("project_id=eq.p1"), std::string::npos);
  EXPECT_NE(p1.request.url.find("order=created_at.asc"), std::string::npos);
  store().fetchCharacters("p2");
  auto p2 = takeRequest("comparator_characters");
  // The replies come in reverse order. p2 fills the list first, and the late answer for p1 must
  // then be dropped instead of replacing it.
  reply(p2, 200, "[" + row("b", "p2", "Bea", "\"x\"") + "]");
  reply(p1, 200, "[" + row("a", "p1", "Ana", "170") + "]");
  ASSERT_EQ(store().state().characters.size(), 1u);
  EXPECT_EQ(store().state().characters[0].name, "Bea");
  EXPECT_EQ(store().state().characters[0].height, 0) << "not a number reads 0";
  EXPECT_FALSE(store().state().isLoading);

  // The same project again: a failure keeps the list; another project's failure empties it.
  store().fetchCharacters("p2");
  reply(*new auto(takeRequest("comparator_characters")), 500, R"({"message":"down"})");
  EXPECT_EQ(store().state().characters.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(logs.back().rfind("error: Error cargando comparator_characters:", 0), 0u);
  store().fetchCharacters("p3");
  reply(*new auto(takeRequest("comparator_characters")), 500, R"({"message":"down"})");
  EXPECT_TRUE(store().state().characters.empty());
  EXPECT_FALSE(store().state().isLoading);

  // An empty project id must not reach the backend, so no request may be waiting.
  store().fetchCharacters("");
  EXPECT_EQ(count("comparator_characters"), 0u);
}

TEST_F(ComparatorStore, WritesReportSuccessAndFailure) {
  store().fetchCharacters("p1");
  reply(*new auto(takeRequest("comparator_characters")), 200, "[" + row("a", "p1", "Ana", "170") + "]");

  auto added = store().addCharacter({"p1", "u1", "Bo", 60, "#112233", "female"});
  auto insert = takeRequest("comparator_characters");
  // Comparing parsed JSON ignores key order, and nlohmann compares numbers by value, so 60 equals
  // 60.0.
  EXPECT_EQ(json::parse(insert.request.body), (json{{"project_id", "p1"},
                                                    {"user_id", "u1"},
                                                    {"name", "Bo"},
                                                    {"height", 60},
                                                    {"color", "#112233"},
                                                    {"gender", "female"}}));
  reply(insert, 201, "[" + row("b", "p1", "Bo", "60") + "]");
  ASSERT_TRUE(added.settled());
  EXPECT_TRUE(added.value().ok());
  // The id "b" exists only in the reply, so the new entry must be built from the returned row and
  // not from the draft.
  EXPECT_EQ(store().state().characters.back().id, "b");

  auto refused = store().addCharacter({"p1", "u1", "Cy", 170, "#112233", "male"});
  reply(*new auto(takeRequest("comparator_characters")), 403, R"({"message":"permission denied"})");
  EXPECT_EQ(refused.value().error().message, "permission denied");
  EXPECT_EQ(store().state().characters.size(), 2u);
  EXPECT_EQ(logs.back().rfind("error: Error insertando comparator_characters:", 0), 0u);

  // Only the fields that hold a value go into the PATCH body; the three nullopt ones must be
  // absent, not sent as null.
  auto grown = store().updateCharacter("a", {std::nullopt, 210.0, std::nullopt, std::nullopt});
  auto patch = takeRequest("comparator_characters");
  EXPECT_EQ(patch.request.method, "PATCH");
  EXPECT_EQ(json::parse(patch.request.body), (json{{"height", 210.0}}));
  reply(patch, 200, "[" + row("a", "p1", "Ana", "210") + "]");
  EXPECT_TRUE(grown.value().ok());
  EXPECT_EQ(store().state().characters[0].height, 210);

  auto silent = store().updateCharacter("a", {"Ana B", std::nullopt, std::nullopt, std::nullopt});
  // A 200 reply with an empty array means that no row was changed, so it has to count as a failure
  // and leave the old name in place.
  reply(*new auto(takeRequest("comparator_characters")), 200, "[]");
  EXPECT_FALSE(silent.value().ok()) << "no row back: not saved";
  EXPECT_EQ(store().state().characters[0].name, "Ana");

  auto removed = store().deleteCharacter("b");
  auto del = takeRequest("comparator_characters");
  EXPECT_EQ(del.request.method, "DELETE");
  // The delete reply names the removed row; only then does the list shrink from two to one.
  reply(del, 200, R"([{"id":"b"}])");
  EXPECT_TRUE(removed.value().ok());
  EXPECT_EQ(store().state().characters.size(), 1u);

  store().clear();
  EXPECT_TRUE(store().state().characters.empty());
}

}  // namespace
}  // namespace mirelo::tools::comparator
