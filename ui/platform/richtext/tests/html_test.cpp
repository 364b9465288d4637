// The stored format: what the writer makes, what the reader keeps and drops, and that a
// document survives being written and read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "notation.hpp"
#include "platform/richtext/html.hpp"

using namespace mirelo::richtext;

// Every allocation of this test program is counted while an AllocationCount is alive.
namespace {
// The flag stays off between counts, so allocations made by the test framework or by other tests
// do not reach the totals.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0}, g_bytes{0};
}  // namespace

// std::string, the containers and the default new[] all end up in this global replacement. It sums
// the requested sizes and frees are not subtracted, so the totals measure work done, not memory
// held.
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which would look like a failed allocation here, while operator new
  // must give a non-null pointer even for size 0.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so both delete forms, plain and sized, have to
// hand it back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counts between its construction and its destruction. The totals are globals, so a second live
// object would reset the first one's count, and its end would stop the counting for both.
class AllocationCount {
 public:
  AllocationCount() {
    g_allocations = 0;
    g_bytes = 0;
    g_counting = true;
  }
  ~AllocationCount() { g_counting = false; }
  std::size_t allocations() const { return g_allocations; }
  std::size_t bytes() const { return g_bytes; }
};

std::string reread(std::string_view html) { return writeHtml(*readHtml(html)); }

struct HtmlCase {
  const char* in;
  const char* out;
};

// Input and expected output are the same string, so a case must already be canonical: marks nested
// strong, em, u, s, code, link attributes in the writer's order, and a paragraph at the end after
// a list, quote, code block or rule. Input in another form belongs in the next test.
TEST(HtmlReader, OurFormatReadsBackToTheSameBytes) {
  const char* cases[] = {
      "<p></p>",
      "<p>Hello <strong>bold <em>both</em></strong><em> italic</em></p>",
      "<h1>Title</h1><h6 style=\"text-align: right\">Six</h6><p style=\"text-align: justify\">j</p>",
      "<p style=\"text-align: center\">a<br>b</p>",
      "<blockquote><p>q</p><blockquote><p>deeper</p></blockquote></blockquote><p></p>",
      "<ul><li><p>one</p><ol><li><p>nested</p></li></ol></li><li><p>two</p></li></ul><p></p>",
      "<pre><code>int a = 1;\n  if (a &lt; 2) {}\n</code></pre><p></p>",
      "<p>x</p><hr><p></p>",
      "<p><a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\" target=\"_blank\" rel=\"noopener noreferrer "
      "nofollow\">link <strong>bold</strong></a> after</p>",
      "<p><u>u</u><s>s</s><code>c &amp; d</code> a&nbsp;b &lt;tag&gt; \"q\"</p>",
      "<p><strong><em><u><s><code>all</code></s></u></em></strong></p>",
  };
  for (const char* c : cases) EXPECT_EQ(reread(c), c) << c;
}

// The cases show the repairs: a document whose last block is not a paragraph gets an empty one
// after it, loose text gets a paragraph, a stray item gets a list, and neighbours with equal marks
// become one text. In a code block marks are dropped and a br turns into a newline.
TEST(HtmlReader, NormalisesWhatItReads) {
  const HtmlCase cases[] = {
      {"", "<p></p>"},
      {"plain text", "<p>plain text</p>"},
      {"<h2>last is a heading</h2>", "<h2>last is a heading</h2><p></p>"},
      {"<ul><li>inline item</li></ul>", "<ul><li><p>inline item</p></li></ul><p></p>"},
      {"<ul><p>stray</p></ul>", "<ul><li><p>stray</p></li></ul><p></p>"},
      {"<li>orphan</li>", "<ul><li><p>orphan</p></li></ul><p></p>"},
      {"<blockquote></blockquote>", "<blockquote><p></p></blockquote><p></p>"},
      {"<p><strong>a</strong><strong>b</strong></p>", "<p><strong>ab</strong></p>"},
      {"<pre><code><strong>x</strong><br>y</code></pre>", "<pre><code>x\ny</code></pre><p></p>"},
      {"<pre>\nfirst newline goes</pre>", "<pre><code>first newline goes</code></pre><p></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

// Style decides over the tag: weights 700 and 600 are bold and 400 is not, so "w" and "x" merge
// into one strong, and a b element of normal weight adds no mark. White space collapses across
// element borders: in "a <b> b" the space before the tag absorbs the one inside it.
TEST(HtmlReader, TakesWordProcessorAndBrowserClipboards) {
  const HtmlCase cases[] = {
      {"<b>b</b> <i>i</i> <strike>s</strike> <del>d</del>", "<p><strong>b</strong> <em>i</em> <s>s</s> <s>d</s></p>"},
      {"<span style=\"font-weight:700\">w</span><span style=\"font-weight: 600\">x</span><span "
       "style=\"font-weight:400\">n</span>",
       "<p><strong>wx</strong>n</p>"},
      {"<span style=\"font-style:italic;text-decoration:underline line-through\">m</span>",
       "<p><em><u><s>m</s></u></em></p>"},
      // A document-wide <b> of normal weight wraps everything a web office suite copies.
      {"<b style=\"font-weight:normal;\" id=\"docs-internal-guid-1\"><p dir=\"ltr\"><span "
       "style=\"font-weight:700\">B</span> n</p></b>",
       "<p><strong>B</strong> n</p>"},
      {"<div>one</div><div>two<div>three</div></div>", "<p>one</p><p>two</p><p>three</p>"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "<p>a</p><p>b</p>"},
      {"<p>  lots   of\n\t white  </p>", "<p>lots of white</p>"},
      {"<p>a <b> b</b> c</p>", "<p>a <strong>b</strong> c</p>"},
      {"<html><head><style>p { color: red }</style><title>T</title></head><body><p "
       "class=MsoNormal>Word</p></body></html>",
       "<p>Word</p>"},
      {"<!--StartFragment--><p>frag</p><!--EndFragment-->", "<p>frag</p>"},
      {"<meta charset='utf-8'><p>m</p>", "<p>m</p>"},
      {"<p style=\"text-align:center\">c</p><div style=\"text-align: right\">r</div>",
       "<p style=\"text-align: center\">c</p><p style=\"text-align: right\">r</p>"},
      {"<ol><li>a<ul><li>b</li></ul></li></ol>", "<ol><li><p>a</p><ul><li><p>b</p></li></ul></li></ol><p></p>"},
      {"<p>caf&eacute; &#8212; &#x1F600; &copy 2026</p>",
       "<p>caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xC2\xA9 2026</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

// Entities are decoded and control characters ignored before a link's scheme is judged, so a tab
// inside the scheme does not hide it. A refused link keeps its text. In the CDATA case the markup
// declaration ends at the first ">", which leaves "x", a stray end tag and "]]>" as text. In the
// last case "< " is text, but "<d" opens a tag that is never closed and is dropped.
TEST(HtmlReader, KeepsOnlyTheSchemaFromHostileInput) {
  const HtmlCase cases[] = {
      {"<img src=x onerror=alert(1)>after", "<p>after</p>"},
      {"<p onclick=\"alert(1)\" class=x id=y>p</p>", "<p>p</p>"},
      {"<script>alert(1)</script>ok", "<p>ok</p>"},
      {"<SCRIPT>document.write('<p>x</p>')</SCRIPT >ok", "<p>ok</p>"},
      {"<style>p{}</style><p>ok</p>", "<p>ok</p>"},
      {"<svg><script>alert(1)</script><text>svg text</text></svg>ok", "<p>ok</p>"},
      {"<svg/>ok", "<p>ok</p>"},
      {"<math><mi>x</mi></math>ok", "<p>ok</p>"},
      {"<iframe src=\"https://e.org\">fallback</iframe>ok", "<p>ok</p>"},
      {"<noscript><img src=x onerror=alert(1)></noscript>ok", "<p>ok</p>"},
      {"<template><p>t</p></template>ok", "<p>ok</p>"},
      {"<object data=x>o</object>ok", "<p>ok</p>"},
      {"<a href=\" JaVaScRiPt:alert(1)\">t</a>", "<p>t</p>"},
      {"<a href=\"java&#x09;script:alert(1)\">t</a>", "<p>t</p>"},
      {"<a href=\"&#106;avascript:alert(1)\">t</a>", "<p>t</p>"},
      {"<a href=\"data:text/html,<script>\">t</a>", "<p>t</p>"},
      {"<a href=\"vbscript:x\">t</a><a href=\"file:///etc\">f</a>", "<p>tf</p>"},
      {"<a href=\"/x\">a</a><a href=\"#x\">b</a><a href=\"//x.org\">c</a>", "<p>abc</p>"},
      {"<a href=\"www.example.org/x\">w</a>",
       "<p><a href=\"http://www.example.org/x\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">w</a></p>"},
      {"<a href=\"MAILTO:me@example.org\" target=_self rel=opener onclick=x>m</a>",
       "<p><a href=\"mailto:me@example.org\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">m</a></p>"},
      {"<p style=\"text-align: expression(alert(1)); color: red\">e</p>", "<p>e</p>"},
      {"<p style=\"background:url(javascript:alert(1))\">u</p>", "<p>u</p>"},
      {"<p>\xED\xA0\x80 lone</p>", "<p>\xEF\xBF\xBD lone</p>"},
      {"<p>&#xD800; &#0; &#x110000;</p>", "<p>\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD</p>"},
      {"<p>unclosed <b>bold", "<p>unclosed <strong>bold</strong></p>"},
      {"</b></p></div>stray<p>x</i></p>", "<p>stray</p><p>x</p>"},
      {"<![CDATA[<script>x</script>]]>after", "<p>x]]&gt;after</p>"},
      {"a < b and c<d", "<p>a &lt; b and c</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reread(c.in), c.out) << c.in;
  }
  // The length is given because a plain C string would end at the NUL: 3 bytes of tag, "a", NUL,
  // "b" and 4 bytes of end tag make 10. A raw NUL disappears, unlike the reference &#0; above,
  // which becomes U+FFFD.
  EXPECT_EQ(reread(std::string("<p>a\0b</p>", 10)), "<p>ab</p>");
}

// An empty result means the address is refused. A colon alone does not make a scheme:
// "example.org:8080/x" is taken as host and port and gets http. The scheme is lowercased while the
// host keeps its case.
TEST(HtmlReader, LinkAddresses) {
  const HtmlCase cases[] = {
      {"https://example.org/a?b#c", "https://example.org/a?b#c"},
      {"HTTP://Example.org", "http://Example.org"},
      {"  http://x.org/a b  ", "http://x.org/a%20b"},
      {"www.example.org", "http://www.example.org"},
      {"example.org:8080/x", "http://example.org:8080/x"},
      {"mailto:a@b.org", "mailto:a@b.org"},
      {"javascript:alert(1)", ""},
      {"jav\tascript:alert(1)", ""},
      {"\x01javascript:alert(1)", ""},
      {"data:text/html;base64,xx", ""},
      {"ftp://x.org", ""},
      {"tel:123", ""},
      {"/relative", ""},
      {"#frag", ""},
      {"//protocol-relative.org", ""},
      {"fin.La", "http://fin.La"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safeLinkAddress(c.in), c.out) << c.in;
}

TEST(HtmlReader, DeepAndLargeInputReadsInLinearTime) {
  // 100,000 nested elements of every kind: no crash, no deep recursion, nesting capped.
  for (std::string tag : {"b", "div", "blockquote", "ul", "li", "span", "svg", "a href=\"http://x.org\""}) {
    std::string open = "<" + tag + ">";
    std::string html;
    for (int i = 0; i < 100000; ++i) html += open;
    html += "deep";
    NodePtr doc = readHtml(html);
    std::string out = writeHtml(*doc);
    // The reader drops the content of svg, so for that tag the loop shows only that reading and
    // writing finish.
    if (tag != "svg") EXPECT_NE(out.find("deep"), std::string::npos) << tag;
  }
  // Stray end tags by the hundred thousand cost nothing.
  std::string strays = "<p>x";
  // From the second round on, </b> closes the <b> of the round before, while </i> matches nothing,
  // so the nesting does not grow and the end tags themselves are what is exercised.
  for (int i = 0; i < 100000; ++i) strays += "</i></b><b>";
  EXPECT_EQ(reread(strays).substr(0, 4), "<p>x");

  // A paste with every construct: four times the text costs four times the work. Work is
  // counted as allocations and bytes allocated, which a reader that copies what it has read
  // so far (or re-reads it) multiplies by sixteen; a clock would measure the machine instead.
  std::string chunk = "<p>Some <b>bold</b> and <i>italic</i> &amp; text<br>line</p><ul><li>item</li></ul><!-- c -->";
  struct Work {
    std::size_t allocations, bytes;
  };
  // The input is built before counting starts and the totals are copied out right after readHtml,
  // so neither the test's own string nor the check below is measured. A copy yields a paragraph
  // and a list, so more blocks than copies shows that the input was not cut short.
  auto workFor = [&](int copies) {
    std::string html;
    html.reserve(chunk.size() * static_cast<std::size_t>(copies));
    for (int i = 0; i < copies; ++i) html += chunk;
    AllocationCount counting;
    NodePtr doc = readHtml(html);
    Work w{counting.allocations(), counting.bytes()};
    EXPECT_GT(doc->childCount(), copies);
    return std::make_pair(w, html.size());
  };
  // The chunk is 92 bytes, so this gives 10,869 copies, and a quarter of it is 2,717: the large
  // input is almost exactly four times the small one.
  const int copies = static_cast<int>(1'000'000 / chunk.size());
  const auto [small, smallSize] = workFor(copies / 4);
  const auto [big, bigSize] = workFor(copies);
  // A zero means the replaced operator new was not reached. Stopping here keeps the ratio checks
  // from failing with a misleading message.
  ASSERT_GT(small.allocations, 0u) << "allocations are not counted";
  // The limit is 4.5 times: above the 4 of linear work, with room for buffers that grow in jumps,
  // and far below 16. Multiplying before dividing matters, since 9 / 2 alone is 4 in integers.
  EXPECT_LT(big.allocations, small.allocations * 9 / 2) << small.allocations << " then " << big.allocations;
  EXPECT_LT(big.bytes, small.bytes * 9 / 2) << small.bytes << " then " << big.bytes;
  // And a bounded amount per byte read, whatever the size.
  EXPECT_LT(big.bytes / bigSize, 64u) << big.bytes << " bytes allocated for " << bigSize;
  EXPECT_LT(small.bytes / smallSize, 64u);
}

// Seeded random documents: written, read and written again, the same document and bytes.
NodePtr randomInline(std::mt19937& rng, Fragment& out) {
  // The words cover what the writer must escape, a no-break space, and characters of two and four
  // UTF-8 bytes. None begins or ends with a plain space, which the spacing below relies on.
  static const char* words[] = {"a", "word", "caf\xC3\xA9", "<&>", "\"q\"", "x\xC2\xA0y", "\xF0\x9F\x98\x80"};
  int n = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) {
    Marks m;
    // 0 to 63 gives any combination of the six lowest mark bits. A link bit comes with an address,
    // and the small set of addresses makes neighbouring links sometimes equal and sometimes
    // different.
    m.bits = static_cast<std::uint8_t>(rng() % 64);
    if (m.has(kLink)) m.href = rng() % 2 ? "https://example.org/" + std::to_string(rng() % 3) : "mailto:a@b.org";
    if (rng() % 6 == 0) {
      appendInline(out, makeBreak(m));
    } else {
      std::string t = words[rng() % 7];
      // A space goes only between two texts. At the start of a block the reader would trim it, and
      // the document read back would differ from the one written.
      if (!out.empty() && out.back()->isText() && rng() % 2) t = " " + t;
      appendInline(out, makeText(t, m));
    }
  }
  return nullptr;
}

NodePtr randomBlock(std::mt19937& rng, int depth) {
  // Below depth 3 all eight values are possible; from depth 3 on only 0 to 3, which hold no
  // further blocks. This ends the recursion.
  int k = static_cast<int>(rng() % (depth > 2 ? 4 : 8));
  Fragment inl;
  switch (k) {
    case 0:
    case 1: randomInline(rng, inl); return makeParagraph(std::move(inl), static_cast<Align>(rng() % 5));
    case 2:
      randomInline(rng, inl);
      return makeNode(NodeType::Heading, std::move(inl), static_cast<std::uint8_t>(1 + rng() % 6),
                      static_cast<Align>(rng() % 5));
    // The code text has a newline, two leading spaces and characters to escape; white space like
    // this would collapse in a paragraph. It has no marks because normalising would strip them.
    case 3: return rng() % 2 ? makeRule() : makeNode(NodeType::CodeBlock, {makeText("code <x>\n  & more")});
    // A braced list is evaluated left to right, so the first child draws its random numbers before
    // the second.
    case 4: return makeNode(NodeType::Blockquote, {randomBlock(rng, depth + 1), randomBlock(rng, depth + 1)});
    default: {
      Fragment items;
      int n = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) {
        Fragment p;
        randomInline(rng, p);
        Fragment item{makeParagraph(std::move(p))};
        // The item starts with a paragraph, as the schema wants, and about one in three gets a
        // second block, which may be another list or a quote.
        if (rng() % 3 == 0) item.push_back(randomBlock(rng, depth + 1));
        items.push_back(makeNode(NodeType::ListItem, std::move(item)));
      }
      return makeNode(k == 5 ? NodeType::BulletList : NodeType::OrderedList, std::move(items));
    }
  }
}

TEST(HtmlWriter, RandomDocumentsRoundTrip) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    Fragment blocks;
    int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) blocks.push_back(randomBlock(rng, 0));
    // readHtml returns a normalised document, so the original must be normalised too. Without
    // this, a document ending in a list would come back with an extra paragraph and compare
    // unequal.
    NodePtr doc = normalise(makeDoc(std::move(blocks)));
    std::string html = writeHtml(*doc);
    NodePtr back = readHtml(html);
    // Comparing the nodes, not the pointers, checks structure and marks. The byte comparison after
    // it also shows that the written form is stable.
    EXPECT_TRUE(*back == *doc) << "seed " << seed << "\n"
                               << html << "\n"
                               << debugString(*doc) << "\n"
                               << debugString(*back);
    EXPECT_EQ(writeHtml(*back), html) << "seed " << seed;
  }
}

TEST(HtmlWriter, ClipboardFormsOfAFragment) {
  EditorState s = mirelo::richtext::testing::parse("<h1>Ti[tle</h1><ul><li><p>one</p></li></ul><p>tw]o</p>");
  ResolvedPos f = resolve(*s.doc, s.selection.from());
  int d = f.sharedDepth(s.selection.to());
  // The ends lie in different top-level blocks, so the shared depth is 0 and the cut is made in
  // the document's own content: from 3, after "Ti", to 19, after "tw". Subtracting start(d) turns
  // document positions into offsets within the shared node.
  Fragment cut = cutFragment(f.node(d).content, s.selection.from() - f.start(d), s.selection.to() - f.start(d));
  EXPECT_EQ(writeFragmentHtml(cut), "<h1>tle</h1><ul><li><p>one</p></li></ul><p>tw</p>");
  EXPECT_EQ(writePlainText(cut), "tle\n\none\n\ntw");
  // A fragment of bare inline nodes is wrapped in a paragraph for HTML, while plain text gets a
  // single newline for the break. The space before the break is kept in both.
  Fragment inl{makeText("a ", Marks{kBold}), makeBreak(), makeText("b")};
  EXPECT_EQ(writeFragmentHtml(inl), "<p><strong>a </strong><br>b</p>");
  EXPECT_EQ(writePlainText(inl), "a \nb");
}

}  // namespace
