#pragma once
// The signed-in user's access to one project: owner, editor, viewer or none, read from the
// project's owner and the user's membership row.
#include <optional>
#include <string>

namespace mirelo::shell {

enum class ProjectAccess { Loading, Owner, Editor, Viewer, None };

const char* accessName(ProjectAccess access);

struct AccessResult {
  ProjectAccess access = ProjectAccess::Loading;
  bool canEdit = true;                 // loading, owner, editor
  bool isViewer = false;               // viewer
  bool canSeedInitialContent = false;  // owner, editor (never while loading)
  bool operator==(const AccessResult&) const = default;
};

AccessResult accessResult(ProjectAccess access);

// A hook of the component that shows a project. Without a project id or a user id the
// answer is "owner" at once (screens without an open project). Late answers for earlier
// arguments are dropped.
AccessResult useProjectAccess(const std::optional<std::string>& projectId, const std::optional<std::string>& userId);

}  // namespace mirelo::shell
