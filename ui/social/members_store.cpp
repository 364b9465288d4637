#include "social/members_store.hpp"

#include <algorithm>
#include <cctype>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/backend/client.hpp"

namespace mirelo::social {
namespace {}  // namespace

std::string normalizeMemberRole(const std::optional<std::string>& role) {
  return role && asciiLower(*role) == "editor" ? "editor" : "viewer";
}

void ProjectMembersStore::clearMembers() {
  ++m_generation;
  setState(MembersState{});
}

async::Future<void> ProjectMembersStore::fetchProjectMembers(std::string projectId) {
  const std::uint64_t generation = ++m_generation;
  update([&](MembersState& s) {
    s.membersLoading = true;
    s.membersError.reset();
    s.membersProjectId = projectId;
  });
  auto rows = co_await backend::backendClient()
                  .from("project_members")
                  .select("id, project_id, user_id, role")
                  .eq("project_id", projectId)
                  .exec();
  if (generation != m_generation) co_return;
  if (!rows) {
    update([&](MembersState& s) {
      s.members.clear();
      s.membersLoading = false;
      s.membersError = rows.error().message;
    });
    co_return;
  }
  std::vector<ProjectMember> members;
  std::vector<Json> ids;
  if (rows.value().is_array()) {
    for (const Json& row : rows.value()) {
      ProjectMember m{jsonOptionalString(row, "id").value_or(""),
                      jsonOptionalString(row, "project_id").value_or(""),
                      jsonOptionalString(row, "user_id").value_or(""),
                      jsonOptionalString(row, "role").value_or(""),
                      std::nullopt,
                      std::nullopt};
      if (std::find(ids.begin(), ids.end(), Json(m.user_id)) == ids.end()) ids.push_back(m.user_id);
      members.push_back(std::move(m));
    }
  }
  if (!ids.empty()) {
    auto profiles =
        co_await backend::backendClient().from("profiles").select("id, username, avatar_url").in("id", ids).exec();
    if (generation != m_generation) co_return;
    if (profiles && profiles.value().is_array()) {
      for (const Json& p : profiles.value()) {
        const auto id = jsonOptionalString(p, "id");
        for (auto& m : members)
          if (id && m.user_id == *id) {
            m.username = jsonOptionalString(p, "username");
            m.avatar_url = jsonOptionalString(p, "avatar_url");
          }
      }
    }
  }
  update([&](MembersState& s) {
    s.members = std::move(members);
    s.membersLoading = false;
    s.membersError.reset();
    s.membersProjectId = projectId;
  });
}

async::Future<ActionResult> ProjectMembersStore::addMember(std::string projectId, std::string userId,
                                                           std::string role) {
  Json row = Json::object();
  row["project_id"] = projectId;
  row["user_id"] = userId;
  row["role"] = role;
  auto inserted = co_await backend::backendClient().from("project_members").insert(row).exec();
  if (!inserted) {
    const Error& e = inserted.error();
    const std::string message = asciiLower(e.message);
    if (e.code == "23505" || message.find("duplicate") != std::string::npos ||
        message.find("unique") != std::string::npos)
      co_return ActionResult{false, "already_member"};
    co_return ActionResult{false, failureCode(e)};
  }
  if (state().membersProjectId == projectId) co_await fetchProjectMembers(projectId);
  co_return ActionResult{};
}

async::Future<ActionResult> ProjectMembersStore::updateMemberRole(std::string memberId, std::string role) {
  Json change = Json::object();
  change["role"] = role;
  auto written = co_await backend::backendClient()
                     .from("project_members")
                     .update(change)
                     .eq("id", memberId)
                     .select("id")
                     .execRequiringRows();
  if (!written) co_return ActionResult{false, failureCode(written.error())};
  update([&](MembersState& s) {
    for (auto& m : s.members)
      if (m.id == memberId) m.role = role;
  });
  co_return ActionResult{};
}

async::Future<ActionResult> ProjectMembersStore::removeMember(std::string memberId) {
  auto written = co_await backend::backendClient()
                     .from("project_members")
                     .remove()
                     .eq("id", memberId)
                     .select("id")
                     .execRequiringRows();
  if (!written) co_return ActionResult{false, failureCode(written.error())};
  update([&](MembersState& s) {
    s.members.erase(
        std::remove_if(s.members.begin(), s.members.end(), [&](const ProjectMember& m) { return m.id == memberId; }),
        s.members.end());
  });
  co_return ActionResult{};
}

ProjectMembersStore& projectMembersStore() {
  static ProjectMembersStore store;
  return store;
}

}  // namespace mirelo::social
