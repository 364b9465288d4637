#pragma once
// The pomodoro tab's screen, its modes dialog and the two indicators of the top bar.
#include <functional>
#include <string>

#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::tools::pomodoro {

struct PomodoroViewProps {
  std::string userId;
  bool operator==(const PomodoroViewProps&) const = default;
};
ui::Element PomodoroView(const PomodoroViewProps& props);

struct PomodoroSettingsModalProps {
  std::string userId;
  bool isOpen = false;
  std::function<void()> onClose;
  // The closing function is the same for the dialog's whole life.
  bool operator==(const PomodoroSettingsModalProps& o) const { return userId == o.userId && isOpen == o.isOpen; }
};
ui::Element PomodoroSettingsModal(const PomodoroSettingsModalProps& props);

struct PomodoroSessionEndBadgeProps {
  std::string placement;  // "nav-icon" or "brand"
  bool operator==(const PomodoroSessionEndBadgeProps&) const = default;
};
ui::Element PomodoroSessionEndBadge(const PomodoroSessionEndBadgeProps& props);

struct TopBarPomodoroCountdownProps {
  std::string activeTab;
  bool operator==(const TopBarPomodoroCountdownProps&) const = default;
};
ui::Element TopBarPomodoroCountdown(const TopBarPomodoroCountdownProps& props);

// The ring's colour: the mode's colour, three greys replaced under navy and the accent themes;
// the theme's own colour without a mode colour.
std::string themedRingColour(const std::string& modeColour, theme::ThemeName theme);
inline constexpr double kRingCircumference = 2 * 3.14159265358979323846 * 108;
// The progress circle's dash offset for the remaining fraction.
double ringOffset(double timeLeft, double fullSeconds);
// Whole seconds D..0 from the text of a draft's field (base 10; not a number: 0).
int parseDraftDuration(const std::string& text);

}  // namespace mirelo::tools::pomodoro
