#pragma once
// The editor's view: draws the model into the host's element and patches only what a
// transaction changed; maps page points to positions and back; turns the page's input
// (beforeinput, keys, composition, clipboard, drops, selection) into transactions and reads
// back what the browser changes on its own. It reaches its editor only through ViewHost.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dom/dom.hpp"
#include "platform/richtext/view_host.hpp"

namespace mirelo::richtext {

class EditorView {
 public:
  EditorView(ViewHost& editor, dom::NodeId root);
  ~EditorView();
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  dom::NodeId root() const { return m_root; }
  // Draws the editor's state, coming from `prev`.
  void update(const EditorState& prev);
  void setEditable(bool editable);
  void refreshPlaceholder();
  void focus();
  bool hasFocus() const;

  // --- mapping between the page and the model
  std::optional<int> posFromDom(dom::DomPoint p) const;
  dom::DomPoint domFromPos(int pos) const;
  // The page's selection as a model selection (nullopt when it is outside the editor).
  std::optional<Selection> readSelection() const;
  void writeSelection();
  // Writes a selection waiting for the next frame now.
  void flushSelection();
  // Reads back what changed in the page since our last patch without an event of ours
  // (a script, an extension, a spell-checker), before the model changes again.
  void readPending();

  // The input kinds seen so far ("beforeinput:insertText", "input:insertReplacementText" ...)
  // and the order of composition events, for the browser notes.
  static const std::vector<std::string>& inputLog();

 private:
  struct VNode;
  struct Leaf {
    dom::NodeId outer = dom::kNoNode;  // the outermost mark element, or the node itself
    dom::NodeId inner = dom::kNoNode;  // the text node or the <br>
    NodePtr node;
  };
  struct VNode {
    NodePtr node;
    dom::NodeId el = dom::kNoNode;
    dom::NodeId content = dom::kNoNode;  // where children go (the <code> of a code block)
    VNode* parent = nullptr;
    std::vector<std::unique_ptr<VNode>> kids;
    std::vector<Leaf> leaves;
    dom::NodeId filler = dom::kNoNode;  // the <br> an empty block (or one ending in a break) needs
    bool dirty = false;                 // the page changed under it: draw it afresh
  };
  struct Loc {
    VNode* vn;
    int leaf;  // >= 0 a leaf (or one of its mark elements), -1 the block itself, -2 its filler, kChunk a chunk
  };
  static constexpr int kChunk = -3;

  // drawing
  std::unique_ptr<VNode> build(const NodePtr& node, VNode* parent);
  void buildLeaves(VNode& vn);
  Leaf makeLeaf(const NodePtr& inl, VNode& vn, int index);
  void updateFiller(VNode& vn);
  void destroy(VNode& vn, bool detachIt);
  void dropLeaves(VNode& vn);
  void patch(VNode& vn, const NodePtr& next);
  void patchKids(VNode& vn, const Fragment& next);
  void patchLeaves(VNode& vn, const NodePtr& next);
  void setBlockAttrs(VNode& vn);
  void renderAll();
  void clearAll();
  // A long document's top-level blocks are drawn in chunks (elements of their own, about
  // kChunkBlocks blocks each): the browser then lays out, checks for view and paints a
  // keystroke's chunk, not every block of the chapter. Set when the document is drawn whole;
  // blocks added later go into their neighbour's chunk.
  static constexpr std::size_t kChunkBlocks = 40;
  dom::NodeId newChunk();
  void insertKid(VNode& parent, dom::NodeId el, dom::NodeId anchor);
  void detach(VNode& vn);
  // The index among the top-level blocks of a chunk's child (or of the root's, chunks counted).
  std::size_t topIndex(dom::NodeId chunkOrRoot, int offset) const;
  dom::DomPoint topPoint(std::size_t index) const;
  static bool compatible(const Node& a, const Node& b);

  // mapping
  int contentStart(const VNode* vn) const;
  std::optional<Loc> locate(dom::NodeId node, bool& exact) const;
  const VNode* textblockAt(dom::NodeId node) const;

  // input
  void listen(dom::NodeId node, const char* type, void (EditorView::*fn)(dom::Event&));
  void onKeyDown(dom::Event& e);
  void onBeforeInput(dom::Event& e);
  void onInput(dom::Event& e);
  void onCompositionStart(dom::Event& e);
  void onCompositionEnd(dom::Event& e);
  void onPaste(dom::Event& e);
  void onCopy(dom::Event& e);
  void onCut(dom::Event& e);
  void onDragStart(dom::Event& e);
  void onDragEnd(dom::Event& e);
  void onDrop(dom::Event& e);
  void onFocus(dom::Event& e);
  void onBlur(dom::Event& e);
  void onClick(dom::Event& e);
  void onSelectionChange(dom::Event& e);
  void onPointer(dom::Event& e);
  void onCommit(dom::Event& e);
  void finishComposition();
  // What the page changed on its own: the touched blocks are read into the model (after an
  // input event also the block under the caret); a change no block holds is undone.
  void readBack(const std::vector<dom::MutationRecord>& records, bool caretBlock);
  NodePtr readBlock(const VNode& vn) const;
  std::vector<VNode*> touchedBlocks(const std::vector<dom::MutationRecord>& records, bool& unplaced);
  void onMutations(const std::vector<dom::MutationRecord>& records);
  std::vector<dom::MutationRecord> takeMutations();
  // Our own patches are not read back.
  void dropOwnMutations();
  static void markDirty(VNode* vn);
  bool syncSelection();
  // Runs a command from input: the transaction is written to the page with its selection and
  // the caret scrolled into view.
  bool runInput(const std::function<bool(const EditorState&, Transaction&)>& command, bool typingShortcut = false);
  std::optional<std::pair<int, int>> targetRange(dom::Event& e) const;
  Fragment selectionSlice() const;
  void note(std::string what);

  ViewHost& m_editor;
  dom::Dom& m_dom;
  dom::NodeId m_root;
  std::unique_ptr<VNode> m_top;
  std::unordered_map<dom::NodeId, Loc> m_where;
  std::vector<std::pair<dom::NodeId, std::size_t>> m_chunks;  // in page order, with their block counts
  std::vector<dom::ListenerId> m_listeners;
  dom::NodeId m_placeholderEl = dom::kNoNode;
  dom::ObserverId m_observer = 0;
  bool m_queueRead = false;  // the observer's queue was just read (inside an input handler)

  bool m_writeSelection = true;  // the next update writes the selection to the page
  bool m_scroll = false;         // and scrolls it into view
  // After input the selection is written and the caret scrolled into view in the next frame.
  std::uint32_t m_frame = 0;
  std::uint32_t m_selectionTimer = 0;
  bool m_selectionPending = false;
  bool m_scrollPending = false;
  // The page's selection may have moved since it was last read (keys, pointer).
  bool m_selectionStale = true;
  // What was last written to the page's selection.
  NodePtr m_writtenDoc;
  dom::DomPoint m_writtenAnchor, m_writtenFocus;
  bool m_composing = false;
  bool m_finishPending = false;
  std::uint32_t m_finishTimer = 0;
  std::string m_composed;
  // The text the last composition put in, until other input comes (WebKit may commit it again).
  std::string m_landed;
  int m_compFrom = 0;
  double m_imeKeyAt = -1e18;
  bool m_dragging = false;
  int m_dragFrom = 0, m_dragTo = 0;
  // Backspace right after a typing shortcut puts back what was typed.
  NodePtr m_shortcutDoc;
  EditorState m_beforeShortcut;
};

}  // namespace mirelo::richtext
