// The document model: positions, normalisation, steps and their maps, transactions and the
// undo history.
#include <gtest/gtest.h>

#include "notation.hpp"
#include "common/utf8.hpp"
#include "platform/richtext/html.hpp"

using namespace mirelo::richtext;
using mirelo::richtext::testing::parse;
using mirelo::richtext::testing::show;

namespace {

// Opening and closing a block take one position each and text takes one per UTF-8 byte, so
// "<p>ab</p>" has size 2 + 2 = 4.
TEST(Positions, ResolveCountsTokensAndBytes) {
  NodePtr doc = readHtml("<p>ab</p><ul><li><p>c\xC3\xA9</p></li></ul><p></p>");
  // <p>ab</p> = 0..4; <ul> 4, <li> 5, <p> 6, "c" 7, "é" 8-9, 10 end, ...
  EXPECT_EQ(doc->child(0).size, 4);
  ResolvedPos r = resolve(*doc, 2);
  EXPECT_EQ(r.depth(), 1);
  EXPECT_EQ(r.parentOffset(), 1);
  EXPECT_EQ(r.textOffset, 1);
  // Position 8 is between "c" and "é". The path is document, list, item, paragraph, hence depth 3,
  // and the paragraph's content starts at 7.
  ResolvedPos deep = resolve(*doc, 8);
  EXPECT_EQ(deep.depth(), 3);
  EXPECT_EQ(deep.parent().type, NodeType::Paragraph);
  EXPECT_EQ(deep.node(2).type, NodeType::ListItem);
  EXPECT_EQ(deep.start(3), 7);
  EXPECT_EQ(deep.sharedDepth(2), 0);
  // Position 4 lies between the paragraph and the list, so it belongs to the document itself.
  // Positions out of range are clamped to its ends.
  EXPECT_EQ(resolve(*doc, 4).depth(), 0);
  EXPECT_EQ(resolve(*doc, -5).pos, 0);
  EXPECT_EQ(resolve(*doc, 1000).pos, doc->contentSize);
  // "c" and "é" are one UTF-16 unit each and the emoji two, so 4 units are 1 + 2 + 4 = 7 bytes.
  // With the "x", 8 bytes are 5 units.
  EXPECT_EQ(mirelo::utf8::utf16ToByte("c\xC3\xA9\xF0\x9F\x98\x80x", 4), 7);
  EXPECT_EQ(mirelo::utf8::byteToUtf16("c\xC3\xA9\xF0\x9F\x98\x80x", 8), 5);
}

// Some repairs follow from others: dropping an empty list leaves an empty document, which then
// gets its paragraph. An item that begins with a heading gets an empty paragraph in front of it.
TEST(Normalise, KeepsTheSchemaRules) {
  struct C {
    Fragment blocks;
    const char* html;
  };
  auto li = [](Fragment f) { return makeNode(NodeType::ListItem, std::move(f)); };
  const C cases[] = {
      {{}, "<p></p>"},
      {{makeRule()}, "<hr><p></p>"},
      {{makeNode(NodeType::BulletList, {li({makeNode(NodeType::Heading, {makeText("h")}, 2)})})},
       "<ul><li><p></p><h2>h</h2></li></ul><p></p>"},
      {{makeNode(NodeType::BulletList, {})}, "<p></p>"},
      {{makeNode(NodeType::OrderedList, {makeParagraph({makeText("loose")})})},
       "<ol><li><p>loose</p></li></ol><p></p>"},
      {{makeParagraph({makeText("a"), makeText(""), makeText("b"), makeText("c", Marks{kBold})})},
       "<p>ab<strong>c</strong></p>"},
      {{makeText("inline at top")}, "<p>inline at top</p>"},
      {{makeNode(NodeType::CodeBlock, {makeText("x", Marks{kBold}), makeBreak(), makeText("y")})},
       "<pre><code>x\ny</code></pre><p></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeHtml(*normalise(makeDoc(c.blocks))), c.html) << c.html;
}

TEST(Normalise, SharesWhatDidNotChange) {
  NodePtr doc = readHtml("<p>one</p><p>two</p>");
  NodePtr again = normalise(doc);
  // The pointers are compared here: a document that is already normal comes back as the same
  // object, which lets callers detect unchanged parts cheaply.
  EXPECT_EQ(again, doc);
  Step s = replaceStep(2, 2, {makeText("X")});
  NodePtr next = normalise(s.apply(*doc));
  EXPECT_EQ(next->content[1], doc->content[1]);  // the untouched paragraph is the same node
  EXPECT_EQ(writeHtml(*next), "<p>oXne</p><p>two</p>");
}

// apply gives null for a step that does not fit and repairs nothing. The paragraph placed straight
// in a list is refused here, although normalise would wrap such a child in an item.
TEST(Steps, ApplyOnlyWhereTheyFit) {
  NodePtr doc = readHtml("<p>ab</p><ul><li><p>c</p></li></ul><p></p>");
  EXPECT_TRUE(replaceStep(1, 3, {makeText("xy", Marks{kItalic})}).apply(*doc));
  EXPECT_FALSE(replaceStep(2, 7, {}).apply(*doc)) << "ends in different parents";
  EXPECT_FALSE(replaceStep(1, 1, {makeParagraph()}).apply(*doc)) << "a block inside a paragraph";
  EXPECT_FALSE(replaceStep(5, 5, {makeParagraph()}).apply(*doc)) << "a paragraph straight inside a list";
  EXPECT_TRUE(replaceStep(4, 4, {makeRule()}).apply(*doc));
  EXPECT_FALSE(replaceStep(3, 1, {}).apply(*doc));
}

TEST(Steps, MapPositions) {
  // Three bytes are replaced by six, so positions after the range move by 3: 10 becomes 13. The
  // second argument picks the side for a position at or inside the range: 5 stays at 5 with -1 and
  // goes to 11 with 1.
  StepMap m = replaceStep(5, 8, {makeText("abcdef")}).map();
  EXPECT_EQ(m.map(3), 3);
  EXPECT_EQ(m.map(5, -1), 5);
  EXPECT_EQ(m.map(5, 1), 11);
  EXPECT_EQ(m.map(6, -1), 5);
  EXPECT_EQ(m.map(8), 11);
  EXPECT_EQ(m.map(10), 13);
  // Adding a mark leaves the length as it was, so its map moves nothing.
  Step mark{Step::Kind::AddMark, 1, 4, {makeText("abc", Marks{kBold})}};
  EXPECT_EQ(mark.map().map(2), 2);
}

// The joined block keeps the type and the container of the first one. Blocks and items emptied on
// the way disappear, as the list item of "c]d" does while its sibling "e" stays.
TEST(Transactions, DeleteRangeAcrossBlocksJoinsTheEnds) {
  struct C {
    const char* before;
    const char* after;
  };
  const C cases[] = {
      {"<p>a[b</p><p>c]d</p>", "<p>a|d</p>"},
      {"<h1>a[b</h1><p>x</p><p>c]d</p>", "<h1>a|d</h1><p></p>"},
      {"<ul><li><p>a[b</p></li></ul><p>c]d</p>", "<ul><li><p>a|d</p></li></ul><p></p>"},
      {"<p>a[b</p><ul><li><p>c]d</p></li><li><p>e</p></li></ul>", "<p>a|d</p><ul><li><p>e</p></li></ul><p></p>"},
      {"<blockquote><p>q[q</p></blockquote><p>p]p</p>", "<blockquote><p>q|p</p></blockquote><p></p>"},
      {"<p>a[b</p><hr><p>c]d</p>", "<p>a|d</p>"},
      {"<p>[ab</p><p>cd]</p>", "<p>|</p>"},
  };
  for (const auto& c : cases) {
    EditorState s = parse(c.before);
    Transaction tr(s);
    ASSERT_TRUE(tr.deleteRange(s.selection.from(), s.selection.to())) << c.before;
    EXPECT_EQ(show(s.apply(tr)), c.after) << c.before;
  }
}

TEST(Transactions, StoredMarksLastUntilTheSelectionOrDocumentChanges) {
  EditorState s = parse("<p>ab|</p>");
  Transaction tr(s);
  tr.setStoredMarks(Marks{kBold});
  EditorState s2 = s.apply(tr);
  EXPECT_EQ(s2.marksAtCursor().bits, kBold);
  Transaction move(s2);
  move.setSelection(Selection::caret(1));
  EXPECT_FALSE(s2.apply(move).storedMarks.has_value());
  // Applying a transaction returns a new state and leaves s2 as it was, so this one starts with
  // the stored marks still set. It changes nothing, and they survive.
  Transaction same(s2);
  EXPECT_TRUE(s2.apply(same).storedMarks.has_value());
}

TEST(History, JoinsQuickChangesAndRestoresSelections) {
  History h;
  EditorState s0 = parse("<p>|</p>");
  // The history is given the state from before the change, which undo brings back, with the new
  // selection and the time in milliseconds.
  auto type = [&](EditorState s, std::string_view t, double at) {
    Transaction tr(s);
    tr.insertText(t, s.selection.from(), s.selection.to(), {});
    EditorState next = s.apply(tr);
    h.record(s, next.selection, at, true);
    return next;
  };
  EditorState s1 = type(s0, "a", 0);
  EditorState s2 = type(s1, "b", 300);   // joins
  // The gap is 700 ms after "b", against 300 ms between "a" and "b": the first two share one undo
  // step and "c" gets its own.
  EditorState s3 = type(s2, "c", 1000);  // new step
  EXPECT_EQ(show(s3), "<p>abc|</p>");
  auto u1 = h.undo(s3);
  ASSERT_TRUE(u1);
  EXPECT_EQ(show(*u1), "<p>ab|</p>");
  auto u2 = h.undo(*u1);
  ASSERT_TRUE(u2);
  EXPECT_EQ(show(*u2), "<p>|</p>");
  EXPECT_FALSE(h.undo(*u2));
  auto r1 = h.redo(*u2);
  ASSERT_TRUE(r1);
  EXPECT_EQ(show(*r1), "<p>ab|</p>");
  // A new change clears what could be redone.
  EditorState s4 = type(*r1, "z", 5000);
  EXPECT_FALSE(h.canRedo());
  EXPECT_EQ(show(s4), "<p>abz|</p>");
}

TEST(History, KeepsAHundredSteps) {
  History h;
  EditorState s = parse("<p>|</p>");
  for (int i = 0; i < 150; ++i) {
    Transaction tr(s);
    tr.insertText("x", s.selection.from(), s.selection.to(), {});
    EditorState next = s.apply(tr);
    // Changes a second apart do not join, so 150 steps are recorded and the oldest 50 fall out.
    // After 100 undos their 50 letters are still in the text.
    h.record(s, next.selection, i * 1000.0, true);
    s = next;
  }
  int undos = 0;
  while (auto u = h.undo(s)) {
    s = *u;
    ++undos;
  }
  EXPECT_EQ(undos, 100);
  EXPECT_EQ(s.doc->textContent(), std::string(50, 'x'));
}

}  // namespace
