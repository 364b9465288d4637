#pragma once
// The seven themes. The chosen theme is kept in local storage under "mirelo_theme" and shown by
// two marks on the page's root element (html): the class "dark" (dark and navy) and the
// attribute data-theme (navy and the four accent themes). The stylesheet selects on those marks;
// components that paint their own colours ask through the watchers below and the palettes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dom/storage.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::theme {

enum class ThemeName : std::uint8_t { Light, Dark, Navy, Coral, Sky, Mint, Sun };

inline constexpr std::string_view kThemeStorageKey = "mirelo_theme";

std::string_view themeCode(ThemeName theme);
std::optional<ThemeName> parseTheme(std::string_view code);
bool isAccent(ThemeName theme);  // coral, sky, mint, sun

// The stored theme; "light" when missing, unknown or unreadable.
ThemeName readStoredTheme(const dom::Storage& storage);
// The stored theme when it is one of the four accent themes, else nothing.
std::optional<ThemeName> readStoredAccentTheme(const dom::Storage& storage);

// The page's root element as the themes need it.
class RootElement {
 public:
  virtual ~RootElement() = default;
  virtual bool exists() const = 0;  // false before the page exists
  virtual bool hasClass(std::string_view name) const = 0;
  virtual void setClass(std::string_view name, bool on) = 0;
  virtual std::optional<std::string> attribute(std::string_view name) const = 0;
  virtual void setAttribute(std::string_view name, std::optional<std::string_view> value) = 0;
  // Calls fn after any change of the named attributes (an attribute observer).
  [[nodiscard]] virtual Subscription observe(std::vector<std::string> attributes, std::function<void()> fn) = 0;
};

// The page's html element (wasm); natively an in-memory one.
RootElement& rootElement();
void setRootElement(RootElement* root);  // tests; nullptr restores the default

// In-memory root element: observers run synchronously after each change that alters a value.
class MemoryRootElement final : public RootElement {
 public:
  bool exists() const override { return present; }
  bool hasClass(std::string_view name) const override;
  void setClass(std::string_view name, bool on) override;
  std::optional<std::string> attribute(std::string_view name) const override;
  void setAttribute(std::string_view name, std::optional<std::string_view> value) override;
  Subscription observe(std::vector<std::string> attributes, std::function<void()> fn) override;

  bool present = true;

 private:
  void changed(std::string_view attribute);
  std::vector<std::string> m_classes;
  std::vector<std::pair<std::string, std::string>> m_attributes;
  Listeners<std::string_view> m_observers;
};

// data-theme when it names navy or an accent theme; else "dark" with the class "dark"; else
// "light" (also without a document).
ThemeName readRootTheme(const RootElement& root);
// True while the root has the class "dark" (dark and navy).
bool isDarkUi(const RootElement& root);

// Sets exactly the marks of the theme: class "dark" for dark and navy, data-theme for navy and
// the accent themes (removed otherwise).
void applyTheme(RootElement& root, ThemeName theme);

// Applies the stored theme now and again whenever another window changes "mirelo_theme".
[[nodiscard]] Subscription followStoredTheme(dom::Storage& storage, RootElement& root);

// Watches the root's marks and calls onChange only when the watched value differs: the theme
// name (class and data-theme) or the dark flag (class only). What useThemeName and useIsDarkUi
// build on.
class ThemeNameWatcher {
 public:
  ThemeNameWatcher(RootElement& root, std::function<void(ThemeName)> onChange);
  ThemeNameWatcher(const ThemeNameWatcher&) = delete;
  ThemeNameWatcher& operator=(const ThemeNameWatcher&) = delete;
  ThemeName current() const { return m_current; }

 private:
  ThemeName m_current;
  Subscription m_sub;
};

class DarkUiWatcher {
 public:
  DarkUiWatcher(RootElement& root, std::function<void(bool)> onChange);
  DarkUiWatcher(const DarkUiWatcher&) = delete;
  DarkUiWatcher& operator=(const DarkUiWatcher&) = delete;
  bool current() const { return m_current; }

 private:
  bool m_current;
  Subscription m_sub;
};

struct ThemePalette {
  std::string_view accent;
  std::string_view light;
  std::string_view powder;
  std::string_view button;
  std::string_view strong;
  std::string_view navItemShadow;
  std::string_view navMutedInk;  // navy only
  std::string_view modalChrome;  // navy only: "dark"
};

inline constexpr std::string_view coralAccent = "#D64550", coralLight = "#F28C8C", coralPowder = "#FFE5EC";
inline constexpr std::string_view skyAccent = "#0284c7", skyLight = "#7dd3fc", skyPowder = "#e0f2fe";
inline constexpr std::string_view mintAccent = "#059669", mintLight = "#6ee7b7", mintPowder = "#ecfdf5";
inline constexpr std::string_view sunAccent = "#ca8a04", sunLight = "#fcd34d", sunPowder = "#fffbeb";
inline constexpr std::string_view navyAccent = "#1e40af", navyLight = "#1c4f7a";

inline constexpr ThemePalette coralPalette{
    coralAccent, coralLight, coralPowder, "#FFB3C6", "#FB6F92", "rgba(214, 69, 80, 0.25)", "", ""};
inline constexpr ThemePalette skyPalette{
    skyAccent, skyLight, skyPowder, "#bae6fd", "#0ea5e9", "rgba(2, 132, 199, 0.22)", "", ""};
inline constexpr ThemePalette mintPalette{
    mintAccent, mintLight, mintPowder, "#d1fae5", "#10b981", "rgba(5, 150, 105, 0.22)", "", ""};
inline constexpr ThemePalette sunPalette{
    sunAccent, sunLight, sunPowder, "#fef3c7", "#eab308", "rgba(202, 138, 4, 0.22)", "", ""};
inline constexpr ThemePalette navyPalette{navyAccent,           navyLight, "#0a1628", "#14365a", "#3b82f6",
                                          "rgba(0, 0, 0, 0.4)", "#cbd5e1", "dark"};

// The palette of navy or an accent theme; nullptr for light and dark.
const ThemePalette* paletteFor(ThemeName theme);

}  // namespace mirelo::theme
