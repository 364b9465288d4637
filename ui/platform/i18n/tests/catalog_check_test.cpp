// Checks of the compiled-in catalog: both languages hold the same keys with the same placeholders,
// and every key the interface's code looks up with a literal exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/i18n/i18n.hpp"

namespace mirelo::i18n {
namespace {

void flatten(const Json& node, const std::string& prefix, std::map<std::string, std::string>& out) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it)
      flatten(*it, prefix.empty() ? it.key() : prefix + "." + it.key(), out);
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) flatten(node[i], prefix + "." + std::to_string(i), out);
  } else {
    out[prefix] = node.is_string() ? node.get<std::string>() : node.dump();
  }
}

std::map<std::string, std::string> leaves(Language language) {
  std::map<std::string, std::string> out;
  flatten(Catalog::builtIn().tree(language), "", out);
  return out;
}

std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{\{\s*([A-Za-z0-9_]+)\s*\}\})");
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(CatalogCheck, EveryAreaFileParsesWithBothLanguages) {
  for (const AreaSource& area : builtInAreas()) {
    Json doc = Json::parse(area.json.begin(), area.json.end(), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << area.area << " is not valid JSON";
    EXPECT_TRUE(doc.contains("en") && doc["en"].is_object()) << area.area;
    EXPECT_TRUE(doc.contains("es") && doc["es"].is_object()) << area.area;
    EXPECT_EQ(doc.size(), 2u) << area.area << " holds something besides en and es";
  }
}

TEST(CatalogCheck, BothLanguagesHaveTheSameKeysAndPlaceholders) {
  auto en = leaves(Language::En);
  auto es = leaves(Language::Es);
  for (const auto& [key, text] : en) {
    auto other = es.find(key);
    if (other == es.end()) {
      ADD_FAILURE() << "missing in es: " << key;
      continue;
    }
    EXPECT_EQ(placeholders(text), placeholders(other->second)) << "placeholders differ: " << key;
    EXPECT_FALSE(text.empty()) << "empty text: " << key;
  }
  for (const auto& [key, text] : es)
    if (!en.count(key)) ADD_FAILURE() << "missing in en: " << key;
}

// Keys passed as a whole string literal to t(...) or to .objects(...).
TEST(CatalogCheck, EveryKeyTheCodeLooksUpExists) {
  namespace fs = std::filesystem;
  const fs::path root = MIRELO_UI_SOURCE_DIR;
  static const std::regex call(R"re((?:^|[^A-Za-z0-9_])(?:t|objects)\(\s*"([A-Za-z0-9_.]+)"\s*[,)])re");
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (it->is_directory() && (name == "tests" || name == "testing" || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
    ++files;
    std::ifstream in(p);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    for (auto m = std::sregex_iterator(text.begin(), text.end(), call); m != std::sregex_iterator(); ++m) {
      const std::string key = (*m)[1];
      EXPECT_NE(Catalog::builtIn().find(Language::En, key), nullptr)
          << p.lexically_relative(root).string() << " looks up a missing key: " << key;
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace mirelo::i18n
