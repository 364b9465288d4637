#pragma once
// A word-processing document (Office Open XML, .docx) written from plain values: paragraphs of
// runs, one section, document defaults, styles and core properties. Nothing here knows what
// the paragraphs are about.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::docx {

// Lengths are in twentieths of a point (twips); font sizes in half-points.
struct Run {
  std::string text;  // UTF-8; characters XML cannot hold are dropped
  bool bold = false;
  bool italic = false;
  bool lineBreak = false;  // a line break instead of text
};

struct ParagraphProps {
  std::string styleId;  // empty: the default paragraph style
  bool pageBreakBefore = false;
  std::optional<int> indentLeft;
  std::optional<int> indentRight;
  std::optional<int> indentFirstLine;
  std::optional<int> spacingAfter;
};

struct Paragraph {
  ParagraphProps props;
  std::vector<Run> runs;
};

struct Section {
  int pageWidth = 11906;
  int pageHeight = 16838;
  int marginTop = 1417;
  int marginBottom = 1417;
  int marginLeft = 1134;
  int marginRight = 851;
  int header = 708;
  int footer = 708;
  int gutter = 0;
  int linePitch = 360;
};

struct Defaults {
  std::string font = "Garamond";
  int sizeHalfPoints = 24;
  std::string justification = "both";    // empty: none
  std::optional<int> lineSpacing = 300;  // 240ths of a line, automatic rule
  std::optional<int> firstLineIndent;
};

struct ParagraphStyle {
  std::string id;
  std::string name;
  std::string basedOn;
  std::string next;
  std::optional<std::string> color;  // RRGGBB
  std::optional<int> sizeHalfPoints;
  std::optional<int> outlineLevel;
};

struct CoreProperties {
  std::string title;
  std::string creator = "Un-named";
  std::string lastModifiedBy = "Un-named";
  int revision = 1;
  std::string created;  // W3CDTF ("2026-03-21T10:00:00Z"), empty to leave out
};

struct Document {
  Defaults defaults;
  std::vector<ParagraphStyle> styles;  // beside Normal and the standard character/table styles
  Section section;
  std::vector<Paragraph> body;
  CoreProperties core;
};

// Text made safe for XML: "&", "<", ">" and '"' escaped; characters XML 1.0 cannot hold
// dropped (U+000B and U+000C become a space: they separate words), and so are bytes that are
// not UTF-8.
std::string xmlEscape(std::string_view utf8);

// The package's parts, each a ZIP entry, in the order written.
std::string documentXml(const Document& doc);
std::string stylesXml(const Document& doc);
std::string coreXml(const Document& doc);

// The .docx file's bytes.
std::string writeDocx(const Document& doc);

}  // namespace mirelo::docx
