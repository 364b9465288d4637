#pragma once
// The translation catalog and the current language.
//
// Look-up of a dotted key: the current language's tree, then English, then the key itself.
// Placeholders {{ name }} are filled from a JSON object of values: a value of null is replaced by
// nothing, a name not given at all stays as written. Texts are never escaped here (the renderer
// inserts text as text).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/dom/storage.hpp"
#include "platform/i18n/catalog_data.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::i18n {

using Json = nlohmann::json;

enum class Language : std::uint8_t { En, Es };

inline constexpr std::string_view kLanguageStorageKey = "mirelo_language";

std::string_view code(Language language);
// "en" or "es" exactly; anything else is nothing.
std::optional<Language> parseLanguage(std::string_view code);

// The stored language when it is exactly "en" or "es"; English when missing, anything else, or
// when storage cannot be read. A wrong stored value is left in storage as it is.
Language readStoredLanguage(const dom::Storage& storage);

// Fills every {{name}} (spaces inside the braces ignored) from `values`.
std::string interpolate(std::string_view text, const Json& values);

class Catalog {
 public:
  explicit Catalog(std::span<const AreaSource> areas);
  // The catalog compiled into the interface.
  static const Catalog& builtIn();

  // The node at the dotted path in one language, or nullptr.
  const Json* find(Language language, std::string_view key) const;
  // The text of the key with fallback to English, then the key itself.
  std::string text(Language language, std::string_view key) const;
  // The stored list or object of the key (with the same fallback); a plain text or a missing key
  // gives that text or the key, as a JSON string.
  Json objects(Language language, std::string_view key) const;
  const Json& tree(Language language) const { return m_trees[static_cast<int>(language)]; }

 private:
  Json m_trees[2];
};

class I18n;

// The `t` a screen receives. Equal translators come from the same language state; after a
// language change the screen gets a new, unequal one, so effects that depend on it run again.
class Translator {
 public:
  std::string operator()(std::string_view key, const Json& values = Json()) const;
  Json objects(std::string_view key) const;
  Language language() const;
  bool operator==(const Translator& other) const {
    return m_i18n == other.m_i18n && m_generation == other.m_generation;
  }

 private:
  friend class I18n;
  Translator(const I18n* i18n, std::uint64_t generation) : m_i18n(i18n), m_generation(generation) {}
  const I18n* m_i18n;
  std::uint64_t m_generation;
};

class I18n {
 public:
  explicit I18n(const Catalog& catalog, Language language = Language::En) : m_catalog(&catalog), m_language(language) {}

  Language language() const { return m_language; }
  // Switches the whole interface; listeners (the translation hook) redraw their screens.
  void changeLanguage(Language language);

  std::string t(std::string_view key, const Json& values = Json()) const;
  Json objects(std::string_view key) const { return m_catalog->objects(m_language, key); }
  Translator translator() const { return Translator(this, m_generation); }

  [[nodiscard]] Subscription onLanguageChanged(std::function<void(Language)> fn) {
    return m_listeners.add(std::move(fn));
  }

 private:
  const Catalog* m_catalog;
  Language m_language;
  std::uint64_t m_generation = 0;
  Listeners<Language> m_listeners;
};

// The interface's one language state, on the built-in catalog.
I18n& i18n();
// Start-up, before the first screen: the language from "mirelo_language".
void initI18n(const dom::Storage& storage);
// Shorthand for i18n().t(...).
inline std::string t(std::string_view key, const Json& values = Json()) { return i18n().t(key, values); }

}  // namespace mirelo::i18n
