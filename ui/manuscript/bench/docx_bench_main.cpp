// The Word export benchmark's page: window.docxBench(chaptersJson) exports the chapters with
// the interface's own code and answers {ms, bytes}; the JSON is read before the clock starts.
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include "manuscript/word_export.hpp"

namespace {

emscripten::val docxBench(const std::string& chaptersJson) {
  const auto rows = nlohmann::json::parse(chaptersJson, nullptr, false);
  std::vector<mirelo::manuscript::ExportChapter> chapters;
  for (const auto& row : rows) chapters.push_back({row.value("title", ""), row.value("content", "")});
  const double start = emscripten_get_now();
  const std::string bytes = mirelo::docx::writeDocx(
      mirelo::manuscript::manuscriptDocument(chapters, mirelo::manuscript::defaultManuscriptFormat));
  const double ms = emscripten_get_now() - start;
  emscripten::val out = emscripten::val::object();
  out.set("ms", ms);
  out.set("bytes", static_cast<double>(bytes.size()));
  return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(docx_bench) { emscripten::function("docxBench", &docxBench); }

int main() { return 0; }
