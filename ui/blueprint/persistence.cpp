#include "blueprint/persistence.hpp"

#include <set>
#include <utility>

#include "blueprint/document.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/page.hpp"

namespace mirelo::blueprint {

namespace {

std::string errorText(const Error& e) {
  return Json{{"message", e.message}, {"code", e.code}, {"details", e.details}, {"hint", e.hint}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

async::Future<Result<Json>> readBoardRow(const std::string& projectId) {
  return backend::backendClient()
      .from("blueprint_canvas")
      .select("id,nodes,edges")
      .eq("project_id", projectId)
      .limit(1)
      .maybeSingle()
      .exec();
}

async::Future<Result<void>> writeBoardRow(std::string rowId, std::vector<BlueprintNode> nodes,
                                          std::vector<BlueprintEdge> edges) {
  auto pending = backend::backendClient()
                     .from("blueprint_canvas")
                     .update(blueprintWrite(nodes, edges))
                     .eq("id", rowId)
                     .select("id")
                     .exec();
  Result<Json> r = co_await pending;
  if (!r) co_return r.error();
  if (!r.value().is_array() || r.value().empty())
    co_return Error{"blueprint_canvas: no row was updated", "", "", ""};
  co_return Result<void>();
}

void BlueprintSaveStore::track() {
  if (m_pending && !m_registration.active())
    m_registration = async::registerPendingWrite("board", [this] { return flush(); });
  else if (!m_pending)
    m_registration.reset();
}

void BlueprintSaveStore::scheduleSave(std::string rowId, std::vector<BlueprintNode> nodes,
                                      std::vector<BlueprintEdge> edges) {
  m_pending = PendingBoardSave{std::move(rowId), std::move(nodes), std::move(edges)};
  m_timer.start(dom::scheduler(), kBoardSaveDelayMs, [this] {
    if (!m_pending) return;
    flush().then([](const Result<void>& r) {
      if (!r) shell::page::consoleError("blueprint_canvas guardado:", errorText(r.error()));
    });
  });
  track();
}

async::Future<Result<void>> BlueprintSaveStore::flush() {
  m_timer.cancel();
  if (!m_pending) return async::Future<Result<void>>::ready(Result<void>());
  PendingBoardSave payload = std::move(*m_pending);
  m_pending.reset();
  track();
  async::Promise<Result<void>> done;
  auto write = writeBoardRow(payload.rowId, payload.nodes, payload.edges);
  write.then([this, done, payload = std::move(payload)](const Result<void>& r) mutable {
    // A failed write stays pending (nothing typed is dropped) unless something newer replaced it.
    if (!r && !m_pending) {
      m_pending = std::move(payload);
      track();
    }
    done.resolve(r);
  });
  return done.future();
}

async::Future<Result<void>> BlueprintSaveStore::saveBlueprintNow(std::string rowId, std::vector<BlueprintNode> nodes,
                                                                 std::vector<BlueprintEdge> edges) {
  clearScheduledSave();
  async::Promise<Result<void>> done;
  writeBoardRow(std::move(rowId), std::move(nodes), std::move(edges)).then([done](const Result<void>& r) {
    if (!r) shell::page::consoleError("blueprint_canvas guardado (inmediato):", errorText(r.error()));
    done.resolve(r);
  });
  return done.future();
}

void BlueprintSaveStore::clearScheduledSave() {
  m_timer.cancel();
  m_pending.reset();
  track();
}

BlueprintSaveStore& blueprintSaveStore() {
  static BlueprintSaveStore store;
  return store;
}

async::Future<void> removeNodesBySourceId(std::string projectIdIn, std::string sourceIdIn) {
  const std::string projectId = trimText(projectIdIn), sourceId = trimText(sourceIdIn);
  if (projectId.empty() || sourceId.empty()) co_return;
  auto read = readBoardRow(projectId);
  Result<Json> row = co_await read;
  if (!row) {
    shell::page::consoleError("[blueprint] removeNodesBySourceId fetch:", errorText(row.error()));
    co_return;
  }
  if (!row.value().is_object()) co_return;
  const Json& doc = row.value();
  Json nodes = doc.contains("nodes") && doc["nodes"].is_array() ? doc["nodes"] : Json::array();
  Json edges = doc.contains("edges") && doc["edges"].is_array() ? doc["edges"] : Json::array();
  std::set<std::string> ids;
  std::vector<BlueprintNode> removedImages;
  for (const Json& n : nodes) {
    if (!nodeReferencesSource(n, sourceId)) continue;
    std::string id = n.is_object() ? textOf(n.value("id", Json())) : "";
    if (!id.empty()) ids.insert(id);
    if (n.is_object() && n.value("type", Json()) == "imageNode") {
      BlueprintNode image;
      image.id = id;
      image.type = "imageNode";
      image.data = n.value("data", Json::object());
      removedImages.push_back(std::move(image));
    }
  }
  if (ids.empty()) co_return;
  Json keptNodes = Json::array(), keptEdges = Json::array();
  std::vector<BlueprintNode> remainingImages;
  for (const Json& n : nodes) {
    std::string id = n.is_object() ? textOf(n.value("id", Json())) : "";
    if (ids.count(id)) continue;
    keptNodes.push_back(n);
    if (n.is_object() && n.value("type", Json()) == "imageNode") {
      BlueprintNode image;
      image.type = "imageNode";
      image.data = n.value("data", Json::object());
      remainingImages.push_back(std::move(image));
    }
  }
  for (const Json& e : edges) {
    if (e.is_object() && (ids.count(textOf(e.value("source", Json()))) || ids.count(textOf(e.value("target", Json())))))
      continue;
    keptEdges.push_back(e);
  }
  auto write = backend::backendClient()
                   .from("blueprint_canvas")
                   .update({{"nodes", keptNodes}, {"edges", keptEdges}, {"updated_at", isoNow()}})
                   .eq("id", doc.value("id", Json()))
                   .select("id")
                   .exec();
  Result<Json> written = co_await write;
  if (!written || !written.value().is_array() || written.value().empty()) {
    shell::page::consoleError("[blueprint] removeNodesBySourceId update:",
                              written ? std::string("no row was updated") : errorText(written.error()));
    co_return;
  }
  deleteImageNodeFiles(removedImages, projectId, remainingImages);
  blueprintSaveStore().clearScheduledSave();
  dom::dispatchWindowEvent(kNodesRemovedEvent, Json{{"projectId", projectId}, {"sourceId", sourceId}}.dump());
}

}  // namespace mirelo::blueprint
