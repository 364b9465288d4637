#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "platform/docx/word.hpp"
#include "platform/docx/zip.hpp"

namespace mirelo::docx {
namespace {

std::uint32_t get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t get32(const std::string& s, std::size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

struct ReadEntry {
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t flags = 0;
};

// Reads an archive through its central directory, as unzip tools do, and checks that every
// local header agrees with it.
std::vector<std::pair<std::string, ReadEntry>> readZip(const std::string& zip) {
  std::vector<std::pair<std::string, ReadEntry>> out;
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(get32(zip, end), 0x06054B50u);
  const std::uint32_t count = get16(zip, end + 10);
  const std::uint32_t centralSize = get32(zip, end + 12);
  std::size_t at = get32(zip, end + 16);
  EXPECT_EQ(at + centralSize, end);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(get32(zip, at), 0x02014B50u);
    ReadEntry e;
    e.flags = get16(zip, at + 8);
    e.crc = get32(zip, at + 16);
    const std::uint32_t size = get32(zip, at + 20);
    const std::uint32_t nameLength = get16(zip, at + 28);
    const std::uint32_t local = get32(zip, at + 42);
    std::string name = zip.substr(at + 46, nameLength);
    EXPECT_EQ(get32(zip, local), 0x04034B50u);
    EXPECT_EQ(get32(zip, local + 14), e.crc);
    EXPECT_EQ(zip.substr(local + 30, nameLength), name);
    e.data = zip.substr(local + 30 + nameLength + get16(zip, local + 28), size);
    out.emplace_back(name, e);
    at += 46 + nameLength + get16(zip, at + 30) + get16(zip, at + 32);
  }
  return out;
}

std::uint32_t zlibCrc(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(Zip, EntriesReadBackInOrderWithTheirCrcs) {
  std::string big(1 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  const std::vector<ZipEntry> entries = {
      {"empty.txt", ""},
      {"word/big.bin", big},
      {"ñandú/canción.xml", "<a/>"},
  };
  const auto read = readZip(writeZip(entries));
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(read[i].first, entries[i].name);
    EXPECT_EQ(read[i].second.data, entries[i].data);
    EXPECT_EQ(read[i].second.crc, zlibCrc(entries[i].data));
    EXPECT_EQ(read[i].second.flags & (1u << 11), 1u << 11) << "names are marked UTF-8";
  }
  EXPECT_EQ(read[0].second.crc, 0u);
}

TEST(Zip, CrcKnownValuesAndChaining) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
}

TEST(Zip, SameEntriesGiveSameBytes) {
  const std::vector<ZipEntry> entries = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(writeZip(entries), writeZip(entries));
  EXPECT_EQ(writeZip({}).size(), 22u);
}

TEST(XmlEscape, SpecialAndForbiddenCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a & b", "a &amp; b"},
      {"<p>", "&lt;p&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},
      {std::string("a\0b", 3), "ab"},
      {"a\x01\x08\x1F"
       "b",
       "ab"},
      {"tab\there\nline\r", "tab\there\nline\r"},
      {"a\x0B"
       "b\x0C"
       "c",
       "a b c"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", ""},  // U+FFFE, U+FFFF
      {"\xED\xA0\x80x", "x"},            // a lone surrogate
      {"\xC0\xAF"
       "x",
       "x"},  // overlong "/"
      {"\xFF\xFE"
       "ok\x80",
       "ok"},            // not UTF-8
      {"\xE2\x82", ""},  // cut sequence
      {"ñ €😀", "ñ €😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEscape(c.in), c.out) << c.in;
}

std::string bodyOf(const Document& doc) {
  std::string xml = documentXml(doc);
  const auto start = xml.find("<w:body>") + 8;
  return xml.substr(start, xml.find("<w:sectPr>") - start);
}

TEST(DocumentXml, RunsKeepTheirSpacesOnlyWhereWordWouldLoseThem) {
  struct Case {
    docx::Run run;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {{"word"}, "<w:r><w:t>word</w:t></w:r>"},
      {{" "}, "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"},
      {{"a "}, "<w:r><w:t xml:space=\"preserve\">a </w:t></w:r>"},
      {{" a"}, "<w:r><w:t xml:space=\"preserve\"> a</w:t></w:r>"},
      {{"a  b"}, "<w:r><w:t xml:space=\"preserve\">a  b</w:t></w:r>"},
      {{"a b"}, "<w:r><w:t>a b</w:t></w:r>"},
      {{""}, "<w:r><w:t></w:t></w:r>"},
      {{"x", true}, "<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>x</w:t></w:r>"},
      {{"x", false, true}, "<w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t>x</w:t></w:r>"},
      {{"x", true, true}, "<w:r><w:rPr><w:b/><w:bCs/><w:i/><w:iCs/></w:rPr><w:t>x</w:t></w:r>"},
      {{"", true, false, true}, "<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:br/></w:r>"},
      {{"<&>"}, "<w:r><w:t>&lt;&amp;&gt;</w:t></w:r>"},
  };
  for (const auto& c : cases) {
    Document doc;
    doc.body.push_back(Paragraph{{}, {c.run}});
    EXPECT_EQ(bodyOf(doc), "<w:p>" + c.xml + "</w:p>") << c.run.text;
  }
}

TEST(DocumentXml, ParagraphPropertiesInSchemaOrder) {
  Document doc;
  ParagraphProps props;
  props.styleId = "Heading1";
  props.pageBreakBefore = true;
  props.spacingAfter = 180;
  props.indentLeft = 720;
  props.indentRight = 720;
  props.indentFirstLine = 0;
  doc.body.push_back({props, {}});
  EXPECT_EQ(bodyOf(doc),
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:pageBreakBefore/><w:spacing w:after=\"180\"/>"
            "<w:ind w:left=\"720\" w:right=\"720\" w:firstLine=\"0\"/></w:pPr></w:p>");
}

TEST(DocumentXml, SectionAndDefaults) {
  Document doc;
  doc.section.pageWidth = 8391;
  doc.section.pageHeight = 11906;
  const std::string xml = documentXml(doc);
  EXPECT_NE(xml.find("<w:pgSz w:w=\"8391\" w:h=\"11906\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:pgMar w:top=\"1417\" w:right=\"851\" w:bottom=\"1417\" w:left=\"1134\" w:header=\"708\" "
                     "w:footer=\"708\" w:gutter=\"0\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<w:docGrid w:linePitch=\"360\"/>"), std::string::npos);

  doc.defaults.font = "Georgia & Co";
  doc.defaults.firstLineIndent = 425;
  doc.styles.push_back({"Heading1", "heading 1", "Normal", "Normal", "2E74B5", 32, 0});
  const std::string styles = stylesXml(doc);
  EXPECT_NE(styles.find("w:ascii=\"Georgia &amp; Co\""), std::string::npos);
  EXPECT_NE(styles.find("<w:spacing w:after=\"0\" w:line=\"300\" w:lineRule=\"auto\"/><w:ind w:firstLine=\"425\"/>"
                        "<w:jc w:val=\"both\"/>"),
            std::string::npos);
  EXPECT_NE(styles.find("<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"),
            std::string::npos);
  EXPECT_NE(styles.find("<w:color w:val=\"2E74B5\"/><w:sz w:val=\"32\"/>"), std::string::npos);
}

TEST(Docx, PackageHoldsTheSixPartsInOrder) {
  Document doc;
  doc.core.title = "Viaje <al> sur";
  doc.body.push_back({{}, {{"Hola"}}});
  const auto read = readZip(writeDocx(doc));
  std::vector<std::string> names;
  for (const auto& [name, e] : read) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/styles.xml", "word/_rels/document.xml.rels", "docProps/core.xml"}));
  const std::string core = read[5].second.data;
  EXPECT_NE(core.find("<dc:title>Viaje &lt;al&gt; sur</dc:title>"), std::string::npos);
  EXPECT_NE(core.find("<dc:creator>Un-named</dc:creator><cp:lastModifiedBy>Un-named</cp:lastModifiedBy>"
                      "<cp:revision>1</cp:revision>"),
            std::string::npos);
}

}  // namespace
}  // namespace mirelo::docx
