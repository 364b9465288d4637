// Commands on the model: marks, blocks, block edges, typing shortcuts, links and paste.
#include <gtest/gtest.h>

#include "notation.hpp"
#include "platform/richtext/commands.hpp"
#include "platform/richtext/html.hpp"

using namespace mirelo::richtext;
using mirelo::richtext::testing::parse;
using mirelo::richtext::testing::show;
namespace cmd = mirelo::richtext::commands;

namespace {

using Cmd = std::function<bool(const EditorState&, Transaction&)>;

// One row of a table-driven test: a document in the test notation, a command to run on it and the
// document expected afterwards. In the notation "|" is the caret and "[" and "]" enclose a
// selected range, so a row fixes the resulting selection as well as the content. Rows go through
// check(), which gives each its own state and transaction.
struct CommandCase {
  const char* name;
  const char* before;
  Cmd run;
  const char* after;  // nullptr: the command does not apply
};

// Parses the row, runs the command on a fresh transaction and compares the applied result as text.
// An ASSERT here returns from check() only, so after a failing row the rest of the table still
// runs.
void check(const CommandCase& c) {
  EditorState s = parse(c.before);
  Transaction tr(s);
  bool applied = c.run(s, tr);
  // For a row that expects a refusal, the return value is the whole check; the transaction is not
  // applied.
  if (!c.after) {
    EXPECT_FALSE(applied) << c.name << ": " << c.before;
    return;
  }
  ASSERT_TRUE(applied) << c.name << ": " << c.before;
  EXPECT_EQ(show(s.apply(tr)), c.after) << c.name << ": " << c.before;
}

// The helpers from here to of() turn a command with an extra argument into the two-argument form
// the tables hold. They capture by value because the returned function runs after the helper's own
// parameter is gone.
Cmd mark(std::uint8_t m) {
  return [m](const EditorState& s, Transaction& tr) { return cmd::toggleMark(s, tr, m); };
}
Cmd heading(int l) {
  return [l](const EditorState& s, Transaction& tr) { return cmd::toggleHeading(s, tr, l); };
}
Cmd list(NodeType t) {
  return [t](const EditorState& s, Transaction& tr) { return cmd::toggleList(s, tr, t); };
}
Cmd align(Align a) {
  return [a](const EditorState& s, Transaction& tr) { return cmd::setAlignment(s, tr, a); };
}
Cmd type(std::string t) {
  return [t](const EditorState& s, Transaction& tr) { return cmd::typeText(s, tr, t); };
}
// Wraps a command that already takes just the state and the transaction, so it can sit in the same
// tables.
Cmd of(cmd::Command c) { return c; }

// A toggle removes the mark only when the whole selection has it; a partly bold range becomes bold
// throughout. A range over two blocks marks the selected part of each one and leaves the block
// types alone. A code block refuses marks, since it holds plain text.
TEST(Commands, Marks) {
  // The caret row expects success with an unchanged document: with nothing selected, the mark is
  // kept in the state and does not show in the notation, which is why the steps after the table
  // type a letter to reveal it.
  const CommandCase cases[] = {
      {"bold a word", "<p>a [word] b</p>", mark(kBold), "<p>a <strong>[word]</strong> b</p>"},
      {"unbold when all bold", "<p><strong>a [bo]ld</strong></p>", mark(kBold),
       "<p><strong>a </strong>[bo]<strong>ld</strong></p>"},
      {"bold when partly bold", "<p>[a <strong>b</strong>]</p>", mark(kBold), "<p><strong>[a b]</strong></p>"},
      {"across blocks", "<p>a[b</p><h2>c]d</h2>", mark(kItalic), "<p>a<em>[b</em></p><h2><em>c]</em>d</h2><p></p>"},
      {"not in code", "<pre><code>[x]</code></pre>", mark(kBold), nullptr},
      {"caret stores marks", "<p>a|</p>", mark(kUnderline), "<p>a|</p>"},
  };
  for (const auto& c : cases) check(c);
  // The stored mark reaches the next typed text.
  EditorState s = parse("<p>a|</p>");
  Transaction tr(s);
  cmd::toggleMark(s, tr, kBold);
  // The stored mark travels in the applied state, so the typing has to start from s2 and not from
  // s.
  EditorState s2 = s.apply(tr);
  Transaction typed(s2);
  cmd::typeText(s2, typed, "b");
  EXPECT_EQ(show(s2.apply(typed)), "<p>a<strong>b|</strong></p>");
}

// Changes of block type, wrapping and alignment. The same heading level or list type again turns
// it off, while another one converts it in place. Switching a heading off keeps its alignment, but
// clearing the formatting drops that too, along with marks, lists and quotes. Commands with
// nothing to change are expected to return false.
TEST(Commands, Blocks) {
  // Many results end in an empty paragraph because normalisation adds one after a last block that
  // is not a paragraph. It is already there in the parsed input, so a lone <h3> turned into a
  // paragraph still has <p></p> behind it. Taking the middle of three quoted paragraphs out leaves
  // a quote on each side, and taking a nested item out moves it up one level, with the item that
  // followed it becoming its child.
  const CommandCase cases[] = {
      {"heading", "<p>t|xt</p>", heading(2), "<h2>t|xt</h2><p></p>"},
      {"heading toggles off", "<h3 style=\"text-align: center\">t|</h3>", heading(3),
       "<p style=\"text-align: center\">t|</p><p></p>"},
      {"heading level change", "<h1>t|</h1>", heading(4), "<h4>t|</h4><p></p>"},
      {"paragraph", "<h1>a|</h1><p>b</p>", of(cmd::setParagraph), "<p>a|</p><p>b</p>"},
      {"paragraph already", "<p>a|</p>", of(cmd::setParagraph), nullptr},
      {"code block keeps lines", "<p>a<strong>b</strong><br>c|</p>", of(cmd::toggleCodeBlock),
       "<pre><code>ab\nc|</code></pre><p></p>"},
      {"code block back", "<pre><code>a\nb|</code></pre>", of(cmd::toggleCodeBlock), "<p>a<br>b|</p><p></p>"},
      {"quote", "<p>a|</p><p>b</p>", of(cmd::toggleBlockquote), "<blockquote><p>a|</p></blockquote><p>b</p>"},
      {"quote range", "<p>[a</p><p>b]</p>", of(cmd::toggleBlockquote),
       "<blockquote><p>[a</p><p>b]</p></blockquote><p></p>"},
      {"quote off", "<blockquote><p>a</p><p>b|</p><p>c</p></blockquote>", of(cmd::toggleBlockquote),
       "<blockquote><p>a</p></blockquote><p>b|</p><blockquote><p>c</p></blockquote><p></p>"},
      {"bullet list", "<p>[a</p><h1>b]</h1>", list(NodeType::BulletList),
       "<ul><li><p>[a</p></li><li><p>b]</p></li></ul><p></p>"},
      {"list off", "<ul><li><p>a|</p></li><li><p>b</p></li></ul>", list(NodeType::BulletList),
       "<p>a|</p><ul><li><p>b</p></li></ul><p></p>"},
      {"list type change", "<ul><li><p>a|</p></li></ul>", list(NodeType::OrderedList),
       "<ol><li><p>a|</p></li></ol><p></p>"},
      {"nested list off goes one level up", "<ul><li><p>a</p><ul><li><p>b|</p></li><li><p>c</p></li></ul></li></ul>",
       list(NodeType::BulletList), "<ul><li><p>a</p></li><li><p>b|</p><ul><li><p>c</p></li></ul></li></ul><p></p>"},
      {"align", "<p>[a</p><h2>b]</h2>", align(Align::Center),
       "<p style=\"text-align: center\">[a</p><h2 style=\"text-align: center\">b]</h2><p></p>"},
      {"align code refuses", "<pre><code>x|</code></pre>", align(Align::Right), nullptr},
      {"rule", "<p>ab|cd</p>", of(cmd::insertRule), "<p>ab</p><hr><p>|cd</p>"},
      {"rule in empty paragraph", "<p>|</p>", of(cmd::insertRule), "<hr><p>|</p>"},
      {"line break", "<p>a|b</p>", of(cmd::insertLineBreak), "<p>a<br>|b</p>"},
      {"line break in code", "<pre><code>a|</code></pre>", of(cmd::insertLineBreak),
       "<pre><code>a\n|</code></pre><p></p>"},
      {"em dash", "<p>a|</p>",
       [](const EditorState& s, Transaction& tr) { return cmd::insertText(s, tr, "\xE2\x80\x94"); },
       "<p>a\xE2\x80\x94|</p>"},
      {"clear formatting",
       "<ul><li><p><strong>[a</strong></p></li></ul><blockquote><h2 style=\"text-align: "
       "right\"><em>b]</em>c</h2></blockquote>",
       of(cmd::clearFormatting), "<p>[a</p><p>b]c</p><p></p>"},
      {"clear formatting on plain text", "<p>[ab]</p>", of(cmd::clearFormatting), nullptr},
  };
  for (const auto& c : cases) check(c);
}

// Enter, backspace and delete where blocks meet. Backspace at the start of a block first undoes
// its structure: a list item or quoted paragraph is lifted out, a heading or code block becomes a
// paragraph. Only a plain paragraph joins the text before it, however deeply that is nested.
// Delete at the end of a block pulls in the next text, taking just the first paragraph out of a
// quote.
TEST(Commands, BlockEdges) {
  // Enter at the end of a heading starts a paragraph, while in the middle both halves stay
  // headings. In code it adds a newline until the text before the caret ends in two of them; then
  // both are removed and the caret leaves the block. The character rows use a 4-byte and a 2-byte
  // character, since positions count bytes and one key press has to remove the whole sequence.
  const CommandCase cases[] = {
      {"enter splits", "<p style=\"text-align: right\">ab|cd</p>", of(cmd::enter),
       "<p style=\"text-align: right\">ab</p><p style=\"text-align: right\">|cd</p>"},
      {"enter deletes the selection first", "<p>a[b</p><p>c]d</p>", of(cmd::enter), "<p>a</p><p>|d</p>"},
      {"enter at heading end", "<h1>Title|</h1>", of(cmd::enter), "<h1>Title</h1><p>|</p><p></p>"},
      {"enter mid heading", "<h1>Ti|tle</h1>", of(cmd::enter), "<h1>Ti</h1><h1>|tle</h1><p></p>"},
      {"enter in list item", "<ul><li><p>a|b</p></li></ul>", of(cmd::enter),
       "<ul><li><p>a</p></li><li><p>|b</p></li></ul><p></p>"},
      {"enter in empty item leaves the list", "<ul><li><p>a</p></li><li><p>|</p></li></ul>", of(cmd::enter),
       "<ul><li><p>a</p></li></ul><p>|</p><p></p>"},
      {"enter in empty nested item goes up one level", "<ul><li><p>a</p><ul><li><p>|</p></li></ul></li></ul>",
       of(cmd::enter), "<ul><li><p>a</p></li><li><p>|</p></li></ul><p></p>"},
      {"enter in empty quote paragraph", "<blockquote><p>a</p><p>|</p></blockquote>", of(cmd::enter),
       "<blockquote><p>a</p></blockquote><p>|</p><p></p>"},
      {"enter in code", "<pre><code>a|</code></pre>", of(cmd::enter), "<pre><code>a\n|</code></pre><p></p>"},
      {"enter leaves code after two empty lines", "<pre><code>a\n\n|</code></pre><p>x</p>", of(cmd::enter),
       "<pre><code>a</code></pre><p>|</p><p>x</p>"},
      {"backspace in text", "<p>ab|</p>", of(cmd::backspace), "<p>a|</p>"},
      {"backspace a whole character", "<p>a\xF0\x9F\x98\x80|</p>", of(cmd::backspace), "<p>a|</p>"},
      {"backspace joins", "<p>a</p><p>|b</p>", of(cmd::backspace), "<p>a|b</p>"},
      {"backspace joins into a list", "<ul><li><p>a</p></li></ul><p>|b</p>", of(cmd::backspace),
       "<ul><li><p>a|b</p></li></ul><p></p>"},
      {"backspace joins into the deepest last block", "<ul><li><p>a</p><ul><li><p>b</p></li></ul></li></ul><p>|c</p>",
       of(cmd::backspace), "<ul><li><p>a</p><ul><li><p>b|c</p></li></ul></li></ul><p></p>"},
      {"backspace lifts an item", "<ul><li><p>a</p></li><li><p>|b</p></li></ul>", of(cmd::backspace),
       "<ul><li><p>a</p></li></ul><p>|b</p><p></p>"},
      {"backspace lifts out of a quote", "<blockquote><p>|q</p></blockquote>", of(cmd::backspace), "<p>|q</p><p></p>"},
      {"backspace deletes a rule before", "<p>a</p><hr><p>|b</p>", of(cmd::backspace), "<p>a</p><p>|b</p>"},
      {"backspace at start of heading", "<h2>|t</h2>", of(cmd::backspace), "<p>|t</p><p></p>"},
      {"backspace at start of code", "<pre><code>|t</code></pre>", of(cmd::backspace), "<p>|t</p><p></p>"},
      {"backspace at document start", "<p>|t</p>", of(cmd::backspace), nullptr},
      {"delete joins the next", "<p>a|</p><p>b</p>", of(cmd::deleteForward), "<p>a|b</p>"},
      {"delete joins out of a list", "<ul><li><p>a|</p></li></ul><p>b</p>", of(cmd::deleteForward),
       "<ul><li><p>a|b</p></li></ul><p></p>"},
      {"delete joins the first block of a quote", "<p>a|</p><blockquote><p>b</p><p>c</p></blockquote>",
       of(cmd::deleteForward), "<p>a|b</p><blockquote><p>c</p></blockquote><p></p>"},
      {"delete a rule after", "<p>a|</p><hr><p>b</p>", of(cmd::deleteForward), "<p>a|</p><p>b</p>"},
      {"delete at the end", "<p>a|</p>", of(cmd::deleteForward), nullptr},
      {"delete a character", "<p>|\xC3\xA9x</p>", of(cmd::deleteForward), "<p>|x</p>"},
  };
  for (const auto& c : cases) check(c);
}

// Each input stops just before the key that completes a shortcut, and the row types that key. On a
// match the marker characters and the key itself disappear, so "##" and a space leave an empty
// <h2>. Without a match the key goes in as ordinary text and the command still succeeds, so no row
// here expects a refusal.
TEST(Commands, TypingShortcuts) {
  // Block markers have to stand alone at the start of a paragraph: "a ##" stays text, as does a
  // seventh hash, because headings end at level 6. An inline opening marker may not sit inside a
  // word or before a space, and the closing one may not follow a space. Text in inline code takes
  // no part, so neither marker may lie inside it, but a pair that comes after a code span still
  // works.
  const CommandCase cases[] = {
      {"heading 2", "<p>##|</p>", type(" "), "<h2>|</h2><p></p>"},
      {"heading 6", "<p>######|text</p>", type(" "), "<h6>|text</h6><p></p>"},
      {"seven hashes are text", "<p>#######|</p>", type(" "), "<p>####### |</p>"},
      {"quote", "<p>&gt;|</p>", type(" "), "<blockquote><p>|</p></blockquote><p></p>"},
      {"bullet -", "<p>-|</p>", type(" "), "<ul><li><p>|</p></li></ul><p></p>"},
      {"bullet *", "<p>*|</p>", type(" "), "<ul><li><p>|</p></li></ul><p></p>"},
      {"bullet +", "<p>+|</p>", type(" "), "<ul><li><p>|</p></li></ul><p></p>"},
      {"ordered", "<p>12.|</p>", type(" "), "<ol><li><p>|</p></li></ol><p></p>"},
      {"code by space", "<p>```|</p>", type(" "), "<pre><code>|</code></pre><p></p>"},
      {"code by enter", "<p>```|</p>", [](const EditorState& s, Transaction& tr) { return cmd::typeEnter(s, tr); },
       "<pre><code>|</code></pre><p></p>"},
      {"not mid-paragraph", "<p>a ##|</p>", type(" "), "<p>a ## |</p>"},
      {"not in a heading", "<h1>##|</h1>", type(" "), "<h1>## |</h1><p></p>"},
      {"rule", "<p>--|</p>", type("-"), "<hr><p>|</p>"},
      {"no rule with other text", "<p>a--|</p>", type("-"), "<p>a---|</p>"},
      {"bold **", "<p>a **bold*|</p>", type("*"), "<p>a <strong>bold|</strong></p>"},
      {"bold __", "<p>__b_|</p>", type("_"), "<p><strong>b|</strong></p>"},
      {"italic *", "<p>*it|</p>", type("*"), "<p><em>it|</em></p>"},
      {"italic _", "<p>x _it|</p>", type("_"), "<p>x <em>it|</em></p>"},
      {"strike", "<p>~~s~|</p>", type("~"), "<p><s>s|</s></p>"},
      {"code", "<p>`c|</p>", type("`"), "<p><code>c|</code></p>"},
      {"no mark with inner space", "<p>* a|</p>", type("*"), "<p>* a*|</p>"},
      {"no mark with space before close", "<p>*a |</p>", type("*"), "<p>*a *|</p>"},
      {"no mark inside a word", "<p>a*b|</p>", type("*"), "<p>a*b*|</p>"},
      {"no shortcut in code", "<pre><code>##|</code></pre>", type(" "), "<pre><code>## |</code></pre><p></p>"},
      {"no shortcut in inline code", "<p><code>**b*|</code></p>", type("*"), "<p><code>**b**|</code></p>"},
      {"bold ** after inline code", "<p><code>c</code> **b*|</p>", type("*"),
       "<p><code>c</code> <strong>b|</strong></p>"},
      {"bold __ after inline code", "<p>x <code>c</code> __b_|</p>", type("_"),
       "<p>x <code>c</code> <strong>b|</strong></p>"},
      {"code after inline code", "<p><code>c</code> `d|</p>", type("`"), "<p><code>c</code> <code>d|</code></p>"},
      {"an opening inside the code span is its text", "<p><code>**a</code> b*|</p>", type("*"),
       "<p><code>**a</code> b**|</p>"},
      {"no block shortcut from code", "<p><code>#</code>#|</p>", type(" "), "<p><code>#</code># |</p>"},
  };
  for (const auto& c : cases) check(c);
}

TEST(Commands, Autolinks) {
  // The rest of the opening tag after the href value, starting with its closing quote, so an
  // expected link reads as href + L + text + </a>.
  const char* L = "\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">";
  struct T {
    const char* before;
    const char* typed;
    std::string after;
  };
  const T table[] = {
      {"<p>see https://example.org/a|</p>", " ",
       std::string("<p>see <a href=\"https://example.org/a") + L + "https://example.org/a</a> |</p>"},
      {"<p>www.example.org|</p>", ",",
       std::string("<p><a href=\"http://www.example.org") + L + "www.example.org</a>,|</p>"},
      {"<p>(http://x.org/p).|</p>", " ",
       std::string("<p>(<a href=\"http://x.org/p") + L + "http://x.org/p</a>). |</p>"},
      {"<p>\"www.a.com\"|</p>", " ", std::string("<p>\"<a href=\"http://www.a.com") + L + "www.a.com</a>\" |</p>"},
      {"<p>fin.La|</p>", " ", "<p>fin.La |</p>"},
      {"<p>http://localhost|</p>", " ", "<p>http://localhost |</p>"},
      {"<p>www.|</p>", " ", "<p>www. |</p>"},
      {"<p>ftp://x.org|</p>", " ", "<p>ftp://x.org |</p>"},
  };
  for (const auto& t : table) {
    EditorState s = parse(t.before);
    Transaction tr(s);
    ASSERT_TRUE(cmd::typeText(s, tr, t.typed));
    EXPECT_EQ(show(s.apply(tr)), t.after) << t.before;
  }
  // An address with a query, typed one character at a time: the "?" links what comes before it,
  // the space after the query makes the link cover the whole address.
  const std::pair<const char*, const char*> queries[] = {
      {"https://a.org/x?y=1 ", "https://a.org/x?y=1"},
      {"www.example.com/page?id=3 ", "http://www.example.com/page?id=3"},
      {"see https://a.org/p?q=1,2 ", "https://a.org/p?q=1,2"},
  };
  for (const auto& [typed, href] : queries) {
    EditorState st = parse("<p>|</p>");
    // Every character gets its own transaction and state, as with real typing. A single insertion
    // of the whole string would skip the moment when "?" has linked only the first part.
    for (const char* c = typed; *c; ++c) {
      Transaction step(st);
      ASSERT_TRUE(cmd::typeText(st, step, std::string(1, *c)));
      st = st.apply(step);
    }
    // The visible link text is the typed string without its final space and without a leading "see
    // ", neither of which belongs to the address.
    std::string address(typed);
    address.pop_back();
    if (address.rfind("see ", 0) == 0) address = address.substr(4);
    // Searching for a fragment lets one check serve inputs with and without text before the link.
    // The "</a> |" at its end still shows that the link stops before the space and that the caret
    // is behind it.
    EXPECT_NE(show(st).find(std::string("<a href=\"") + href + L + address + "</a> |"), std::string::npos) << show(st);
  }

  // Enter links too; text typed at a link's end is not part of it.
  EditorState s = parse("<p>https://a.org|</p>");
  Transaction tr(s);
  ASSERT_TRUE(cmd::typeEnter(s, tr));
  EXPECT_EQ(show(s.apply(tr)), std::string("<p><a href=\"https://a.org") + L + "https://a.org</a></p><p>|</p>");
  // The caret starts inside the link's end in the notation, yet the typed "x" has to appear after
  // </a>.
  EditorState linked = parse(std::string("<p><a href=\"https://a.org") + L + "link|</a></p>");
  Transaction more(linked);
  cmd::typeText(linked, more, "x");
  EXPECT_EQ(show(linked.apply(more)), std::string("<p><a href=\"https://a.org") + L + "link</a>x|</p>");
}

// Both ways in: HTML read into a document for pasteDoc, and raw text for pasteText. The expected
// carets matter as much as the content, since pasteDoc works them out from the sizes of the
// inserted nodes.
TEST(Commands, Paste) {
  const char* L = "\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">";
  auto html = [](std::string h) {
    return [h](const EditorState& s, Transaction& tr) { return cmd::pasteDoc(s, tr, readHtml(h)); };
  };
  auto text = [](std::string t) {
    return [t](const EditorState& s, Transaction& tr) { return cmd::pasteText(s, tr, t); };
  };
  const std::string linkedSel = std::string("<p>a <a href=\"https://x.org") + L + "[sel]</a> b</p>";
  const std::string linkedLine = std::string("<p>go <a href=\"http://www.x.org") + L + "www.x.org</a>.</p>";
  struct P {
    const char* name;
    const char* before;
    Cmd run;
    std::string after;
  };
  // Two paragraphs join the halves of the split one, giving aX and Yb with the caret after Y,
  // whereas a list joins neither half and leaves the caret before b. Plain text loses its blank
  // lines in a paragraph but keeps them in a code block. The address with spaces around it links
  // the selected word instead of replacing it, because it is trimmed first.
  const P cases[] = {
      {"inline html", "<p>a|b</p>", html("<strong>X</strong>"), "<p>a<strong>X|</strong>b</p>"},
      {"two paragraphs", "<p>a|b</p>", html("<p>X</p><p>Y</p>"), "<p>aX</p><p>Y|b</p>"},
      {"a list", "<p>a|b</p>", html("<ul><li>X</li></ul>"), "<p>a</p><ul><li><p>X</p></li></ul><p>|b</p>"},
      {"replaces the selection", "<p>[ab]</p>", html("<p>X</p>"), "<p>X|</p>"},
      {"into code as text", "<pre><code>|</code></pre>", html("<p>X</p><p>Y</p>"),
       "<pre><code>X\nY|</code></pre><p></p>"},
      {"plain lines", "<p>|</p>", text("one\r\n\r\n\ntwo\n"), "<p>one</p><p>two|</p>"},
      {"plain in code as is", "<pre><code>|</code></pre>", text("a\n\nb"), "<pre><code>a\n\nb|</code></pre><p></p>"},
      {"address onto a selection", "<p>a [sel] b</p>", text(" https://x.org "), linkedSel},
      {"addresses in text", "<p>|</p>", text("go www.x.org."),
       std::string("<p>go <a href=\"http://www.x.org") + L + "www.x.org</a>.|</p>"},
  };
  (void)linkedLine;
  for (const auto& c : cases) {
    EditorState s = parse(c.before);
    Transaction tr(s);
    // No row expects a refusal, so a false return is a failure, and this ASSERT sits in the test
    // body itself and ends the whole test.
    ASSERT_TRUE(c.run(s, tr)) << c.name;
    EXPECT_EQ(show(s.apply(tr)), c.after) << c.name;
  }
}

}  // namespace
