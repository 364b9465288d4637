/*
 * Declares the comparator tab's components, whose props can be compared for equality, and the
 * colour set a theme gives its chart.
 */
#pragma once
// The height comparator tab: the characters' form and list beside the chart.
#include <optional>
#include <string>

#include "platform/backend/auth.hpp"
#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::tools::comparator {

struct HeightComparatorViewProps {
  std::optional<backend::Session> session;
  std::string projectId;
  // Sessions are compared by user id alone, so a new session object for the same user counts as
  // equal, and no session equals an empty id.
  bool operator==(const HeightComparatorViewProps& o) const {
    return projectId == o.projectId &&
           (session ? session->userId() : std::string()) == (o.session ? o.session->userId() : std::string());
  }
};
ui::Element HeightComparatorView(const HeightComparatorViewProps& props);

struct SilhouetteFigureProps {
  const struct SilhouetteVariant* variant = nullptr;
  std::string color;
  double heightPx = 0;
  // Compares the variant by address, not by its outline.
  bool operator==(const SilhouetteFigureProps&) const = default;
};
ui::Element SilhouetteFigure(const SilhouetteFigureProps& props);

struct ChartColours {
  const char* background;
  const char* majorRule;
  const char* minorRule;
  const char* ground;
  const char* scaleLabel;
  const char* name;
  const char* height;
};
ChartColours chartColours(theme::ThemeName theme);

}  // namespace mirelo::tools::comparator
