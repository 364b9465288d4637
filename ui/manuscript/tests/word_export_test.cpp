/*
 * Turns sample HTML, titles and formats into Word document structures and compares them in memory,
 * without writing a .docx. Paragraphs are flattened into short strings that show runs, marks,
 * breaks and indents, so one table row can state a whole expected result. Chapter tests look at
 * the paragraphs alone; document tests look at the page set-up and at the order of titles, page
 * breaks and text. File names and font names are checked as plain text functions.
 */
#include <gtest/gtest.h>

#include "manuscript/word_export.hpp"

namespace mirelo::manuscript {
namespace {

using manuscript::ManuscriptFormat;

// A paragraph written compactly: runs as [text], *bold*, _italic_, *_both_*, | for a break;
// props as "first=425 after=180 left=360 right=720".
std::string describe(const docx::Paragraph& p) {
  // Only properties that are set are printed, so an expected string without a prefix also proves
  // that no indent or spacing was given.
  std::string out;
  if (p.props.indentFirstLine) out += "first=" + std::to_string(*p.props.indentFirstLine) + " ";
  if (p.props.spacingAfter) out += "after=" + std::to_string(*p.props.spacingAfter) + " ";
  if (p.props.indentLeft) out += "left=" + std::to_string(*p.props.indentLeft) + " ";
  if (p.props.indentRight) out += "right=" + std::to_string(*p.props.indentRight) + " ";
  for (const auto& r : p.runs) {
    // A break run shows as | alone; text or marks it might carry are not printed.
    if (r.lineBreak) {
      out += "|";
      continue;
    }
    std::string t = "[" + r.text + "]";
    // Italic is wrapped first so that bold always ends up outside, as *_[b]_*. Two bold runs side
    // by side therefore read *[a ]**_[b]_*.
    if (r.italic) t = "_" + t + "_";
    if (r.bold) t = "*" + t + "*";
    out += t;
  }
  return out;
}

// The default format sets neither first-line indent nor paragraph spacing, so the table cases show
// only indents from lists and quotes.
std::vector<std::string> describeAll(const std::string& html, const ManuscriptFormat& f = {}) {
  std::vector<std::string> out;
  for (const auto& p : chapterParagraphs(html, f)) out.push_back(describe(p));
  return out;
}

// Each list level adds 360 on the left, and each quote level adds 720 on both sides. An empty
// paragraph still has one empty run, shown as []. At the end of a chapter it is dropped after a
// list or quote but kept after another paragraph, which is why many cases end in <p></p>. A rule
// gives no paragraph.
TEST(ChapterParagraphs, EveryBlockGivesOneParagraphInOrder) {
  struct Case {
    const char* html;
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {"<p>plain <strong>bold</strong> <em>italic</em></p>", {"[plain ]*[bold]*[ ]_[italic]_"}},
      {"<p><br></p>", {"[]"}},
      {"<p>a<br>b<br></p>", {"[a]|[b]"}},
      {"<p><strong>a <em>b</em></strong></p>", {"*[a ]**_[b]_*"}},
      {"<p><b>x</b><i>y</i><u>z</u></p>", {"*[x]*_[y]_[z]"}},
      {"<h2>Head <em>it</em></h2><p>t</p>", {"*[Head ]**_[it]_*", "[t]"}},
      {"<ul><li><p>one</p><ul><li><p>two</p></li></ul></li><li><p>three</p></li></ul><p></p>",
       {"left=360 [one]", "left=720 [two]", "left=360 [three]"}},
      {"<ol><li>loose</li></ol><p></p>", {"left=360 [loose]"}},
      {"<ul><li><p>x</p></li></ul>", {"left=360 [x]"}},
      {"<p>a</p><p></p>", {"[a]", "[]"}},
      {"<blockquote><p>q1</p><blockquote><p>q2</p></blockquote></blockquote><p></p>",
       {"left=720 right=720 [q1]", "left=1440 right=1440 [q2]"}},
      {"<pre><code>a\n  b</code></pre><p></p>", {"[a]|[  b]"}},
      {"<p>x</p><hr><p>y</p>", {"[x]", "[y]"}},
      {"loose <b>text</b>", {"[loose ]*[text]*"}},
      {"<p>a &amp; b &lt; c</p>", {"[a & b < c]"}},
      {"<p>unclosed <b>bold<p>next", {"[unclosed ]*[bold]*", "*[next]*"}},  // as a page carries the open b on
      {"<p>stray < here &bogus;</p>", {"[stray < here &bogus;]"}},
      {"<style>p{color:red}</style><script>alert(1)</script><!-- note --><p>kept</p>", {"[kept]"}},
      {"", {"[]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describeAll(c.html), c.paragraphs) << c.html;
}

TEST(ChapterParagraphs, PlainParagraphsTakeIndentAndSpacing) {
  // 0.75 cm times 566.93 is 425.2, rounded to 425, and 0.5 times 24 px times 15 is 180. The
  // heading and the list item between the two paragraphs must get neither.
  ManuscriptFormat f;
  f.indentEnabled = true;
  f.indentValue = 0.75;
  f.espaciadoParrafos = 0.5;
  f.fontSize = 24;
  EXPECT_EQ(describeAll("<p>a</p><h1>h</h1><ul><li><p>i</p></li></ul><p>b</p>", f),
            (std::vector<std::string>{"first=425 after=180 [a]", "*[h]*", "left=360 [i]", "first=425 after=180 [b]"}));
  f.indentEnabled = false;
  f.espaciadoParrafos = 0;
  EXPECT_EQ(describeAll("<p>a</p>", f), std::vector<std::string>{"[a]"});
  // 5 cm gives 2834.65, rounded to 2835. The negative spacing is raised to 0, and 0 sets no
  // property at all.
  f.indentEnabled = true;
  f.indentValue = 50;  // beyond the form's bound: clamped to 5 cm
  f.espaciadoParrafos = -1;
  EXPECT_EQ(describeAll("<p>a</p>", f), std::vector<std::string>{"first=2835 [a]"});
}

// A title of spaces is not empty, so it gets no fallback name and leaves only the ending. The
// limit of 120 counts characters, not bytes, so ñ takes one place. An underscore takes one too:
// after 119 letters and a space it fills the last place, and the ñ behind it is cut.
TEST(ManuscriptFileName, CleanedAndCut) {
  struct Case {
    std::optional<std::string> title;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"Mi novela", "Mi_novela_manuscrito.docx"},
      {"  Mi   gran\tnovela ", "Mi_gran_novela_manuscrito.docx"},
      {std::nullopt, "Proyecto_manuscrito.docx"},
      {"", "Proyecto_manuscrito.docx"},
      {"   ", "_manuscrito.docx"},
      {"Viaje: al  sur/norte", "Viaje_al_sur_norte_manuscrito.docx"},
      {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h_manuscrito.docx"},
      {"línea\x01nueva\xC2\xA0ñ", "línea_nueva_ñ_manuscrito.docx"},
      {std::string(130, 'x'), std::string(120, 'x') + "_manuscrito.docx"},
      {std::string(119, 'x') + " ñandú", std::string(119, 'x') + "__manuscrito.docx"},
      {std::string(119, 'x') + "ññ", std::string(119, 'x') + "ñ_manuscrito.docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(manuscriptFileName(c.title), c.name) << c.title.value_or("(none)");
}

// Generic families are passed over wherever they stand, so "serif, 'Book Antiqua'" gives the
// second entry. A list with no named family falls back to Garamond.
TEST(WordFontName, FirstNamedFamily) {
  struct Case {
    const char* family;
    const char* font;
  };
  const std::vector<Case> cases = {
      {"Garamond, serif", "Garamond"},
      {"'Georgia', serif", "Georgia"},
      {"'Courier New', monospace", "Courier New"},
      {"\"Arial\", sans-serif", "Arial"},
      {"serif, 'Book Antiqua'", "Book Antiqua"},
      {"sans-serif", "Garamond"},
      {"", "Garamond"},
      {" , ,", "Garamond"},
  };
  for (const auto& c : cases) EXPECT_EQ(wordFontName(c.family), c.font) << c.family;
}

// Expected values follow from the format: 20 px times 1.5 is 30 half-points, 1.8 times 240 is 432,
// and 2.5 cm is 1417 twips. In the clamped case a line height of 9 comes down to 3, which gives
// 720, and the margin of -2 becomes 0.
TEST(ManuscriptDocument, FormatMapping) {
  struct Case {
    const char* what;
    ManuscriptFormat format;
    int width, height, left, right, size, line;
  };
  // Starts from the default format and changes only the fields named, so each case shows the
  // effect of those alone.
  auto with = [](auto change) {
    ManuscriptFormat f;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, 11906, 16838, 1701, 1134, 27, 360},
      {"A5", with([](auto& f) { f.pageSize = "A5"; }), 8391, 11906, 1701, 1134, 27, 360},
      {"other sizes read as A4", with([](auto& f) { f.pageSize = "Letter"; }), 11906, 16838, 1701, 1134, 27, 360},
      {"within bounds",
       with([](auto& f) { f.fontSize = 20, f.lineHeight = 1.8, f.innerMargin = 2.5, f.outerMargin = 0; }), 11906, 16838,
       1417, 0, 30, 432},
      {"clamped", with([](auto& f) { f.fontSize = 0, f.lineHeight = 9, f.innerMargin = 500, f.outerMargin = -2; }),
       11906, 16838, 3402, 0, 18, 720},
      {"not numbers take the defaults", with([](auto& f) { f.fontSize = NAN, f.lineHeight = NAN; }), 11906, 16838, 1701,
       1134, 27, 360},
  };
  for (const auto& c : cases) {
    const auto doc = manuscriptDocument({}, c.format);
    EXPECT_EQ(doc.section.pageWidth, c.width) << c.what;
    EXPECT_EQ(doc.section.pageHeight, c.height) << c.what;
    EXPECT_EQ(doc.section.marginLeft, c.left) << c.what;
    EXPECT_EQ(doc.section.marginRight, c.right) << c.what;
    EXPECT_EQ(doc.defaults.sizeHalfPoints, c.size) << c.what;
    EXPECT_EQ(doc.defaults.lineSpacing, c.line) << c.what;
    // Top margin and header distance do not depend on the format, so the same figures hold for
    // each case.
    EXPECT_EQ(doc.section.marginTop, 1417);
    EXPECT_EQ(doc.section.header, 708);
  }
}

// A break is an empty paragraph of its own before each title but the first. The chapter without
// content still gives one empty paragraph after its title.
TEST(ManuscriptDocument, ChaptersOnNewPagesWithTheirTitles) {
  const auto doc = manuscriptDocument({{"Uno", "<p>a</p>"}, {"Dos", "<ul><li><p>b</p></li></ul>"}, {"Tres", ""}}, {});
  std::vector<std::string> got;
  for (const auto& p : doc.body)
    got.push_back((p.props.pageBreakBefore ? "break " : "") + p.props.styleId + ":" + describe(p));
  EXPECT_EQ(got, (std::vector<std::string>{"Heading1:[Uno]", ":[a]", "break :[]", "Heading1:[Dos]", ":left=360 [b]",
                                           "break :[]", "Heading1:[Tres]", ":[]"}));
  ASSERT_EQ(doc.styles.size(), 1u);
  EXPECT_EQ(doc.styles[0].color, "2E74B5");
  // Sizes are in half-points, so 32 is 16 pt.
  EXPECT_EQ(doc.styles[0].sizeHalfPoints, 32);
}

}  // namespace
}  // namespace mirelo::manuscript
