#pragma once
// DashboardScreen: the home screen. A tagline picked for each visit, the writer's own projects
// and those shared with the writer in two carousels with their word totals, the create/edit
// form, deletion with confirmation, and a bottom bar that jumps between the sections.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dom/storage.hpp"
#include "platform/render/element.hpp"
#include "shell/ports.hpp"

namespace mirelo::projects {

using Json = nlohmann::json;

inline constexpr const char* heroLastIndexKey = "mirelo_dashboard_hero_last_idx";
inline constexpr double ownedScrollOffset = 100;
inline constexpr double sharedScrollOffset = 50;
inline constexpr double eventsScrollOffset = 70;

struct Tagline {
  std::string title;
  std::string subtitle;
  bool operator==(const Tagline&) const = default;
};

// The entries of a list that are objects whose title and subtitle are both texts, in order;
// anything that is not a list gives none.
std::vector<Tagline> parseTaglines(const Json& value);

// An index for this visit that differs from the one stored last time on this device (when
// there are at least two), stored for the next visit. `draw(n)` picks uniformly in 0..n-1.
int pickTaglineIndex(int count, dom::Storage& storage, const std::function<int(int)>& draw);
int pickTaglineIndex(int count);

// The scroll position that puts the target `offset` px below the middle of the scroll area.
struct ScrollMeasure {
  double scrollTop = 0;
  double scrollHeight = 0;
  double areaTop = 0;
  double areaHeight = 0;
  double targetTop = 0;
  double targetHeight = 0;
};
double jumpScrollTop(const ScrollMeasure& m, double offset);

// Medium date and short time in the interface's locale; the text itself when unreadable.
std::string formatDate(const std::string& timestamp, std::string_view languageCode);

// project id -> words of all its chapters, from the chapters answer's text (an array of rows
// with "project_id" and "content"), parsed and counted row by row in slices so the script
// thread is never held long; `done` gets the totals (none when the text is not an array; not
// called when `cancelled` turns true meanwhile).
void countWordTotals(std::string answer, std::function<bool()> cancelled,
                     std::function<void(std::map<std::string, long long>)> done, double sliceMs = 4);

ui::Element DashboardScreen(const shell::DashboardScreenProps& props);

}  // namespace mirelo::projects
