#pragma once
// The manuscript as a Word document: every chapter's title and text, in order, laid out in the
// project's manuscript format. Pure functions here; the section reads the rows and saves.
#include <optional>
#include <string>
#include <vector>

#include "manuscript/format.hpp"
#include "platform/docx/word.hpp"

namespace mirelo::manuscript {

struct ExportChapter {
  std::string title;
  std::string content;  // the chapter's stored HTML
};

// Bounds the layout form applies; values outside are clamped in the document.
struct FormatBounds {
  static constexpr double kFontSizeMin = 12, kFontSizeMax = 32;
  static constexpr double kLineHeightMin = 1, kLineHeightMax = 3;
  static constexpr double kMarginMax = 6;   // cm
  static constexpr double kIndentMax = 5;   // cm
  static constexpr double kSpacingMax = 5;  // em
};

// "<title>_manuscrito.docx": characters a file name cannot hold count as white space, white
// space runs become "_", the part before the suffix is at most 120 characters; "Proyecto" when
// there is no title or it is empty.
std::string manuscriptFileName(const std::optional<std::string>& title);

// The first family of a font-family list, unquoted, generic names skipped; "Garamond" when none.
std::string wordFontName(const std::string& fontFamily);

// The document's defaults and section from the manuscript format.
void applyManuscriptFormat(docx::Document& doc, const ManuscriptFormat& format);

// Paragraphs of one chapter's HTML: each block one paragraph, in order (lists indented per level,
// quotes on both sides, headings bold); paragraphs take the format's first-line indent and
// space after.
std::vector<docx::Paragraph> chapterParagraphs(const std::string& html, const ManuscriptFormat& format);

// The whole document: before every chapter but the first an empty paragraph on a new page,
// the title in Heading 1, then the chapter's paragraphs.
docx::Document manuscriptDocument(const std::vector<ExportChapter>& chapters, const ManuscriptFormat& format);

}  // namespace mirelo::manuscript
