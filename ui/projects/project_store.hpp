#pragma once
// projectStore: the one copy of the signed-in writer's project catalog (own projects and the
// projects shared with the writer), in memory only. It is only ever filled by fetchProjects;
// creating, editing and deleting write to the backend and then fetch again.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "platform/store/store.hpp"
#include "shell/ports.hpp"

namespace mirelo::projects {

using Json = nlohmann::json;

// A project row as the interface keeps it. A shared project (one the writer is a member of but
// does not own) also carries the writer's role and the owner's details; it is a shared record
// exactly when membershipRole is set.
struct ProjectRecord {
  std::string id;
  std::string user_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> genre;
  std::optional<std::string> cover_url;
  std::optional<double> cover_position;
  std::string created_at;
  std::optional<std::string> updated_at;
  // shared records only
  std::optional<std::string> membershipRole;
  std::optional<std::string> ownerAvatarUrl;
  std::optional<std::string> ownerUsername;

  bool isShared() const { return membershipRole.has_value(); }
  bool operator==(const ProjectRecord&) const = default;
};
using SharedProjectRecord = ProjectRecord;

struct ProjectStoreState {
  std::vector<ProjectRecord> ownedProjects;
  std::vector<SharedProjectRecord> sharedProjects;
  bool loading = false;
  bool projectsCatalogReady = false;
  std::optional<std::string> fetchError;
  std::optional<std::string> sharedFetchError;
  bool operator==(const ProjectStoreState&) const = default;
};

class ProjectStore : public store::Store<ProjectStoreState> {
 public:
  // Drops the shared entry with that id; an unknown id changes nothing.
  void removeSharedProject(const std::string& projectId);
  // Reloads the whole catalog; never fails (errors land in fetchError / sharedFetchError).
  // Only the newest fetch's answer is applied; every fetch's future settles once the state
  // holds that newest answer (or the catalog was cleared).
  async::Future<void> fetchProjects(const std::string& userId);
  // Back to the initial state (projectsCatalogReady false); answers of running fetches are dropped.
  void clearProjectCatalog();

 private:
  // One fetch's reads; its answers are applied only while it is the newest.
  async::Future<void> loadCatalog(std::uint64_t generation, std::string userId);
  void apply(std::uint64_t generation, ProjectStoreState next);
  void settleWaiters();

  std::uint64_t m_generation = 0;
  std::vector<async::Promise<void>> m_waiters;
};

ProjectStore& projectStore();

// The record of a row: the mapping of the catalog, no other validation.
ProjectRecord toProjectRecord(const Json& row);
// The writer's role among a row's embedded member rows (a list or one object): the first row
// of that user with a non-empty text role, else "reader".
std::string membershipRoleFor(const Json& members, const std::string& userId);

// The catalog as the projects port hands it to the shell and the other areas.
shell::ProjectCatalogView catalogView(const ProjectStoreState& state);
// '<1 once ready, else 0>|<owned ids>|<shared ids>', ids joined by "," (shell::projectsCatalogKey).
std::string projectsCatalogKey(const ProjectStoreState& state);

}  // namespace mirelo::projects
