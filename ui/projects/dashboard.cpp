/*
 * Draws the dashboard from the project store's state and runs the writes started on it. Entering
 * the screen reads the catalog into the store; the listed ids then drive a query for chapter text,
 * whose words are counted in short slices and passed to the carousels. Saving and deleting run as
 * coroutines that share one busy flag: the handler sets it before the start, and the coroutine
 * clears it on success and failure alike. After a successful write the catalog is fetched again
 * instead of being patched locally. The bottom bar and the scroll position follow each other
 * through the measured middles of the three sections.
 */
#include "projects/dashboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/backend/json_array.hpp"
#include "platform/backend/storage.hpp"
#include "platform/core/image_type.hpp"
#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/locale/locale.hpp"
#include "platform/locale/scroll.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/use_store.hpp"
#include "projects/cover.hpp"
#include "platform/dom/file_input.hpp"
#include "projects/project_carousel.hpp"
#include "projects/project_store.hpp"
#include "shell/confirm_modal.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::projects {

using namespace ui;

// ---------------------------------------------------------------- pure pieces

std::vector<Tagline> parseTaglines(const Json& value) {
  // Entries without a string title and a string subtitle are skipped, so the result can be shorter
  // than the input or empty. The caller has to be ready for an empty list.
  std::vector<Tagline> out;
  if (!value.is_array()) return out;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    auto title = entry.find("title");
    auto subtitle = entry.find("subtitle");
    if (title == entry.end() || subtitle == entry.end() || !title->is_string() || !subtitle->is_string()) continue;
    out.push_back({title->get<std::string>(), subtitle->get<std::string>()});
  }
  return out;
}

namespace {

// parseInt's reading: spaces, a sign, then digits.
std::optional<long long> leadingInt(const std::string& s) {
  // Text after the digits is ignored: "12abc" gives 12, while "", "-" and "abc" give nothing.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before the multiplication, so v never exceeds 10'000'000'000'009 and cannot overflow.
    // A number refused here counts for the caller as no remembered index.
    if (v > 1'000'000'000'000LL) return std::nullopt;  // far beyond any index
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

// Draws an index and steps to the next one when it would repeat the remembered pick. With count 4,
// a stored "3" and a draw of 3, the result is (3 + 1) % 4 = 0. The draw has to return a value from
// 0 to count - 1. A count of 1 or less returns 0 without drawing or touching the storage.
int pickTaglineIndex(int count, dom::Storage& storage, const std::function<int(int)>& draw) {
  if (count <= 0 || count == 1) return 0;
  std::optional<long long> last;
  if (auto stored = storage.getItem(heroLastIndexKey); stored && !stored->empty()) last = leadingInt(*stored);
  int r = draw(count);
  // The list can have another length than when the index was stored, hence the remainder: a stored
  // 7 with count 4 stands for index 3. Negative stored values are ignored.
  if (last && *last >= 0 && r == static_cast<int>(*last % count)) r = (r + 1) % count;
  storage.setItem(heroLastIndexKey, std::to_string(r));
  return r;
}

int pickTaglineIndex(int count) {
  // The engine is seeded once and kept between calls. The distribution includes both its bounds,
  // hence n - 1; n is at least 2 here, because the other overload returns earlier for smaller
  // counts.
  static std::mt19937 engine(std::random_device{}());
  return pickTaglineIndex(count, dom::localStorage(),
                          [](int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine); });
}

// Gives the scroll position that puts the target's middle at the area's middle, moved by the
// offset. With scrollTop 100, targetTop 500, areaTop 50, areaHeight 600, targetHeight 300 and
// offset 0 it is 100 + 450 - 150 = 400.
double jumpScrollTop(const ScrollMeasure& m, double offset) {
  double top = m.scrollTop + (m.targetTop - m.areaTop) - (m.areaHeight - m.targetHeight) / 2 - offset;
  // When the content is shorter than the area, the inner max keeps the upper bound at 0;
  // std::clamp needs a lower bound that is not above the upper one.
  return std::clamp(top, 0.0, std::max(0.0, m.scrollHeight - m.areaHeight));
}

// A timestamp that can't be formatted is shown as it came.
std::string formatDate(const std::string& timestamp, std::string_view languageCode) {
  auto text = locale::formatDateTime(timestamp, locale::localeFor(languageCode));
  return text ? *text : timestamp;
}

// Sums the words per project from the raw JSON answer, working in timer tasks of about sliceMs
// each. When the run is cancelled, done is not called; when the JSON turns out malformed, it is
// called with an empty map.
void countWordTotals(std::string answer, std::function<bool()> cancelled,
                     std::function<void(std::map<std::string, long long>)> done, double sliceMs) {
  struct Work {
    backend::JsonArrayElements rows;
    std::map<std::string, long long> totals;
    std::function<bool()> cancelled;
    std::function<void(std::map<std::string, long long>)> done;
    double sliceMs;
  };
  // The slices outlive this call, so rows, totals and callbacks move into one shared object that
  // each slice picks up where the last one stopped.
  auto work = std::make_shared<Work>(
      Work{backend::JsonArrayElements(std::move(answer)), {}, std::move(cancelled), std::move(done), sliceMs});
  // The closure holds only a weak pointer to itself. A strong one would form a cycle, and the rows
  // would never be freed; the pending timer holds the strong pointer instead.
  auto step = std::make_shared<std::function<void()>>();
  *step = [work, weak = std::weak_ptr<std::function<void()>>(step)] {
    // Cancellation is looked at once per slice, so a slice already running finishes its time
    // first.
    if (work->cancelled && work->cancelled()) return;
    auto& clock = dom::scheduler();
    const double start = clock.monotonic();
    // One row parsed and counted at a time: the whole answer is never parsed in one go.
    while (auto text = work->rows.next()) {
      // Exceptions are switched off for the parse: a broken row yields a discarded value, which is
      // no object and is skipped below.
      const Json row = Json::parse(text->begin(), text->end(), nullptr, false);
      if (row.is_object()) {
        auto content = row.find("content");
        auto pid = row.find("project_id");
        // The totals are keyed by text, so an id that is not a string is written out as JSON: 42
        // becomes "42". A row without the field counts under the empty key.
        std::string id = pid == row.end() ? "" : pid->is_string() ? pid->get<std::string>() : pid->dump();
        auto words = content != row.end() && content->is_string() ? shell::countWords(content->get<std::string>()) : 0;
        // The entry is created even for zero words, so a project whose chapters hold no text gets
        // a total of 0 and not a missing one.
        work->totals[id] += static_cast<long long>(words);
      }
      // The clock is read after a row is counted, so each slice moves on by at least one row even
      // with sliceMs 0. If the time runs out on the last row, one more slice finds nothing left
      // and reports.
      if (clock.monotonic() - start >= work->sliceMs) {
        // Give the page its turn; the rest follows in the next task.
        auto again = weak.lock();
        if (!again) return;
        clock.setTimeout([again] { (*again)(); }, 0);
        return;
      }
    }
    // Rows counted before the break would give totals that look complete but are too low, so they
    // are thrown away.
    if (work->rows.failed()) {
      shell::page::consoleError("Error cargando capítulos:", "The backend answered with malformed JSON");
      work->totals.clear();
    }
    work->done(std::move(work->totals));
  };
  // The step keeps itself alive through the timers it schedules.
  auto first = step;
  // The first slice is also a timer task, so done does not run before countWordTotals has
  // returned.
  dom::scheduler().setTimeout([first] { (*first)(); }, 0);
}

// ---------------------------------------------------------------- the screen

namespace {

// Text that is blank after trimming is stored as null, so emptying a field in the form clears its
// column.
Json textOrNull(const std::string& s) {
  std::string v(trimSpace(s));
  return v.empty() ? Json(nullptr) : Json(v);
}

// The current time as an ISO 8601 text in UTC, with milliseconds.

// What a failed write's alert names: a write that changed no row (refused) reads "not_found".
std::string failureMessage(const Error& e) { return e.code == backend::kNoRowWritten ? "not_found" : e.message; }

Json messageOf(const std::string& message) { return Json{{"message", message}}; }

// The form's whole content. An empty editing means a new project, otherwise it holds a copy of the
// record being changed. coverPosition is the vertical placement of the picture in percent, 50
// being the middle.
struct FormState {
  std::string title, description, genre;
  int coverPosition = 50;
  std::optional<dom::ChosenFile> coverFile;
  std::optional<ProjectRecord> editing;
  bool operator==(const FormState&) const = default;
};

// The index into this array is the section number used by targetOf, by the offsets in jump and by
// the headings of the bottom bar; all of them have to keep the same order.
const char* kSections[] = {"owned", "shared", "events"};

// The word totals of the listed projects' chapters, counted a slice at a time; dropped once a
// newer query started or the screen went.
async::Future<void> readWordTotals(std::vector<Json> projectIds, async::CancelFlag flag,
                                   State<std::map<std::string, long long>> wordTotals) {
  // The answer is taken as text and not as parsed JSON, so that the parsing too can be spread over
  // the slices of countWordTotals.
  auto read = backendClient().from("chapters").select("project_id, content").in("project_id", projectIds).execText();
  Result<std::string> r = co_await read;
  if (flag.cancelled()) co_return;
  if (!r) {
    shell::page::consoleError("Error cargando capítulos:", r.error().message);
    // Totals of an earlier list would otherwise stay beside the new one.
    co_return wordTotals.set({});
  }
  // The flag goes along into the counting, where a newer query can still stop it between two
  // slices.
  countWordTotals(
      std::move(r.value()), [flag] { return flag.cancelled(); },
      [wordTotals](std::map<std::string, long long> totals) { wordTotals.set(std::move(totals)); });
}

// Reads the catalog; a failure is logged and said, unless the screen has gone meanwhile.
async::Future<void> readCatalog(std::string userId, async::CancelFlag gone, i18n::Translator t) {
  co_await projectStore().fetchProjects(userId);
  if (gone.cancelled()) co_return;
  // The outcome of the fetch is read from the store's state, where the failure is kept, and not
  // from the awaited call.
  const auto& error = projectStore().state().fetchError;
  if (!error) co_return;
  shell::page::consoleError("Error cargando proyectos:", *error);
  shell::page::alert(t("dashboard.err_load_projects", messageOf(*error)));
}

// What the form's save changes on screen.
struct FormHandles {
  // busy spans the whole save, uploading only the sending of the cover; the submit button's label
  // depends on the difference.
  State<bool> busy, uploading, formOpen;
  State<FormState> draft;
};

// The form's save: the cover uploaded first (its bytes decide what is stored, never the name or
// the browser's guess), then the row updated or inserted, then the catalog read again. A failure
// is logged and said and the form stays; a cover uploaded for a write that then fails is not
// left behind.
async::Future<void> saveProjectForm(FormState f, std::string userId, i18n::Translator t, FormHandles h) {
  // Clears both flags, since it serves failures during the upload as well as a failed write after
  // it. Draft and formOpen stay untouched, which keeps what the user typed.
  auto fail = [&h] {
    h.uploading.set(false);
    h.busy.set(false);
  };
  // Remembered now, because the file may be deleted only after the row has stopped pointing at it.
  std::optional<std::string> oldCover;
  if (f.editing && f.editing->cover_url && !trimSpace(*f.editing->cover_url).empty())
    oldCover = std::string(trimSpace(*f.editing->cover_url));

  std::optional<std::string> newCover;
  if (f.coverFile) {
    h.uploading.set(true);
    const dom::ChosenFile file = *f.coverFile;
    auto reading = dom::readChosenFile(file);
    // A file that can't be read becomes an empty string and goes through the same type check as
    // any other content.
    const std::string bytes = (co_await reading).value_or(std::string());
    auto uploadFailed = [&](const std::string& message) {
      shell::page::consoleError("Error subiendo portada:", message);
      shell::page::alert(t("dashboard.err_upload_cover", messageOf(message)));
      fail();
    };
    auto kind = detectImageType(bytes);
    if (!kind) co_return uploadFailed(t("common.err_image_type"));
    // Checked before anything is sent; a file of exactly the limit passes.
    if (bytes.size() > backend::kPictureBucketMaxBytes) co_return uploadFailed(t("common.err_upload_too_large"));
    const std::string key = coverObjectKey(static_cast<std::int64_t>(dom::scheduler().now()), file.name, *kind);
    auto upload = backendClient().storage(kCoversBucket).upload(key, bytes, std::string(kind->contentType));
    Result<Json> uploaded = co_await upload;
    if (!uploaded) co_return uploadFailed(shell::uploadErrorText(uploaded.error()));
    // From here busy alone is set, so the button changes from uploading to saving or creating
    // while the row is written.
    h.uploading.set(false);
    newCover = backendClient().storage(kCoversBucket).getPublicUrl(key);
  }

  Json values = {{"title", std::string(trimSpace(f.title))},
                 {"description", textOrNull(f.description)},
                 {"genre", textOrNull(f.genre)},
                 {"cover_position", f.coverPosition}};
  auto query = backendClient().from("projects");
  if (f.editing) {
    // An edit without a new picture leaves cover_url out of the values, so the stored cover stays.
    // An insert below names it in either case, with null for no cover.
    values["updated_at"] = dom::isoNow();
    if (newCover) values["cover_url"] = *newCover;
    query.update(values).eq("id", f.editing->id);
  } else {
    values["cover_url"] = newCover ? Json(*newCover) : Json(nullptr);
    values["user_id"] = userId;
    query.insert(values);
  }
  // An update that matches no row comes back as an error here; otherwise a refused change would
  // look like a successful save.
  auto writing = query.select().execRequiringRows();
  Result<Json> written = co_await writing;
  if (!written) {
    const std::string message = failureMessage(written.error());
    shell::page::consoleError(f.editing ? "Error actualizando proyecto:" : "Error creando proyecto:", message);
    shell::page::alert(
        t(f.editing ? "dashboard.err_update_project" : "dashboard.err_create_project", messageOf(message)));
    if (newCover) shell::deleteSupabaseFile(newCover);
    co_return fail();
  }
  // The old file goes only after the row was written with the new address. Deleting it earlier
  // would leave the row pointing at a missing picture if the write failed.
  if (f.editing && newCover && oldCover && *oldCover != *newCover) shell::deleteSupabaseFile(oldCover);
  // The form closes as soon as the row is stored, but busy stays set until the catalog has been
  // read again, so no second write starts on the old list.
  h.draft.set(FormState{});
  h.formOpen.set(false);
  co_await projectStore().fetchProjects(userId);
  h.busy.set(false);
}

// Deletes an owned project's row, then its cover, then reads the catalog again.
async::Future<void> deleteProject(std::string projectId, std::optional<std::string> cover, std::string userId,
                                  i18n::Translator t, State<bool> busy) {
  auto removing = backendClient().from("projects").remove().eq("id", projectId).select().execRequiringRows();
  Result<Json> removed = co_await removing;
  // A refused delete leaves before the cover is touched, so the project that remains keeps its
  // picture.
  if (!removed) {
    const std::string message = failureMessage(removed.error());
    shell::page::consoleError("Error eliminando proyecto:", message);
    shell::page::alert(t("dashboard.err_delete_project", messageOf(message)));
    busy.set(false);
    co_return;
  }
  if (cover) shell::deleteSupabaseFile(cover);
  co_await projectStore().fetchProjects(userId);
  busy.set(false);
}

}  // namespace

// Reads the store and the local state, registers the effects, then builds the handlers and the
// element tree that uses them. Without a session the user id is empty, and the catalog effect then
// fetches nothing.
Element DashboardScreen(const shell::DashboardScreenProps& props) {
  auto t = i18n::useTranslation();
  auto navigate = router::useNavigate();
  const std::string userId = props.session ? props.session->userId() : std::string();
  const std::string lang(i18n::code(t.language()));
  const ProjectStoreState catalog = store::useStore(projectStore(), [](const ProjectStoreState& s) { return s; });

  // --- state
  auto busy = useState(false);
  auto formOpen = useState(false);
  auto draft = useState(FormState{});
  auto uploading = useState(false);
  auto menuOpenId = useState(std::optional<std::string>());
  auto wordTotals = useState(std::map<std::string, long long>());
  auto deleteRequest = useState(std::optional<std::string>());
  auto activeSection = useState(std::string("owned"));
  auto previewUrl = useState(std::string());

  // The hero is picked before the first paint and again for each language.
  auto& hero = useRef<std::optional<std::pair<i18n::Translator, Tagline>>>();
  // The pick is kept in a ref together with its translator. Drawing it afresh in each render would
  // change the headline whenever any state changes.
  if (!hero.current || !(hero.current->first == t)) {
    const auto taglines = parseTaglines(t.objects("dashboard.hero_taglines"));
    // A language without usable taglines falls back to the single title and subtitle texts.
    Tagline picked = taglines.empty() ? Tagline{t("dashboard.hero_title"), t("dashboard.hero_subtitle")}
                                      : taglines[pickTaglineIndex(static_cast<int>(taglines.size()))];
    hero.current.emplace(t, std::move(picked));
  }
  const Tagline shownHero = hero.current->second;

  auto& scrollArea = useRef<dom::NodeId>(dom::kNoNode);
  auto& ownedSection = useRef<dom::NodeId>(dom::kNoNode);
  auto& ownedWrap = useRef<dom::NodeId>(dom::kNoNode);
  auto& sharedSection = useRef<dom::NodeId>(dom::kNoNode);
  auto& sharedWrap = useRef<dom::NodeId>(dom::kNoNode);
  auto& eventsSection = useRef<dom::NodeId>(dom::kNoNode);
  auto& totalsGuard = useRef<async::LatestOnly>();

  // --- effects
  // The catalog, on entry and for each user and language.
  useEffect(
      [userId, t] {
        async::CancelFlag gone;
        if (!userId.empty()) {
          readCatalog(userId, gone, t);
        }
        // Leaving the screen or changing user or language silences the old read: its failure no
        // longer raises an alert, though the fetch itself runs on.
        return Cleanup([gone] { gone.cancel(); });
      },
      deps(userId, t));

  // Word totals, whenever either list changes; only the newest query's answer counts.
  std::vector<std::string> ids;
  for (const auto& p : catalog.ownedProjects) ids.push_back(p.id);
  for (const auto& p : catalog.sharedProjects) ids.push_back(p.id);
  auto* guard = &totalsGuard.current;
  useEffect(
      [ids, wordTotals, guard] {
        // Taken before the check for an empty list, so a list that becomes empty also supersedes a
        // query still under way.
        async::CancelFlag flag = guard->next();
        if (ids.empty()) {
          wordTotals.set({});
          return Cleanup([flag] { flag.cancel(); });
        }
        readWordTotals(std::vector<Json>(ids.begin(), ids.end()), flag, wordTotals);
        return Cleanup([flag] { flag.cancel(); });
      },
      deps(ids));

  // The preview of a chosen file lives while the form shows it.
  const std::uint32_t fileHandle = draft->coverFile ? draft->coverFile->handle : 0;
  useEffect(
      [draft, formOpen, previewUrl, open = *formOpen, fileHandle] {
        if (!open || !fileHandle || !draft->coverFile) return Cleanup();
        std::string url = dom::chosenFileObjectUrl(*draft->coverFile);
        previewUrl.set(url);
        // The cleanup revokes the very URL this run created and empties previewUrl, so the image
        // is not left pointing at a revoked address.
        return Cleanup([url, previewUrl] {
          dom::revokeChosenFileObjectUrl(url);
          previewUrl.set("");
        });
      },
      deps(*formOpen, fileHandle));

  // --- sections: measuring, jumping and following the scroll
  auto targetOf = [&ownedSection, &ownedWrap, &sharedSection, &sharedWrap, &eventsSection](int section) {
    // The carousel's wrapper is preferred, so that its middle is measured without the heading. The
    // shared wrapper is missing while the empty hint or nothing is shown, and the section itself
    // is measured then.
    if (section == 0) return ownedWrap.current != dom::kNoNode ? ownedWrap.current : ownedSection.current;
    if (section == 1) return sharedWrap.current != dom::kNoNode ? sharedWrap.current : sharedSection.current;
    return eventsSection.current;
  };
  // Marks the section whose middle is nearest to the middle of the visible area. With an area from
  // 0 to 600 and section middles at 200, 450 and 900, the distances are 100, 150 and 600, so the
  // first one wins.
  auto follow = [targetOf, &scrollArea, activeSection] {
    auto& d = dom::document();
    if (scrollArea.current == dom::kNoNode) return;
    const dom::Rect area = d.boundingRect(scrollArea.current);
    const double middle = area.y + area.height / 2;
    int best = -1;
    double bestDistance = 0;
    for (int s = 0; s < 3; ++s) {
      dom::NodeId node = targetOf(s);
      if (node == dom::kNoNode) continue;
      const dom::Rect r = d.boundingRect(node);
      const double distance = std::fabs(r.y + r.height / 2 - middle);
      // The strict comparison leaves a tie with the earlier section; best below 0 lets the first
      // measured one in.
      if (best < 0 || distance < bestDistance) {
        best = s;
        bestDistance = distance;
      }
    }
    activeSection.set(best < 0 ? "owned" : kSections[best]);
  };
  useEffect([follow] { follow(); }, deps());

  auto jump = [targetOf, &scrollArea, activeSection](int section) {
    // Set before anything is measured, so the pressed button lights up even if the section can't
    // be found. The scroll events that follow let the measurement decide again.
    activeSection.set(kSections[section]);
    dom::NodeId target = targetOf(section);
    if (target == dom::kNoNode || scrollArea.current == dom::kNoNode) return;
    auto& d = dom::document();
    const dom::Rect area = d.boundingRect(scrollArea.current);
    const dom::Rect box = d.boundingRect(target);
    // Both rectangles are relative to the viewport and belong to the current scrollTop, so all
    // values have to be read together before the scrolling starts.
    ScrollMeasure m{d.property(scrollArea.current, "scrollTop").number,
                    d.property(scrollArea.current, "scrollHeight").number,
                    area.y,
                    area.height,
                    box.y,
                    box.height};
    const double offsets[] = {ownedScrollOffset, sharedScrollOffset, eventsScrollOffset};
    locale::scrollToSmooth(scrollArea.current, jumpScrollTop(m, offsets[section]));
  };

  // --- handlers
  auto closeForm = [formOpen, busy] {
    // Cancel and the backdrop both come through here, so the form can't be closed while a save is
    // running.
    if (!*busy) formOpen.set(false);
  };
  auto openCreate = [draft, formOpen] {
    // Closing leaves the draft as it was, so a new project has to start by clearing what an
    // abandoned form left behind.
    draft.set(FormState{});
    formOpen.set(true);
  };
  auto openEdit = [draft, formOpen, menuOpenId](const ProjectRecord& project) {
    // Starting from a fresh state also drops a file chosen in an earlier, cancelled edit.
    FormState next;
    next.editing = project;
    next.title = project.title;
    next.description = project.description.value_or("");
    next.genre = project.genre.value_or("");
    next.coverPosition = static_cast<int>(project.cover_position.value_or(50));
    draft.set(std::move(next));
    menuOpenId.set(std::nullopt);
    formOpen.set(true);
  };

  auto save = [=](Event& e) {
    // Without this the browser would submit the form itself and load a page.
    e.preventDefault();
    if (*busy) return;  // a second press while the first save runs
    // The save works on this copy, so the draft can be reset or changed without affecting what is
    // written.
    const FormState f = *draft;
    if (trimSpace(f.title).empty()) return shell::page::alert(t("dashboard.err_title_required"));
    // Set before the coroutine starts, so that the next press already finds it.
    busy.set(true);
    saveProjectForm(f, userId, t, FormHandles{busy, uploading, formOpen, draft});
  };

  auto confirmDelete = [=] {
    if (!deleteRequest->has_value() || *busy) return;
    // The id is copied out first, because the next statement empties the request it comes from.
    const std::string projectId = **deleteRequest;
    deleteRequest.set(std::nullopt);
    menuOpenId.set(std::nullopt);
    std::optional<std::string> cover;
    // The cover's address has to be found before the delete, since the catalog read afterwards no
    // longer lists the project.
    for (const auto& p : projectStore().state().ownedProjects)
      if (p.id == projectId && p.cover_url && !p.cover_url->empty()) cover = p.cover_url;
    busy.set(true);
    deleteProject(projectId, cover, userId, t, busy);
  };

  // --- view
  auto formatter = [lang](const std::string& stamp) { return formatDate(stamp, lang); };
  auto setMenu = [menuOpenId](std::optional<std::string> id) { menuOpenId.set(std::move(id)); };
  auto goTo = [navigate](const std::string& path) { navigate(path, {}); };
  const bool isBusy = *busy;

  ProjectCarouselProps owned;
  owned.mode = "owned";
  owned.projects = catalog.ownedProjects;
  owned.showCreateSlot = true;
  // The loading state shows only while there is nothing to list, so the refetch after a write
  // doesn't replace the cards.
  owned.showLoading = catalog.loading && catalog.ownedProjects.empty();
  owned.projectWordCounts = *wordTotals;
  owned.menuOpenId = *menuOpenId;
  owned.setMenuOpenId = setMenu;
  owned.openCreateModal = openCreate;
  owned.openEditModal = openEdit;
  owned.setDeleteProjectModal = [deleteRequest](const std::string& id) { deleteRequest.set(id); };
  owned.busy = isBusy;
  owned.formatDate = formatter;
  owned.t = t;
  owned.navigate = goTo;

  Element sharedBody;
  // Three cases: loaded and empty gives the hint, loading and still empty leaves the body blank,
  // and projects at hand give the carousel even during a refetch.
  if (!catalog.loading && catalog.sharedProjects.empty()) {
    sharedBody = p({cls("dashboard-shared-empty-hint")}, {t("dashboard.shared_projects_empty")});
  } else if (!catalog.loading || !catalog.sharedProjects.empty()) {
    // Copied while owned is still whole, since the tree at the end moves it away. Callbacks,
    // totals and menu state are the same for both carousels.
    ProjectCarouselProps shared = owned;
    shared.mode = "shared";
    shared.projects = catalog.sharedProjects;
    shared.showCreateSlot = false;
    shared.showLoading = false;
    sharedBody =
        div({cls("dashboard-carousel-shell"), ref(sharedWrap)}, {component(ProjectCarousel, std::move(shared))});
  }

  Children bar;
  const char* headings[] = {"dashboard.projects_heading", "dashboard.shared_projects_heading",
                            "dashboard.events_heading"};
  for (int s = 0; s < 3; ++s) {
    bar.push_back(
        button({type("button"),
                cls(std::string("dashboard-bottom-nav-btn") + (*activeSection == kSections[s] ? " is-active" : "")),
                aria("current", *activeSection == kSections[s] ? "true" : "false"), onClick([jump, s] { jump(s); })},
               {t(headings[s])}));
  }

  // The draft, above everything, in the document's body.
  Element formView;
  if (*formOpen) {
    const FormState& f = *draft;
    const bool editing = f.editing.has_value();
    const std::string currentCover =
        editing && f.editing->cover_url ? std::string(trimSpace(*f.editing->cover_url)) : std::string();
    // A chosen file takes precedence over the stored cover. Its preview address is empty until the
    // effect has run, so the block below also tests coverFile and draws the frame and the slider
    // without an image meanwhile.
    std::string previewSrc = f.coverFile ? *previewUrl : backend::shownFileAddress(currentCover);
    Children fields;
    auto field = [&](const std::string& labelKey, Element control) {
      return label({cls("dashboard-modal-field")},
                   {span({cls("dashboard-modal-label")}, {t(labelKey)}), std::move(control)});
    };
    fields.push_back(
        field("dashboard.field_title",
              input({type("text"), cls("dashboard-modal-input"), value(f.title), attr("required", ""), disabled(isBusy),
                     onInput([draft](Event& e) { draft.update([&](FormState& s) { s.title = targetValue(e); }); })})));
    fields.push_back(field("dashboard.field_description",
                           textarea({cls("dashboard-modal-input dashboard-modal-textarea"), attr("rows", "3"),
                                     value(f.description), disabled(isBusy), onInput([draft](Event& e) {
                                       draft.update([&](FormState& s) { s.description = targetValue(e); });
                                     })})));
    fields.push_back(
        field("dashboard.field_genre",
              input({type("text"), cls("dashboard-modal-input"), value(f.genre),
                     placeholder(t("dashboard.genre_placeholder")), disabled(isBusy),
                     onInput([draft](Event& e) { draft.update([&](FormState& s) { s.genre = targetValue(e); }); })})));
    Children coverField{span({cls("dashboard-modal-label")}, {t("dashboard.field_cover")}),
                        input({type("file"), attr("accept", "image/*"), cls("dashboard-modal-file"), disabled(isBusy),
                               onChange([draft](Event& e) {
                                 auto picked = dom::chosenFile(e);
                                 draft.update([&](FormState& s) { s.coverFile = picked; });
                               })})};
    if (!previewSrc.empty() || f.coverFile) {
      coverField.push_back(div(
          {cls("dashboard-modal-preview-wrap")},
          {previewSrc.empty() ? Element()
                              : img({src(previewSrc), alt(t("dashboard.cover_preview_alt")),
                                     cls("dashboard-modal-preview-img"), style("object-fit", "cover"),
                                     style("object-position", "center " + std::to_string(f.coverPosition) + "%")})}));
      coverField.push_back(input({type("range"), attr("min", "0"), attr("max", "100"), cls("dashboard-modal-range"),
                                  aria("label", t("dashboard.field_cover")), value(std::to_string(f.coverPosition)),
                                  disabled(isBusy), onInput([draft](Event& e) {
                                    const std::string v = targetValue(e);
                                    // atoi gives 0 for text that is no number, and the clamp keeps
                                    // the percentage valid for object-position.
                                    int pos = std::clamp(std::atoi(v.c_str()), 0, 100);
                                    draft.update([&](FormState& s) { s.coverPosition = pos; });
                                  })}));
    }
    fields.push_back(label({cls("dashboard-modal-field")}, std::move(coverField)));

    std::string submitLabel;
    // uploading is tested first, because busy is set during the upload as well.
    if (*uploading) submitLabel = t("dashboard.btn_uploading");
    else if (isBusy) submitLabel = t(editing ? "dashboard.btn_saving" : "dashboard.btn_creating");
    else submitLabel = t(editing ? "dashboard.btn_save_changes" : "dashboard.btn_create_project");
    fields.push_back(
        div({cls("dashboard-modal-actions")},
            {button({type("button"), cls("dashboard-modal-cancel"), onClick(closeForm)}, {t("common.cancel")}),
             button({type("submit"), cls("dashboard-modal-submit"), disabled(isBusy || *uploading)}, {submitLabel})}));

    // Only a press on the backdrop itself closes the form. Listening to the press and not to the
    // click means that selecting text in a field and letting go outside the dialog doesn't close
    // it.
    formView = portal({div({cls("dashboard-modal-backdrop"), zIndex(21000), onMouseDown([closeForm](Event& e) {
                              if (e.target() == e.currentTarget()) closeForm();
                            })},
                           {div({cls("dashboard-modal"), role("dialog"), aria("modal", "true"),
                                 onMouseDown([](Event& e) { e.stopPropagation(); })},
                                {h2({cls("dashboard-modal-title")},
                                    {t(editing ? "dashboard.modal_edit_title" : "dashboard.modal_create_title")}),
                                 ui::form({cls("dashboard-modal-form"), onSubmit(save)}, std::move(fields))})})});
  }

  // The bar, the form and the delete dialog are placed outside the scrolling element, so they
  // neither move with it nor add to the height that jump measures.
  return div({cls("dashboard-root")},
             {div({cls("dashboard-scroll dashboard-scroll--with-bottom-nav"), ref(scrollArea), onScroll(follow)},
                  {div({cls("dashboard-hero")}, {div({cls("dashboard-hero-copy")},
                                                     {h1({cls("dashboard-hero-title")}, {shownHero.title}),
                                                      p({cls("dashboard-hero-subtitle")}, {shownHero.subtitle})})}),
                   section({cls("dashboard-projects-section"), ref(ownedSection)},
                           {h2({cls("dashboard-projects-title")}, {t("dashboard.projects_heading")}),
                            div({cls("dashboard-carousel-shell"), ref(ownedWrap)},
                                {component(ProjectCarousel, std::move(owned))})}),
                   section({cls("dashboard-projects-section dashboard-shared-projects-section"), ref(sharedSection)},
                           {h2({cls("dashboard-projects-title")}, {t("dashboard.shared_projects_heading")}),
                            std::move(sharedBody)}),
                   section({cls("dashboard-projects-section"), ref(eventsSection)},
                           {h2({cls("dashboard-projects-title")}, {t("dashboard.events_heading")}),
                            p({cls("dashboard-shared-empty-hint")}, {t("dashboard.events_coming_soon")})})}),
              nav({cls("dashboard-bottom-nav"), aria("label", t("dashboard.bottom_nav_label"))},
                  {div({cls("dashboard-bottom-nav-inner")}, std::move(bar))}),
              std::move(formView),
              shell::confirmModal({.isOpen = deleteRequest->has_value(),
                                   .title = t("confirm_dialog.delete_project.title"),
                                   .message = t("confirm_dialog.delete_project.message"),
                                   .confirmLabel = t("common.delete"),
                                   .danger = true,
                                   .onConfirm = confirmDelete,
                                   .onCancel = [deleteRequest] { deleteRequest.set(std::nullopt); }})});
}

}  // namespace mirelo::projects
