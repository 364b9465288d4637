/*
 * Serialises the document tree to HTML or plain text by appending to one output string. Block
 * nodes recurse through writeBlocks and writeBlock; at a textblock writeInlines takes over,
 * turning flat runs with marks into nested tags and passing the text through escapeHtml. Plain
 * text has a separate walk that keeps the text and puts blank lines between blocks. The two
 * fragment writers look at the first node to decide whether the whole fragment is inline or made
 * of blocks.
 */
#include <array>

#include "platform/richtext/html.hpp"

namespace mirelo::richtext {

// Appends to `out` without clearing it. A double quote is escaped just for attribute values, where
// it would end the value; in text it stays as it is.
void escapeHtml(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      // In UTF-8 a no-break space is the byte pair C2 A0. C2 also starts other characters, so the
      // next byte decides, and the extra ++i steps over it once the pair is written.
      case '\xC2':
        if (i + 1 < text.size() && text[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
}

namespace {

// Nesting order, outermost first. writeInlines compares open and wanted tags index by index, so
// both lists must follow this order. With the link outermost, a bold word inside a link does not
// split the link.
constexpr std::array<std::uint8_t, 6> kMarkOrder{kLink, kBold, kItalic, kUnderline, kStrike, kCode};

const char* markTag(std::uint8_t bit) {
  switch (bit) {
    case kBold: return "strong";
    case kItalic: return "em";
    case kUnderline: return "u";
    case kStrike: return "s";
    case kCode: return "code";
    default: return "a";
  }
}

const char* alignName(Align a) {
  switch (a) {
    case Align::Left: return "left";
    case Align::Center: return "center";
    case Align::Right: return "right";
    case Align::Justify: return "justify";
    default: return "";
  }
}

// `href` borrows the string in a node's marks, so it holds only while the fragment being written
// lives.
struct OpenMark {
  std::uint8_t bit;
  const std::string* href;
};

// Keeps the open tags shared with the next run, closes the rest from the inside out, then opens
// what is new. Bold "a", bold italic "b", italic "c" gives <strong>a<em>b</em></strong><em>c</em>:
// "b" keeps one tag, "c" keeps none because its first mark differs. With `code` set, marks are
// dropped and a break becomes a newline.
void writeInlines(std::string& out, const Fragment& inlines, bool code) {
  if (code) {
    for (const auto& c : inlines) escapeHtml(out, c->isText() ? std::string_view(c->text) : "\n", false);
    return;
  }
  std::vector<OpenMark> open;
  auto closeTo = [&](std::size_t keep) {
    while (open.size() > keep) {
      out += "</";
      out += markTag(open.back().bit);
      out += '>';
      open.pop_back();
    }
  };
  for (const auto& c : inlines) {
    std::vector<OpenMark> want;
    for (std::uint8_t bit : kMarkOrder)
      if (c->marks.has(bit)) want.push_back({bit, &c->marks.href});
    std::size_t keep = 0;
    // Neighbouring links count as the same tag only when their addresses are equal; otherwise the
    // first is closed before the second opens.
    while (keep < open.size() && keep < want.size() && open[keep].bit == want[keep].bit &&
           (open[keep].bit != kLink || *open[keep].href == *want[keep].href))
      ++keep;
    closeTo(keep);
    for (std::size_t k = keep; k < want.size(); ++k) {
      if (want[k].bit == kLink) {
        out += "<a href=\"";
        escapeHtml(out, *want[k].href, true);
        out += "\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">";
      } else {
        out += '<';
        out += markTag(want[k].bit);
        out += '>';
      }
      open.push_back(want[k]);
    }
    if (c->isText()) escapeHtml(out, c->text, false);
    else out += "<br>";
  }
  closeTo(0);
}

void writeBlocks(std::string& out, const Fragment& blocks);

void writeBlock(std::string& out, const Node& n) {
  switch (n.type) {
    case NodeType::Paragraph:
    case NodeType::Heading: {
      std::string tag = n.type == NodeType::Paragraph ? "p" : "h" + std::to_string(n.level);
      out += '<';
      out += tag;
      if (n.align != Align::None) {
        out += " style=\"text-align: ";
        out += alignName(n.align);
        out += '"';
      }
      out += '>';
      writeInlines(out, n.content, false);
      out += "</" + tag + ">";
      break;
    }
    case NodeType::CodeBlock:
      out += "<pre><code>";
      writeInlines(out, n.content, true);
      out += "</code></pre>";
      break;
    case NodeType::Rule: out += "<hr>"; break;
    case NodeType::Blockquote:
      out += "<blockquote>";
      writeBlocks(out, n.content);
      out += "</blockquote>";
      break;
    case NodeType::BulletList:
    case NodeType::OrderedList: {
      const char* tag = n.type == NodeType::BulletList ? "ul" : "ol";
      out += '<';
      out += tag;
      out += '>';
      writeBlocks(out, n.content);
      out += "</";
      out += tag;
      out += '>';
      break;
    }
    case NodeType::ListItem:
      out += "<li>";
      writeBlocks(out, n.content);
      out += "</li>";
      break;
    case NodeType::Doc: writeBlocks(out, n.content); break;
    case NodeType::Text:
    case NodeType::HardBreak: break;
  }
}

void writeBlocks(std::string& out, const Fragment& blocks) {
  for (const auto& b : blocks) writeBlock(out, *b);
}

// `first` is shared by the whole recursion, so the blank line also separates textblocks in
// different lists or quotes. A rule has no text but still takes its separator: "a", rule, "b"
// gives "a", four newlines, "b".
void plainBlocks(std::string& out, const Fragment& blocks, bool& first) {
  for (const auto& b : blocks) {
    if (b->isTextblock() || b->type == NodeType::Rule) {
      if (!first) out += "\n\n";
      first = false;
      out += b->textContent();
    } else {
      plainBlocks(out, b->content, first);
    }
  }
}

}  // namespace

std::string writeHtml(const Node& doc) {
  std::string out;
  writeBlocks(out, doc.content);
  // A document that writes nothing still yields one empty paragraph; writeFragmentHtml returns an
  // empty string for an empty fragment.
  if (out.empty()) out = "<p></p>";
  return out;
}

std::string writeFragmentHtml(const Fragment& content) {
  std::string out;
  if (!content.empty() && content.front()->isInline()) {
    out += "<p>";
    writeInlines(out, content, false);
    out += "</p>";
    return out;
  }
  writeBlocks(out, content);
  return out;
}

std::string writePlainText(const Fragment& content) {
  std::string out;
  if (!content.empty() && content.front()->isInline()) {
    for (const auto& c : content) out += c->textContent();
    return out;
  }
  bool first = true;
  plainBlocks(out, content, first);
  return out;
}

}  // namespace mirelo::richtext
