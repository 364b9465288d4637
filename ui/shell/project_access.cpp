#include "shell/project_access.hpp"

#include <utility>

#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/async/use_async.hpp"
#include "platform/render/hooks.hpp"
#include "platform/store/listeners.hpp"
#include "shell/helpers.hpp"

namespace mirelo::shell {
namespace {

std::string roleText(const Json& role) {
  if (role.is_string()) return role.get<std::string>();
  if (role.is_null()) return "";
  return role.dump();
}

}  // namespace

const char* accessName(ProjectAccess access) {
  switch (access) {
    case ProjectAccess::Loading: return "loading";
    case ProjectAccess::Owner: return "owner";
    case ProjectAccess::Editor: return "editor";
    case ProjectAccess::Viewer: return "viewer";
    case ProjectAccess::None: return "none";
  }
  return "none";
}

AccessResult accessResult(ProjectAccess access) {
  AccessResult r;
  r.access = access;
  r.canEdit = access == ProjectAccess::Loading || access == ProjectAccess::Owner || access == ProjectAccess::Editor;
  r.isViewer = access == ProjectAccess::Viewer;
  r.canSeedInitialContent = access == ProjectAccess::Owner || access == ProjectAccess::Editor;
  return r;
}

namespace {

// The owner column first; a project the user does not own asks for the membership row.
async::Future<Result<ProjectAccess>> fetchAccess(std::string pid, std::string uid) {
  if (pid.empty() || uid.empty()) co_return ProjectAccess::Owner;
  const Result<Json> project =
      co_await backend::backendClient().from("projects").select("user_id").eq("id", pid).maybeSingle().exec();
  if (!project || !project.value().is_object()) co_return ProjectAccess::None;
  const Json& owner = project.value().contains("user_id") ? project.value()["user_id"] : Json();
  if (roleText(owner) == uid) co_return ProjectAccess::Owner;
  const Result<Json> member = co_await backend::backendClient()
                                  .from("project_members")
                                  .select("role")
                                  .eq("project_id", pid)
                                  .eq("user_id", uid)
                                  .maybeSingle()
                                  .exec();
  if (!member || !member.value().is_object()) co_return ProjectAccess::None;
  const Json& role = member.value().contains("role") ? member.value()["role"] : Json();
  co_return isReadOnlyRole(roleText(role)) ? ProjectAccess::Viewer : ProjectAccess::Editor;
}

}  // namespace

namespace {

struct AccessRevision {
  unsigned value = 0;
  Listeners<> changed;
};

AccessRevision& accessRevision() {
  static AccessRevision revision;
  return revision;
}

struct LastAccess {
  std::string pid, uid;
  ProjectAccess access = ProjectAccess::Loading;
};

}  // namespace

void projectAccessChanged() {
  auto& r = accessRevision();
  ++r.value;
  r.changed.notify();
}

AccessResult useProjectAccess(const std::optional<std::string>& projectId, const std::optional<std::string>& userId) {
  const std::string pid = projectId.value_or("");
  const std::string uid = userId.value_or("");
  const unsigned revision = ui::useExternalStore(
      [](std::function<void()> changed) { return accessRevision().changed.add(std::move(changed)); },
      [] { return accessRevision().value; });
  // useAsync drops an answer asked for earlier arguments.
  const auto answer = async::useAsync([pid, uid] { return fetchAccess(pid, uid); }, ui::deps(pid, uid, revision));
  auto& last = ui::useRef<LastAccess>();
  if (pid.empty() || uid.empty()) return accessResult(ProjectAccess::Owner);
  if (answer.loading) {
    // A membership change asks again; the access already known for this project holds meanwhile.
    if (last.current.pid == pid && last.current.uid == uid) return accessResult(last.current.access);
    return accessResult(ProjectAccess::Loading);
  }
  const ProjectAccess access = answer.result->ok() ? answer.result->value() : ProjectAccess::None;
  last.current = LastAccess{pid, uid, access};
  return accessResult(access);
}

}  // namespace mirelo::shell
