#include "platform/docx/word.hpp"

#include <cstdint>

#include "common/utf8.hpp"
#include "platform/docx/zip.hpp"

namespace mirelo::docx {
namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

bool allowedInXml(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Word drops leading, trailing and doubled white space of a run unless told to keep it.
bool needsPreserve(std::string_view text) {
  if (text.empty()) return false;
  if (isXmlSpace(text.front()) || isXmlSpace(text.back())) return true;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (isXmlSpace(text[i]) && isXmlSpace(text[i - 1])) return true;
  return false;
}

void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xmlEscape(value);
  out += '"';
}

void attr(std::string& out, std::string_view name, int value) { attr(out, name, std::to_string(value)); }

void fontsXml(std::string& out, std::string_view font) {
  out += "<w:rFonts";
  attr(out, "w:ascii", font);
  attr(out, "w:hAnsi", font);
  attr(out, "w:eastAsia", font);
  attr(out, "w:cs", font);
  out += "/>";
}

void sizeXml(std::string& out, int halfPoints) {
  out += "<w:sz";
  attr(out, "w:val", halfPoints);
  out += "/><w:szCs";
  attr(out, "w:val", halfPoints);
  out += "/>";
}

void paragraphPropsXml(std::string& out, const ParagraphProps& p) {
  std::string inner;
  if (!p.styleId.empty()) {
    inner += "<w:pStyle";
    attr(inner, "w:val", p.styleId);
    inner += "/>";
  }
  if (p.pageBreakBefore) inner += "<w:pageBreakBefore/>";
  if (p.spacingAfter) {
    inner += "<w:spacing";
    attr(inner, "w:after", *p.spacingAfter);
    inner += "/>";
  }
  if (p.indentLeft || p.indentRight || p.indentFirstLine) {
    inner += "<w:ind";
    if (p.indentLeft) attr(inner, "w:left", *p.indentLeft);
    if (p.indentRight) attr(inner, "w:right", *p.indentRight);
    if (p.indentFirstLine) attr(inner, "w:firstLine", *p.indentFirstLine);
    inner += "/>";
  }
  if (inner.empty()) return;
  out += "<w:pPr>";
  out += inner;
  out += "</w:pPr>";
}

void runXml(std::string& out, const Run& r) {
  out += "<w:r>";
  if (r.bold || r.italic) {
    out += "<w:rPr>";
    if (r.bold) out += "<w:b/><w:bCs/>";
    if (r.italic) out += "<w:i/><w:iCs/>";
    out += "</w:rPr>";
  }
  if (r.lineBreak) {
    out += "<w:br/>";
  } else {
    const std::string text = xmlEscape(r.text);
    out += needsPreserve(text) ? "<w:t xml:space=\"preserve\">" : "<w:t>";
    out += text;
    out += "</w:t>";
  }
  out += "</w:r>";
}

}  // namespace

std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      default: break;
    }
    const utf8::CodePoint cp = utf8::decode(s, i);
    if (!cp.valid) {  // not UTF-8: the byte goes
      ++i;
      continue;
    }
    if (cp.value == 0xB || cp.value == 0xC) {
      out += ' ';
    } else if (allowedInXml(cp.value)) {
      out.append(s.substr(i, cp.length));
    }
    i += cp.length;
  }
  return out;
}

std::string documentXml(const Document& doc) {
  std::string out;
  std::size_t guess = 512;
  for (const auto& p : doc.body) {
    guess += 64;
    for (const auto& r : p.runs) guess += r.text.size() + 48;
  }
  out.reserve(guess);
  out += kXmlHead;
  out += "<w:document xmlns:w=\"";
  out += kW;
  out += "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
  for (const auto& p : doc.body) {
    out += "<w:p>";
    paragraphPropsXml(out, p.props);
    for (const auto& r : p.runs) runXml(out, r);
    out += "</w:p>";
  }
  const Section& s = doc.section;
  out += "<w:sectPr><w:pgSz";
  attr(out, "w:w", s.pageWidth);
  attr(out, "w:h", s.pageHeight);
  out += "/><w:pgMar";
  attr(out, "w:top", s.marginTop);
  attr(out, "w:right", s.marginRight);
  attr(out, "w:bottom", s.marginBottom);
  attr(out, "w:left", s.marginLeft);
  attr(out, "w:header", s.header);
  attr(out, "w:footer", s.footer);
  attr(out, "w:gutter", s.gutter);
  out += "/><w:cols w:space=\"708\"/><w:docGrid";
  attr(out, "w:linePitch", s.linePitch);
  out += "/></w:sectPr></w:body></w:document>";
  return out;
}

std::string stylesXml(const Document& doc) {
  const Defaults& d = doc.defaults;
  std::string out;
  out += kXmlHead;
  out += "<w:styles xmlns:w=\"";
  out += kW;
  out += "\"><w:docDefaults><w:rPrDefault><w:rPr>";
  fontsXml(out, d.font);
  sizeXml(out, d.sizeHalfPoints);
  out += "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>";
  if (d.lineSpacing) {
    out += "<w:spacing w:after=\"0\"";
    attr(out, "w:line", *d.lineSpacing);
    out += " w:lineRule=\"auto\"/>";
  }
  if (d.firstLineIndent) {
    out += "<w:ind";
    attr(out, "w:firstLine", *d.firstLineIndent);
    out += "/>";
  }
  if (!d.justification.empty()) {
    out += "<w:jc";
    attr(out, "w:val", d.justification);
    out += "/>";
  }
  out += "</w:pPr></w:pPrDefault></w:docDefaults>";
  out +=
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
      "</w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
      "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/>"
      "</w:style>"
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
      "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
      "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/>"
      "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
      "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No List\"/>"
      "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";
  for (const auto& st : doc.styles) {
    out += "<w:style w:type=\"paragraph\"";
    attr(out, "w:styleId", st.id);
    out += "><w:name";
    attr(out, "w:val", st.name);
    out += "/>";
    if (!st.basedOn.empty()) {
      out += "<w:basedOn";
      attr(out, "w:val", st.basedOn);
      out += "/>";
    }
    if (!st.next.empty()) {
      out += "<w:next";
      attr(out, "w:val", st.next);
      out += "/>";
    }
    out += "<w:qFormat/>";
    if (st.outlineLevel) {
      out += "<w:pPr><w:keepNext/><w:outlineLvl";
      attr(out, "w:val", *st.outlineLevel);
      out += "/></w:pPr>";
    }
    if (st.color || st.sizeHalfPoints) {
      out += "<w:rPr>";
      if (st.color) {
        out += "<w:color";
        attr(out, "w:val", *st.color);
        out += "/>";
      }
      if (st.sizeHalfPoints) sizeXml(out, *st.sizeHalfPoints);
      out += "</w:rPr>";
    }
    out += "</w:style>";
  }
  out += "</w:styles>";
  return out;
}

std::string coreXml(const Document& doc) {
  const CoreProperties& c = doc.core;
  std::string out;
  out += kXmlHead;
  out +=
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  if (!c.title.empty()) out += "<dc:title>" + xmlEscape(c.title) + "</dc:title>";
  out += "<dc:creator>" + xmlEscape(c.creator) + "</dc:creator>";
  out += "<cp:lastModifiedBy>" + xmlEscape(c.lastModifiedBy) + "</cp:lastModifiedBy>";
  out += "<cp:revision>" + std::to_string(c.revision) + "</cp:revision>";
  if (!c.created.empty()) {
    const std::string when = xmlEscape(c.created);
    out += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:created>";
    out += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:modified>";
  }
  out += "</cp:coreProperties>";
  return out;
}

std::string writeDocx(const Document& doc) {
  std::vector<ZipEntry> parts;
  parts.push_back(
      {"[Content_Types].xml", std::string(kXmlHead) +
                                  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                  "<Default Extension=\"rels\" "
                                  "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                                  "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                                  "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                                  "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                                  "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
                                  "<Override PartName=\"/docProps/core.xml\" "
                                  "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                                  "</Types>"});
  parts.push_back(
      {"_rels/.rels", std::string(kXmlHead) +
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/officeDocument\" Target=\"word/document.xml\"/>"
                          "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                          "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                          "</Relationships>"});
  parts.push_back({"word/document.xml", documentXml(doc)});
  parts.push_back({"word/styles.xml", stylesXml(doc)});
  parts.push_back({"word/_rels/document.xml.rels",
                   std::string(kXmlHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/styles\" Target=\"styles.xml\"/>"
                       "</Relationships>"});
  parts.push_back({"docProps/core.xml", coreXml(doc)});
  return writeZip(parts);
}

}  // namespace mirelo::docx
