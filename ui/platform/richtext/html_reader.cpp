// Reading HTML into the editor's schema (html.hpp says how). One file, longer than most: the
// tokenizer, the entity table and the schema's mapping are one forward pass sharing its state.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext {

namespace {

// ---------------------------------------------------------------- characters and entities

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
// ASCII only and independent of the locale: bytes of a multi-byte UTF-8 character pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte for byte, so the result has the length of `s`. Offsets found in the lowered copy therefore
// hold in the original too, which looksLikeWebAddress relies on.
std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

struct NamedEntity {
  const char* name;
  std::uint32_t cp;
};
// Names are matched with their case, because case tells letters apart: "Aacute" is U+00C1 and
// "aacute" U+00E1. A name that is not here stays in the text as typed, starting with its "&".
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},      {"apos", '\''},    {"nbsp", 0xA0},
    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"laquo", 0xAB},    {"raquo", 0xBB},   {"bull", 0x2022},  {"middot", 0xB7},   {"deg", 0xB0},     {"times", 0xD7},
    {"divide", 0xF7},   {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},      {"cent", 0xA2},    {"sect", 0xA7},
    {"para", 0xB6},     {"iexcl", 0xA1},   {"iquest", 0xBF},  {"shy", 0xAD},      {"zwj", 0x200D},   {"zwnj", 0x200C},
    {"thinsp", 0x2009}, {"ensp", 0x2002},  {"emsp", 0x2003},  {"prime", 0x2032},  {"ordf", 0xAA},    {"ordm", 0xBA},
    {"aacute", 0xE1},   {"eacute", 0xE9},  {"iacute", 0xED},  {"oacute", 0xF3},   {"uacute", 0xFA},  {"Aacute", 0xC1},
    {"Eacute", 0xC9},   {"Iacute", 0xCD},  {"Oacute", 0xD3},  {"Uacute", 0xDA},   {"ntilde", 0xF1},  {"Ntilde", 0xD1},
    {"uuml", 0xFC},     {"Uuml", 0xDC},    {"agrave", 0xE0},  {"egrave", 0xE8},   {"ograve", 0xF2},  {"ccedil", 0xE7},
    {"Ccedil", 0xC7},   {"auml", 0xE4},    {"ouml", 0xF6},    {"Auml", 0xC4},     {"Ouml", 0xD6},    {"szlig", 0xDF},
    {"tab", '\t'},      {"newline", '\n'}, {"colon", ':'},    {"sol", '/'},       {"lpar", '('},     {"rpar", ')'},
    {"period", '.'},    {"comma", ','},    {"excl", '!'},
};

// Decodes the reference at s[i] == '&'; appends its text and answers the length consumed.
std::size_t decodeEntity(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    std::size_t digitsStart = j;
    std::uint32_t cp = 0;
    bool overflow = false;
    // Digits are all consumed even once the value is out of range, so a long number leaves no tail
    // behind as text. "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is "A".
    while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) != 0 : isDigit(s[j]))) {
      char c = s[j];
      std::uint32_t d =
          isDigit(c) ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(lower(c) - 'a' + 10);
      // Multiplying stops once the value has passed the last code point. Before that step it is at
      // most 0x10FFFF, and 16 times that plus 15 still fits 32 bits, so `cp` cannot wrap round to
      // a valid character.
      if (cp > 0x10FFFF) overflow = true;
      else cp = cp * (hex ? 16 : 10) + d;
      ++j;
    }
    // "&#" or "&#x" without a digit is no reference. Only the "&" is consumed, and the caller
    // reads the rest as ordinary text.
    if (j == digitsStart) {
      out += '&';
      return 1;
    }
    if (j < s.size() && s[j] == ';') ++j;
    // Zero, surrogates and values beyond Unicode become the replacement character, which keeps the
    // output valid UTF-8 and free of NUL.
    if (overflow || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    utf8::append(out, cp);
    return j - i;
  }
  std::size_t nameStart = j;
  while (j < s.size() && isAlnum(s[j]) && j - nameStart < 12) ++j;
  // The whole run of letters and digits (12 at most) is the name, so "&ampx" looks up "ampx",
  // finds nothing and stays literal, while "&amp x" is decoded.
  std::string_view name = s.substr(nameStart, j - nameStart);
  bool semicolon = j < s.size() && s[j] == ';';
  for (const auto& e : kEntities) {
    if (name != e.name) continue;
    // Without ";" only the old forms count, and not inside a longer word.
    bool legacy =
        e.cp == '&' || e.cp == '<' || e.cp == '>' || e.cp == '"' || e.cp == 0xA0 || e.cp == 0xA9 || e.cp == 0xAE;
    if (!semicolon && !legacy) break;
    utf8::append(out, e.cp);
    return (j - i) + (semicolon ? 1 : 0);
  }
  out += '&';
  return 1;
}

// For attribute values, where the decoded text is needed in one piece. Page text goes through
// Builder::text instead, which decodes without building a second copy. decodeEntity answers at
// least 1, so the loop always advances.
std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') i += decodeEntity(s, i, out);
    else out += s[i++];
  }
  return out;
}

// ---------------------------------------------------------------- elements

enum class Kind : std::uint8_t { Inline, Void, Drop, Textblock, Container, Boundary, Break, Rule };

// What startTag needs to know about an element. `mark` is zero for an inline element that adds no
// formatting of its own, and `level` is set for headings only.
struct TagInfo {
  Kind kind;
  NodeType type = NodeType::Paragraph;  // textblocks and containers
  std::uint8_t mark = 0;                // inline marks
  std::uint8_t level = 0;
};

// Expects a lower-case name. The views used as keys point at string literals, so the static table
// can keep them.
TagInfo classify(std::string_view t) {
  static const std::unordered_map<std::string_view, TagInfo> table = {
      {"p", {Kind::Textblock, NodeType::Paragraph}},
      {"h1", {Kind::Textblock, NodeType::Heading, 0, 1}},
      {"h2", {Kind::Textblock, NodeType::Heading, 0, 2}},
      {"h3", {Kind::Textblock, NodeType::Heading, 0, 3}},
      {"h4", {Kind::Textblock, NodeType::Heading, 0, 4}},
      {"h5", {Kind::Textblock, NodeType::Heading, 0, 5}},
      {"h6", {Kind::Textblock, NodeType::Heading, 0, 6}},
      {"pre", {Kind::Textblock, NodeType::CodeBlock}},
      {"blockquote", {Kind::Container, NodeType::Blockquote}},
      {"ul", {Kind::Container, NodeType::BulletList}},
      {"dir", {Kind::Container, NodeType::BulletList}},
      {"menu", {Kind::Container, NodeType::BulletList}},
      {"ol", {Kind::Container, NodeType::OrderedList}},
      {"li", {Kind::Container, NodeType::ListItem}},
      {"br", {Kind::Break}},
      {"hr", {Kind::Rule}},
      {"strong", {Kind::Inline, NodeType::Text, kBold}},
      {"b", {Kind::Inline, NodeType::Text, kBold}},
      {"em", {Kind::Inline, NodeType::Text, kItalic}},
      {"i", {Kind::Inline, NodeType::Text, kItalic}},
      {"u", {Kind::Inline, NodeType::Text, kUnderline}},
      {"s", {Kind::Inline, NodeType::Text, kStrike}},
      {"strike", {Kind::Inline, NodeType::Text, kStrike}},
      {"del", {Kind::Inline, NodeType::Text, kStrike}},
      {"code", {Kind::Inline, NodeType::Text, kCode}},
      {"a", {Kind::Inline, NodeType::Text, kLink}},
      // Content that is not text of the page: dropped with everything inside.
      {"script", {Kind::Drop}},
      {"style", {Kind::Drop}},
      {"template", {Kind::Drop}},
      {"head", {Kind::Drop}},
      {"title", {Kind::Drop}},
      {"noscript", {Kind::Drop}},
      {"iframe", {Kind::Drop}},
      {"object", {Kind::Drop}},
      {"svg", {Kind::Drop}},
      {"math", {Kind::Drop}},
      {"textarea", {Kind::Drop}},
      {"select", {Kind::Drop}},
      {"noembed", {Kind::Drop}},
      {"noframes", {Kind::Drop}},
      // Void elements: no content, no end tag.
      {"area", {Kind::Void}},
      {"base", {Kind::Void}},
      {"col", {Kind::Void}},
      {"embed", {Kind::Void}},
      {"img", {Kind::Void}},
      {"input", {Kind::Void}},
      {"link", {Kind::Void}},
      {"meta", {Kind::Void}},
      {"param", {Kind::Void}},
      {"source", {Kind::Void}},
      {"track", {Kind::Void}},
      {"wbr", {Kind::Void}},
      {"frame", {Kind::Void}},
      {"keygen", {Kind::Void}},
      // Blocks that are not in the schema: their text becomes paragraphs.
      {"div", {Kind::Boundary}},
      {"section", {Kind::Boundary}},
      {"article", {Kind::Boundary}},
      {"aside", {Kind::Boundary}},
      {"header", {Kind::Boundary}},
      {"footer", {Kind::Boundary}},
      {"nav", {Kind::Boundary}},
      {"main", {Kind::Boundary}},
      {"address", {Kind::Boundary}},
      {"center", {Kind::Boundary}},
      {"details", {Kind::Boundary}},
      {"summary", {Kind::Boundary}},
      {"dialog", {Kind::Boundary}},
      {"dl", {Kind::Boundary}},
      {"dt", {Kind::Boundary}},
      {"dd", {Kind::Boundary}},
      {"fieldset", {Kind::Boundary}},
      {"legend", {Kind::Boundary}},
      {"figure", {Kind::Boundary}},
      {"figcaption", {Kind::Boundary}},
      {"form", {Kind::Boundary}},
      {"hgroup", {Kind::Boundary}},
      {"table", {Kind::Boundary}},
      {"caption", {Kind::Boundary}},
      {"thead", {Kind::Boundary}},
      {"tbody", {Kind::Boundary}},
      {"tfoot", {Kind::Boundary}},
      {"tr", {Kind::Boundary}},
      {"td", {Kind::Boundary}},
      {"th", {Kind::Boundary}},
      {"body", {Kind::Boundary}},
      {"html", {Kind::Boundary}},
      {"listing", {Kind::Boundary}},
      {"xmp", {Kind::Boundary}},
  };
  auto it = table.find(t);
  // An unknown element counts as inline without a mark: its text is kept and takes the formatting
  // around it.
  return it == table.end() ? TagInfo{Kind::Inline} : it->second;
}

// Elements whose content the tokenizer takes as raw text up to the matching end tag.
bool isRawText(std::string_view t) {
  return t == "script" || t == "style" || t == "title" || t == "textarea" || t == "iframe" || t == "noscript" ||
         t == "noembed" || t == "noframes" || t == "xmp";
}

struct Attr {
  std::string name;
  std::string value;
};

// The few declarations the schema can express. For `weight` and `italic`, 0 means the style said
// nothing, which differs from -1, an explicit "normal".
struct Style {
  Align align = Align::None;
  bool hasAlign = false;
  int weight = 0;  // 1 bold, -1 normal
  int italic = 0;
  bool underline = false;
  bool strike = false;
};

// Reads the declarations from left to right, so a later one overrides an earlier one for
// alignment, weight and italic. Underline and strike only accumulate: "none" does not take them
// back.
Style parseStyle(std::string_view css) {
  Style st;
  std::size_t i = 0;
  while (i < css.size()) {
    std::size_t semi = css.find(';', i);
    if (semi == std::string_view::npos) semi = css.size();
    std::string_view decl = css.substr(i, semi - i);
    // Advanced before any `continue` below, so a declaration that is skipped cannot stall the
    // loop.
    i = semi + 1;
    std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    auto trim = [](std::string_view v) { return lowerCopy(trimSpace(v, SpaceSet::Html)); };
    std::string name = trim(decl.substr(0, colon));
    std::string value = trim(decl.substr(colon + 1));
    // "600 !important" is cut to "600" before the values are compared, since the comparisons need
    // the bare word or number.
    if (std::size_t imp = value.find("!important"); imp != std::string::npos) value = trim(value.substr(0, imp));
    if (name == "text-align") {
      // A value that is not one of these four leaves `hasAlign` as it was, so the element goes on
      // inheriting the alignment of its parent.
      if (value == "left") st.align = Align::Left;
      else if (value == "center") st.align = Align::Center;
      else if (value == "right") st.align = Align::Right;
      else if (value == "justify") st.align = Align::Justify;
      else continue;
      st.hasAlign = true;
    } else if (name == "font-weight") {
      if (value == "bold" || value == "bolder") st.weight = 1;
      else if (value == "normal" || value == "lighter") st.weight = -1;
      else if (!value.empty() && std::all_of(value.begin(), value.end(), isDigit) && value.size() <= 4)
        st.weight = std::stoi(value) >= 600 ? 1 : -1;
    } else if (name == "font-style") {
      if (value == "italic" || value == "oblique") st.italic = 1;
      else if (value == "normal") st.italic = -1;
    } else if (name == "text-decoration" || name == "text-decoration-line") {
      if (value.find("underline") != std::string::npos) st.underline = true;
      if (value.find("line-through") != std::string::npos) st.strike = true;
    }
  }
  return st;
}

// ---------------------------------------------------------------- the builder

struct Container {
  NodeType type;
  Fragment content;
};

// An element whose end tag has not come yet. `marks`, `href` and `align` are the values in force
// inside it, the inherited ones included, so the top of the stack alone tells how to format text.
struct OpenElement {
  std::string name;
  std::uint8_t marks;
  int href;                // index into hrefs, -1 none
  std::size_t containers;  // containers open before this element
  bool textblock;          // opened the current textblock
  bool drop;
  Align align;
};

// Keeps two stacks: m_stack for the open HTML elements and m_containers for the schema blocks
// being filled. They differ in depth, since many elements open no container and a stray list item
// opens two. Each element remembers the container depth it started from, and pop() returns to it.
// Text gathers in m_text, moves to m_inlines as marked runs, and reaches the top container when
// the textblock ends. An instance serves one run.
class Builder {
 public:
  NodePtr run(std::string_view src);

 private:
  // tokenizer
  void startTag(std::string name, std::vector<Attr> attrs, bool selfClosing);
  void endTag(const std::string& name);
  void text(std::string_view raw);
  void append(std::string_view decoded, bool code);

  // building
  std::uint8_t curMarks() const { return m_stack.empty() ? 0 : m_stack.back().marks; }
  // An index into m_hrefs, so nested elements inherit a link without each holding a copy of its
  // address.
  int curHref() const { return m_stack.empty() ? -1 : m_stack.back().href; }
  Align curAlign() const { return m_stack.empty() ? Align::None : m_stack.back().align; }
  // True inside an element whose whole content is discarded. Tags are still tracked then, so that
  // its own end tag can be told from those of nested elements.
  bool dropping() const { return m_drop > 0; }
  void openTextblock(NodeType type, std::uint8_t level, Align align);
  void ensureTextblock();
  void finishTextblock();
  void flushText();
  void trimTrailingSpace();
  void addInline(NodePtr n);
  void addBlock(NodePtr n);
  void openContainer(NodeType type);
  void closeContainersTo(std::size_t depth);
  void pop();

  std::vector<OpenElement> m_stack;
  // How many open elements bear each name; a name at zero is erased. It lets endTag reject an
  // unmatched end tag without searching the stack, which would cost quadratic time on deep input
  // with many stray end tags.
  std::unordered_map<std::string, int> m_openCount;
  std::vector<std::string> m_hrefs;
  std::vector<Container> m_containers;
  // Raised only by the outermost dropped element: whatever opens inside it is pushed with `drop`
  // false.
  int m_drop = 0;

  bool m_inBlock = false;
  NodeType m_blockType = NodeType::Paragraph;
  std::uint8_t m_blockLevel = 0;
  Align m_blockAlign = Align::None;
  Fragment m_inlines;
  // Text not yet made into a node. All of it carries m_textMarks, so it has to be flushed before
  // those change and before any other inline node is added.
  std::string m_text;
  Marks m_textMarks;
  // Whether white space would be redundant here: true at the start of a block, after a hard break
  // and after a space. It carries over between elements, so "a <b> b</b>" yields "a " and "b" with
  // one space in all.
  bool m_spaceBefore = true;
  // Set when a code block opens, because a line break straight after <pre> is not part of its
  // content.
  bool m_skipNewline = false;
};

void Builder::flushText() {
  if (m_text.empty()) return;
  // A copy of exactly its length: the buffer grew by doubling and is kept for the next run.
  appendInline(m_inlines, makeText(std::string(m_text), m_textMarks));
  m_text.clear();
}

// Removes the space before the end of a block or a hard break. One is enough to remove, since
// append() never writes two in a row outside code. Code blocks keep their white space.
void Builder::trimTrailingSpace() {
  if (m_blockType == NodeType::CodeBlock) return;
  if (!m_text.empty()) {
    if (m_text.back() == ' ') m_text.pop_back();
    return;
  }
  // The space may already be in a finished run, as in "a <b></b>" followed by other marks. The
  // node is replaced by a shortened copy, or removed if the space was all it held, so no empty
  // text node remains.
  if (!m_inlines.empty() && m_inlines.back()->isText() && !m_inlines.back()->text.empty() &&
      m_inlines.back()->text.back() == ' ') {
    std::string t = m_inlines.back()->text;
    t.pop_back();
    if (t.empty()) m_inlines.pop_back();
    else m_inlines.back() = withText(*m_inlines.back(), std::move(t));
  }
}

void Builder::openTextblock(NodeType type, std::uint8_t level, Align align) {
  // Textblocks do not nest: "<p>a<p>b" gives two paragraphs even though the first was never
  // closed.
  finishTextblock();
  m_inBlock = true;
  m_blockType = type;
  m_blockLevel = level;
  m_blockAlign = align;
  m_inlines.clear();
  m_text.clear();
  m_spaceBefore = true;
  m_skipNewline = type == NodeType::CodeBlock;
}

void Builder::ensureTextblock() {
  // Text outside a textblock element gets a paragraph with the alignment in force, so text
  // directly in a centred <div> is centred.
  if (!m_inBlock) openTextblock(NodeType::Paragraph, 0, curAlign());
}

// Does nothing when no textblock is open, so callers may use it before any change of structure. An
// open block is added even if it is empty, so "<p></p>" keeps its paragraph.
void Builder::finishTextblock() {
  if (!m_inBlock) return;
  // Trimmed before flushing, so a final space is normally taken straight from the buffer and no
  // node has to be rebuilt.
  trimTrailingSpace();
  flushText();
  m_inBlock = false;
  addBlock(makeNode(m_blockType, std::move(m_inlines), m_blockLevel, m_blockAlign));
  m_inlines.clear();
}

void Builder::addInline(NodePtr n) {
  ensureTextblock();
  // Text gathered so far comes before the new node. Without the flush it would end up after it.
  flushText();
  m_inlines.push_back(std::move(n));
}

void Builder::addBlock(NodePtr n) {
  Container& top = m_containers.back();
  if ((top.type == NodeType::BulletList || top.type == NodeType::OrderedList) && n->type != NodeType::ListItem) {
    // A block straight inside a list joins the last item (or starts one).
    openContainer(NodeType::ListItem);
    // Goes through back() again: openContainer has pushed onto the vector, which may have moved
    // its elements and left `top` dangling.
    m_containers.back().content.push_back(std::move(n));
    return;
  }
  top.content.push_back(std::move(n));
}

void Builder::openContainer(NodeType type) {
  if (type == NodeType::ListItem) {
    NodeType top = m_containers.back().type;
    // A list item outside a list first gets a bullet list round it. That makes two containers for
    // one element, and both are closed by the depth recorded in its OpenElement.
    if (top != NodeType::BulletList && top != NodeType::OrderedList) m_containers.push_back({NodeType::BulletList, {}});
  }
  m_containers.push_back({type, {}});
}

void Builder::closeContainersTo(std::size_t depth) {
  // The document at the bottom is never closed here, so addBlock always has a container to add to.
  if (depth < 1) depth = 1;
  // The open text belongs to the innermost container, so it has to be stored before that one is
  // closed.
  if (m_containers.size() > depth) finishTextblock();
  while (m_containers.size() > depth) {
    Container c = std::move(m_containers.back());
    m_containers.pop_back();
    // Can push again: a list closed straight inside another list needs an item round it. With Doc,
    // list, list and a depth of 2, the inner list is popped (2 left), an item is opened for it
    // (3), and the next round closes that item (2).
    addBlock(makeNode(c.type, std::move(c.content)));
  }
}

void Builder::pop() {
  OpenElement e = std::move(m_stack.back());
  m_stack.pop_back();
  if (--m_openCount[e.name] == 0) m_openCount.erase(e.name);
  // Nothing inside a dropped element opens a textblock or a container, so there is nothing more to
  // undo.
  if (e.drop) {
    --m_drop;
    return;
  }
  if (e.textblock) finishTextblock();
  // The test also covers elements that opened no container themselves: a list item that addBlock
  // opened meanwhile is closed here.
  if (m_containers.size() > e.containers) closeContainersTo(e.containers);
}

void Builder::startTag(std::string name, std::vector<Attr> attrs, bool selfClosing) {
  TagInfo info = classify(name);
  if (dropping()) {
    // A head left open ends where the body starts.
    if (name == "body") {
      while (!m_stack.empty() && dropping()) pop();
    } else {
      // Tracked without effect on the document, so that nested elements of the same name pair up
      // with their own end tags. Void and self-closed ones get no end tag and would stay on the
      // stack, so they are left out.
      if (info.kind != Kind::Void && info.kind != Kind::Break && info.kind != Kind::Rule && !selfClosing) {
        m_stack.push_back({name, curMarks(), curHref(), m_containers.size(), false, false, curAlign()});
        ++m_openCount[name];
      }
      return;
    }
  }
  // The first attribute of a name wins when it is repeated. The pointer is into `attrs` and is
  // valid only while that vector is left alone.
  auto attr = [&](std::string_view n) -> const std::string* {
    for (const auto& a : attrs)
      if (a.name == n) return &a.value;
    return nullptr;
  };
  Style st;
  if (const std::string* s = attr("style")) st = parseStyle(*s);

  switch (info.kind) {
    case Kind::Void: return;
    case Kind::Break:
      if (m_inBlock && m_blockType == NodeType::CodeBlock) {
        // A code block holds plain text, so a <br> in it becomes a line feed instead of a break
        // node.
        text("\n");
        return;
      }
      // White space round a hard break is not shown: this removes the space before it, and
      // m_spaceBefore below suppresses the one after.
      trimTrailingSpace();
      addInline(makeBreak(Marks{curMarks(), curHref() >= 0 ? m_hrefs[static_cast<std::size_t>(curHref())] : ""}));
      m_spaceBefore = true;
      return;
    case Kind::Rule:
      // A rule is a block and ends the paragraph it stands in: "<p>a<hr>b</p>" gives a paragraph,
      // the rule and a second paragraph for "b".
      finishTextblock();
      addBlock(makeRule());
      return;
    default: break;
  }

  // A self-closed foreign element (<svg/>) has no content; other HTML elements ignore the "/".
  if (info.kind == Kind::Drop && selfClosing) return;
  // Built before anything is opened, so `containers` is the depth to return to at the end tag.
  // Marks and link start as the inherited ones.
  OpenElement e{name, curMarks(), curHref(), m_containers.size(), false, false, st.hasAlign ? st.align : curAlign()};
  switch (info.kind) {
    case Kind::Drop:
      e.drop = true;
      ++m_drop;
      break;
    case Kind::Textblock:
      openTextblock(info.type, info.level, e.align);
      e.textblock = true;
      break;
    case Kind::Container:
      finishTextblock();
      if (info.type == NodeType::ListItem) {
        // A new item ends the open one of the same list.
        NodeType top = m_containers.back().type;
        if (top == NodeType::ListItem) closeContainersTo(m_containers.size() - 1);
        // Taken again because closing the previous item lowered the depth. With Doc, list and item
        // open it was 3 and is now 2; left at 3, pop() would find 3 > 3 false and leave the new
        // item open.
        e.containers = m_containers.size();
        openContainer(NodeType::ListItem);
      } else if (static_cast<int>(m_containers.size()) <= kMaxNesting) {
        openContainer(info.type);
      }
      break;
    case Kind::Boundary: finishTextblock(); break;
    case Kind::Inline: {
      // In <pre><code> the inner element adds nothing: the block is already code.
      bool inCode = m_inBlock && m_blockType == NodeType::CodeBlock;
      std::uint8_t m = e.marks;
      if (info.mark == kLink) {
        const std::string* href = attr("href");
        std::string safe = href ? safeLinkAddress(*href) : std::string();
        // A link whose address is refused, or that has none, sets no mark of its own. Its text
        // stays, with whatever formatting surrounds it.
        if (!safe.empty()) {
          m_hrefs.push_back(std::move(safe));
          e.href = static_cast<int>(m_hrefs.size()) - 1;
          m |= kLink;
        }
      } else if (info.mark && !(inCode && info.mark == kCode)) {
        m |= info.mark;
      }
      if (name == "b" || name == "strong" || name == "span" || name == "font") {
        if (st.weight > 0) m |= kBold;
        // A <b> set to normal weight is only a wrapper, so it gives no bold and also ends the bold
        // inherited from outside. On the other elements a normal weight changes nothing.
        if (st.weight < 0 && name == "b") m &= static_cast<std::uint8_t>(~kBold);
      }
      // These two have no meaning of their own, so their style is the only source of their
      // formatting.
      if (name == "span" || name == "font") {
        if (st.italic > 0) m |= kItalic;
        if (st.underline) m |= kUnderline;
        if (st.strike) m |= kStrike;
      }
      e.marks = m;
      break;
    }
    default: break;
  }
  m_stack.push_back(std::move(e));
  ++m_openCount[name];
}

void Builder::endTag(const std::string& name) {
  auto it = m_openCount.find(name);
  if (it == m_openCount.end()) {
    // An end tag with nothing to close is ignored, with two exceptions: "</br>" counts as a line
    // break, and "</p>" ends the current textblock, so "a</p>b" gives two paragraphs.
    if (name == "br" && !dropping()) startTag("br", {}, false);
    else if (name == "p" && !dropping()) finishTextblock();
    return;
  }
  TagInfo info = classify(name);
  // Needed for elements that opened no textblock themselves: in "<div>a</div>b" the paragraph of
  // "a" was opened by its text, and pop() would let "b" run on in it. It runs before the pops,
  // while the right container is still open.
  if (!dropping() && info.kind != Kind::Inline) finishTextblock();
  // Pops up to and including the nearest open element of that name; each element is popped
  // once, so this stays linear.
  while (!m_stack.empty()) {
    bool match = m_stack.back().name == name;
    // Elements left open inside the matching one close with it and are not reopened: in
    // "<b><i>x</b>y</i>" the "y" is plain, and the later "</i>" finds nothing to close.
    pop();
    if (match) break;
  }
}

// Takes text as it stands in the source, entities undecoded. Runs with equal marks continue in the
// same buffer, however many calls deliver them.
void Builder::text(std::string_view raw) {
  if (dropping() || raw.empty()) return;
  bool code = m_inBlock && m_blockType == NodeType::CodeBlock;
  if (!m_inBlock) {
    // White space between blocks is not text.
    bool blank = std::all_of(raw.begin(), raw.end(), isSpace);
    if (blank) return;
    ensureTextblock();
    code = false;
  }
  // Text in a code block carries no marks and no link, whatever elements surround it.
  Marks marks{code ? std::uint8_t(0) : curMarks(),
              (!code && curHref() >= 0) ? m_hrefs[static_cast<std::size_t>(curHref())] : std::string()};
  if (!(marks.bits & kLink)) marks.href.clear();
  // The buffer holds text of one formatting only, so what is there is stored under the old marks
  // before the new ones take over.
  if (!(m_textMarks == marks)) {
    flushText();
    m_textMarks = marks;
  }
  // Entities are decoded a reference at a time, so a long run of text is never copied whole.
  std::string ref;
  for (std::size_t i = 0; i < raw.size();) {
    std::string_view piece;
    if (raw[i] == '&') {
      ref.clear();
      i += decodeEntity(raw, i, ref);
      piece = ref;
    } else {
      const std::size_t amp = raw.find('&', i);
      const std::size_t end = amp == std::string_view::npos ? raw.size() : amp;
      piece = raw.substr(i, end - i);
      i = end;
    }
    append(piece, code);
  }
  if (code) m_skipNewline = false;
}

// Outside code, runs of white space become one space, so "a \n b" is stored as "a b". A no-break
// space is not among the characters isSpace knows and is kept. In code every character is kept but
// a first line break.
void Builder::append(std::string_view decoded, bool code) {
  for (char c : decoded) {
    if (code) {
      if (m_skipNewline) {
        m_skipNewline = false;
        // Only the very first character of the block is tested: "\n\nx" keeps its second line
        // break.
        if (c == '\n') continue;
      }
      m_text += c;
      continue;
    }
    if (isSpace(c)) {
      if (!m_spaceBefore) m_text += ' ';
      m_spaceBefore = true;
    } else {
      m_text += c;
      m_spaceBefore = false;
    }
  }
}

// Whether the text is valid UTF-8 without NUL or \r, as stored and most pasted HTML is: then
// it is read where it lies, without a copy (a large paste is held once, not three times).
bool readableAsIs(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == 0 || b == '\r') return false;
      ++i;
      continue;
    }
    const utf8::CodePoint c = utf8::decode(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

NodePtr Builder::run(std::string_view input) {
  // Else one copy, valid UTF-8 without NUL and with \n line ends.
  std::string cleaned;
  const bool asIs = readableAsIs(input);
  if (!asIs) {
    cleaned = sanitizeUtf8(input);
    // Compacts in place: `out` never overtakes `i`, so nothing is overwritten before it is read.
    // "a\r\nb" shrinks from 4 bytes to 3, and a lone "\r" becomes "\n".
    std::size_t out = 0;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
      if (cleaned[i] == '\r') {
        cleaned[out++] = '\n';
        if (i + 1 < cleaned.size() && cleaned[i + 1] == '\n') ++i;
      } else {
        cleaned[out++] = cleaned[i];
      }
    }
    cleaned.resize(out);
  }
  // Every name, value and piece of text below is cut from this view. The cuts fall at ASCII
  // characters, which never occur inside a multi-byte UTF-8 sequence, so no character is split.
  const std::string_view s = asIs ? input : std::string_view(cleaned);
  // The document is the bottom container and stays until the end; addBlock and openContainer need
  // one to be there.
  m_containers.push_back({NodeType::Doc, {}});

  std::size_t i = 0, n = s.size();
  while (i < n) {
    if (s[i] != '<') {
      std::size_t j = s.find('<', i);
      if (j == std::string::npos) j = n;
      text(std::string_view(s).substr(i, j - i));
      i = j;
      continue;
    }
    // Comments, doctypes, CDATA and processing instructions: skipped.
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t end = s.find("-->", i + 4);
      // A construct that is never closed takes the rest of the input with it, here and in the
      // branches below.
      i = end == std::string::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      std::size_t end = s.find('>', i + 2);
      i = end == std::string::npos ? n : end + 1;
      continue;
    }
    bool closing = i + 1 < n && s[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    if (j >= n || !isAlpha(s[j])) {
      if (closing) {
        // "</>" and "</ x>" are bogus comments.
        std::size_t end = s.find('>', j);
        i = end == std::string::npos ? n : end + 1;
      } else {
        // A "<" not followed by a letter is plain text: "a < b" arrives as "a ", "<" and " b",
        // which append() joins into one run.
        text("<");
        ++i;
      }
      continue;
    }
    std::size_t nameStart = j;
    while (j < n && !isSpace(s[j]) && s[j] != '/' && s[j] != '>') ++j;
    std::string name = lowerCopy(std::string_view(s).substr(nameStart, j - nameStart));
    std::vector<Attr> attrs;
    bool selfClosing = false;
    // Attributes.
    while (j < n && s[j] != '>') {
      if (isSpace(s[j])) {
        ++j;
        continue;
      }
      if (s[j] == '/') {
        // Only a "/" directly before ">" closes the element. Elsewhere between attributes it is
        // passed over like a space.
        selfClosing = j + 1 < n && s[j + 1] == '>';
        ++j;
        continue;
      }
      std::size_t an = j;
      // The first character is taken whatever it is, even "=", so each round of the loop advances.
      ++j;
      while (j < n && !isSpace(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') ++j;
      Attr a{lowerCopy(std::string_view(s).substr(an, j - an)), {}};
      while (j < n && isSpace(s[j])) ++j;
      if (j < n && s[j] == '=') {
        ++j;
        while (j < n && isSpace(s[j])) ++j;
        if (j < n && (s[j] == '"' || s[j] == '\'')) {
          char q = s[j++];
          std::size_t vs = j;
          while (j < n && s[j] != q) ++j;
          a.value = decodeEntities(std::string_view(s).substr(vs, j - vs));
          if (j < n) ++j;
        } else {
          std::size_t vs = j;
          while (j < n && !isSpace(s[j]) && s[j] != '>') ++j;
          a.value = decodeEntities(std::string_view(s).substr(vs, j - vs));
        }
      }
      // Beyond 64, attributes are still read past but not kept, which bounds the search startTag
      // makes by name. Those of an end tag mean nothing and are discarded.
      if (!closing && attrs.size() < 64) attrs.push_back(std::move(a));
    }
    i = j < n ? j + 1 : n;
    if (closing) {
      endTag(name);
      continue;
    }
    if (isRawText(name)) {
      // Raw text up to the matching end tag, found with one forward search.
      std::size_t k = i;
      std::size_t end = n;
      while (k < n) {
        std::size_t lt = s.find("</", k);
        if (lt == std::string::npos) break;
        if (lt + 2 + name.size() <= n && lowerCopy(std::string_view(s).substr(lt + 2, name.size())) == name) {
          std::size_t after = lt + 2 + name.size();
          // The name has to end here too: "</scripts>" does not close a <script>.
          if (after >= n || isSpace(s[after]) || s[after] == '>' || s[after] == '/') {
            end = lt;
            break;
          }
        }
        k = lt + 2;
      }
      std::string_view body = std::string_view(s).substr(i, end - i);
      // Passed as not self-closing so that startTag puts the element on the stack. The endTag
      // below then closes this very element and not an outer one of the same name.
      startTag(name, std::move(attrs), false);
      if (name == "xmp") text(body);  // shown as text on a page
      if (end < n) {
        std::size_t close = s.find('>', end);
        i = close == std::string::npos ? n : close + 1;
      } else {
        i = n;
      }
      endTag(name);
      continue;
    }
    startTag(std::move(name), std::move(attrs), selfClosing);
  }
  while (!m_stack.empty()) pop();
  finishTextblock();
  closeContainersTo(1);
  // The final structural pass over the tree. The stacks are unwound first, so that everything left
  // open in the input has reached the document.
  return normalise(makeDoc(std::move(m_containers.front().content)));
}

bool hostWithDot(std::string_view host) {
  // Labels of letters, digits and hyphens; at least two; the last all letters, 2+ long.
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view tld = host.substr(dot + 1);
  if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), isAlpha)) return false;
  // Starts as if a dot had just been read. Two dots in a row mean an empty label, so "a..org" is
  // refused.
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
      // Bytes of 0x80 and up are let through, so names with non-ASCII letters pass. The last label
      // has to be ASCII all the same.
      if (prev == '.') return false;
    } else if (!isAlnum(c) && c != '-' && !(static_cast<unsigned char>(c) >= 0x80)) {
      return false;
    }
    prev = c;
  }
  return true;
}

// Up to the path, query, fragment or port: "example.org:8080/x" gives "example.org". Without any
// of these it is the whole text.
std::string_view hostPart(std::string_view rest) {
  std::size_t end = rest.find_first_of("/?#:");
  return rest.substr(0, end);
}

}  // namespace

std::string safeLinkAddress(std::string_view raw) {
  // Control characters (tab and line breaks included) go everywhere, spaces at the ends;
  // spaces inside are escaped. The scheme is judged on what is left.
  std::string kept;
  for (char c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    kept += c;
  }
  std::size_t b = kept.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = kept.find_last_not_of(' ');
  std::string s;
  for (char c : std::string_view(kept).substr(b, e - b + 1)) {
    if (c == ' ') s += "%20";
    else s += c;
  }
  // A scheme: letters, digits, "+", "-", "." before the first ":", and before any "/?#".
  std::size_t colon = s.find(':');
  // A colon after one of these belongs to the path, query or fragment, so "example.org/a:b" has no
  // scheme and goes on to the host test.
  std::size_t stop = s.find_first_of("/?#");
  if (colon != std::string::npos && (stop == std::string::npos || colon < stop) && colon > 0 && isAlpha(s[0])) {
    std::string scheme = lowerCopy(std::string_view(s).substr(0, colon));
    bool schemeChars = std::all_of(scheme.begin(), scheme.end(),
                                   [](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; });
    if (schemeChars) {
      if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        // "example.org:8080/x" is a host with a port, not a scheme.
        if (hostWithDot(std::string_view(s).substr(0, colon))) return "http://" + s;
        return {};
      }
      // Only the scheme is put in lower case; the rest may depend on case and stays as written.
      return scheme + s.substr(colon);
    }
  }
  // `s` has at least one character here, since blank input was answered above. Relative addresses
  // and fragments have no page to refer to in a document and are refused.
  if (s[0] == '/' || s[0] == '#' || s[0] == '?' || s[0] == '.') return {};
  if (!hostWithDot(hostPart(s))) return {};
  return "http://" + s;
}

bool looksLikeWebAddress(std::string_view word) {
  std::string w = lowerCopy(word);
  std::string_view rest;
  if (w.rfind("http://", 0) == 0) rest = std::string_view(word).substr(7);
  else if (w.rfind("https://", 0) == 0) rest = std::string_view(word).substr(8);
  else if (w.rfind("www.", 0) == 0) rest = word;
  else return false;
  return hostWithDot(hostPart(rest));
}

NodePtr readHtml(std::string_view html) {
  // A fresh builder for each call: run() starts from empty stacks and does not reset them.
  Builder b;
  return b.run(html);
}

}  // namespace mirelo::richtext
