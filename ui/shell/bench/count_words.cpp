// Benchmark (not a test): countWords over a whole manuscript, as the editor's load, the
// dashboard's totals and the settings' total read it.
//   mirelo_ui_count_words_bench [manuscript.html] [--rounds N]
// Without a file it counts a made-up manuscript of about 150,000 words (750 KB) in 40 chapters
// of paragraphs with a few marks, accented words and entities, as the editor stores them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/helpers.hpp"

namespace {

std::string madeUpManuscript() {
  const char* syllables[] = {"an", "bel", "cor", "da",  "el",  "fen",      "gar",      "hal",
                             "in", "jor", "ka",  "lun", "mor", "nor",      "os",       "pel",
                             "ra", "sel", "tor", "ul",  "ven", "\xC3\xA9", "\xC3\xB1u"};
  unsigned seed = 20261217;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string html;
  std::size_t words = 0;
  for (int chapter = 0; chapter < 40; ++chapter) {
    for (std::size_t inChapter = 0; inChapter < 3750;) {
      html += "<p>";
      const unsigned sentences = 3 + next(5);
      for (unsigned s = 0; s < sentences; ++s) {
        const unsigned count = 6 + next(15);
        const unsigned mark = next(20);
        if (mark == 0) html += "<strong>";
        if (mark == 1) html += "<em>";
        for (unsigned w = 0; w < count; ++w) {
          for (unsigned k = 0, n = 1 + next(3); k < n; ++k)
            html += syllables[next(sizeof syllables / sizeof *syllables)];
          if (w + 1 < count) html += next(30) == 0 ? "&nbsp;" : " ";
        }
        html += next(10) == 0 ? "&hellip;" : ".";
        if (mark == 0) html += "</strong>";
        if (mark == 1) html += "</em>";
        if (s + 1 < sentences) html += ' ';
        inChapter += count;
        words += count;
      }
      html += "</p>";
    }
  }
  (void)words;
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  std::string html;
  int rounds = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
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
  if (html.empty()) html = madeUpManuscript();
  std::vector<double> ms;
  std::size_t words = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    words = mirelo::shell::countWords(html);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("countWords: %zu bytes, %zu words, %d rounds: min %.2f ms, median %.2f ms, p95 %.2f ms\n", html.size(),
              words, rounds, ms.front(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]);
  return 0;
}
