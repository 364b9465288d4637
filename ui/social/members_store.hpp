#pragma once
// projectMembersStore: the members of one project (the owner has no row), with their names and
// avatars, and the owner's invitations, role changes and removals.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "platform/store/store.hpp"
#include "social/social_store.hpp"

namespace mirelo::social {

struct ProjectMember {
  std::string id;
  std::string project_id;
  std::string user_id;
  std::string role;
  std::optional<std::string> username;
  std::optional<std::string> avatar_url;
  bool operator==(const ProjectMember&) const = default;
};

struct MembersState {
  std::vector<ProjectMember> members;
  bool membersLoading = false;
  std::optional<std::string> membersError;
  std::optional<std::string> membersProjectId;
  bool operator==(const MembersState&) const = default;
};

// "editor" in any case is "editor"; anything else (and nothing) is "viewer".
std::string normalizeMemberRole(const std::optional<std::string>& role);

class ProjectMembersStore : public store::Store<MembersState> {
 public:
  void clearMembers();
  async::Future<void> fetchProjectMembers(std::string projectId);
  // "already_member" for a duplicate; "not_allowed" when the access rules refuse.
  async::Future<ActionResult> addMember(std::string projectId, std::string userId, std::string role);
  // Both ask their row back: a write that changed no row is "not_allowed".
  async::Future<ActionResult> updateMemberRole(std::string memberId, std::string role);
  async::Future<ActionResult> removeMember(std::string memberId);

 private:
  std::uint64_t m_generation = 0;  // only the newest load's answer is kept
};

ProjectMembersStore& projectMembersStore();

}  // namespace mirelo::social
