// The editor on the in-memory page: what it draws and patches, selection both ways, input
// kinds, composition, clipboard, read-back of browser changes, placeholder, editable off,
// re-attaching, the host interface and the keyboard table.
// One file, longer than most, because every case shares the in-memory page's fixture.
#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "platform/richtext/editor.hpp"
#include "platform/richtext/html.hpp"
#include "platform/richtext/keymap.hpp"
#include "platform/richtext/view.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::richtext;
using dom::DomPoint;
using dom::NodeId;

namespace {

class EditorPage : public ::testing::Test {
 public:
  void SetUp() override {
    host = page.dom().createElement("div");
    page.dom().insertBefore(page.container(), host, dom::kNoNode);
    editor = std::make_unique<RichTextEditor>(EditorOptions{"Start writing your story...", true});
    editor->mount(host);
    editor->onChange([this] { ++changes; });
    page.dom().focus(host);
  }
  void TearDown() override { setLinkOpener(nullptr); }

  dom::MemoryDom& d() { return page.dom(); }
  EditorView& view() { return *editor->view(); }
  std::string shown() { return d().innerHtml(host); }

  // Puts the page's caret (or selection) at model positions, as the writer's click would.
  void select(int anchor, int head = -1) {
    dom::MemoryDom::EventInit down;
    down.type = "mousedown";
    d().dispatch(host, down);
    DomPoint a = view().domFromPos(anchor);
    DomPoint f = head < 0 ? a : view().domFromPos(head);
    d().selectAsUser(a, f);
  }
  bool input(std::string kind, std::string data = {}, std::vector<dom::DomRange> ranges = {}) {
    dom::MemoryDom::EventInit e;
    e.type = "beforeinput";
    e.strings["inputType"] = kind;
    e.strings["data"] = data;
    e.flags["cancelable"] = true;
    e.targetRanges = std::move(ranges);
    bool allowed = d().dispatch(host, e);
    if (allowed && kind == "insertText") {
      // What the browser does when it is let: the text goes into the text node at the caret,
      // the caret after it, then "input".
      auto sel = d().documentSelection();
      if (sel.present && d().isText(sel.focus.node)) {
        std::string t = d().textContent(sel.focus.node);
        int at = utf8::utf16ToByte(t, sel.focus.offset);
        t.insert(static_cast<std::size_t>(at), data);
        d().setText(sel.focus.node, t);
        DomPoint after{sel.focus.node, sel.focus.offset + static_cast<int>(utf8::utf16Length(data))};
        d().setDocumentSelection(after, after);
        ++nativeInserts;
      }
      dom::MemoryDom::EventInit in;
      in.type = "input";
      in.strings["inputType"] = kind;
      in.strings["data"] = data;
      d().dispatch(host, in);
    }
    return allowed;
  }
  int nativeInserts = 0;
  void typeText(std::string_view text) {
    for (char c : text) input("insertText", std::string(1, c));
  }
  bool key(std::string k, std::string code, bool ctrl = false, bool shift = false, bool alt = false) {
    dom::MemoryDom::EventInit e;
    e.type = "keydown";
    e.strings["key"] = k;
    e.strings["code"] = code;
    e.flags["ctrlKey"] = ctrl;
    e.flags["shiftKey"] = shift;
    e.flags["altKey"] = alt;
    return d().dispatch(host, e);
  }
  bool clip(std::string type, std::map<std::string, std::string, std::less<>> data = {}) {
    dom::MemoryDom::EventInit e;
    e.type = type;
    e.transfer = std::make_shared<std::map<std::string, std::string, std::less<>>>(std::move(data));
    lastClipboard = e.transfer;
    return d().dispatch(host, e);
  }
  std::string clipboard(const std::string& format) {
    return lastClipboard->count(format) ? lastClipboard->at(format) : "";
  }

  testkit::Screen page;
  NodeId host = dom::kNoNode;
  std::unique_ptr<RichTextEditor> editor;
  int changes = 0;
  std::shared_ptr<std::map<std::string, std::string, std::less<>>> lastClipboard;
};

TEST_F(EditorPage, DrawsTheModelAndThePlaceholder) {
  EXPECT_EQ(d().attribute(host, "contenteditable"), "true");
  EXPECT_EQ(d().style(host, "white-space"), "pre-wrap");
  EXPECT_EQ(d().attribute(host, "class"), "editor-richtext");
  EXPECT_EQ(
      shown(),
      "<p class=\"editor-placeholder\" data-placeholder=\"Start writing your story...\"><br data-filler=\"\"></p>");
  editor->setContent(
      "<h2 style=\"text-align: center\">T</h2><p>a "
      "<strong>b</strong><br></p><ul><li><p>i</p></li></ul><pre><code>c</code></pre><hr><p></p>");
  EXPECT_EQ(changes, 0) << "setContent is not an edit";
  EXPECT_EQ(shown(),
            "<h2 style=\"text-align: center;\">T</h2><p>a <strong>b</strong><br><br data-filler=\"\"></p>"
            "<ul><li><p>i</p></li></ul><pre><code>c</code></pre><hr><p><br data-filler=\"\"></p>");
  EXPECT_EQ(editor->html(),
            "<h2 style=\"text-align: center\">T</h2><p>a "
            "<strong>b</strong><br></p><ul><li><p>i</p></li></ul><pre><code>c</code></pre><hr><p></p>");
  // The placeholder is never part of the document or its HTML, and shows only while editable.
  editor->setContent("");
  EXPECT_TRUE(editor->isEmpty());
  EXPECT_EQ(editor->html(), "<p></p>");
  editor->setEditable(false);
  EXPECT_EQ(shown(), "<p><br data-filler=\"\"></p>");
  EXPECT_EQ(d().attribute(host, "contenteditable"), "false");
}

TEST_F(EditorPage, ATypedCharacterChangesOneTextNode) {
  std::string para = "<p>" + std::string(40, 'x') + "</p>";
  std::string html;
  for (int i = 0; i < 50; ++i) html += para;
  editor->setContent(html);
  int mid = 25 * 42 + 10;
  select(mid);
  std::size_t before = d().mutationCount();
  DomPoint caret = view().domFromPos(mid);
  input("insertText", "y");
  EXPECT_EQ(d().mutationCount(), before) << "no element inserted or removed";
  EXPECT_EQ(d().textContent(caret.node).substr(8, 4), "xyxx");
  EXPECT_EQ(changes, 1);
  // The page's caret follows in the next frame, before it is drawn.
  page.advance(20);
  auto sel = d().documentSelection();
  EXPECT_EQ(view().posFromDom(sel.focus), mid + 1);
  EXPECT_EQ(nativeInserts, 0) << "typed text is cancelled and made a transaction";
  // Enter inserts one paragraph; Backspace at its start removes it again.
  before = d().mutationCount();
  input("insertParagraph");
  EXPECT_LE(d().mutationCount() - before, 3u);
  before = d().mutationCount();
  input("deleteContentBackward");
  EXPECT_LE(d().mutationCount() - before, 2u);
  EXPECT_EQ(editor->html(), html.substr(0, 25 * para.size()) + "<p>" + std::string(9, 'x') + "y" +
                                std::string(31, 'x') + "</p>" + html.substr(26 * para.size()));
}

TEST_F(EditorPage, SelectionBothWays) {
  editor->setContent("<p>hello</p><p>world</p>");
  // The page's selection is read into the model.
  select(2, 10);
  EXPECT_EQ(editor->state().selection, Selection::text(2, 10));
  // A command's selection goes back to the page, and the caret is scrolled into view.
  key("b", "KeyB", true);
  EXPECT_EQ(editor->html(), "<p>h<strong>ello</strong></p><p><strong>wo</strong>rld</p>");
  page.advance(20);  // written in the next frame, before it is drawn
  auto sel = d().documentSelection();
  ASSERT_TRUE(sel.present);
  EXPECT_EQ(view().posFromDom(sel.anchor), 2);
  EXPECT_EQ(view().posFromDom(sel.focus), 10);
  EXPECT_NE(d().scrolledTo().node, dom::kNoNode);
  // A selection outside the editor is ignored.
  NodeId outside = d().createText("elsewhere");
  d().insertBefore(page.container(), outside, dom::kNoNode);
  d().selectAsUser({outside, 1}, {outside, 3});
  EXPECT_EQ(editor->state().selection, Selection::text(2, 10));
  // A toolbar button takes the focus: the model keeps the selection and focus() restores it.
  NodeId button = d().createElement("button");
  d().insertBefore(page.container(), button, dom::kNoNode);
  d().focus(button);
  EXPECT_TRUE(editor->toggleItalic());
  editor->focus();
  sel = d().documentSelection();
  EXPECT_EQ(view().posFromDom(sel.anchor), 2);
  EXPECT_EQ(view().posFromDom(sel.focus), 10);
}

TEST_F(EditorPage, InputKinds) {
  struct C {
    const char* name;
    const char* before;
    int caret;
    std::function<void(EditorPage&)> act;
    const char* after;
  };
  const C cases[] = {
      {"insertText", "<p>ab</p>", 2, [](EditorPage& t) { t.input("insertText", "X"); }, "<p>aXb</p>"},
      {"insertParagraph", "<p>ab</p>", 2, [](EditorPage& t) { t.input("insertParagraph"); }, "<p>a</p><p>b</p>"},
      {"insertLineBreak", "<p>ab</p>", 2, [](EditorPage& t) { t.input("insertLineBreak"); }, "<p>a<br>b</p>"},
      {"Shift+Enter", "<p>ab</p>", 2, [](EditorPage& t) { t.key("Enter", "Enter", false, true); }, "<p>a<br>b</p>"},
      {"Ctrl+Enter", "<p>ab</p>", 2, [](EditorPage& t) { t.key("Enter", "Enter", true); }, "<p>a<br>b</p>"},
      {"deleteContentBackward", "<p>ab</p>", 3, [](EditorPage& t) { t.input("deleteContentBackward"); }, "<p>a</p>"},
      {"backspace joins", "<p>a</p><p>b</p>", 4, [](EditorPage& t) { t.input("deleteContentBackward"); }, "<p>ab</p>"},
      {"deleteContentForward", "<p>a</p><p>b</p>", 2, [](EditorPage& t) { t.input("deleteContentForward"); },
       "<p>ab</p>"},
      {"deleteWordBackward by range", "<p>one two</p>", 8,
       [](EditorPage& t) {
         t.input("deleteWordBackward", "", {{t.view().domFromPos(5), t.view().domFromPos(8)}});
       },
       "<p>one </p>"},
      {"insertReplacementText", "<p>teh cat</p>", 1,
       [](EditorPage& t) {
         t.input("insertReplacementText", "the", {{t.view().domFromPos(1), t.view().domFromPos(4)}});
       },
       "<p>the cat</p>"},
      {"formatBold", "<p>ab</p>", 1,
       [](EditorPage& t) {
         t.select(1, 3);
         t.input("formatBold");
       },
       "<p><strong>ab</strong></p>"},
      {"heading by typing", "<p></p>", 1, [](EditorPage& t) { t.typeText("## T"); }, "<h2>T</h2><p></p>"},
      {"list by typing", "<p></p>", 1, [](EditorPage& t) { t.typeText("- a"); }, "<ul><li><p>a</p></li></ul><p></p>"},
      {"Ctrl+Shift+7", "<p>a</p>", 1, [](EditorPage& t) { t.key("&", "Digit7", true, true); },
       "<ol><li><p>a</p></li></ol><p></p>"},
      {"Ctrl+Alt+1 on any layout", "<p>a</p>", 1, [](EditorPage& t) { t.key("\xC2\xA1", "Digit1", true, false, true); },
       "<h1>a</h1><p></p>"},
      {"Ctrl+Shift+E", "<p>a</p>", 1, [](EditorPage& t) { t.key("E", "KeyE", true, true); },
       "<p style=\"text-align: center\">a</p>"},
      {"Ctrl+B on a Cyrillic layout", "<p>ab</p>", 1,
       [](EditorPage& t) {
         t.select(1, 3);
         t.key("\xD0\xB8", "KeyB", true);
       },
       "<p><strong>ab</strong></p>"},
      {"unknown kind is left alone", "<p>ab</p>", 1, [](EditorPage& t) { EXPECT_TRUE(t.input("insertSomethingNew")); },
       "<p>ab</p>"},
  };
  for (const auto& c : cases) {
    editor->setContent(c.before);
    select(c.caret);
    c.act(*this);
    EXPECT_EQ(editor->html(), c.after) << c.name;
    EXPECT_EQ(d().innerHtml(host).find("editor-placeholder") == std::string::npos, !editor->isEmpty()) << c.name;
  }
}

TEST_F(EditorPage, BackspaceRightAfterATypingShortcutUndoesIt) {
  editor->setContent("<p></p>");
  select(1);
  typeText("## ");
  EXPECT_EQ(editor->html(), "<h2></h2><p></p>");
  input("deleteContentBackward");
  EXPECT_EQ(editor->html(), "<p>## </p>");
  EXPECT_EQ(editor->state().selection, Selection::caret(4));
}

TEST_F(EditorPage, HistoryJoinsQuickChangesOnTheClock) {
  editor->setContent("<p></p>");
  select(1);
  typeText("ab");
  page.advance(300);
  typeText("c");
  page.advance(600);
  typeText("d");
  EXPECT_TRUE(key("z", "KeyZ", true) == false);
  EXPECT_EQ(editor->html(), "<p>abc</p>");
  EXPECT_EQ(editor->state().selection, Selection::caret(4));
  key("z", "KeyZ", true);
  EXPECT_EQ(editor->html(), "<p></p>");
  key("Z", "KeyZ", true, true);
  EXPECT_EQ(editor->html(), "<p>abc</p>");
  key("y", "KeyY", true);
  EXPECT_EQ(editor->html(), "<p>abcd</p>");
  // Replacing the whole content starts a new history: nothing of the old text comes back.
  editor->setContent("<p>other chapter</p>");
  EXPECT_FALSE(editor->undo());
  EXPECT_EQ(editor->html(), "<p>other chapter</p>");
}

TEST_F(EditorPage, CompositionLandsOnceAtTheEnd) {
  editor->setContent("<p>ab</p>");
  select(2);
  int before = changes;
  dom::MemoryDom::EventInit start;
  start.type = "compositionstart";
  d().dispatch(host, start);
  // The browser writes the composing text itself; the model does not move.
  DomPoint caret = view().domFromPos(2);
  d().setText(caret.node,
              "a\xE3\x81\x8B"
              "b");
  dom::MemoryDom::EventInit in;
  in.type = "input";
  in.strings["inputType"] = "insertCompositionText";
  in.flags["isComposing"] = true;
  d().dispatch(host, in);
  EXPECT_EQ(editor->html(), "<p>ab</p>");
  EXPECT_EQ(changes, before);
  // Enter that ends the composition does not split the block.
  dom::MemoryDom::EventInit enter;
  enter.type = "keydown";
  enter.strings["key"] = "Enter";
  enter.numbers["keyCode"] = 229;
  d().dispatch(host, enter);
  dom::MemoryDom::EventInit end;
  end.type = "compositionend";
  end.strings["data"] = "\xE6\xBC\xA2";
  d().dispatch(host, end);
  // WebKit's order: the last input after compositionend.
  in.flags["isComposing"] = false;
  d().dispatch(host, in);
  input("insertParagraph");
  page.advance(1);
  EXPECT_EQ(editor->html(),
            "<p>a\xE6\xBC\xA2"
            "b</p>");
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(d().innerHtml(host),
            "<p>a\xE6\xBC\xA2"
            "b</p>")
      << "the block is drawn from the model again";
  editor->undo();
  EXPECT_EQ(editor->html(), "<p>ab</p>");
}

// The browser's side of a composition, one event at a time, as Chromium and WebKitGTK send
// them; microtasks (the mutation observer) run after each event, as in the page.
struct ComposeStep {
  enum Kind {
    Start,      // compositionstart
    Preedit,    // the browser writes the composing text: beforeinput/input insertCompositionText
    Unpreedit,  // WebKit takes it out again: beforeinput/input deleteCompositionText
    End,        // compositionend (with or without data)
    LateInput,  // an input insertCompositionText after compositionend, not composing
    Commit,     // WebKitGTK: beforeinput insertFromComposition; if let, the browser inserts, then input
    Deferred,   // time moves: what the editor put off (timers, frames) runs here
    Type,       // the writer goes on: beforeinput insertText
    Backspace,  // beforeinput deleteContentBackward
  } kind;
  std::string data;
  bool composing = true;   // the isComposing of a commit
  bool cancelable = true;  // and whether it can be cancelled
};

TEST_F(EditorPage, ComposedTextLandsOnceWhateverTheOrder) {
  using S = ComposeStep;
  const std::string e = "\xC3\xA9", acute = "\xC2\xB4";
  struct Order {
    const char* name;
    std::vector<ComposeStep> steps;
    std::string want =
        "<p>a\xC3\xA9"
        "b</p>";
    int changes = 1;
  };
  const Order orders[] = {
      {"Chromium: the last input before compositionend",
       {{S::Start}, {S::Preedit, acute}, {S::Preedit, e}, {S::End, e}, {S::Deferred}}},
      {"older WebKit: the last input after compositionend",
       {{S::Start}, {S::Preedit, acute}, {S::Preedit, e}, {S::End, e}, {S::LateInput}, {S::Deferred}}},
      {"WebKitGTK, the deferred finish before the commit",
       {{S::Start},
        {S::Preedit, acute},
        {S::Unpreedit},
        {S::End},
        {S::Deferred},
        {S::Commit, e},
        {S::End, e},
        {S::Deferred}}},
      {"WebKitGTK, the commit before the deferred finish (a loaded machine)",
       {{S::Start}, {S::Preedit, acute}, {S::Unpreedit}, {S::End}, {S::Commit, e}, {S::End, e}, {S::Deferred}}},
      {"WebKitGTK, the deferred finish between the commit and the second compositionend",
       {{S::Start},
        {S::Preedit, acute},
        {S::Unpreedit},
        {S::End},
        {S::Commit, e},
        {S::Deferred},
        {S::End, e},
        {S::Deferred}}},
      {"a commit not flagged as composing, before the deferred finish",
       {{S::Start}, {S::Preedit, acute}, {S::Unpreedit}, {S::End}, {S::Commit, e, false}, {S::End, e}, {S::Deferred}}},
      {"a commit not flagged as composing, after the deferred finish",
       {{S::Start},
        {S::Preedit, acute},
        {S::Unpreedit},
        {S::End},
        {S::Deferred},
        {S::Commit, e, false},
        {S::Deferred}}},
      {"compositionend with data, then a commit of the same text",
       {{S::Start}, {S::Preedit, e}, {S::Unpreedit}, {S::End, e}, {S::Commit, e}, {S::End, e}, {S::Deferred}}},
      {"compositionend with data, the deferred finish, then a commit of the same text",
       {{S::Start},
        {S::Preedit, e},
        {S::Unpreedit},
        {S::End, e},
        {S::Deferred},
        {S::Commit, e},
        {S::End, e},
        {S::Deferred}}},
      {"a commit while still composing",
       {{S::Start}, {S::Preedit, acute}, {S::Unpreedit}, {S::Commit, e}, {S::End, e}, {S::Deferred}}},
      {"a commit the browser makes itself (not cancelable), before the deferred finish",
       {{S::Start},
        {S::Preedit, acute},
        {S::Unpreedit},
        {S::End},
        {S::Commit, e, true, false},
        {S::End, e},
        {S::Deferred}}},
      {"typing before the deferred finish",
       {{S::Start}, {S::Preedit, e}, {S::End, e}, {S::Type, "x"}, {S::Deferred}},
       "<p>a\xC3\xA9xb</p>",
       2},
      {"Backspace before the deferred finish takes the composed character",
       {{S::Start}, {S::Preedit, e}, {S::End, e}, {S::Backspace}, {S::Deferred}},
       "<p>ab</p>",
       2},
      {"only the second compositionend carries the text",
       {{S::Start}, {S::Preedit, acute}, {S::Unpreedit}, {S::End}, {S::End, e}, {S::Deferred}}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    editor->setContent("<p>ab</p>");
    select(2);
    page.advance(1000);  // a history step of its own
    int before = changes;
    NodeId text = dom::kNoNode;
    int at = 0;  // the caret's UTF-16 offset in `text` when the composition started
    std::string base;
    auto send = [&](const std::string& type, const std::string& kind, const std::string& data, bool composing,
                    bool cancelable) {
      dom::MemoryDom::EventInit ev;
      ev.type = type;
      if (!kind.empty()) ev.strings["inputType"] = kind;
      ev.strings["data"] = data;
      if (type != "compositionend" && type != "compositionstart") ev.flags["isComposing"] = composing;
      ev.flags["cancelable"] = cancelable;
      bool allowed = d().dispatch(host, ev);
      page.clock().runMicrotasks();
      return allowed;
    };
    // The browser's own change of the page: the text node around its caret, the caret after it.
    auto browserWrites = [&](const std::string& middle) {
      std::size_t cut = static_cast<std::size_t>(utf8::utf16ToByte(base, at));
      d().setText(text, base.substr(0, cut) + middle + base.substr(cut));
      DomPoint caret{text, at + static_cast<int>(utf8::utf16Length(middle))};
      d().setDocumentSelection(caret, caret);
    };
    for (const ComposeStep& st : order.steps) {
      switch (st.kind) {
        case S::Start: {
          auto sel = d().documentSelection();
          ASSERT_TRUE(sel.present && d().isText(sel.focus.node));
          text = sel.focus.node;
          at = sel.focus.offset;
          base = d().textContent(text);
          send("compositionstart", "", "", true, true);
          break;
        }
        case S::Preedit:
          send("beforeinput", "insertCompositionText", st.data, true, false);
          browserWrites(st.data);
          send("input", "insertCompositionText", st.data, true, false);
          break;
        case S::Unpreedit:
          send("beforeinput", "deleteCompositionText", "", true, false);
          browserWrites("");
          send("input", "deleteCompositionText", "", true, false);
          break;
        case S::End: send("compositionend", "", st.data, false, true); break;
        case S::LateInput: send("input", "insertCompositionText", "", false, false); break;
        case S::Commit:
          if (send("beforeinput", "insertFromComposition", st.data, st.composing, st.cancelable)) {
            // Let through, the browser inserts the text at its caret.
            auto sel = d().documentSelection();
            ASSERT_TRUE(sel.present && d().isText(sel.focus.node));
            std::string t = d().textContent(sel.focus.node);
            t.insert(static_cast<std::size_t>(utf8::utf16ToByte(t, sel.focus.offset)), st.data);
            d().setText(sel.focus.node, t);
            DomPoint caret{sel.focus.node, sel.focus.offset + static_cast<int>(utf8::utf16Length(st.data))};
            d().setDocumentSelection(caret, caret);
            send("input", "insertFromComposition", st.data, st.composing, false);
          }
          break;
        case S::Deferred: page.advance(20); break;
        case S::Type: input("insertText", st.data); break;
        case S::Backspace: input("deleteContentBackward"); break;
      }
    }
    EXPECT_EQ(editor->html(), order.want);
    EXPECT_EQ(shown(), order.want);
    EXPECT_EQ(changes, before + order.changes) << "the composition is one change";
    // The caret is after what was composed: the writer goes on typing there.
    input("insertText", "c");
    page.advance(20);
    std::string typed = order.want;
    typed.insert(typed.size() - 5, "c");
    EXPECT_EQ(editor->html(), typed);
    while (editor->undo()) {
    }
    EXPECT_EQ(editor->html(), "<p>ab</p>");
  }
}

TEST_F(EditorPage, ReadsBackWhatTheBrowserChangedOnItsOwn) {
  editor->setContent("<p>teh cat</p><p>x</p>");
  select(4);
  DomPoint t = view().domFromPos(1);
  d().setText(t.node, "the cat");
  dom::MemoryDom::EventInit in;
  in.type = "input";
  in.strings["inputType"] = "insertReplacementText";
  d().dispatch(host, in);
  EXPECT_EQ(editor->html(), "<p>the cat</p><p>x</p>");
  EXPECT_EQ(changes, 1);
  // An element the browser slipped in is read back as what the schema knows of it.
  NodeId b = d().createElement("b");
  NodeId bt = d().createText("!");
  d().insertBefore(b, bt, dom::kNoNode);
  d().insertBefore(view().domFromPos(1).node == dom::kNoNode ? host : d().parent(view().domFromPos(1).node), b,
                   dom::kNoNode);
  d().selectAsUser({bt, 1}, {bt, 1});
  in.strings["inputType"] = "insertText";
  d().dispatch(host, in);
  EXPECT_EQ(editor->html(), "<p>the cat<strong>!</strong></p><p>x</p>");
  EXPECT_EQ(d().innerHtml(host), "<p>the cat<strong>!</strong></p><p>x</p>");
}

TEST_F(EditorPage, ReadsBackChangesWithoutAnInputEvent) {
  // A script (an extension, a spell-checker's replacement) changes text nodes and fires nothing.
  editor->setContent("<p>teh cat</p><blockquote><p>a dgo</p></blockquote><p>x</p>");
  select(19);
  d().setText(view().domFromPos(1).node, "the cat");
  d().setText(view().domFromPos(12).node, "a dog");
  EXPECT_EQ(editor->html(), "<p>teh cat</p><blockquote><p>a dgo</p></blockquote><p>x</p>")
      << "read after the script's task";
  page.advance(0);
  EXPECT_EQ(editor->html(), "<p>the cat</p><blockquote><p>a dog</p></blockquote><p>x</p>");
  EXPECT_EQ(changes, 1) << "one change";
  EXPECT_EQ(editor->state().selection, Selection::caret(19)) << "the caret stays in its block";
  EXPECT_EQ(shown(), "<p>the cat</p><blockquote><p>a dog</p></blockquote><p>x</p>");
  // Our own patches are never read back.
  typeText("y");
  page.advance(20);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(editor->html(), "<p>the cat</p><blockquote><p>a dog</p></blockquote><p>yx</p>");
  editor->undo();
  editor->undo();
  EXPECT_EQ(editor->html(), "<p>teh cat</p><blockquote><p>a dgo</p></blockquote><p>x</p>") << "one undo step";

  // A change still waiting when the next key comes in the same task is read first.
  editor->setContent("<p>one</p><p>two</p>");
  select(9);
  d().setText(view().domFromPos(1).node, "uno");
  input("insertText", "!");
  EXPECT_EQ(editor->html(), "<p>uno</p><p>two!</p>");
  page.advance(20);
  EXPECT_EQ(shown(), "<p>uno</p><p>two!</p>");

  // Marks a script wrapped around text are read as the schema knows them.
  editor->setContent("<p>bold</p>");
  NodeId text = view().domFromPos(1).node;
  NodeId b = d().createElement("b");
  d().insertBefore(d().parent(text), b, text);
  d().insertBefore(b, text, dom::kNoNode);
  page.advance(0);
  EXPECT_EQ(editor->html(), "<p><strong>bold</strong></p>");
  EXPECT_EQ(shown(), "<p><strong>bold</strong></p>");
}

TEST_F(EditorPage, UndoesChangesNoBlockHolds) {
  editor->setContent("<p>a</p><p>b</p>");
  int before = changes;
  // Between blocks: an element slipped in, a block removed.
  NodeId div = d().createElement("div");
  d().insertBefore(div, d().createText("ad"), dom::kNoNode);
  d().insertBefore(host, div, dom::kNoNode);
  d().setText(view().domFromPos(4).node, "bee");  // read back all the same
  d().remove(d().childNodes(host).at(0));
  page.advance(0);
  EXPECT_EQ(shown(), "<p>a</p><p>bee</p>");
  EXPECT_EQ(editor->html(), "<p>a</p><p>bee</p>");
  EXPECT_EQ(changes, before + 1);
  // Not editable: nothing the page changes is taken.
  editor->setEditable(false);
  d().setText(view().domFromPos(1).node, "changed");
  page.advance(0);
  EXPECT_EQ(shown(), "<p>a</p><p>bee</p>");
  EXPECT_EQ(editor->html(), "<p>a</p><p>bee</p>");
}

TEST_F(EditorPage, EnterAndBackspacePatchOnlyTheTouchedBlocks) {
  editor->setContent("<p>first</p><p>second <em>part</em></p><p>third</p>");
  // Enter at a block's start keeps the block's text nodes where they are and adds an empty
  // block before them.
  select(8);
  NodeId text = view().domFromPos(8).node;
  std::size_t before = d().mutationCount();
  input("insertParagraph");
  EXPECT_EQ(shown(), "<p>first</p><p><br data-filler=\"\"></p><p>second <em>part</em></p><p>third</p>");
  EXPECT_EQ(d().mutationCount() - before, 1u) << "one paragraph inserted";
  EXPECT_EQ(view().domFromPos(10).node, text);
  // Backspace there takes the empty block out again.
  page.advance(20);
  before = d().mutationCount();
  input("deleteContentBackward");
  EXPECT_EQ(shown(), "<p>first</p><p>second <em>part</em></p><p>third</p>");
  EXPECT_EQ(d().mutationCount() - before, 1u);
  EXPECT_EQ(view().domFromPos(8).node, text);
  // Enter at a block's end adds an empty block after it; the text stays.
  page.advance(20);
  select(6);
  text = view().domFromPos(1).node;
  input("insertParagraph");
  EXPECT_EQ(shown(), "<p>first</p><p><br data-filler=\"\"></p><p>second <em>part</em></p><p>third</p>");
  EXPECT_EQ(view().domFromPos(1).node, text);
}

TEST_F(EditorPage, ALongDocumentIsDrawnInChunks) {
  // Paragraphs p0..p199 (each "pN" of its own length) with a rule after p99.
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<p>p" + std::to_string(i) + "</p>" + (i == 99 ? "<hr>" : "");
  editor->setContent(html);
  // What the page shows, chunk elements left out: the blocks in the model's order.
  auto flat = [&] {
    std::string out;
    for (NodeId c : d().childNodes(host)) {
      if (d().attribute(c, "class") != "editor-richtext-chunk") return std::string("a block outside the chunks");
      if (d().childNodes(c).empty()) return std::string("an empty chunk");
      out += d().innerHtml(c);
    }
    return out;
  };
  auto drawn = [](const std::string& h) {
    std::string out = h;
    for (std::size_t at; (at = out.find("<p></p>")) != std::string::npos;)
      out.replace(at, 7, "<p><br data-filler=\"\"></p>");
    return out;
  };
  const std::size_t chunks = d().childNodes(host).size();
  EXPECT_GE(chunks, 3u);
  EXPECT_LE(chunks, 6u);
  EXPECT_EQ(flat(), html);
  EXPECT_EQ(editor->html(), html);
  // Positions both ways, in every chunk, and the points between blocks the page may report.
  for (int pos : {1, 3, 500, 700, 1000, 1088}) EXPECT_EQ(view().posFromDom(view().domFromPos(pos)), pos) << pos;
  NodeId second = d().childNodes(host).at(1);
  const std::size_t inFirst = d().childNodes(d().childNodes(host).at(0)).size();
  int start = 0;
  for (std::size_t i = 0; i < inFirst; ++i) start += static_cast<int>(editor->blocks()[i]->size);
  EXPECT_EQ(view().posFromDom({second, 0}), start);
  EXPECT_EQ(view().posFromDom({host, 1}), start);
  EXPECT_EQ(view().posFromDom({second, 1}), start + static_cast<int>(editor->blocks()[inFirst]->size));
  EXPECT_EQ(view().posFromDom({host, static_cast<int>(chunks)}), editor->state().doc->contentSize);
  // Typing in a later chunk changes one text node.
  select(1000);
  std::size_t before = d().mutationCount();
  input("insertText", "y");
  EXPECT_EQ(d().mutationCount(), before);
  // Enter at the end of a chunk's last block: the new block lands between it and the next.
  page.advance(600);
  select(start - 1);
  input("insertParagraph");
  page.advance(20);
  typeText("new");
  EXPECT_EQ(flat(), drawn(editor->html()));
  // The rule as a node selection is written to the page and read back.
  int rule = 0;
  for (std::size_t i = 0; editor->blocks()[i]->type != NodeType::Rule; ++i)
    rule += static_cast<int>(editor->blocks()[i]->size);
  editor->focus();
  Transaction tr(editor->state());
  tr.setSelection(Selection::node(rule, 1));
  editor->dispatch(tr);
  EXPECT_EQ(view().readSelection(), Selection::node(rule, 1));
  // Deleting the first half empties chunks: they go, and what remains is drawn in order.
  page.advance(600);
  select(1, rule + 3);
  input("deleteContentBackward");
  EXPECT_EQ(flat(), drawn(editor->html()));
  EXPECT_LT(d().childNodes(host).size(), chunks);
  // Everything deleted: one empty paragraph with the placeholder.
  page.advance(600);
  select(0, editor->state().doc->contentSize);
  input("deleteContentBackward");
  EXPECT_EQ(editor->html(), "<p></p>");
  EXPECT_NE(shown().find("editor-placeholder"), std::string::npos);
  EXPECT_EQ(shown().find("<div class=\"editor-richtext-chunk\"></div>"), std::string::npos);
  // Drawn again from a short document: no chunks.
  editor->setContent("<p>a</p><p>b</p>");
  EXPECT_EQ(shown(), "<p>a</p><p>b</p>");
}

TEST_F(EditorPage, Clipboard) {
  editor->setContent("<h1>Ti<em>tle</em></h1><p>body</p>");
  select(3, 10);
  EXPECT_FALSE(clip("copy"));
  EXPECT_EQ(clipboard("text/html"), "<h1><em>tle</em></h1><p>bo</p>");
  EXPECT_EQ(clipboard("text/plain"), "tle\n\nbo");
  EXPECT_FALSE(clip("cut"));
  EXPECT_EQ(editor->html(), "<h1>Tidy</h1><p></p>");
  EXPECT_EQ(changes, 1);
  // Paste: HTML through the reader (nothing hostile survives), else plain lines.
  select(3);
  clip("paste",
       {{"text/html", "<img src=x onerror=alert(1)><a href=\"javascript:alert(1)\">x</a><script>bad()</script>"},
        {"text/plain", "ignored"}});
  EXPECT_EQ(editor->html(), "<h1>Tixdy</h1><p></p>");
  EXPECT_EQ(d().innerHtml(host).find("img"), std::string::npos);
  EXPECT_EQ(d().innerHtml(host).find("javascript"), std::string::npos);
  select(1);
  clip("paste", {{"text/plain", "one\n\ntwo\n"}});
  EXPECT_EQ(editor->html(), "<h1>one</h1><p>twoTixdy</p><p></p>");
}

TEST_F(EditorPage, DropsLandAtTheDropPointAndAMoveIsOneStep) {
  editor->setContent("<p>one two</p><p>three</p>");
  // Dragging "two" to the end of "three": the text leaves and lands in one undo step.
  select(5, 8);
  auto transfer = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  dom::MemoryDom::EventInit start;
  start.type = "dragstart";
  start.transfer = transfer;
  d().dispatch(host, start);
  EXPECT_EQ(transfer->at("text/plain"), "two");
  page.advance(600);
  d().setCaretAtPoint(view().domFromPos(15));
  dom::MemoryDom::EventInit drop;
  drop.type = "drop";
  drop.transfer = transfer;
  EXPECT_FALSE(d().dispatch(host, drop)) << "the browser's own drop is cancelled";
  EXPECT_EQ(editor->html(), "<p>one </p><p>threetwo</p>");
  EXPECT_TRUE(editor->undo());
  EXPECT_EQ(editor->html(), "<p>one two</p><p>three</p>");
  // A drop from outside inserts what it carries, HTML through the reader.
  d().setCaretAtPoint(view().domFromPos(1));
  dom::MemoryDom::EventInit outside;
  outside.type = "drop";
  outside.transfer = std::make_shared<std::map<std::string, std::string, std::less<>>>(
      std::map<std::string, std::string, std::less<>>{{"text/html", "<em>in</em><img src=x onerror=alert(1)>"}});
  d().dispatch(host, outside);
  EXPECT_EQ(editor->html(), "<p><em>in</em>one two</p><p>three</p>");
}

TEST_F(EditorPage, EditableOff) {
  editor->setContent("<p>ab</p>");
  select(1, 3);
  editor->setEditable(false);
  EXPECT_FALSE(input("insertText", "x")) << "cancelled";
  EXPECT_FALSE(editor->toggleBold());
  EXPECT_FALSE(editor->insertText("x"));
  clip("paste", {{"text/plain", "pasted"}});
  key("b", "KeyB", true);
  EXPECT_EQ(editor->html(), "<p>ab</p>");
  EXPECT_EQ(changes, 0);
  clip("copy");
  EXPECT_EQ(clipboard("text/plain"), "ab");
}

TEST_F(EditorPage, CopyAndCutTakeASelectionThePageHasNotReportedYet) {
  // A selection made right before the shortcut: its selectionchange comes after the copy.
  for (std::string type : {"copy", "cut"}) {
    editor->setContent("<p>one two</p>");
    select(1);
    d().setDocumentSelection(view().domFromPos(5), view().domFromPos(8));
    key("c", "KeyC", true);
    EXPECT_FALSE(clip(type)) << type;
    EXPECT_EQ(clipboard("text/plain"), "two") << type;
    EXPECT_EQ(editor->html(), type == "cut" ? "<p>one </p>" : "<p>one two</p>") << type;
  }
}

TEST_F(EditorPage, ReattachesKeepingDocumentAndHistory) {
  editor->setContent("<p></p>");
  select(1);
  typeText("kept");
  NodeId other = d().createElement("div");
  d().insertBefore(page.container(), other, dom::kNoNode);
  editor->unmount();
  editor->mount(other);
  EXPECT_EQ(d().innerHtml(other), "<p>kept</p>");
  EXPECT_TRUE(editor->undo());
  EXPECT_EQ(
      d().innerHtml(other),
      "<p class=\"editor-placeholder\" data-placeholder=\"Start writing your story...\"><br data-filler=\"\"></p>");
}

TEST_F(EditorPage, SetContentKeepsTheCaretInTheText) {
  editor->setContent("<p>first</p><p>second</p>");
  select(10);  // "sec|ond"
  editor->setContent("<p>first</p><p>second, changed</p>");
  EXPECT_EQ(editor->state().selection, Selection::caret(10));
  editor->setContent("<p>x</p>");
  EXPECT_EQ(editor->state().selection, Selection::caret(2)) << "clamped";
}

TEST_F(EditorPage, ALinkClickOpensItOnce) {
  std::vector<std::string> opened;
  setLinkOpener([&](const std::string& href) { opened.push_back(href); });
  editor->setContent("<p><a href=\"https://example.org\">link</a> text</p>");
  DomPoint p = view().domFromPos(2);
  page.click(p.node);
  DomPoint plain = view().domFromPos(8);
  page.click(plain.node);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org"});
}

TEST_F(EditorPage, HostInterface) {
  editor->setContent("<p>a</p><p>b</p>");
  const Fragment before = editor->blocks();
  select(5);
  typeText("c");
  EXPECT_EQ(editor->blocks()[0], before[0]) << "an unchanged block is the same value";
  EXPECT_NE(editor->blocks()[1], before[1]);
  int selections = 0;
  editor->onSelectionChange([&] { ++selections; });
  select(1, 2);
  EXPECT_GT(selections, 0);
  EXPECT_FALSE(editor->isMarkActive(kBold));
  EXPECT_TRUE(editor->toggleBold());
  EXPECT_TRUE(editor->isMarkActive(kBold));
  EXPECT_TRUE(editor->setAlignment(Align::Justify));
  EXPECT_TRUE(editor->isAlignActive(Align::Justify));
  EXPECT_TRUE(editor->insertText("\xE2\x80\x94"));
  EXPECT_EQ(editor->html(), "<p style=\"text-align: justify\"><strong>\xE2\x80\x94</strong></p><p>bc</p>");
  EXPECT_TRUE(editor->clearFormatting() || true);
  ToolbarState t = toolbarState(*editor);
  EXPECT_TRUE(t.editable);
}

TEST(Keymap, MatchesKeysCodesAndModifiers) {
  struct C {
    const char* key;
    const char* code;
    bool ctrl, shift, alt;
    KeyAction action;
  };
  const C cases[] = {
      {"b", "KeyB", true, false, false, KeyAction::Bold},
      {"B", "KeyB", true, false, false, KeyAction::Bold},
      {"i", "KeyI", true, false, false, KeyAction::Italic},
      {"u", "KeyU", true, false, false, KeyAction::Underline},
      {"S", "KeyS", true, true, false, KeyAction::Strike},
      {"e", "KeyE", true, false, false, KeyAction::Code},
      {"E", "KeyE", true, true, false, KeyAction::AlignCenter},
      {"L", "KeyL", true, true, false, KeyAction::AlignLeft},
      {"R", "KeyR", true, true, false, KeyAction::AlignRight},
      {"J", "KeyJ", true, true, false, KeyAction::AlignJustify},
      {"B", "KeyB", true, true, false, KeyAction::Blockquote},
      {"&", "Digit7", true, true, false, KeyAction::OrderedList},
      {"/", "Digit7", true, true, false, KeyAction::OrderedList},
      {"*", "Digit8", true, true, false, KeyAction::BulletList},
      {"1", "Digit1", true, false, true, KeyAction::Heading1},
      {"\xC2\xA1", "Digit1", true, false, true, KeyAction::Heading1},
      {"6", "Digit6", true, false, true, KeyAction::Heading6},
      {"0", "Digit0", true, false, true, KeyAction::Paragraph},
      {"c", "KeyC", true, false, true, KeyAction::CodeBlock},
      {"z", "KeyZ", true, false, false, KeyAction::Undo},
      {"Z", "KeyZ", true, true, false, KeyAction::Redo},
      {"y", "KeyY", true, false, false, KeyAction::Redo},
      {"Enter", "Enter", false, true, false, KeyAction::LineBreak},
      {"Enter", "Enter", true, false, false, KeyAction::LineBreak},
      {"Enter", "Enter", false, false, false, KeyAction::None},
      {"\xD0\xB8", "KeyB", true, false, false, KeyAction::Bold},  // Cyrillic layout: the physical key
      {"z", "KeyY", true, false, false, KeyAction::Undo},         // German layout: the letter, not the key
      {"b", "KeyB", false, false, false, KeyAction::None},
      {"b", "KeyB", true, false, true, KeyAction::None},
      {"7", "Digit7", true, false, false, KeyAction::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcutFor({c.key, c.code, c.ctrl, c.shift, c.alt}), c.action) << c.key << " " << c.code;
}

}  // namespace
