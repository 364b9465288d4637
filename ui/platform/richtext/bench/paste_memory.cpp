// Benchmark (not a test): the heap the HTML reader holds at its peak while it reads a large
// paste, against the paste's size (the page's memory never shrinks, so the peak is what stays).
//   mirelo_ui_richtext_paste_bench [paste.html] [--megabytes N]
// Without a file it reads N (default 5) MB of HTML as a word processor or a web page puts on
// the clipboard: styled spans, links, entities, divs and lists around paragraphs of prose.
// Counted natively (64-bit: pointers and strings are larger than in the 32-bit page).
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "platform/richtext/html.hpp"

namespace {

std::size_t g_live = 0;
std::size_t g_peak = 0;

// The size each block was allocated with sits in front of it.
void* counted(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void release(void* p) {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live -= *block;
  std::free(block);
}

std::string madeUpPaste(std::size_t bytes) {
  const char* words[] = {"the",
                         "river",
                         "wind",
                         "lantern",
                         "m\xC3\xA1s",
                         "ni\xC3\xB1o",
                         "carried",
                         "over",
                         "stone",
                         "and",
                         "quietly",
                         "north",
                         "\xE2\x80\x9Cyes\xE2\x80\x9D",
                         "of",
                         "a",
                         "letter"};
  unsigned seed = 7;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string html = "<html><head><style>p{margin:0}</style></head><body>";
  while (html.size() < bytes) {
    const unsigned kind = next(12);
    html += kind == 0 ? "<div style=\"text-align: center\">" : kind == 1 ? "<ul><li>" : "<p class=\"MsoNormal\">";
    for (unsigned w = 0, n = 40 + next(80); w < n; ++w) {
      const unsigned mark = next(40);
      if (mark == 0) html += "<span style=\"font-weight: 700\">";
      if (mark == 1) html += "<a href=\"https://example.org/page\">";
      if (mark == 2) html += "<em>";
      html += words[next(sizeof words / sizeof *words)];
      if (mark == 0) html += "</span>";
      if (mark == 1) html += "</a>";
      if (mark == 2) html += "</em>";
      html += next(25) == 0 ? "&nbsp;" : " ";
    }
    html += kind == 0 ? "</div>\n" : kind == 1 ? "</li></ul>\n" : "</p>\n";
  }
  return html + "</body></html>";
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

int main(int argc, char** argv) {
  std::string html;
  double megabytes = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--megabytes" && i + 1 < argc) {
      megabytes = std::atof(argv[++i]);
    } else {
      std::ifstream in(arg, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", arg.c_str());
        return 2;
      }
      std::ostringstream text;
      text << in.rdbuf();
      html = text.str();
    }
  }
  if (html.empty()) html = madeUpPaste(static_cast<std::size_t>(megabytes * 1024 * 1024));
  const std::size_t before = g_live;
  g_peak = g_live;
  const auto start = std::chrono::steady_clock::now();
  mirelo::richtext::NodePtr doc = mirelo::richtext::readHtml(html);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::size_t held = g_live - before;
  const std::size_t peak = g_peak - before;
  std::printf(
      "readHtml: %zu bytes of HTML, %zu blocks, %.0f ms; heap at the peak %.1f MB (%.1fx the input), "
      "held by the document %.1f MB (%.1fx)\n",
      html.size(), doc->content.size(), ms, peak / 1048576.0, static_cast<double>(peak) / html.size(), held / 1048576.0,
      static_cast<double>(held) / html.size());
  return 0;
}
