/*
 * Loads a writer's own and shared projects from the backend and keeps them as one state.
 * fetchProjects takes a new generation number, registers a waiter and starts loadCatalog, which
 * reads the projects, then the owners' profiles, and hands a complete next state to apply. apply
 * drops it when the generation has moved on, so overlapping fetches cannot overwrite newer data.
 * Clearing the catalog raises the same number. Waiters are settled only after the state has been
 * set.
 */
#include "projects/project_store.hpp"

#include <map>
#include <memory>
#include <set>

#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "platform/render/hooks.hpp"
#include "shell/page.hpp"

namespace mirelo::projects {

namespace {

// `id` and `user_id` may come as numbers: the catalog keeps them as text.
std::string asText(const Json& v) {
  // Text is taken as it is, since dump() would put quotes around it; a number such as 42 becomes
  // "42". Null gives the empty text.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// A missing key and a null both give nothing, while an empty text stays an empty text; readers
// that treat both alike must test for it.
std::optional<std::string> textOrNull(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  return asText(*it);
}

struct OwnerDetails {
  std::optional<std::string> avatar;
  std::optional<std::string> username;
};

// Used when the backend reported no error but its answer is not an array.
constexpr const char* kUnexpected = "Error inesperado al cargar proyectos";

// One fetch: the two catalog answers meet here, then the owners' profiles.
// The owners' avatars and names of the shared projects, by owner id.
std::map<std::string, OwnerDetails> ownerDetails(const Json& profiles) {
  // An answer that is not an array gives an empty map, which leaves the shared projects without
  // owner details but does not fail the load.
  std::map<std::string, OwnerDetails> owners;
  if (!profiles.is_array()) return owners;
  for (const Json& p : profiles) {
    if (!p.is_object()) continue;
    OwnerDetails d;
    if (auto a = p.find("avatar_url"); a != p.end() && a->is_string() && !a->get<std::string>().empty())
      d.avatar = a->get<std::string>();
    if (auto u = p.find("username"); u != p.end() && u->is_string()) {
      // Trimmed, so a name of only spaces counts as no name.
      std::string name(trimSpace(u->get<std::string>()));
      if (!name.empty()) d.username = name;
    }
    // The key goes through asText just as user_id does in toProjectRecord, so a numeric id still
    // matches at lookup. If an id comes twice, the later row wins.
    owners[asText(p.value("id", Json()))] = d;
  }
  return owners;
}

}  // namespace

// A row that is not an object gives an empty record, and missing texts become empty ones.
// cover_position is taken only when it is a number: a text "30" leaves it unset.
ProjectRecord toProjectRecord(const Json& row) {
  ProjectRecord r;
  if (!row.is_object()) return r;
  auto text = [&](const char* key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : asText(*it);
  };
  r.id = text("id");
  r.user_id = text("user_id");
  r.title = text("title");
  r.description = textOrNull(row, "description");
  r.genre = textOrNull(row, "genre");
  r.cover_url = textOrNull(row, "cover_url");
  if (auto it = row.find("cover_position"); it != row.end() && it->is_number()) r.cover_position = it->get<double>();
  r.created_at = text("created_at");
  r.updated_at = textOrNull(row, "updated_at");
  return r;
}

std::string membershipRoleFor(const Json& members, const std::string& userId) {
  // An empty result means the row is not this user's and the search goes on; a result ends the
  // search.
  auto roleOf = [&](const Json& row) -> std::optional<std::string> {
    if (!row.is_object()) return std::nullopt;
    auto uid = row.find("user_id");
    if (uid == row.end() || asText(*uid) != userId) return std::nullopt;
    auto role = row.find("role");
    if (role != row.end() && role->is_string() && !role->get<std::string>().empty()) return role->get<std::string>();
    return std::string("reader");
  };
  // The embedded rows may come as a list or as one object; both go through the same test.
  if (members.is_array()) {
    for (const Json& row : members)
      if (auto role = roleOf(row)) return *role;
  } else if (members.is_object()) {
    if (auto role = roleOf(members)) return *role;
  }
  return "reader";
}

shell::ProjectCatalogView catalogView(const ProjectStoreState& s) {
  shell::ProjectCatalogView v;
  v.loading = s.loading;
  v.projectsCatalogReady = s.projectsCatalogReady;
  for (const auto& p : s.ownedProjects) v.ownedProjectIds.push_back(p.id);
  for (const auto& p : s.sharedProjects) v.sharedProjectIds.push_back(p.id);
  return v;
}

std::string projectsCatalogKey(const ProjectStoreState& s) { return shell::projectsCatalogKey(catalogView(s)); }

// Created on the first call and shared by the whole process, so its state outlives any screen.
ProjectStore& projectStore() {
  static ProjectStore store;
  return store;
}

// The presence test comes first so that an unknown id causes no update at all. The generation
// stays as it is, so a fetch already running still replaces the list with its own answer.
void ProjectStore::removeSharedProject(const std::string& projectId) {
  const auto& shared = state().sharedProjects;
  bool present = false;
  for (const auto& p : shared) present = present || p.id == projectId;
  if (!present) return;
  update([&](ProjectStoreState& s) {
    std::erase_if(s.sharedProjects, [&](const ProjectRecord& p) { return p.id == projectId; });
  });
}

void ProjectStore::clearProjectCatalog() {
  // Raised before the reset, so that answers still on their way no longer match and cannot refill
  // the cleared state. Their waiters are released here, since no later apply() would do it.
  ++m_generation;
  setState(ProjectStoreState{});
  settleWaiters();
}

void ProjectStore::settleWaiters() {
  // The list is taken out before any promise is resolved: code resumed by one may call
  // fetchProjects, which adds to m_waiters and would disturb a loop over it.
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  for (auto& w : waiters) w.resolve();
}

void ProjectStore::apply(std::uint64_t generation, ProjectStoreState next) {
  // A dropped answer settles nobody. With fetches 1 and 2 running, the answer of 1 ends here and
  // that of 2 resolves both waiters.
  if (generation != m_generation) return;  // a newer fetch (or a sign-out) took over
  setState(std::move(next));
  settleWaiters();
}

async::Future<void> ProjectStore::fetchProjects(const std::string& userId) {
  const std::uint64_t generation = ++m_generation;
  async::Promise<void> done;
  m_waiters.push_back(done);
  // Only the flags change: the lists of the last load stay in place until the new answer is
  // applied.
  update([](ProjectStoreState& s) {
    s.loading = true;
    s.fetchError.reset();
    s.sharedFetchError.reset();
  });
  loadCatalog(generation, userId);
  return done.future();
}

// The user id is taken by value because the coroutine goes on after the caller's string may be
// gone.
async::Future<void> ProjectStore::loadCatalog(std::uint64_t generation, std::string userId) {
  std::optional<std::string> sharedFetchError;
  // A failure also marks the catalog ready, with both lists empty, so that readers waiting for it
  // do not wait forever.
  auto failed = [&](std::string message, bool keepSharedError) {
    ProjectStoreState next = state();
    next.ownedProjects.clear();
    next.sharedProjects.clear();
    next.loading = false;
    next.projectsCatalogReady = true;
    next.fetchError = std::move(message);
    next.sharedFetchError = keepSharedError ? sharedFetchError : std::nullopt;
    apply(generation, std::move(next));
  };
  auto finish = [&](std::vector<ProjectRecord> owned, std::vector<ProjectRecord> shared) {
    ProjectStoreState next = state();
    next.ownedProjects = std::move(owned);
    next.sharedProjects = std::move(shared);
    next.loading = false;
    next.projectsCatalogReady = true;
    next.fetchError.reset();
    next.sharedFetchError = sharedFetchError;
    apply(generation, std::move(next));
  };

  // Both reads go out at once; the catalog is built once both have answered.
  auto ownedRead = backendClient()
                       .from("projects")
                       .select("*")
                       .eq("user_id", userId)
                       .order("created_at", {.ascending = false})
                       .exec();
  // The inner embed keeps only projects with a member row of this user and delivers those rows
  // under project_members, where membershipRoleFor reads the role.
  auto sharedRead = backendClient()
                        .from("projects")
                        .select("*, project_members!inner(*)")
                        .eq("project_members.user_id", userId)
                        .order("created_at", {.ascending = false})
                        .exec();
  Result<Json> owned = co_await ownedRead;
  Result<Json> shared = co_await sharedRead;
  // Checked again after each wait, because a newer fetch or a clearing may have happened
  // meanwhile; stopping here also saves the profiles query.
  if (generation != m_generation) co_return;  // dropped: nothing more to ask
  if (!owned) co_return failed(owned.error().message, false);
  if (!owned.value().is_array()) {
    shell::page::consoleError("[projectStore] fetchProjects:", "unexpected answer");
    co_return failed(kUnexpected, true);
  }
  std::vector<ProjectRecord> ownedList;
  std::set<std::string> ownedIds;
  for (const Json& row : owned.value()) {
    ownedList.push_back(toProjectRecord(row));
    ownedIds.insert(ownedList.back().id);
  }

  // A failed shared read does not fail the load: the own projects are still published. The error
  // must be stored before finish(), which copies it into the state.
  if (!shared || !shared.value().is_array()) {
    const std::string message = shared ? std::string(kUnexpected) : shared.error().message;
    shell::page::consoleWarn("[projectStore] proyectos compartidos:", message);
    sharedFetchError = message;
    co_return finish(std::move(ownedList), {});
  }

  std::vector<Json> rows;
  std::vector<Json> ownerIds;
  std::set<std::string> seenOwners;
  for (const Json& row : shared.value()) {
    // A project the writer owns and is also a member of appears only in the own list.
    if (!row.is_object() || ownedIds.count(asText(row.value("id", Json())))) continue;
    rows.push_back(row);
    std::string owner = asText(row.value("user_id", Json()));
    // An owner of three shared projects is asked for once.
    if (seenOwners.insert(owner).second) ownerIds.push_back(owner);
  }
  // With no shared rows left there is no owner to look up, so the third query is skipped.
  if (ownerIds.empty()) co_return finish(std::move(ownedList), {});

  auto profilesRead = backendClient().from("profiles").select("id, avatar_url, username").in("id", ownerIds).exec();
  Result<Json> profiles = co_await profilesRead;
  if (generation != m_generation) co_return;
  std::map<std::string, OwnerDetails> owners;
  // Losing the profiles costs only avatars and names; the shared projects are still listed.
  if (!profiles) shell::page::consoleWarn("[projectStore] avatares dueño:", profiles.error().message);
  else owners = ownerDetails(profiles.value());

  std::vector<ProjectRecord> sharedList;
  for (const Json& row : rows) {
    ProjectRecord r = toProjectRecord(row);
    // Set for each of these rows, with "reader" as the fallback, since a set role is what makes a
    // record a shared one.
    r.membershipRole = membershipRoleFor(row.value("project_members", Json()), userId);
    if (auto it = owners.find(r.user_id); it != owners.end()) {
      r.ownerAvatarUrl = it->second.avatar;
      r.ownerUsername = it->second.username;
    }
    sharedList.push_back(std::move(r));
  }
  finish(std::move(ownedList), std::move(sharedList));
}

}  // namespace mirelo::projects
