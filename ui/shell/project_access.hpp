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
// arguments are dropped. After projectAccessChanged() it asks again, keeping the answer it
// has until the new one comes (a role change never passes through "loading").
AccessResult useProjectAccess(const std::optional<std::string>& projectId, const std::optional<std::string>& userId);

// The signed-in user's memberships changed (the membership feed): every shown access is read
// again.
void projectAccessChanged();

}  // namespace mirelo::shell
