#pragma once
// The rich-text document: an immutable tree whose unchanged nodes are shared between versions,
// integer positions into it, and the normalisation every version goes through.
//
// Positions count like this: the document's content starts at 0; entering or leaving a
// non-leaf node counts 1; a text node counts its UTF-8 bytes; a hard break or a rule counts 1.
// So in <p>ab</p><p>c</p>, 1 is before "a", 3 after "b", 4 between the paragraphs, 5 before "c".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::richtext {

enum class NodeType : std::uint8_t {
  Doc,
  Paragraph,
  Heading,
  Blockquote,
  BulletList,
  OrderedList,
  ListItem,
  CodeBlock,
  Rule,
  Text,
  HardBreak,
};

enum class Align : std::uint8_t { None, Left, Center, Right, Justify };

// Marks in the order they nest, outermost first.
enum MarkBit : std::uint8_t {
  kLink = 1,
  kBold = 2,
  kItalic = 4,
  kUnderline = 8,
  kStrike = 16,
  kCode = 32,
};
inline constexpr std::uint8_t kAllMarks = 63;

struct Marks {
  std::uint8_t bits = 0;
  std::string href;  // only with kLink

  bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
  bool empty() const { return bits == 0; }
  Marks with(std::uint8_t bit, std::string link = {}) const;
  Marks without(std::uint8_t bit) const;
  bool operator==(const Marks& o) const { return bits == o.bits && (!(bits & kLink) || href == o.href); }
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;
using Fragment = std::vector<NodePtr>;

struct Node {
  NodeType type = NodeType::Paragraph;
  std::uint8_t level = 0;     // headings: 1-6
  Align align = Align::None;  // paragraphs and headings
  Marks marks;                // text and hard breaks
  std::string text;           // text nodes
  Fragment content;
  int size = 0;         // the node's size in positions
  int contentSize = 0;  // the size of its content
  // Set by the normaliser once it has seen this node: shared nodes are not looked at again.
  mutable bool normal = false;

  bool isText() const { return type == NodeType::Text; }
  bool isInline() const { return type == NodeType::Text || type == NodeType::HardBreak; }
  bool isLeaf() const { return type == NodeType::Text || type == NodeType::HardBreak || type == NodeType::Rule; }
  bool isTextblock() const {
    return type == NodeType::Paragraph || type == NodeType::Heading || type == NodeType::CodeBlock;
  }
  bool isList() const { return type == NodeType::BulletList || type == NodeType::OrderedList; }
  // Holds blocks: the document, a quote, a list item.
  bool holdsBlocks() const {
    return type == NodeType::Doc || type == NodeType::Blockquote || type == NodeType::ListItem;
  }
  bool isBlock() const { return !isInline() && type != NodeType::Doc; }
  int childCount() const { return static_cast<int>(content.size()); }
  const Node& child(int i) const { return *content[static_cast<std::size_t>(i)]; }
  // Same type and attributes (not content).
  bool sameMarkup(const Node& o) const;
  // Text of the node's content (hard breaks as "\n", nothing between blocks).
  std::string textContent() const;
};

// --- construction
NodePtr makeText(std::string text, Marks marks = {});
NodePtr makeBreak(Marks marks = {});
NodePtr makeRule();
NodePtr makeNode(NodeType type, Fragment content = {}, std::uint8_t level = 0, Align align = Align::None);
NodePtr makeDoc(Fragment content);
NodePtr makeParagraph(Fragment inlines = {}, Align align = Align::None);
// A copy of `like` (type and attributes) holding `content`.
NodePtr withContent(const Node& like, Fragment content);
NodePtr withText(const Node& textNode, std::string text);
NodePtr withMarks(const Node& inlineNode, Marks marks);
NodePtr emptyDoc();  // one empty paragraph

int fragmentSize(const Fragment& f);

// --- cutting: the part of a fragment or node between two offsets of its content.
Fragment cutFragment(const Fragment& f, int from, int to);
NodePtr cutNode(const Node& n, int from, int to);  // text: byte range; others: content range
// Appends inline `child` to `target`, joining it to a last text node with equal marks.
void appendInline(Fragment& target, NodePtr child);

// --- positions
struct ResolvedPos {
  struct Level {
    const Node* node;
    int index;  // index of the child at or after the position
    int start;  // position where this node's content starts
  };
  int pos = 0;
  int textOffset = 0;  // offset into the text node at `index` when the position is inside one
  std::vector<Level> path;

  int depth() const { return static_cast<int>(path.size()) - 1; }
  const Node& node(int d) const { return *path[static_cast<std::size_t>(d)].node; }
  const Node& parent() const { return *path.back().node; }
  int index(int d) const { return path[static_cast<std::size_t>(d)].index; }
  int start(int d) const { return path[static_cast<std::size_t>(d)].start; }
  int end(int d) const { return start(d) + node(d).contentSize; }
  int before(int d) const { return start(d) - 1; }  // d >= 1
  int after(int d) const { return end(d) + 1; }     // d >= 1
  int parentOffset() const { return pos - path.back().start; }
  // Index after the position at depth d (skips the node the position is inside).
  int indexAfter(int d) const;
  // The nodes right before and after the position in its parent (text cut at the position).
  NodePtr nodeBefore() const;
  NodePtr nodeAfter() const;
  // The deepest depth whose node contains both this position and `other`.
  int sharedDepth(int other) const;
  // The innermost textblock depth, or -1.
  int textblockDepth() const { return parent().isTextblock() ? depth() : -1; }
  // Marks in effect at the position: those of the text before it (or after it at a block start).
  Marks marks() const;
};

// Resolves a position; positions outside [0, doc.contentSize] are clamped.
ResolvedPos resolve(const Node& doc, int pos);

// Every textblock with the position where its content starts, in document order.
struct TextblockAt {
  const Node* node;
  int start;
};
std::vector<TextblockAt> textblocks(const Node& doc, int from = 0, int to = -1);
// The node right after position `pos` in its parent, or null.
const Node* nodeAt(const Node& doc, int pos);

// --- normalisation (after every change and load): at least one block; an empty paragraph
// after a last block that is not a paragraph; lists hold only items, each beginning with a
// paragraph; a quote holds at least one block; adjacent text with equal marks is one run;
// no empty text; code blocks hold plain text. Unchanged (shared) nodes come back as they are.
NodePtr normalise(const NodePtr& doc);

// Deepest nesting of quotes and lists kept when content is read or wrapped.
inline constexpr int kMaxNesting = 24;

// Replaces invalid sequences (including encoded surrogates) with U+FFFD and drops NUL; the
// document's text always passed through it, so the utf8:: walking helpers agree with the page.
std::string sanitizeUtf8(std::string_view s);

bool operator==(const Node& a, const Node& b);  // deep equality
std::string debugString(const Node& n);         // compact form for test messages

}  // namespace mirelo::richtext
