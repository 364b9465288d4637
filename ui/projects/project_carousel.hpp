#pragma once
// ProjectCarousel: a list of projects as a cover-flow carousel of tall cards, with a create
// card first in the own list. It holds no data of its own and never calls the backend: the
// dashboard passes the records, totals, menu state, busy flag and actions.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/i18n/i18n.hpp"
#include "platform/render/element.hpp"
#include "projects/project_store.hpp"

namespace mirelo::projects {

struct ProjectCarouselProps {
  std::string mode = "owned";  // "owned" or "shared"
  std::vector<ProjectRecord> projects;
  bool showCreateSlot = false;
  bool showLoading = false;
  std::map<std::string, long long> projectWordCounts;
  std::optional<std::string> menuOpenId;
  std::function<void(std::optional<std::string>)> setMenuOpenId;
  std::function<void()> openCreateModal;
  std::function<void(const ProjectRecord&)> openEditModal;
  std::function<void(const std::string& projectId)> setDeleteProjectModal;
  bool busy = false;
  std::function<std::string(const std::string&)> formatDate;
  i18n::Translator t = i18n::i18n().translator();
  std::function<void(const std::string& path)> navigate;
};

ui::Element ProjectCarousel(const ProjectCarouselProps& props);

// "Editor" for a role "editor" in any letter case, "Reader" for anything else.
bool isEditorRole(std::string_view role);

}  // namespace mirelo::projects
