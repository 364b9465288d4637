#pragma once
// The rich-text editor as a host uses it: one document shown in an element the host owns.
//
//   struct Page { ... };
//   Element ChapterPage(const PageProps& p) {
//     richtext::RichTextEditor& editor = richtext::useRichTextEditor({.placeholder = t("editor.placeholder_body")});
//     useEffect([&editor] {
//       auto sub = editor.onChange([] { /* count words, start the autosave */ });
//       return Cleanup([&editor, sub] { editor.unsubscribe(sub); });
//     }, deps());
//     return div({cls("editor-page")}, {richtext::richTextArea(editor)});
//   }
//
// The document is the truth: `html()` is written from it (once per version), toolbar state
// is read from it (`isMarkActive`, `isAlignActive`...), and commands change it through
// transactions. Nothing here knows about chapters, saving or statistics.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dom/dom.hpp"
#include "platform/render/ui.hpp"
#include "platform/richtext/links.hpp"
#include "platform/richtext/model.hpp"
#include "platform/richtext/transform.hpp"
#include "platform/richtext/view_host.hpp"

namespace mirelo::richtext {

class EditorView;

struct EditorOptions {
  std::string placeholder;  // shown while the document is one empty paragraph
  bool editable = true;
  // Class of the editable element (one of the editor's class family).
  std::string className = "editor-richtext";
};

// What a toolbar can ask about the selection.
enum class BlockKind : std::uint8_t { Paragraph, Heading, Blockquote, BulletList, OrderedList, CodeBlock };

class RichTextEditor final : public ViewHost {
 public:
  explicit RichTextEditor(EditorOptions options = {});
  ~RichTextEditor();
  RichTextEditor(const RichTextEditor&) = delete;
  RichTextEditor& operator=(const RichTextEditor&) = delete;

  // --- mounting. The element is the host's (an `unmanaged` element); the editor fills it and
  // makes it editable. Taking the element out of the page and back, or mounting into another
  // element, keeps the document and the history.
  void mount(dom::NodeId element);
  void unmount();
  dom::NodeId element() const;

  // --- content
  // Replaces the whole document. Never reported as a change; starts a new history. With the
  // focus in the editor the caret keeps its place in the text (clamped to the new length).
  void setContent(std::string_view html);
  // The stored form of the document, made when asked and kept for the document's version.
  const std::string& html() const;
  // True while the document is one empty paragraph.
  bool isEmpty() const;
  // The top-level blocks as immutable values: an unchanged block is the same pointer from one
  // version to the next, so a host can keep a figure per block and reuse it.
  const Fragment& blocks() const;
  const EditorState& state() const override { return m_state; }

  // --- state
  void setEditable(bool editable);
  bool isEditable() const override { return m_editable; }
  // Gives the editor the focus and puts back the selection the model holds.
  void focus();
  bool hasFocus() const;
  void setPlaceholder(std::string text);

  // --- commands. Each answers false and changes nothing when it cannot apply (or the editor
  // is not editable).
  bool toggleBold() { return toggleMark(kBold); }
  bool toggleItalic() { return toggleMark(kItalic); }
  bool toggleUnderline() { return toggleMark(kUnderline); }
  bool toggleStrike() { return toggleMark(kStrike); }
  bool toggleCode() { return toggleMark(kCode); }
  bool toggleMark(MarkBit mark);
  bool setParagraph();
  bool toggleHeading(int level);
  bool toggleBlockquote();
  bool toggleBulletList();
  bool toggleOrderedList();
  bool toggleCodeBlock();
  bool insertRule();
  bool insertLineBreak();
  // Inserts text at the selection (the toolbar's em dash).
  bool insertText(std::string_view text);
  bool setAlignment(Align align);
  // Removes every mark in the selection; its blocks become paragraphs without alignment, out
  // of lists and quotes.
  bool clearFormatting();
  bool undo() override;
  bool redo() override;

  // --- queries for pressed buttons: a mark or alignment applies at the selection (an empty
  // selection reads the marks stored for the next typed text).
  bool isMarkActive(MarkBit mark) const;
  bool isAlignActive(Align align) const;
  bool isBlockActive(BlockKind kind, int level = 0) const;
  bool canUndo() const;
  bool canRedo() const;

  // --- events. A subscription id is never 0.
  using Callback = std::function<void()>;
  // The document changed by the writer or a command (never by setContent).
  int onChange(Callback fn);
  // The selection or the stored marks changed (toolbar state may differ).
  int onSelectionChange(Callback fn);
  int onFocus(Callback fn);
  int onBlur(Callback fn);
  void unsubscribe(int id);

  // --- for the view and tests
  // Applies a transaction: history, view, events. Answers whether the editor took it.
  bool dispatch(Transaction& tr) override;
  // The clock the history joins steps by (milliseconds).
  void setClock(std::function<double()> now) { m_now = std::move(now); }
  double now() const;
  EditorView* view() const { return m_view.get(); }
  const std::string& placeholder() const override { return m_options.placeholder; }
  const std::string& className() const override { return m_options.className; }
  void notifyFocus(bool focused) override;

 private:
  enum class Topic : std::uint8_t { Change, Selection, Focus, Blur };
  int subscribe(Topic topic, Callback fn);
  void emit(Topic topic);
  bool run(const std::function<bool(const EditorState&, Transaction&)>& command);
  void replaceState(EditorState next, bool changed);

  EditorOptions m_options;
  bool m_editable;
  EditorState m_state;
  History m_history;
  std::unique_ptr<EditorView> m_view;
  std::function<double()> m_now;
  mutable NodePtr m_htmlDoc;
  mutable std::string m_html;
  std::map<int, std::pair<Topic, Callback>> m_subscribers;
  int m_nextSubscriber = 1;
};

// --- for components.
// The component's editor, made on its first render and kept for its life. Typing does not draw
// the component again.
RichTextEditor& useRichTextEditor(const EditorOptions& options = {});

// What a formatting toolbar shows pressed.
struct ToolbarState {
  bool editable = false;
  bool bold = false, italic = false, underline = false, strike = false, code = false;
  Align align = Align::None;  // the alignment that applies at the selection
  bool canUndo = false, canRedo = false;
  bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbarState(const RichTextEditor& editor);
// The toolbar state, drawing the calling component again only when it changes.
ToolbarState useToolbarState(RichTextEditor& editor);
// The editable element: an `unmanaged` element the editor mounts into and leaves at unmount.
ui::Element richTextArea(RichTextEditor& editor, ui::Props props = {});

}  // namespace mirelo::richtext
