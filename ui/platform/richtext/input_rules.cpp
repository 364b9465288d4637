// Typing and its input rules: the typing shortcuts (block starts, "---", mark pairs) and the
// autolinks that run after typed text or Enter.
#include "platform/richtext/commands.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "platform/richtext/commands_detail.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext::commands {

using namespace detail;

namespace {

// Each byte of `text` stands for one document position, since text is measured in bytes and a
// break takes one position. So `start + i` is the position of text[i], which the rules below use
// to turn string offsets into edits.
struct TextBefore {
  std::string text;        // textblock text from its start to the cursor, breaks as '\n'
  int start = 0;           // position of text[0]
  std::vector<bool> code;  // per byte of text: inside an inline code span
  bool codeAt(std::size_t i) const { return i < code.size() && code[i]; }
  // Looks at the half-open range [from, to) and ignores the part beyond the recorded bytes.
  bool anyCode(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to && i < code.size(); ++i)
      if (code[i]) return true;
    return false;
  }
};

// Walks the parent's inline children up to the cursor and cuts the last one at it. The flags grow
// along with the text, so text and code always have the same length.
TextBefore textBefore(const Node& doc, int pos) {
  ResolvedPos r = resolve(doc, pos);
  TextBefore tb;
  tb.start = r.start(r.depth());
  const Node& p = r.parent();
  int offset = 0;
  for (const auto& c : p.content) {
    if (offset >= r.parentOffset()) break;
    int take = std::min(c->size, r.parentOffset() - offset);
    const std::size_t before = tb.text.size();
    if (c->isText()) tb.text += c->text.substr(0, static_cast<std::size_t>(take));
    else tb.text += '\n';
    tb.code.resize(tb.text.size(), false);
    if (c->marks.has(kCode)) std::fill(tb.code.begin() + static_cast<std::ptrdiff_t>(before), tb.code.end(), true);
    offset += c->size;
  }
  return tb;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Block shortcuts at a paragraph's start; `before` includes the typed space.
bool blockShortcut(const EditorState& typed, Transaction& tr, const TextBefore& tb) {
  // `tr` already holds the typed space, while `typed` is the state from before it; the paragraph
  // must therefore be read from the transaction.
  ResolvedPos r = resolve(*tr.doc(), tr.selection().head);
  const Node& p = r.parent();
  if (p.type != NodeType::Paragraph) return false;
  const std::string& t = tb.text;
  // The marker must be everything between the paragraph start and the cursor, so a break or any
  // other text before it rules the shortcut out.
  if (t.size() < 2 || t.back() != ' ' || t.find('\n') != std::string::npos) return false;
  if (tb.anyCode(0, t.size())) return false;
  std::string_view lead(t.data(), t.size() - 1);
  enum { None, Heading, Quote, Bullet, Ordered, Code } kind = None;
  int level = 0;
  // The number of # characters is the level: "## " leaves the lead "##" and gives level 2. Seven
  // or more match no shortcut.
  if (!lead.empty() && lead.size() <= 6 && std::all_of(lead.begin(), lead.end(), [](char c) { return c == '#'; })) {
    kind = Heading;
    level = static_cast<int>(lead.size());
  } else if (lead == ">") {
    kind = Quote;
  } else if (lead == "-" || lead == "+" || lead == "*") {
    kind = Bullet;
  } else if (lead.size() >= 2 && lead.back() == '.' && isDigits(lead.substr(0, lead.size() - 1)) && lead.size() <= 10) {
    kind = Ordered;
  } else if (lead == "```") {
    kind = Code;
  }
  if (kind == None) return false;
  int start = tb.start;
  // The marker goes first, so that the toggle acts on a paragraph without it.
  if (!tr.replace(start, start + static_cast<int>(t.size()), {})) return false;
  tr.setSelection(Selection::caret(start));
  // The toggles take an editor state, and it has to describe the document after the deletion, with
  // the caret where the marker stood. Passing `typed` would hand them a document that differs from
  // the transaction's.
  EditorState mid = typed;
  mid.doc = tr.doc();
  mid.selection = Selection::caret(start);
  mid.storedMarks.reset();
  switch (kind) {
    case Heading: return toggleHeading(mid, tr, level);
    case Code: return toggleCodeBlock(mid, tr);
    case Quote: return toggleBlockquote(mid, tr);
    case Bullet: return toggleList(mid, tr, NodeType::BulletList);
    case Ordered: return toggleList(mid, tr, NodeType::OrderedList);
    default: return false;
  }
}

// "---": the third hyphen of an otherwise empty paragraph makes a rule.
bool ruleShortcut(Transaction& tr) {
  ResolvedPos r = resolve(*tr.doc(), tr.selection().head);
  const Node& p = r.parent();
  // Compares the whole paragraph, not just the text before the cursor, so text after the hyphens
  // prevents the rule.
  if (p.type != NodeType::Paragraph || p.textContent() != "---" || r.depth() < 1) return false;
  Fragment nodes{makeRule(), makeParagraph({}, p.align)};
  // Taken before the replacement, as `r` describes the old document. The rule takes one position
  // and the paragraph's opening another, so the caret goes to before + 2: for a paragraph at 0,
  // the rule is at 0, the new paragraph at 1 and its content at 2.
  int before = r.before(r.depth());
  if (!replaceNodeAt(tr, r, r.depth(), std::move(nodes))) return false;
  tr.setSelection(Selection::caret(before + 2));
  return true;
}

// Searches backwards from the delimiter just typed for its opening partner, then removes both and
// marks the text between. For "**bold**" with text starting at position 1, open is 0 and closeAt
// is 6: the mark covers 3 to 7, and after both deletions the caret is at 5, behind "bold". On
// success `typedMarks` loses the mark too.
bool markShortcut(Transaction& tr, const TextBefore& tb, Marks& typedMarks) {
  struct Rule {
    const char* delim;
    std::uint8_t mark;
  };
  // Double delimiters are tried before single ones, so "**a**" is taken as bold before the "*"
  // rule sees it.
  static const Rule rules[] = {{"**", kBold},  {"__", kBold},  {"~~", kStrike},
                               {"*", kItalic}, {"_", kItalic}, {"`", kCode}};
  const std::string& t = tb.text;
  for (const auto& rule : rules) {
    std::string_view d = rule.delim;
    std::size_t dl = d.size();
    // Both delimiters and at least one byte between them must fit. This also keeps closeAt - 1
    // below from wrapping round.
    if (t.size() < 2 * dl + 1 || t.compare(t.size() - dl, dl, d) != 0) continue;
    std::size_t closeAt = t.size() - dl;
    // A single delimiter closing right after the same character belongs to a double one.
    if (dl == 1 && closeAt > 0 && t[closeAt - 1] == d[0]) continue;
    std::size_t search = closeAt;
    while (search > 0) {
      std::size_t open = t.rfind(d, search - 1);
      if (open == std::string::npos) break;
      search = open;
      if (open + dl > closeAt - 1) continue;
      // An opener counts only at the textblock start or after a space, so a delimiter in the
      // middle of a word is passed over and the search goes on to the left.
      bool boundary = open == 0 || isSpaceChar(t[open - 1]);
      // Half of a double delimiter cannot open a single one. While "**bold**" is being typed, the
      // text "**bold*" would otherwise turn italic before the last star arrives.
      if (dl == 1 && open + 1 < t.size() && t[open + 1] == d[0]) continue;
      if (dl == 1 && open > 0 && t[open - 1] == d[0]) continue;
      std::string_view inner(t.data() + open + dl, closeAt - open - dl);
      if (!boundary) continue;
      // Delimiters inside a code span are the code's own text; one after it still counts.
      if (tb.anyCode(open, open + dl)) break;
      // From here on a failed check ends the search for this delimiter instead of moving left: an
      // opener further left would still enclose the same newline or delimiter, and the same last
      // character.
      if (inner.empty() || isSpaceChar(inner.front()) || isSpaceChar(inner.back())) break;
      if (inner.find('\n') != std::string_view::npos) break;
      if (dl == 1 && inner.find(d[0]) != std::string_view::npos) break;
      int openPos = tb.start + static_cast<int>(open);
      int closePos = tb.start + static_cast<int>(closeAt);
      int innerFrom = openPos + static_cast<int>(dl);
      // The closing delimiter is deleted first because it lies behind the others, so openPos and
      // innerFrom stay valid. The opening one goes last, which shifts the marked text left by dl.
      if (!tr.replace(closePos, closePos + static_cast<int>(dl), {})) return false;
      // Mark the inner text.
      ResolvedPos r = resolve(*tr.doc(), innerFrom);
      const Node& p = r.parent();
      int start = r.start(r.depth());
      Fragment marked;
      for (const auto& c : cutFragment(p.content, innerFrom - start, closePos - start))
        appendInline(marked, withMarks(*c, c->marks.with(rule.mark)));
      if (!tr.step(Step{Step::Kind::AddMark, innerFrom, closePos, marked})) return false;
      if (!tr.replace(openPos, innerFrom, {})) return false;
      tr.setSelection(Selection::caret(closePos - static_cast<int>(dl)));
      // Without this, text typed after the closing delimiter would take the mark on as well.
      typedMarks = typedMarks.without(rule.mark);
      tr.setStoredMarks(typedMarks);
      return true;
    }
  }
  return false;
}

// Links the word ending at `end` (the position before the typed boundary character).
bool autolinkBefore(Transaction& tr, int end) {
  ResolvedPos r = resolve(*tr.doc(), end);
  const Node& p = r.parent();
  if (!p.isTextblock() || p.type == NodeType::CodeBlock) return false;
  TextBefore tb = textBefore(*tr.doc(), end);
  const std::string& t = tb.text;
  std::size_t wordStart = t.size();
  while (wordStart > 0 && !isSpaceChar(t[wordStart - 1]) && t[wordStart - 1] != '\n') --wordStart;
  std::string word = t.substr(wordStart);
  // Trailing punctuation, quotes and closing brackets stay out.
  static const std::string_view trailing = ".,;:!?\"')]}>";
  // Both ends are stripped one character at a time, in any mixture. For ("word"). the tail loses
  // the dot, bracket and quote, the front loses the bracket and quote, and wordStart moves on by
  // 2.
  std::size_t cut = word.size();
  while (cut > 0) {
    char c = word[cut - 1];
    if (trailing.find(c) != std::string_view::npos) {
      --cut;
      continue;
    }
    // Typographic quotes (’ ” » as UTF-8).
    if (cut >= 3 && (word.compare(cut - 3, 3, "\xE2\x80\x99") == 0 || word.compare(cut - 3, 3, "\xE2\x80\x9D") == 0)) {
      cut -= 3;
      continue;
    }
    if (cut >= 2 && word.compare(cut - 2, 2, "\xC2\xBB") == 0) {
      cut -= 2;
      continue;
    }
    break;
  }
  word.resize(cut);
  // Opening brackets and quotes before the address stay out too.
  std::size_t lead = 0;
  while (lead < word.size()) {
    if (std::string_view("(\"'[{<").find(word[lead]) != std::string_view::npos) {
      ++lead;
    } else if (word.compare(lead, 3, "\xE2\x80\x9C") == 0 || word.compare(lead, 3, "\xE2\x80\x98") == 0) {
      lead += 3;
    } else if (word.compare(lead, 2, "\xC2\xAB") == 0) {
      lead += 2;
    } else {
      break;
    }
  }
  word = word.substr(lead);
  wordStart += lead;
  if (!looksLikeWebAddress(word)) return false;
  std::string href = safeLinkAddress(word);
  if (href.empty()) return false;
  int from = tb.start + static_cast<int>(wordStart);
  int to = from + static_cast<int>(word.size());
  int start = r.start(r.depth());
  Fragment pieces = cutFragment(p.content, from - start, to - start);
  // A link already on the word stays as it is, unless it is the autolink of the word's start
  // made at an earlier boundary inside the address ("?" or "," before a query): that one grows
  // to the whole address.
  std::size_t offset = 0, linkedEnd = 0;
  bool linkAtStart = true;
  for (const auto& c : pieces) {
    // One piece of inline code in the word is enough to leave it all unlinked.
    if (c->marks.has(kCode)) return false;
    const std::size_t size = static_cast<std::size_t>(c->size);
    if (c->marks.has(kLink)) {
      // Linked pieces must form one unbroken stretch from the word's start. A gap before a linked
      // piece means a separate link, which is left alone.
      if (offset != linkedEnd) linkAtStart = false;
      linkedEnd = offset + size;
    }
    offset += size;
  }
  if (linkedEnd > 0) {
    if (!linkAtStart || linkedEnd >= word.size()) return false;
    // The old link grows only if its address is the one its own text would have produced; a link
    // with some other address is kept.
    const std::string earlier = safeLinkAddress(word.substr(0, linkedEnd));
    for (const auto& c : pieces)
      if (c->marks.has(kLink) && c->marks.href != earlier) return false;
  }
  Fragment marked;
  for (const auto& c : pieces) appendInline(marked, withMarks(*c, c->marks.with(kLink, href)));
  return tr.step(Step{Step::Kind::AddMark, from, to, marked});
}

// `typed` must be one whole character: a listed ASCII one, or a no-break space or closing
// typographic quote in UTF-8. A full stop is not a boundary, as it may continue the address; the
// next boundary links the word and strips the stop.
bool isLinkBoundary(std::string_view typed) {
  if (typed.empty()) return false;
  static const std::string_view chars = " \t,;!?\"')]";
  if (typed.size() == 1) return chars.find(typed[0]) != std::string_view::npos;
  return typed == "\xC2\xA0" || typed == "\xE2\x80\x99" || typed == "\xE2\x80\x9D" || typed == "\xC2\xBB";
}

}  // namespace

// The result tells whether the text was inserted, even if no shortcut applied. `shortcut` may be
// null; it reports block, rule and mark shortcuts, but not autolinks.
bool typeText(const EditorState& s, Transaction& tr, std::string_view text, bool* shortcut) {
  if (shortcut) *shortcut = false;
  if (!insertText(s, tr, text)) return false;
  int head = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), head);
  const Node& p = r.parent();
  if (p.type == NodeType::CodeBlock) return true;
  // Read from the state before typing. Text typed as inline code stays literal, except for a
  // backtick, which may close a code pair.
  Marks typed = typingMarks(s, s.selection.from());
  if (typed.has(kCode) && text != "`") return true;
  // The boundary character is already in the document, so the word ends its byte length before the
  // caret.
  if (isLinkBoundary(text)) autolinkBefore(tr, head - static_cast<int>(text.size()));
  TextBefore tb = textBefore(*tr.doc(), head);
  bool fired = false;
  if (text == " ") fired = blockShortcut(s, tr, tb);
  else if (text == "-") fired = !tb.anyCode(0, tb.text.size()) && ruleShortcut(tr);
  else if (text == "*" || text == "_" || text == "~" || text == "`") fired = markShortcut(tr, tb, typed);
  if (shortcut) *shortcut = fired;
  return true;
}

bool typeEnter(const EditorState& s, Transaction& tr, bool* shortcut) {
  if (shortcut) *shortcut = false;
  if (s.selection.empty()) {
    ResolvedPos r = resolve(*s.doc, s.selection.head);
    const Node& p = r.parent();
    // The fence must be the whole paragraph with the caret at its end; Enter anywhere else in it
    // is an ordinary one.
    if (p.type == NodeType::Paragraph && p.textContent() == "```" && r.parentOffset() == p.contentSize) {
      int start = r.start(r.depth());
      if (!tr.replace(start, start + 3, {})) return false;
      EditorState mid = s;
      mid.doc = tr.doc();
      mid.selection = Selection::caret(start);
      if (!toggleCodeBlock(mid, tr)) return false;
      tr.setSelection(Selection::caret(start));
      if (shortcut) *shortcut = true;
      return true;
    }
    if (p.isTextblock() && p.type != NodeType::CodeBlock && autolinkBefore(tr, s.selection.head)) {
      // The split must start from the document that has the new link. The selection of `s` can be
      // kept, since linking moved nothing.
      EditorState mid = s;
      mid.doc = tr.doc();
      return enter(mid, tr);
    }
  }
  return enter(s, tr);
}

}  // namespace mirelo::richtext::commands
