#include "platform/store/theme.hpp"

#include <algorithm>
#include <array>

namespace mirelo::theme {

namespace {
constexpr std::array<std::string_view, 7> kCodes{"light", "dark", "navy", "coral", "sky", "mint", "sun"};
}  // namespace

std::string_view themeCode(ThemeName theme) { return kCodes[static_cast<std::size_t>(theme)]; }

std::optional<ThemeName> parseTheme(std::string_view code) {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == code) return static_cast<ThemeName>(i);
  return std::nullopt;
}

bool isAccent(ThemeName t) {
  return t == ThemeName::Coral || t == ThemeName::Sky || t == ThemeName::Mint || t == ThemeName::Sun;
}

ThemeName readStoredTheme(const dom::Storage& storage) {
  std::optional<std::string> stored = storage.getItem(kThemeStorageKey);
  if (!stored) return ThemeName::Light;
  return parseTheme(*stored).value_or(ThemeName::Light);
}

std::optional<ThemeName> readStoredAccentTheme(const dom::Storage& storage) {
  ThemeName t = readStoredTheme(storage);
  if (!isAccent(t)) return std::nullopt;
  return t;
}

ThemeName readRootTheme(const RootElement& root) {
  if (!root.exists()) return ThemeName::Light;
  if (std::optional<std::string> attr = root.attribute("data-theme")) {
    std::optional<ThemeName> t = parseTheme(*attr);
    if (t && (isAccent(*t) || *t == ThemeName::Navy)) return *t;
  }
  return root.hasClass("dark") ? ThemeName::Dark : ThemeName::Light;
}

bool isDarkUi(const RootElement& root) { return root.exists() && root.hasClass("dark"); }

void applyTheme(RootElement& root, ThemeName theme) {
  if (!root.exists()) return;
  root.setClass("dark", theme == ThemeName::Dark || theme == ThemeName::Navy);
  if (theme == ThemeName::Navy || isAccent(theme)) {
    root.setAttribute("data-theme", themeCode(theme));
  } else {
    root.setAttribute("data-theme", std::nullopt);
  }
}

Subscription followStoredTheme(dom::Storage& storage, RootElement& root) {
  applyTheme(root, readStoredTheme(storage));
  dom::StorageListenerId id = storage.addChangeListener([&storage, &root](const dom::StorageChange& change) {
    // A cleared storage (no key) also resets the theme.
    if (!change.key || *change.key == kThemeStorageKey) applyTheme(root, readStoredTheme(storage));
  });
  return Subscription([&storage, id] { storage.removeChangeListener(id); });
}

ThemeNameWatcher::ThemeNameWatcher(RootElement& root, std::function<void(ThemeName)> onChange)
    : m_current(readRootTheme(root)) {
  m_sub = root.observe({"class", "data-theme"}, [this, &root, onChange = std::move(onChange)] {
    ThemeName now = readRootTheme(root);
    if (now == m_current) return;
    m_current = now;
    onChange(now);
  });
}

DarkUiWatcher::DarkUiWatcher(RootElement& root, std::function<void(bool)> onChange) : m_current(isDarkUi(root)) {
  m_sub = root.observe({"class"}, [this, &root, onChange = std::move(onChange)] {
    bool now = isDarkUi(root);
    if (now == m_current) return;
    m_current = now;
    onChange(now);
  });
}

const ThemePalette* paletteFor(ThemeName theme) {
  switch (theme) {
    case ThemeName::Coral: return &coralPalette;
    case ThemeName::Sky: return &skyPalette;
    case ThemeName::Mint: return &mintPalette;
    case ThemeName::Sun: return &sunPalette;
    case ThemeName::Navy: return &navyPalette;
    default: return nullptr;
  }
}

bool MemoryRootElement::hasClass(std::string_view name) const {
  return std::find(m_classes.begin(), m_classes.end(), name) != m_classes.end();
}

void MemoryRootElement::setClass(std::string_view name, bool on) {
  auto it = std::find(m_classes.begin(), m_classes.end(), name);
  if (on == (it != m_classes.end())) return;
  if (on) {
    m_classes.emplace_back(name);
  } else {
    m_classes.erase(it);
  }
  changed("class");
}

std::optional<std::string> MemoryRootElement::attribute(std::string_view name) const {
  for (const auto& [k, v] : m_attributes)
    if (k == name) return v;
  return std::nullopt;
}

void MemoryRootElement::setAttribute(std::string_view name, std::optional<std::string_view> value) {
  auto it = std::find_if(m_attributes.begin(), m_attributes.end(), [&](const auto& a) { return a.first == name; });
  if (!value) {
    if (it == m_attributes.end()) return;
    m_attributes.erase(it);
  } else if (it == m_attributes.end()) {
    m_attributes.emplace_back(std::string(name), std::string(*value));
  } else {
    if (it->second == *value) return;
    it->second = std::string(*value);
  }
  changed(name);
}

Subscription MemoryRootElement::observe(std::vector<std::string> attributes, std::function<void()> fn) {
  return m_observers.add([attributes = std::move(attributes), fn = std::move(fn)](std::string_view changed) {
    if (std::find(attributes.begin(), attributes.end(), changed) != attributes.end()) fn();
  });
}

void MemoryRootElement::changed(std::string_view attribute) { m_observers.notify(attribute); }

}  // namespace mirelo::theme
