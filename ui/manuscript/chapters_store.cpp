/*
 * Turns chapter rows from the backend into Chapter records and keeps a shared copy of one
 * project's chapters for readers outside the editor. Text travels as ChapterHtml, a shared handle
 * that holds either written HTML or a document, which is turned into HTML by the first str() call
 * and then released. Row reading is lenient: a missing or wrongly typed field falls back to a
 * default instead of rejecting the row. The store is replaced whole on each update and answers
 * only for the project it was last given.
 */
#include "manuscript/chapters_store.hpp"

#include <utility>

#include "platform/backend/client.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::manuscript {

namespace {

std::string textOr(const Json& row, const char* key, std::string fallback = {}) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

// An empty text leaves the handle null, so two empty chapters compare equal by pointer and nothing
// is allocated.
ChapterHtml::ChapterHtml(std::string text) {
  if (!text.empty()) m_held = std::make_shared<const Held>(Held{std::move(text), nullptr});
}

ChapterHtml ChapterHtml::ofDocument(richtext::NodePtr doc) {
  ChapterHtml html;
  html.m_held = std::make_shared<const Held>(Held{std::string(), std::move(doc)});
  return html;
}

const std::string& ChapterHtml::str() const {
  if (!m_held) return emptyText();
  // The first reader writes the HTML for every copy sharing this object. Releasing the document
  // marks it as written, so later calls return the same text.
  if (m_held->doc) {
    m_held->text = richtext::writeHtml(*m_held->doc);
    m_held->doc.reset();
  }
  return m_held->text;
}

bool operator==(const ChapterHtml& a, const ChapterHtml& b) {
  if (a.m_held == b.m_held) return true;
  // Two documents not yet written: the same version or (as far as a reader cares) another text.
  if (a.m_held && b.m_held && a.m_held->doc && b.m_held->doc) return a.m_held->doc == b.m_held->doc;
  // When just one side is an unwritten document, this comparison writes its HTML.
  return a.str() == b.str();
}

const char* statusValue(ChapterStatus status) {
  switch (status) {
    case ChapterStatus::Draft: return "boceto";
    case ChapterStatus::InReview: return "revision";
    case ChapterStatus::Finished: return "terminado";
  }
  return "boceto";
}

std::optional<ChapterStatus> statusFromValue(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s == "boceto") return ChapterStatus::Draft;
  if (s == "revision") return ChapterStatus::InReview;
  if (s == "terminado") return ChapterStatus::Finished;
  // An unknown text gives no status instead of passing for a draft.
  return std::nullopt;
}

std::optional<Chapter> toChapter(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  Chapter c;
  auto id = row.find("id");
  // An id that is not text is kept as its JSON form, so 42 becomes "42" and later comparisons work
  // on strings alone.
  if (id != row.end() && !id->is_null()) c.id = id->is_string() ? id->get<std::string>() : id->dump();
  auto project = row.find("project_id");
  if (project != row.end() && !project->is_null())
    c.project_id = project->is_string() ? project->get<std::string>() : project->dump();
  c.title = textOr(row, "title");
  c.content = textOr(row, "content");
  c.notes = textOr(row, "notes");
  auto order = row.find("order_index");
  if (order != row.end() && order->is_number()) c.order_index = order->get<double>();
  c.created_at = textOr(row, "created_at");
  std::string updated = textOr(row, "updated_at");
  if (!updated.empty()) c.updated_at = updated;
  if (auto s = row.find("status"); s != row.end()) c.status = statusFromValue(*s);
  return c;
}

std::optional<Chapter> toChapter(Json&& row) {
  // The content is moved out of the row: a manuscript's text is not copied on its way in.
  std::string content;
  // The content leaves the row before the shared reader runs. That reader then finds null, yields
  // an empty content, and the moved text is put back afterwards.
  if (row.is_object())
    if (auto it = row.find("content"); it != row.end() && it->is_string()) {
      content = std::move(it->get_ref<std::string&>());
      *it = nullptr;
    }
  // as_const picks the copying overload; without it this function would call itself.
  auto c = toChapter(std::as_const(row));
  if (c) c->content = std::move(content);
  return c;
}

async::Future<Result<Json>> insertChapter(const std::string& projectId, const NewChapter& chapter,
                                          const std::string& userId) {
  Json values = {{"project_id", projectId},
                 {"title", chapter.title},
                 {"content", chapter.content},
                 {"order_index", chapter.order_index},
                 {"user_id", userId}};
  return backend::backendClient().from("chapters").insert(values).select("*").maybeSingle().exec();
}

void ProjectChaptersStore::setChaptersForProject(std::string projectId, std::vector<ChapterCopy> chapters) {
  setState(ProjectChaptersState{std::move(projectId), std::move(chapters)});
}

void ProjectChaptersStore::clear() { setState(ProjectChaptersState{}); }

const std::vector<ChapterCopy>& ProjectChaptersStore::chaptersOf(const std::string& projectId) const {
  // A cleared store has no project id at all, so even an empty projectId does not match it.
  if (state().projectId && *state().projectId == projectId) return state().chapters;
  return emptyChapters();
}

ProjectChaptersStore& projectChaptersStore() {
  static ProjectChaptersStore store;
  return store;
}

const std::vector<ChapterCopy>& emptyChapters() {
  static const std::vector<ChapterCopy> empty;
  return empty;
}

}  // namespace mirelo::manuscript
