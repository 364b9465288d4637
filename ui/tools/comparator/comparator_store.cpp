/*
 * Keeps one project's comparator characters in step with their backend table. Each write goes to
 * the server first, and the local list changes only after a successful answer, using the row the
 * server sent back. m_generation counts fetches and clears, so an answer that comes back after a
 * newer one has started can be recognised. m_listed names the project the current list belongs to,
 * which decides whether a new row joins it and whether a failed load empties it.
 */
#include "tools/comparator/comparator_store.hpp"

#include <cmath>

#include "common/text.hpp"
#include "common/json.hpp"
#include "platform/backend/client.hpp"
#include "platform/store/persist.hpp"
#include "shell/page.hpp"
#include "tools/common/backend_calls.hpp"

namespace mirelo::tools::comparator {

namespace {

// Accepts a JSON number or a string holding one, so 170 and " 170 " both give 170. A missing key,
// another type or a value that is not finite gives 0.
double number(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number()) {
    const double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
  }
  if (it->is_string()) {
    const std::string s = trimText(it->get<std::string>(), SpaceSet::AsciiAndNoBreak);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text has to be consumed: "170cm" stops at the "c" and gives 0, not 170.
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v) ? v : 0;
  }
  return 0;
}

}  // namespace

ComparatorCharacter toComparatorCharacter(const Json& row) {
  ComparatorCharacter c;
  // Anything but an object gives a character with empty fields and height 0 instead of failing.
  if (!row.is_object()) return c;
  c.id = jsonText(row, "id");
  c.project_id = jsonText(row, "project_id");
  c.user_id = jsonText(row, "user_id");
  c.name = jsonText(row, "name");
  c.height = number(row, "height");
  c.color = jsonText(row, "color");
  c.gender = jsonText(row, "gender");
  c.created_at = jsonText(row, "created_at");
  c.updated_at = jsonText(row, "updated_at");
  return c;
}

async::Future<void> HeightComparatorStore::fetchCharacters(std::string projectId) {
  // Returns before the counter moves, so an empty id neither cancels a running fetch nor touches
  // the list.
  if (projectId.empty()) co_return;
  // The number is taken before the wait and compared after it. A superseded fetch leaves without
  // lowering isLoading, because the newer one still needs it raised.
  const std::uint64_t generation = ++m_generation;
  m_lastAsked = projectId;
  update([](HeightComparatorState& s) { s.isLoading = true; });
  auto query = backend::backendClient()
                   .from("comparator_characters")
                   .select("*")
                   .eq("project_id", projectId)
                   .order("created_at", {.ascending = true});
  Result<Json> answer = co_await query.exec();
  // A later request (another project, or the same again) answers for itself.
  if (generation != m_generation) co_return;
  if (!answer) {
    shell::page::consoleError("Error cargando comparator_characters:", backend::errorJson(answer.error()));
    // A failed reload of the project already listed keeps its rows; only rows of a different
    // project are dropped.
    const bool otherProject = m_listed != projectId;
    update([otherProject](HeightComparatorState& s) {
      if (otherProject) s.characters.clear();
      s.isLoading = false;
    });
    // The emptied list now belongs to the asked project, so a character added after the failed
    // load can still join it.
    if (otherProject) m_listed = projectId;
    co_return;
  }
  std::vector<ComparatorCharacter> list;
  if (answer.value().is_array())
    for (const Json& row : answer.value()) list.push_back(toComparatorCharacter(row));
  m_listed = projectId;
  update([&](HeightComparatorState& s) {
    s.characters = std::move(list);
    s.isLoading = false;
  });
}

async::Future<Result<void>> HeightComparatorStore::addCharacter(CharacterInput row) {
  Json payload{{"project_id", row.project_id}, {"user_id", row.user_id}, {"name", row.name},
               {"height", row.height},         {"color", row.color},     {"gender", row.gender}};
  logInfo("Enviando a Supabase:", store::dumpJson(payload));
  // Remembered before the insert. A fetch started meanwhile may already bring the new row, and
  // appending it again would show it twice.
  const std::uint64_t generation = m_generation;
  auto query = backend::backendClient().from("comparator_characters").insert(payload).select("*");
  Result<Json> answer = co_await query.execRequiringRows();
  if (!answer) {
    shell::page::consoleError("Error insertando comparator_characters:", backend::errorJson(answer.error()));
    co_return answer.error();
  }
  // front() needs at least one row, hence execRequiringRows above and not exec.
  const Json inserted = answer.value().is_array() ? answer.value().front() : answer.value();
  // The list of another project (or of nobody, after a sign-out) does not take it.
  if (generation == m_generation && m_listed == row.project_id)
    update([&](HeightComparatorState& s) { s.characters.push_back(toComparatorCharacter(inserted)); });
  // Success is reported even when the row did not join the list, since the server has stored it.
  co_return Result<void>();
}

async::Future<Result<void>> HeightComparatorStore::updateCharacter(std::string id, CharacterPatch patch) {
  // Only the fields set in the patch are sent; the others keep their stored values.
  Json changes = Json::object();
  if (patch.name) changes["name"] = *patch.name;
  if (patch.height) changes["height"] = *patch.height;
  if (patch.color) changes["color"] = *patch.color;
  if (patch.gender) changes["gender"] = *patch.gender;
  auto query = backend::backendClient().from("comparator_characters").update(changes).eq("id", id).select("*");
  Result<Json> answer = co_await query.execRequiringRows();
  if (!answer) {
    shell::page::consoleError("Error actualizando comparator_characters:", backend::errorJson(answer.error()));
    co_return answer.error();
  }
  const Json updated = answer.value().is_array() ? answer.value().front() : answer.value();
  // No generation check is needed: rows are matched by id, so if another project's list has been
  // loaded meanwhile, nothing matches. The whole row is replaced, which also brings in the
  // server's updated_at.
  update([&](HeightComparatorState& s) {
    for (ComparatorCharacter& c : s.characters)
      if (c.id == id) c = toComparatorCharacter(updated);
  });
  co_return Result<void>();
}

async::Future<Result<void>> HeightComparatorStore::deleteCharacter(std::string id) {
  // Selecting the id makes the delete return the rows it removed, so the call has rows to require.
  auto query = backend::backendClient().from("comparator_characters").remove().eq("id", id).select("id");
  Result<Json> answer = co_await query.execRequiringRows();
  if (!answer) {
    shell::page::consoleError("Error eliminando comparator_characters:", backend::errorJson(answer.error()));
    co_return answer.error();
  }
  update([&](HeightComparatorState& s) {
    std::erase_if(s.characters, [&](const ComparatorCharacter& c) { return c.id == id; });
  });
  co_return Result<void>();
}

void HeightComparatorStore::clear() {
  // Moving the counter makes a running fetch drop its answer and a running insert skip its append,
  // so neither refills the cleared store.
  ++m_generation;
  m_lastAsked.clear();
  m_listed.clear();
  setState(HeightComparatorState{});
}

HeightComparatorStore& heightComparatorStore() {
  static HeightComparatorStore store;
  return store;
}

}  // namespace mirelo::tools::comparator
