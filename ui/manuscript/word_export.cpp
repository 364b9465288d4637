/*
 * Builds a manuscript as a Word document in memory: page set-up and text defaults from the format,
 * then for each chapter a heading and the paragraphs read from its HTML. manuscriptDocument drives
 * the work, applying the format once and converting the chapters in order; the conversion flattens
 * nested blocks and turns their inline content into runs. Numbers from the format are clamped
 * first, so an out-of-range or non-finite setting does not reach the document. The file name is
 * worked out apart from this, from the title alone.
 */
#include "manuscript/word_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::manuscript {
namespace {

using richtext::Node;
using richtext::NodeType;

// Word measures in twips, 1440 to the inch; 1440 / 2.54 gives 566.93.
constexpr double kTwipsPerCm = 566.93;
// A CSS pixel is 1/96 inch, and 1440 / 96 is 15.
constexpr double kTwipsPerPx = 15;
// Twips for each level of nesting: a quarter inch for lists and half an inch for quotes.
constexpr int kListIndent = 360;
constexpr int kQuoteIndent = 720;

// The finite test must come first, because std::clamp would hand NaN straight back. Infinity also
// takes the fallback, not the nearer bound.
double clampOr(double v, double lo, double hi, double fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, lo, hi);
}

// Rounds to the nearest twip: 3 cm is 1700.79 and becomes 1701, where a plain cast would give
// 1700.
int twips(double cm) { return static_cast<int>(std::lround(cm * kTwipsPerCm)); }

// White space as the page's trim and \s know it, plus what a file name cannot hold.
bool countsAsSpace(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F || isScriptSpace(cp)) return true;
  switch (cp) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

// A block waiting to be converted, with the number of lists and quotes around it. The pointer does
// not own its node, so the tree must outlive the stack.
struct Block {
  const Node* node;
  int listLevel;
  int quoteLevel;
};

// Appends the block's text and breaks to runs, and adds nothing for an empty block; the caller
// deals with that. allBold makes a heading bold whatever its marks say. Marks other than bold and
// italic are dropped, so underlined text comes out plain.
void addInlineRuns(const Node& block, bool allBold, std::vector<docx::Run>& runs) {
  const int count = block.childCount();
  for (int i = 0; i < count; ++i) {
    const Node& n = block.child(i);
    if (n.type == NodeType::HardBreak) {
      if (i == count - 1) continue;  // a trailing break shows nothing on the page either
      docx::Run br;
      br.lineBreak = true;
      runs.push_back(br);
      continue;
    }
    if (!n.isText() || n.text.empty()) continue;
    docx::Run run;
    run.bold = allBold || n.marks.has(richtext::kBold);
    run.italic = n.marks.has(richtext::kItalic);
    if (block.type == NodeType::CodeBlock) {
      // Lines of code: each newline a line break.
      std::size_t from = 0;
      // Splits at newlines, each piece keeping the marks of the whole text: "a\n  b" gives "a", a
      // break and "  b". Empty pieces are left out, so two newlines in a row give two breaks with
      // nothing between them.
      for (;;) {
        const std::size_t nl = n.text.find('\n', from);
        docx::Run piece = run;
        piece.text = n.text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        if (!piece.text.empty()) runs.push_back(piece);
        if (nl == std::string::npos) break;
        docx::Run br;
        br.lineBreak = true;
        runs.push_back(br);
        from = nl + 1;
      }
      continue;
    }
    run.text = n.text;
    runs.push_back(std::move(run));
  }
}

}  // namespace

// The limit of 120 characters applies before the ending is added. A missing or empty title takes
// the fallback, but one made only of spaces does not and leaves just the ending.
std::string manuscriptFileName(const std::optional<std::string>& title) {
  const std::string source = title && !title->empty() ? *title : "Proyecto";
  // Spaces (and forbidden characters) trimmed at both ends; inner runs become one "_".
  std::string out;
  // Remembers a gap without writing it. The underscore is added only once another character
  // follows, so trailing spaces vanish, and spaces before the first character never count because
  // out is still empty.
  bool pendingSpace = false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < source.size();) {
    // Moves by whole code points, so the cut cannot split a character of several bytes. The loop
    // relies on the decoded length being at least 1 to advance.
    const utf8::CodePoint c = utf8::decode(source, i);
    const std::size_t n = c.length;
    if (countsAsSpace(c.value)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) {
        // Checked here and again below, because the underscore itself uses a place: with 119
        // characters written it becomes the 120th, and the next character no longer fits.
        if (characters == 120) break;
        out += '_';
        ++characters;
        pendingSpace = false;
      }
      if (characters == 120) break;
      out.append(source, i, n);
      ++characters;
    }
    i += n;
  }
  return out + "_manuscrito.docx";
}

// Walks a CSS font-family list and answers the first entry that names a real font, since Word
// needs one name and knows no generic families.
std::string wordFontName(const std::string& fontFamily) {
  static const char* const kGeneric[] = {"serif",     "sans-serif", "monospace",     "cursive",      "fantasy",
                                         "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded",
                                         "emoji",     "math",       "fangsong"};
  std::size_t from = 0;
  // After the last entry from is one past the size, which ends the loop. An empty list still
  // passes once, with an empty name that is skipped.
  while (from <= fontFamily.size()) {
    std::size_t comma = fontFamily.find(',', from);
    if (comma == std::string::npos) comma = fontFamily.size();
    std::string name = fontFamily.substr(from, comma - from);
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // bytes of non-ASCII names can be.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), notSpace));
    name.erase(std::find_if(name.rbegin(), name.rend(), notSpace).base(), name.end());
    // The length test keeps a lone quote mark from counting as its own pair, where size() - 2
    // would wrap around.
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    // Lower case serves the comparison only; the name is returned as it was written.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool generic =
        std::any_of(std::begin(kGeneric), std::end(kGeneric), [&](const char* g) { return lower == g; });
    if (!name.empty() && !generic) return name;
    from = comma + 1;
  }
  return "Garamond";
}

void applyManuscriptFormat(docx::Document& doc, const ManuscriptFormat& f) {
  const auto& d = defaultManuscriptFormat;
  const double fontSize = clampOr(f.fontSize, FormatBounds::kFontSizeMin, FormatBounds::kFontSizeMax, d.fontSize);
  const double lineHeight =
      clampOr(f.lineHeight, FormatBounds::kLineHeightMin, FormatBounds::kLineHeightMax, d.lineHeight);
  doc.defaults.font = wordFontName(f.fontFamily);
  // One pixel is 0.75 pt, or 1.5 half-points, so 18 px gives 27.
  doc.defaults.sizeHalfPoints = static_cast<int>(std::lround(fontSize * 1.5));
  // Word counts proportional spacing in 240ths of a line, so 1.5 gives 360.
  doc.defaults.lineSpacing = static_cast<int>(std::lround(lineHeight * 240));
  // No indent by default, or headings and list items would take it too; chapterParagraphs sets it
  // on plain paragraphs alone.
  doc.defaults.firstLineIndent.reset();
  doc.defaults.justification = "both";
  // Page sizes are in twips. A name other than A5 gives A4.
  if (f.pageSize == "A5") {
    doc.section.pageWidth = 8391;
    doc.section.pageHeight = 11906;
  } else {
    doc.section.pageWidth = 11906;
    doc.section.pageHeight = 16838;
  }
  // The inner margin goes to the left and the outer to the right on each page, as one section
  // serves the whole document.
  doc.section.marginLeft = twips(clampOr(f.innerMargin, 0, FormatBounds::kMarginMax, d.innerMargin));
  doc.section.marginRight = twips(clampOr(f.outerMargin, 0, FormatBounds::kMarginMax, d.outerMargin));
  doc.section.marginTop = 1417;
  doc.section.marginBottom = 1417;
  doc.section.header = 708;
  doc.section.footer = 708;
  doc.section.gutter = 0;
  doc.section.linePitch = 360;
}

std::vector<docx::Paragraph> chapterParagraphs(const std::string& html, const ManuscriptFormat& f) {
  const auto& d = defaultManuscriptFormat;
  // Clamped just as in applyManuscriptFormat, because paragraph spacing is a multiple of the font
  // size and must match the size the text is set in.
  const double fontSize = clampOr(f.fontSize, FormatBounds::kFontSizeMin, FormatBounds::kFontSizeMax, d.fontSize);
  const double spacing = clampOr(f.espaciadoParrafos, 0, FormatBounds::kSpacingMax, d.espaciadoParrafos);
  const double indent = clampOr(f.indentValue, 0, FormatBounds::kIndentMax, d.indentValue);

  std::vector<docx::Paragraph> out;
  // Held until the function returns, since the stack below points into this tree.
  const richtext::NodePtr doc = richtext::readHtml(html);
  // Depth-first over the block tree with a heap stack: the reader bounds nesting, but this keeps
  // the wasm stack out of it anyway.
  // The empty paragraph that follows a last list, quote, heading or code block only holds the
  // editor's caret; it is no part of the text.
  int count = doc->childCount();
  // A sole empty paragraph is kept, so an empty chapter still gives one; the test also makes count
  // - 2 a valid index.
  if (count > 1) {
    const Node& last = doc->child(count - 1);
    if (last.type == NodeType::Paragraph && last.childCount() == 0 && doc->child(count - 2).type != NodeType::Paragraph)
      --count;
  }
  std::vector<Block> stack;
  // Pushed last to first, so that the first block is popped first and the text keeps its order.
  for (int i = count; i-- > 0;) stack.push_back({&doc->child(i), 0, 0});
  while (!stack.empty()) {
    const Block b = stack.back();
    stack.pop_back();
    const Node& n = *b.node;
    if (n.isList() || n.type == NodeType::ListItem || n.type == NodeType::Blockquote) {
      // The level rises at the list itself, not at its items, so a paragraph in a first-level item
      // has level 1 and one in a nested list has level 2.
      const int list = b.listLevel + (n.isList() ? 1 : 0);
      const int quote = b.quoteLevel + (n.type == NodeType::Blockquote ? 1 : 0);
      for (int i = n.childCount(); i-- > 0;) stack.push_back({&n.child(i), list, quote});
      continue;
    }
    if (!n.isTextblock()) continue;  // a rule gives nothing
    docx::Paragraph p;
    // Headings, code and anything inside a list or quote are left out of the format's first-line
    // indent and spacing.
    const bool plainParagraph = n.type == NodeType::Paragraph && b.listLevel == 0 && b.quoteLevel == 0;
    if (plainParagraph) {
      if (f.indentEnabled && indent > 0) p.props.indentFirstLine = twips(indent);
      // Spacing is in multiples of the font size: 0.5 times 24 px times 15 twips gives 180.
      if (spacing > 0) p.props.spacingAfter = static_cast<int>(std::lround(spacing * fontSize * kTwipsPerPx));
    }
    // Both kinds of nesting add up: a list item inside a quote gets 360 + 720 = 1080 on the left,
    // but only the quote's 720 on the right.
    const int left = b.listLevel * kListIndent + b.quoteLevel * kQuoteIndent;
    if (left > 0) p.props.indentLeft = left;
    if (b.quoteLevel > 0) p.props.indentRight = b.quoteLevel * kQuoteIndent;
    // A heading inside a chapter is only made bold. It takes no heading style, so Heading1 marks
    // chapter titles alone.
    addInlineRuns(n, n.type == NodeType::Heading, p.runs);
    // An empty block still becomes a paragraph with one empty run, which keeps blank lines in the
    // text.
    if (p.runs.empty()) p.runs.push_back({});
    out.push_back(std::move(p));
  }
  return out;
}

docx::Document manuscriptDocument(const std::vector<ExportChapter>& chapters, const ManuscriptFormat& f) {
  docx::Document doc;
  applyManuscriptFormat(doc, f);
  // The id must equal the styleId given to each title below, or the titles would lose their look.
  // 32 half-points are 16 pt.
  doc.styles.push_back({"Heading1", "heading 1", "Normal", "Normal", "2E74B5", 32, 0});
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    // The break sits on an empty paragraph of its own ahead of the title. The first chapter has
    // none, so the document does not open with a blank page.
    if (i > 0) {
      docx::Paragraph pageBreak;
      pageBreak.props.pageBreakBefore = true;
      pageBreak.runs.push_back({});
      doc.body.push_back(std::move(pageBreak));
    }
    docx::Paragraph title;
    title.props.styleId = "Heading1";
    // The title goes in as plain text and is not read as HTML, so tags or entities in it would
    // show as typed.
    title.runs.push_back({chapters[i].title});
    doc.body.push_back(std::move(title));
    auto paragraphs = chapterParagraphs(chapters[i].content, f);
    for (auto& p : paragraphs) doc.body.push_back(std::move(p));
  }
  return doc;
}

}  // namespace mirelo::manuscript
