#pragma once
// An in-memory document for native tests: a node tree with attributes, properties, inline
// styles, listeners with capture/bubble propagation, focus (lost when the focused node leaves
// the tree, as in the browser) and input selection.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dom/dom.hpp"

namespace mirelo::dom {

class MemoryEvent;

class MemoryDom : public Dom {
 public:
  MemoryDom();
  ~MemoryDom() override;

  // Dom
  NodeId createElement(std::string_view tag, Namespace ns = Namespace::Html) override;
  NodeId createText(std::string_view text) override;
  void setText(NodeId node, std::string_view text) override;
  std::string textContent(NodeId node) const override;
  void release(NodeId node) override;
  NodeId byId(std::string_view id) override;
  void insertBefore(NodeId parent, NodeId child, NodeId before) override;
  void remove(NodeId child) override;
  NodeId parent(NodeId node) const override;
  void setAttribute(NodeId node, std::string_view name, std::string_view value) override;
  void removeAttribute(NodeId node, std::string_view name) override;
  std::optional<std::string> attribute(NodeId node, std::string_view name) const override;
  void setProperty(NodeId node, std::string_view name, const PropValue& value) override;
  PropValue property(NodeId node, std::string_view name) const override;
  void setStyle(NodeId node, std::string_view name, std::string_view value) override;
  void removeStyle(NodeId node, std::string_view name) override;
  std::string style(NodeId node, std::string_view name) const override;
  ListenerId addListener(NodeId node, std::string_view type, bool capture, Listener fn) override;
  void removeListener(ListenerId id) override;
  void dispatchCustomEvent(NodeId node, std::string_view type, std::string_view detailJson) override;
  void focus(NodeId node) override;
  void blur(NodeId node) override;
  NodeId activeElement() override { return m_active; }
  std::optional<std::pair<int, int>> selection(NodeId node) const override;
  void setSelection(NodeId node, int start, int end) override;
  std::string innerHtml(NodeId node) const override;
  void setInnerHtml(NodeId node, std::string_view html) override;
  Rect boundingRect(NodeId node) const override;
  ObserverId observeSize(NodeId node, std::function<void(Rect)> fn) override;
  void unobserveSize(ObserverId id) override;
  ObserverId createSizeObserver(std::function<void(NodeId, Rect)> fn) override;
  void observeSizeOf(ObserverId observer, NodeId node) override;
  void unobserveSizeOf(ObserverId observer, NodeId node) override;
  // Editing.
  DomSelection documentSelection() override;
  void setDocumentSelection(DomPoint anchor, DomPoint focus) override;
  void clearDocumentSelection() override { m_selection = {}; }
  DomPoint caretAtPoint(double x, double y) override;
  void scrollIntoView(DomPoint point) override { m_scrolledTo = point; }
  // Walking, observing, pointers and object addresses.
  std::vector<NodeId> childNodes(NodeId node) override;
  NodeId nextSibling(NodeId node) override;
  NodeId closest(NodeId node, std::string_view selector) override;
  using Dom::addListener;
  ListenerId addListener(NodeId node, std::string_view type, ListenerOptions options, Listener fn) override;
  ObserverId observeMutations(NodeId node, MutationOptions options,
                              std::function<void(const std::vector<MutationRecord>&)> fn) override;
  void unobserveMutations(ObserverId id) override;
  std::vector<MutationRecord> takeMutations(ObserverId id, bool discard = false) override;
  void setPointerCapture(NodeId node, int pointerId) override;
  void releasePointerCapture(NodeId node, int pointerId) override;
  bool hasPointerCapture(NodeId node, int pointerId) const override;
  std::string createObjectUrl(std::string_view bytes, std::string_view type) override;
  void revokeObjectUrl(std::string_view url) override;

  // --- inspection for tests
  bool exists(NodeId node) const;
  bool isText(NodeId node) const;
  std::string tag(NodeId node) const;  // lower case; "" for text nodes
  const std::vector<NodeId>& children(NodeId node) const;
  bool contains(NodeId ancestor, NodeId node) const;  // inclusive
  bool connected(NodeId node) const { return contains(kDocument, node); }
  // Every element under `root` (inclusive) in document order.
  std::vector<NodeId> descendants(NodeId root) const;
  // Markup-like dump of a subtree, handy in test failure messages.
  std::string dump(NodeId node) const;
  // Handles currently held (leak checks).
  std::size_t liveHandles() const;
  // Listeners registered on the page now, and every addListener call so far.
  std::size_t listenerCount() const { return m_listeners.size(); }
  std::size_t listenerCalls() const { return m_nextListener - 1; }
  // How many inserts, moves and removals the page saw (changes to detached nodes not counted).
  std::size_t mutationCount() const { return m_mutations; }
  // Sets what boundingRect() answers; a change of size reaches the size observers.
  void setRect(NodeId node, Rect r);
  std::size_t sizeObservers() const { return m_sizeObservers.size() + m_sharedSizeObservers.size(); }
  // Nodes watched by the shared size observers.
  std::size_t sizeObservedNodes() const;

  // --- events for the test kit: dispatches through capture, target and bubble phases and
  // returns the event (to check defaultPrevented).
  struct EventInit {
    std::string type;
    bool bubbles = true;
    std::map<std::string, std::string, std::less<>> strings;
    std::map<std::string, double, std::less<>> numbers;
    std::map<std::string, bool, std::less<>> flags;
    std::string detailJson;
    // dataTransfer of drag events; shared so a drag's data travels from dragstart to drop.
    std::shared_ptr<std::map<std::string, std::string, std::less<>>> transfer;
    std::shared_ptr<std::string> dropEffect;
    // Editing: beforeinput's target ranges. Clipboard data of copy, cut and paste, and the
    // data transfer of beforeinput, share `transfer`.
    std::vector<DomRange> targetRanges;
  };
  // Returns true when no listener called preventDefault().
  bool dispatch(NodeId target, const EventInit& init);

  // --- editing, for tests: the user moves the selection (fires "selectionchange" on the
  // document), what caretAtPoint answers, and the last point scrolled into view.
  void selectAsUser(DomPoint anchor, DomPoint focus);
  void setCaretAtPoint(DomPoint p) { m_caretAtPoint = p; }
  DomPoint scrolledTo() const { return m_scrolledTo; }
  // Index of `child` among its parent's children (-1 when detached).
  int indexInParent(NodeId child) const;

  // --- observing and object addresses, for tests: mutation records wait for the page's next microtask
  // (or deliverMutations() without a clock); the bytes behind a live object address.
  void deliverMutations();
  std::optional<std::string> objectUrlBytes(std::string_view url) const;
  bool matches(NodeId node, std::string_view selector) const;

 private:
  struct Node;
  struct ListenerRec {
    NodeId node;
    std::string type;
    bool capture;
    Listener fn;
    bool passive = false;
  };
  struct MutationWatch {
    NodeId node;
    MutationOptions options;
    std::function<void(const std::vector<MutationRecord>&)> fn;
    std::vector<MutationRecord> pending;
  };
  void noteMutation(NodeId target, const char* type, std::string_view attribute = {});
  Node* get(NodeId id);
  const Node* get(NodeId id) const;
  NodeId add(std::unique_ptr<Node> n);
  void detach(NodeId child);
  void serialize(NodeId id, std::string& out, bool outer) const;
  void parseInto(NodeId parent, std::string_view html);

  std::vector<std::unique_ptr<Node>> m_nodes;  // index = NodeId
  std::map<ListenerId, ListenerRec> m_listeners;
  std::map<ObserverId, std::pair<NodeId, std::function<void(Rect)>>> m_sizeObservers;
  struct SharedSizeObserver {
    std::function<void(NodeId, Rect)> fn;
    std::set<NodeId> nodes;
  };
  std::map<ObserverId, SharedSizeObserver> m_sharedSizeObservers;
  ObserverId m_nextObserver = 1;
  ListenerId m_nextListener = 1;
  NodeId m_active = kBody;
  std::size_t m_mutations = 0;
  DomSelection m_selection;
  DomPoint m_caretAtPoint;
  DomPoint m_scrolledTo;
  std::map<ObserverId, MutationWatch> m_mutationWatches;
  bool m_deliveryQueued = false;
  std::map<int, NodeId> m_pointerCaptures;  // pointer id -> node
  std::map<std::string, std::string, std::less<>> m_objectUrls;
  int m_nextObjectUrl = 1;
};

}  // namespace mirelo::dom
