#include "shell/project_access.hpp"

#include <utility>

#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/render/hooks.hpp"
#include "shell/helpers.hpp"

namespace mirelo::shell {
namespace {

struct Answer {
  std::string projectId;
  std::string userId;
  ProjectAccess access = ProjectAccess::Loading;
  bool operator==(const Answer&) const = default;
};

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

AccessResult useProjectAccess(const std::optional<std::string>& projectId, const std::optional<std::string>& userId) {
  const std::string pid = projectId.value_or("");
  const std::string uid = userId.value_or("");
  auto answer = ui::useState(Answer{});

  ui::useEffect(
      [answer, pid, uid]() -> ui::Cleanup {
        if (pid.empty() || uid.empty()) return nullptr;
        async::CancelFlag cancelled;
        auto settle = [answer, pid, uid, cancelled](ProjectAccess access) {
          if (!cancelled.cancelled()) answer.set(Answer{pid, uid, access});
        };
        backend::backendClient().from("projects").select("user_id").eq("id", pid).maybeSingle().exec(
            [settle, cancelled, pid, uid](Result<Json> project) {
              if (cancelled.cancelled()) return;
              if (!project || !project.value().is_object()) return settle(ProjectAccess::None);
              const Json& owner = project.value().contains("user_id") ? project.value()["user_id"] : Json();
              if (roleText(owner) == uid) return settle(ProjectAccess::Owner);
              backend::backendClient()
                  .from("project_members")
                  .select("role")
                  .eq("project_id", pid)
                  .eq("user_id", uid)
                  .maybeSingle()
                  .exec([settle](Result<Json> member) {
                    if (!member || !member.value().is_object()) return settle(ProjectAccess::None);
                    const Json& role = member.value().contains("role") ? member.value()["role"] : Json();
                    settle(isReadOnlyRole(roleText(role)) ? ProjectAccess::Viewer : ProjectAccess::Editor);
                  });
            });
        return [cancelled] { cancelled.cancel(); };
      },
      ui::deps(pid, uid));

  if (pid.empty() || uid.empty()) return accessResult(ProjectAccess::Owner);
  // An answer counts only for the arguments it was asked for.
  if (answer->projectId != pid || answer->userId != uid) return accessResult(ProjectAccess::Loading);
  return accessResult(answer->access);
}

}  // namespace mirelo::shell
