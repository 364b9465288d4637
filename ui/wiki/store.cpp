/*
 * Turns the wiki's loads, saves and deletes into backend requests, with the SectionSpec passed in
 * deciding the table, the id handling and the texts. A save runs in a fixed order: checks, user
 * id, entry id, picture upload, payload, write, removal of the replaced picture, then the record
 * handed back. Writes are layered: writeOnce sends one request, while writeWithRetry and
 * locationSaveChain repeat it with fewer columns when the error names one. Loading, saving and
 * deleting share the location cover cache, which supplies covers that a row lacks.
 */
#include "wiki/store.hpp"

#include <utility>

#include "common/text.hpp"
#include "platform/backend/client.hpp"
#include "platform/core/uuid.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/ports.hpp"
#include "wiki/pictures.hpp"

namespace mirelo::wiki {

namespace {

using i18n::t;

// A failed request, an answer that is no object and a missing or non-text id all come back as
// nullopt, so callers see one "no user" outcome.
async::Future<std::optional<std::string>> currentUserId() {
  auto asked = backend::backendClient().auth().getUser();
  const Result<Json> r = co_await asked;
  std::optional<std::string> id;
  if (r && r.value().is_object() && r.value().contains("id") && r.value()["id"].is_string())
    id = r.value()["id"].get<std::string>();
  co_return id;
}

// Takes the id from the session; saveEntry asks here only after currentUserId found nothing. An
// empty id counts as none, so it can't satisfy a section that requires a user.
async::Future<std::optional<std::string>> sessionUserId() {
  auto asked = backend::backendClient().auth().getSession();
  const Result<std::optional<backend::Session>> r = co_await asked;
  std::optional<std::string> id;
  if (r && r.value() && !r.value()->userId().empty()) id = r.value()->userId();
  co_return id;
}

// Gives ids one text form for filters and cache keys: "a1" stays a1, the number 42 becomes "42",
// and a missing or null id becomes "".
std::string idText(const Json& record) {
  auto it = record.find("id");
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// For a request that succeeded but returned no row. The empty code matters: UnknownUnlessNetwork
// shows the message of an error without a code.
Error noRowError() { return Error{t("wiki.common.err_db_no_row"), "", "", ""}; }

// Handles failures of the row write only; the earlier checks and the upload in saveEntry raise
// their own alerts.
void reportSaveFailure(const SectionSpec& s, const Error& error) {
  switch (s.saveAlert) {
    case SaveAlert::Formatted: {
      const std::string formatted = shell::formatErrorMessage(error);
      shell::page::consoleError(s.saveLog, backend::errorJson(error) + " " + formatted);
      shell::page::alert(t("wiki.common.err_save_failed", {{"message", formatted}}));
      break;
    }
    case SaveAlert::BackendMessage:
      shell::page::alert(t("wiki.common.alert_save_error", {{"message", error.message}}));
      break;
    case SaveAlert::UnknownUnlessNetwork:
      // A backend's error object reads as unknown; a failure of our own (network, no row) says what it was.
      shell::page::consoleError(s.saveLog, backend::errorJson(error));
      shell::page::alert(t("wiki.common.err_save_failed",
                           {{"message", error.code.empty() ? error.message : t("wiki.common.err_unknown")}}));
      break;
  }
}

// Sends a single request and reduces the answer to the stored row. A client-id section ignores
// `id`, because its payload has to carry one: the upsert matches on it, so new and existing
// entries take the same path.
async::Future<Result<Json>> writeOnce(const SectionSpec* spec, Json payload, std::string id) {
  auto& client = backend::backendClient();
  if (spec->idKind == IdKind::Client) {
    auto pending = client.from(spec->table).upsert(std::move(payload), "id").select().exec();
    Result<Json> r = co_await pending;
    if (!r) co_return r;
    // The upsert answers with an array, and an empty one means nothing was stored, so it is turned
    // into an error although the request went through.
    if (!r.value().is_array() || r.value().empty() || !r.value()[0].is_object()) co_return noRowError();
    co_return r.value()[0];
  }
  auto query = client.from(spec->table);
  if (id.empty()) query.insert(std::move(payload));
  else query.update(std::move(payload)).eq("id", id);
  // Here the answer is the row itself, not an array. An update whose id matches no row has no
  // object to return and ends as the no-row error.
  auto pending = query.select().maybeSingle().exec();
  Result<Json> r = co_await pending;
  if (!r) co_return r;
  if (!r.value().is_object()) co_return noRowError();
  co_return r.value();
}

// Sends at most two requests. The first gets a copy of the payload because the second still needs
// it, and without a `user_id` to remove a repeat would be identical, so none is made.
async::Future<Result<Json>> writeWithRetry(const SectionSpec* spec, Json payload, std::string id) {
  auto first = writeOnce(spec, payload, id);
  Result<Json> r = co_await first;
  if (!r && payload.contains("user_id") && namesUserId(r.error())) {
    payload.erase("user_id");
    auto second = writeOnce(spec, std::move(payload), std::move(id));
    r = co_await second;
  }
  co_return r;
}

// Each turn removes one column that is still in the payload, so the loop ends after three requests
// at most: everything, one column fewer, both fewer. For example, an error naming cover_url leads
// to a write without it, and a next error naming history_culture to a write without both.
async::Future<Result<Json>> locationChainOnce(Json payload) {
  static const char* kDroppable[] = {"history_culture", "cover_url"};
  auto first = writeOnce(&locationsSpec(), payload, "");
  Result<Json> r = co_await first;
  while (!r) {
    const char* missing = nullptr;
    // There is no break, so if a message names both columns, cover_url is dropped first.
    for (const char* column : kDroppable)
      if (payload.contains(column) && isMissingColumn(r.error(), column)) missing = column;
    if (!missing) break;  // any other failure ends the chain with its error: nothing is dropped
    payload.erase(missing);
    auto next = writeOnce(&locationsSpec(), payload, "");
    r = co_await next;
  }
  co_return r;
}

}  // namespace

// A substring test, so a constraint name such as "flora_user_id_fkey" counts too.
bool namesUserId(const Error& error) { return toLowerText(error.message).find("user_id") != std::string::npos; }

// 42703 is PostgreSQL's undefined column and PGRST204 is PostgREST's column missing from its
// schema cache. Both the code and the name must fit, so another error that mentions the column
// doesn't cost it its value.
bool isMissingColumn(const Error& error, const std::string& column) {
  return (error.code == "42703" || error.code == "PGRST204") && error.message.find(column) != std::string::npos;
}

// Tries the attempts in order and stops at the first that succeeds, even with an empty list.
// Earlier failures are overwritten in `last` and not logged.
async::Future<Result<std::vector<WikiRecord>>> loadEntries(const SectionSpec* spec, std::string projectId) {
  Error last;
  for (const ListAttempt& attempt : spec->listAttempts) {
    auto pending = backend::backendClient()
                       .from(spec->table)
                       .select(attempt.columns)
                       .eq("project_id", projectId)
                       .order(attempt.orderColumn, {.ascending = attempt.ascending})
                       .exec();
    Result<Json> r = co_await pending;
    if (!r) {
      last = r.error();
      continue;
    }
    std::vector<WikiRecord> records;
    Json cache = spec->picture == PictureKind::Cover ? readLocationCoverCache() : Json::object();
    if (r.value().is_array()) {
      for (const Json& row : r.value()) {
        if (!row.is_object()) continue;
        WikiRecord record = spec->mapper ? spec->mapper(row) : row;
        // A cover in the row wins; the cache only fills a blank one. That keeps a cover visible
        // when locationSaveChain had to store the row without cover_url.
        if (spec->picture == PictureKind::Cover && !isNonBlank(record.value("cover_url", Json()))) {
          const std::string id = idText(record);
          record["cover_url"] = cache.contains(id) && cache[id].is_string() ? cache[id] : Json(nullptr);
        }
        records.push_back(std::move(record));
      }
    }
    co_return records;
  }
  if (spec->loadLog.empty()) shell::page::consoleError(backend::errorJson(last));
  else shell::page::consoleError(spec->loadLog, backend::errorJson(last) + " " + shell::formatErrorMessage(last));
  co_return last;
}

// Not a coroutine itself: it moves its arguments into writeWithRetry and passes that future on.
async::Future<Result<Json>> writeEntry(const SectionSpec* spec, Json payload, std::string id) {
  return writeWithRetry(spec, std::move(payload), std::move(id));
}

// The second chain starts from the full payload less `user_id`, so columns dropped in the first
// are tried again. That makes six requests at worst.
async::Future<Result<Json>> locationSaveChain(Json payload) {
  auto first = locationChainOnce(payload);
  Result<Json> r = co_await first;
  if (!r && payload.contains("user_id") && namesUserId(r.error())) {
    payload.erase("user_id");
    auto second = locationChainOnce(std::move(payload));
    r = co_await second;
  }
  co_return r;
}

// The request is taken by value, so the form and file outlive every suspension; the spec is only
// referenced and must live until the save ends.
async::Future<std::optional<WikiRecord>> saveEntry(SaveRequest req) {
  const SectionSpec& s = *req.spec;
  if (req.projectId.empty()) {
    shell::page::alert(t(s.noProjectKey));
    co_return std::nullopt;
  }
  if (!s.nameRequiredKey.empty() && trimText(fieldText(req.form, "name"), SpaceSet::Script).empty()) {
    shell::page::alert(t(s.nameRequiredKey));
    co_return std::nullopt;
  }
  // The bytes decide what a picture is; anything else is refused before any request.
  std::string bytes;
  if (req.file && s.picture != PictureKind::None) {
    auto reading = dom::readChosenFile(*req.file);
    // A file that can't be read becomes an empty string and goes through the same type check.
    bytes = (co_await reading).value_or(std::string());
    if (!detectImageType(bytes)) {
      shell::page::alert(t("wiki.common.err_save_failed", {{"message", t("common.err_image_type")}}));
      co_return std::nullopt;
    }
  }

  Json userId = nullptr;
  if (s.userRule == UserRule::SessionRequired) {
    auto asked = currentUserId();
    auto user = co_await asked;
    if (!user) {
      auto session = sessionUserId();
      user = co_await session;
    }
    if (!user) {
      shell::page::alert(t("wiki.common.err_no_session"));
      co_return std::nullopt;
    }
    userId = *user;
  } else if (s.userRule == UserRule::CurrentOrNull) {
    auto asked = currentUserId();
    auto user = co_await asked;
    if (user) userId = *user;
  }

  std::string id = idText(req.form);
  // The id must exist before the upload, which takes it as an argument. Backend-id sections keep
  // it empty for a new entry, which makes writeOnce insert.
  if (id.empty() && s.idKind == IdKind::Client) id = randomUuidV4();

  const char* pictureColumn = s.picture == PictureKind::Portrait ? "image_url" : "cover_url";
  Json newPicture = nullptr;
  std::optional<std::string> uploaded;
  if (s.picture != PictureKind::None) {
    // Without a new file the form's picture is kept, and a blank one becomes null, meaning the
    // entry has no picture any more.
    newPicture = isNonBlank(req.form.value(pictureColumn, Json())) ? req.form[pictureColumn] : Json(nullptr);
    if (req.file) {
      auto uploading = s.picture == PictureKind::Portrait ? uploadCharacterImage(req.projectId, id, "main", bytes)
                                                          : uploadLocationCover(req.projectId, id, "cover", bytes);
      Result<std::string> up = co_await uploading;
      if (!up) {
        shell::page::consoleError(s.saveLog, backend::errorJson(up.error()));
        shell::page::alert(t("wiki.common.err_save_failed", {{"message", up.error().message}}));
        co_return std::nullopt;
      }
      uploaded = up.value();
      newPicture = *uploaded;
    }
  }

  Json payload;
  const std::string& pid = req.projectId;
  // The builders that take no id belong to entries whose id travels beside the payload, as the
  // last argument of writeWithRetry. A slug not named here is built as a free note.
  if (s.slug == "personajes") payload = characterPayload(id, pid, userId, req.form, newPicture, req.focus);
  else if (s.slug == "localizaciones") payload = locationPayload(id, pid, userId, req.form, newPicture, req.focus);
  else if (s.slug == "poder") payload = powerSystemPayload(id, pid, req.form);
  else if (s.slug == "facciones") payload = factionPayload(id, pid, userId, req.form);
  else if (s.slug == "bestiario") payload = bestiaryPayload(pid, userId, req.form);
  else if (s.slug == "flora") payload = floraPayload(pid, userId, req.form);
  else if (s.slug == "objetos_legendarios") payload = artifactPayload(pid, userId, req.form);
  else payload = freeNotePayload(pid, userId, req.form, t("wiki.free_notes.untitled"));

  auto writing = s.picture == PictureKind::Cover
                     ? locationSaveChain(std::move(payload))
                     : writeWithRetry(req.spec, std::move(payload), s.idKind == IdKind::Server ? id : "");
  Result<Json> written = co_await writing;
  if (!written) {
    // The picture uploaded for this save belongs to no row.
    if (uploaded) shell::deleteSupabaseFile(*uploaded);
    reportSaveFailure(s, written.error());
    co_return std::nullopt;
  }

  // Runs only after the write succeeded; removing the old file earlier would leave the row
  // pointing at nothing if the write failed. An unchanged picture equals newPicture and stays,
  // while a replaced or cleared one is removed.
  if (s.picture != PictureKind::None && isNonBlank(req.previousPicture) && req.previousPicture != newPicture) {
    auto removing = shell::deleteSupabaseFile(req.previousPicture.get<std::string>());
    co_await removing;
  }

  const Json& row = written.value();
  WikiRecord record = s.mapper ? s.mapper(row) : row;
  if (s.picture == PictureKind::Portrait) {
    // The returned row may lack columns, so gaps are filled from what was sent. Portraits keep
    // their focus in image_pos_x and covers in image_pos_y.
    if (!isNonBlank(row.value("image_url", Json()))) record["image_url"] = newPicture;
    record["cover_url"] = nullptr;
    if (!row.contains("image_pos_x") || !row["image_pos_x"].is_number()) record["image_pos_x"] = req.focus;
    record.erase("image_pos_y");
  } else if (s.picture == PictureKind::Cover) {
    record["image_url"] = nullptr;
    if (!isNonBlank(row.value("cover_url", Json()))) record["cover_url"] = newPicture;
    if (!row.contains("image_pos_y") || !row["image_pos_y"].is_number()) record["image_pos_y"] = req.focus;
    const std::string recordId = idText(record);
    if (!recordId.empty()) {
      Json cache = readLocationCoverCache();
      // Without the erase, the next load would bring a removed cover back from the cache.
      if (isNonBlank(record["cover_url"])) cache[recordId] = record["cover_url"];
      else cache.erase(recordId);
      writeLocationCoverCache(cache);
    }
  }
  co_return record;
}

async::Future<bool> deleteEntry(const SectionSpec* spec, std::string projectId, WikiRecord record) {
  const std::string id = idText(record);
  Result<Json> r =
      co_await backend::backendClient().from(spec->table).remove().eq("id", id).select().execRequiringRows();
  if (!r) {
    if (spec->slug == "notas")
      shell::page::consoleError(backend::errorJson(r.error()), shell::formatErrorMessage(r.error()));
    else shell::page::consoleError(backend::errorJson(r.error()));
    co_return false;
  }
  // The row is already gone here, so the board call has no say in the answer. An entry without a
  // project id skips it.
  if (!projectId.empty()) {
    auto removal = shell::callPort(shell::shellPorts().blueprint.removeNodesBySourceId, projectId, id);
    co_await removal;
  }
  // Blank columns are passed over, so both picture columns can be tried whichever kind the section
  // uses.
  auto drop = [&record](const char* column) {
    if (isNonBlank(record.value(column, Json()))) shell::deleteSupabaseFile(record[column].get<std::string>());
  };
  if (spec->picture == PictureKind::Portrait) {
    drop("image_url");
    drop("cover_url");
  } else if (spec->picture == PictureKind::Cover) {
    drop("cover_url");
    drop("image_url");
    Json cache = readLocationCoverCache();
    cache.erase(id);
    writeLocationCoverCache(cache);
  }
  co_return true;
}

}  // namespace mirelo::wiki
