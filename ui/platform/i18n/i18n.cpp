#include "platform/i18n/i18n.hpp"

#include <cmath>
#include <cstdio>

#include "common/text.hpp"

namespace mirelo::i18n {

std::string_view code(Language language) { return language == Language::Es ? "es" : "en"; }

std::optional<Language> parseLanguage(std::string_view code) {
  if (code == "en") return Language::En;
  if (code == "es") return Language::Es;
  return std::nullopt;
}

Language readStoredLanguage(const dom::Storage& storage) {
  std::optional<std::string> stored = storage.getItem(kLanguageStorageKey);
  if (!stored) return Language::En;
  return parseLanguage(*stored).value_or(Language::En);
}

namespace {

// A value as the page would show it: numbers without a trailing ".0", texts as they are.
std::string valueText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(d));
      }
      return v.dump();
    }
    default: return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string interpolate(std::string_view text, const Json& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    std::string name(trimSpace(text.substr(open + 2, close - open - 2)));
    auto it = values.is_object() ? values.find(name) : values.end();
    if (values.is_object() && it != values.end()) {
      out += valueText(*it);
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

Catalog::Catalog(std::span<const AreaSource> areas) {
  m_trees[0] = Json::object();
  m_trees[1] = Json::object();
  for (const AreaSource& area : areas) {
    Json doc = Json::parse(area.json.begin(), area.json.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) continue;
    for (Language language : {Language::En, Language::Es}) {
      auto it = doc.find(std::string(code(language)));
      if (it != doc.end()) m_trees[static_cast<int>(language)][std::string(area.area)] = std::move(*it);
    }
  }
}

const Catalog& Catalog::builtIn() {
  static const Catalog catalog(builtInAreas());
  return catalog;
}

const Json* Catalog::find(Language language, std::string_view key) const {
  const Json* node = &tree(language);
  while (true) {
    std::size_t dot = key.find('.');
    std::string_view part = key.substr(0, dot);
    if (!node->is_object()) return nullptr;
    auto it = node->find(std::string(part));
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) return node;
    key.remove_prefix(dot + 1);
  }
}

std::string Catalog::text(Language language, std::string_view key) const {
  for (Language l : {language, Language::En}) {
    const Json* node = find(l, key);
    if (node && node->is_string()) return node->get<std::string>();
  }
  return std::string(key);
}

Json Catalog::objects(Language language, std::string_view key) const {
  for (Language l : {language, Language::En}) {
    if (const Json* node = find(l, key)) return *node;
  }
  return Json(std::string(key));
}

std::string Translator::operator()(std::string_view key, const Json& values) const { return m_i18n->t(key, values); }
Json Translator::objects(std::string_view key) const { return m_i18n->objects(key); }
Language Translator::language() const { return m_i18n->language(); }

void I18n::changeLanguage(Language language) {
  if (language == m_language) return;
  m_language = language;
  ++m_generation;
  m_listeners.notify(language);
}

std::string I18n::t(std::string_view key, const Json& values) const {
  std::string text = m_catalog->text(m_language, key);
  if (values.is_null()) return text;
  return interpolate(text, values);
}

I18n& i18n() {
  static I18n instance(Catalog::builtIn());
  return instance;
}

void initI18n(const dom::Storage& storage) { i18n().changeLanguage(readStoredLanguage(storage)); }

}  // namespace mirelo::i18n
