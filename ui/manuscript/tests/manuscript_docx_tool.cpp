// Writes a manuscript's .docx from chapters.json ([{"title", "order_index", "content"}]) with
// the interface's own export code, and prints the words it must hold (countWords of every
// title and content).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "manuscript/word_export.hpp"
#include "shell/helpers.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mirelo_manuscript_docx CHAPTERS_JSON OUT_DOCX\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  const auto rows = nlohmann::json::parse(text.str());
  std::vector<std::pair<long, mirelo::manuscript::ExportChapter>> ordered;
  for (const auto& row : rows)
    ordered.push_back({row.value("order_index", 0L), {row.value("title", ""), row.value("content", "")}});
  std::stable_sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<mirelo::manuscript::ExportChapter> chapters;
  std::size_t words = 0;
  for (auto& [order, c] : ordered) {
    words += mirelo::shell::countWords(c.title) + mirelo::shell::countWords(c.content);
    chapters.push_back(std::move(c));
  }
  const std::string bytes = mirelo::docx::writeDocx(
      mirelo::manuscript::manuscriptDocument(chapters, mirelo::manuscript::defaultManuscriptFormat));
  std::ofstream(argv[2], std::ios::binary) << bytes;
  std::cout << words << "\n";
  return 0;
}
