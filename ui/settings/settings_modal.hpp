#pragma once
// The settings dialog: the loader that finds the open project in the address, and the dialog
// as the frame: it decides which sections exist, switches between them, moves and paints the
// window and shows the toast. Its own sections (sections.hpp) hold their own state; other areas'
// (the manuscript's "exportar" and "stats", the social area's "social" and "colaboradores") come
// through the seam (shell::settingsSection).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/ui.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

enum class SettingsSectionId : std::uint8_t {
  Exportar,
  Temas,
  Preferencias,
  Roadmap,
  Stats,
  Colaboradores,
  Usuario,
  Social,
  Contacto
};
// In sidebar order.
inline constexpr std::array<SettingsSectionId, 9> kSettingsSections{
    SettingsSectionId::Exportar, SettingsSectionId::Temas,  SettingsSectionId::Preferencias,
    SettingsSectionId::Roadmap,  SettingsSectionId::Stats,  SettingsSectionId::Colaboradores,
    SettingsSectionId::Usuario,  SettingsSectionId::Social, SettingsSectionId::Contacto};

std::string_view sectionCode(SettingsSectionId id);      // "exportar"
std::string_view sectionLabelKey(SettingsSectionId id);  // "settings.export"

struct SectionRules {
  bool hasProject = false;
  bool readerProjectSettings = false;
  bool ownsProject = false;
};
bool sectionVisible(SettingsSectionId id, const SectionRules& r);
std::vector<SettingsSectionId> visibleSections(const SectionRules& r);
SettingsSectionId initialSection(const SectionRules& r);
// Where a selected section goes when it is hidden now; itself while it is visible.
SettingsSectionId fallbackSection(SettingsSectionId current, const SectionRules& r);

// The project id of a route path ("/project/<id>..."), if any.
std::optional<std::string> projectIdFromPath(std::string_view path);

// Where the panel may stand: its header's whole height and at least 120 px of its width (all of
// it when narrower) stay inside the window.
struct PanelPosition {
  double x = 0, y = 0;
  bool operator==(const PanelPosition&) const = default;
};
PanelPosition clampPanelPosition(PanelPosition wanted, double panelWidth, double headerHeight, double windowWidth,
                                 double windowHeight);

// The toast's life: success 3,200 ms, error 4,800 ms.
double toastDurationMs(bool success);

struct SettingsModalProps {
  std::function<void()> onClose;
  std::optional<std::string> projectId;
  std::optional<std::string> currentUserId;
  std::optional<std::string> userEmail;
  bool readerProjectSettings = false;
};
ui::Element SettingsModal(const SettingsModalProps& props);

ui::Element SettingsModalLoader(const shell::SettingsModalLoaderProps& props);

}  // namespace mirelo::settings
