/*
 * One component lists, shows and edits eight kinds of wiki entries, steered by a SectionSpec that
 * names the columns, labels, inputs and picture kind. Choosing a row copies its record into the
 * selection and the form; typing changes only the form, and a finished save or delete brings its
 * outcome back to the list and the selection. Loads, saves and deletes are coroutines that can
 * outlive the render that started them, so they take their arguments by value and look at the
 * current state again after waiting.
 */
#include "wiki/section.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "common/json.hpp"
#include "platform/async/future.hpp"
#include "platform/backend/storage.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "shell/confirm_modal.hpp"
#include "shell/ports.hpp"
#include "wiki/store.hpp"

namespace mirelo::wiki {

using namespace ui;

namespace {

// --- icons (simple line drawings)
Element icon(std::string_view path, int size = 16) { return lineIcon(path, {.size = size}); }
constexpr std::string_view kSearchIcon = "M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16z M21 21l-4.35-4.35";
constexpr std::string_view kPlusIcon = "M12 5v14 M5 12h14";
constexpr std::string_view kPenIcon = "M12 20h9 M16.5 3.5a2.12 2.12 0 0 1 3 3L7 19l-4 1 1-4z";
constexpr std::string_view kBinIcon = "M3 6h18 M8 6V4h8v2 M19 6l-1 14H6L5 6 M10 11v6 M14 11v6";
constexpr std::string_view kPersonIcon =
    "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2 M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z";
constexpr std::string_view kImageIcon = "M3 5h18v14H3z M8.5 10a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z M21 15l-5-5L5 19";

// A percentage; a missing or non-numeric value gives 50, the middle of the picture.
double focusOf(const Json& record, const char* column) {
  auto it = record.find(column);
  return (it != record.end() && it->is_number()) ? it->get<double>() : 50.0;
}

// Anything but a portrait answers the cover column, even a section without pictures, so callers
// check the picture kind first.
const char* pictureColumn(const SectionSpec& s) {
  return s.picture == PictureKind::Portrait ? "image_url" : "cover_url";
}
const char* focusColumn(const SectionSpec& s) {
  return s.picture == PictureKind::Portrait ? "image_pos_x" : "image_pos_y";
}

// --- one list row, memoised so a search or a selection patches only what changed
struct ListRowProps {
  std::string id;
  std::string title;
  std::string sub;
  bool active = false;
  // Kept as a pointer because a std::function cannot be compared with another one, and the memo
  // needs operator==. It must stay valid for as long as the row can be clicked.
  const std::function<void(const std::string&)>* select = nullptr;
  bool operator==(const ListRowProps&) const = default;
};

Element ListRow(const ListRowProps& p) {
  Children inner{span({cls("wiki-list-row-title")}, {p.title})};
  if (!p.sub.empty()) inner.push_back(span({cls("wiki-list-row-sub")}, {p.sub}));
  // The click follows the pointer when it happens, not when the row is drawn, so a row that was
  // not redrawn still runs the newest handler. The id is captured by value because the props may
  // be gone by then.
  return button(
      {type("button"), classes({{"wiki-list-row", true}, {"wiki-list-row--active", p.active}}),
       attr("aria-current", p.active ? "true" : "false"), onClick([select = p.select, id = p.id] { (*select)(id); })},
      std::move(inner));
}

// The records whose search fields hold the query.
std::vector<const WikiRecord*> visibleRecords(const std::vector<WikiRecord>& list, const SectionSpec& s,
                                              const std::string& query) {
  // The result points into `list` and is valid only until that list changes. The rule is that of
  // matchesSearch, but the query is trimmed and lowered once for the whole list instead of once
  // per record.
  std::vector<const WikiRecord*> out;
  const std::string q = toLowerText(trimText(query, SpaceSet::Script));
  for (const auto& r : list) {
    bool match = q.empty();
    for (std::size_t i = 0; !match && i < s.searchFields.size(); ++i)
      match = toLowerText(fieldText(r, s.searchFields[i])).find(q) != std::string::npos;
    if (match) out.push_back(&r);
  }
  return out;
}

// The project id travels with the records so that a render can tell whether the list belongs to
// the project it is showing.
struct Loaded {
  std::string projectId;  // the records belong to this project
  std::vector<WikiRecord> records;
};

async::Future<void> showEntries(const SectionSpec* spec, std::string projectId, async::CancelFlag superseded,
                                State<Loaded> loaded) {
  auto load = loadEntries(spec, projectId);
  Result<std::vector<WikiRecord>> r = co_await load;
  // Checked after the wait, since another load may have taken over meanwhile. A failed load leaves
  // the list as it was.
  if (superseded.cancelled() || !r) co_return;
  loaded.set(Loaded{projectId, std::move(r.value())});
}

// A stored entry takes its place in the list (unless another project is listed now) and is selected.
async::Future<void> saveAndShow(SaveRequest req, State<bool> saving, State<Loaded> loaded,
                                std::function<void(const WikiRecord&)> selectRecord) {
  // Both values are taken out first because the request is moved away in the call below.
  const SectionSpec* spec = req.spec;
  const std::string projectId = req.projectId;
  auto saved = saveEntry(std::move(req));
  const std::optional<WikiRecord> record = co_await saved;
  // Cleared on success and on failure alike, before the early returns; otherwise the save button
  // would stay disabled.
  saving.set(false);
  if (!record) co_return;
  // A save for another project than the one now listed stays out of this list.
  if (loaded->projectId != projectId) co_return;
  const std::string id = jsonText(*record, "id");
  loaded.update([&](Loaded& l) {
    auto it =
        std::find_if(l.records.begin(), l.records.end(), [&](const WikiRecord& r) { return jsonText(r, "id") == id; });
    const bool replaced = it != l.records.end();
    if (replaced) *it = *record;
    // Notes are kept newest first. A new note goes to the front without sorting; a replaced one
    // triggers a sort by created_at, compared as text, which follows time only while the stamps
    // share one format.
    if (spec->slug == "notas") {
      if (!replaced) l.records.insert(l.records.begin(), *record);
      else
        std::stable_sort(l.records.begin(), l.records.end(), [](const WikiRecord& a, const WikiRecord& b) {
          return fieldText(a, "created_at") > fieldText(b, "created_at");
        });
    } else if (!replaced) {
      // In the other sections a new entry goes to the end, and a replaced one keeps its place.
      l.records.push_back(*record);
    }
  });
  // Selecting the record also ends the edit and drops the picked file. A failed save never gets
  // here, so the typed text and the picture stay for another try.
  selectRecord(*record);
}

// The states that a finished delete may change. They are handles and not values, so the coroutine
// sees the selection as it is after the wait.
struct DeleteHandles {
  State<Loaded> loaded;
  State<Json> selected;
  State<bool> editing;
  State<Json> form;
};

// A deleted entry leaves the list, and the detail when it showed there.
async::Future<void> deleteAndForget(const SectionSpec* spec, std::string projectId, WikiRecord record,
                                    DeleteHandles h) {
  auto deleting = deleteEntry(spec, projectId, record);
  const bool ok = co_await deleting;
  if (!ok) co_return;
  const std::string id = jsonText(record, "id");
  // Removal goes by id, so if another project is listed by now and holds no such id, its list
  // stays whole.
  h.loaded.update(
      [&](Loaded& l) { std::erase_if(l.records, [&](const WikiRecord& r) { return jsonText(r, "id") == id; }); });
  // The user may have opened another entry while the delete ran; that one stays open.
  if (jsonText(*h.selected, "id") == id) {
    h.selected.set(Json());
    h.editing.set(false);
    h.form.set(blankForm(*spec));
  }
}

}  // namespace

// The hooks run unconditionally and in the same order on each render, all before the view is
// built. Keep new ones out of branches, because state is matched to its hook by call order.
Element WikiSection(const WikiSectionProps& props) {
  const SectionSpec& s = *props.spec;
  auto t = i18n::useTranslation();
  auto params = router::useParams();
  auto param = [&params](const char* k) { return params.count(k) ? params.at(k) : std::string(); };
  // Only some sections may take the project from the route, and the property still comes first.
  // The others use the property as it is, even when empty.
  const std::string projectId =
      s.resolvesProjectId ? resolveWikiProjectId(props.projectId, param("id"), param("projectId")) : props.projectId;
  // Used only as a dependency of the load effect: when the key changes, the entries are loaded
  // again.
  const std::string catalogKey = shell::useProjectsCatalogKey();
  const bool readOnly = props.readOnly;

  // --- state
  auto loaded = useState(Loaded{});
  auto search = useState(std::string());
  auto selected = useState(Json());  // null: nothing selected
  auto editing = useState(false);
  auto form = useState(blankForm(s));
  auto confirming = useState(false);
  auto saving = useState(false);
  auto picked = useState(std::optional<dom::ChosenFile>());
  auto preview = useState(std::string());
  auto focus = useState(50.0);

  // --- effects
  // Every load answers for one project and one catalog key; a superseded load is dropped.
  useEffect(
      [spec = props.spec, projectId, loaded] {
        // Empties the list at once when the project changes. When only the catalog key changed,
        // the old entries stay visible until the new ones arrive.
        if (loaded->projectId != projectId) loaded.set(Loaded{projectId, {}});
        if (projectId.empty()) return Cleanup();
        // Each run has a flag of its own, and the cleanup cancels it before the next run starts or
        // when the section goes away.
        async::CancelFlag superseded;
        showEntries(spec, projectId, superseded, loaded);
        return Cleanup([superseded] { superseded.cancel(); });
      },
      deps(props.spec, projectId, catalogKey));

  // Becoming read-only ends an edit (what was typed stays in the form).
  useEffect(
      [readOnly, editing] {
        // The effect also depends on `editing`, so an edit that starts while the section is
        // read-only is ended too.
        if (readOnly && *editing) editing.set(false);
      },
      deps(readOnly, *editing));

  // A preview address lives while it is shown.
  useEffect([url = *preview] { return Cleanup([url] { dom::revokeChosenFileObjectUrl(url); }); }, deps(*preview));

  // --- handlers
  auto dropPicture = [picked, preview] {
    // The file must be released before `picked` is cleared, since that is the last handle to it
    // here. Clearing `preview` lets the effect above revoke the address.
    if (*picked) dom::releaseChosenFile(**picked);
    picked.set(std::nullopt);
    preview.set("");
  };
  // The common way into the reading view, used by a row click, a finished save and a cancelled
  // edit. The form receives the whole record, id included, and onSave relies on that id to find
  // the previous picture.
  auto selectRecord = [&s, selected, editing, form, focus, dropPicture](const WikiRecord& record) {
    selected.set(record);
    editing.set(false);
    form.set(record);
    if (s.picture != PictureKind::None) focus.set(focusOf(record, focusColumn(s)));
    dropPicture();
  };
  // The rows hold the address of this ref's content. The address stays the same between renders
  // while the function behind it is renewed, so memoised rows stay equal and still reach the
  // current list.
  auto& selectById = useRef<std::function<void(const std::string&)>>();
  selectById.current = [loaded, selectRecord](const std::string& id) {
    for (const auto& r : loaded->records)
      if (jsonText(r, "id") == id) return selectRecord(r);
  };
  auto onNew = [&s, selected, editing, form, focus, dropPicture] {
    // No selection together with editing is what marks a new entry; the blank form keeps the last
    // entry's texts out of it.
    selected.set(Json());
    editing.set(true);
    form.set(blankForm(s));
    focus.set(50.0);
    dropPicture();
  };
  auto onEdit = [selected, editing, form] {
    // The form starts again from the stored record, so leftovers of an earlier edit do not show
    // up.
    form.set(*selected);
    editing.set(true);
  };
  auto onCancel = [&s, selected, editing, form, focus, selectRecord, dropPicture] {
    // Cancelling a change returns to the stored record; cancelling a new entry returns to the
    // empty panel.
    if (!selected->is_null()) return selectRecord(*selected);
    editing.set(false);
    form.set(blankForm(s));
    focus.set(50.0);
    dropPicture();
  };
  auto onSave = [spec = props.spec, projectId, loaded, selected, form, saving, picked, focus, selectRecord] {
    if (*saving) return;  // one write at a time: a second press makes no second entry
    const SectionSpec& sp = *spec;
    // A snapshot of the form, file and focus at the moment of the press; typing during the save
    // does not change what is sent.
    SaveRequest req{spec, projectId, *form, *picked, *focus, Json()};
    if (sp.picture != PictureKind::None) {
      const std::string id = jsonText(*form, "id");
      if (!id.empty()) {
        const WikiRecord* listed = nullptr;
        for (const auto& r : loaded->records)
          if (jsonText(r, "id") == id) listed = &r;
        // The listed record is preferred because a reload renews the list but not the selection,
        // so the selection may hold an older picture address.
        const Json& source = listed ? *listed : *selected;
        // An entry without an id skips this and keeps null, as it has no earlier picture.
        req.previousPicture = source.is_object() ? source.value(pictureColumn(sp), Json()) : Json();
      }
    }
    // These cases return before `saving` is set, so the button does not turn busy for a save that
    // will not happen.
    if (projectId.empty() ||
        (!sp.nameRequiredKey.empty() && trimText(fieldText(*form, "name"), SpaceSet::Script).empty())) {
      saveEntry(req);  // alerts and stops before any request
      return;
    }
    // Must come before the call: a save that finished at once would clear the flag first, and
    // setting it afterwards would lock the button.
    saving.set(true);
    saveAndShow(std::move(req), saving, loaded, selectRecord);
  };
  auto onConfirmDelete = [spec = props.spec, projectId, loaded, selected, editing, form, confirming] {
    confirming.set(false);
    if (selected->is_null()) return;
    // Copied, because the selection may change while the delete is running.
    const WikiRecord record = *selected;
    deleteAndForget(spec, projectId, record, DeleteHandles{loaded, selected, editing, form});
  };
  // Builds one input handler per column. It changes only that column of the form and leaves the
  // others, including the id, in place.
  auto setField = [form](std::string column) {
    return [form, column](Event& e) {
      std::string v = targetValue(e);
      form.update([&](Json& f) { f[column] = v; });
    };
  };
  auto onPick = [picked, preview](Event& e) {
    // The earlier file is released before its handle is overwritten. If the user picks nothing,
    // both states become empty and the stored picture shows again.
    if (*picked) dom::releaseChosenFile(**picked);
    auto file = dom::chosenFile(e);
    picked.set(file);
    preview.set(file ? dom::chosenFileObjectUrl(*file) : std::string());
  };
  auto onRemovePicture = [&s, form, dropPicture] {
    dropPicture();
    // Removes the picture from the form only. The null reaches the backend with the next save, and
    // a cancel brings the stored address back.
    form.update([&](Json& f) { f[pictureColumn(s)] = nullptr; });
  };

  // --- view
  const bool isEditing = *editing && !readOnly;
  const bool hasSelection = !selected->is_null();
  const bool isNotes = s.slug == "notas";
  const std::string untitled = t("wiki.free_notes.untitled");
  // A named object, so that the reference below can bind to either list without copying. It stands
  // in during the render in which the project changed and the old list is not yet cleared.
  const std::vector<WikiRecord> empty;
  const std::vector<WikiRecord>& records = loaded->projectId == projectId ? loaded->records : empty;
  const std::string selectedId = hasSelection ? jsonText(*selected, "id") : std::string();

  // list panel
  Children rows;
  for (const WikiRecord* r : visibleRecords(records, s, *search)) {
    ListRowProps row;
    row.id = jsonText(*r, "id");
    if (isNotes) {
      row.title = entryTitle(*r, untitled);
      const std::string content = fieldText(*r, "content");
      // Content of white space only gets no second line, although its preview would be a single
      // space.
      if (isNonBlank(std::string_view(content))) row.sub = freeNotePreview(content);
    } else {
      row.title = fieldText(*r, "name");
      row.sub = fieldText(*r, s.subtitleField);
    }
    row.active = hasSelection && row.id == selectedId;
    row.select = &selectById.current;
    // Keyed by id so that a row keeps its identity when the search or a sort moves it.
    rows.push_back(memo(ListRow, std::move(row)).keyed(jsonText(*r, "id")));
  }
  Children listChildren{
      div({cls("wiki-list-heading")}, {t(s.listHeading)}),
      div({cls("wiki-search")}, {icon(kSearchIcon, 14),
                                 input({type("search"), cls("wiki-search-input wiki-placeholder"),
                                        placeholder(t(s.searchPlaceholder)), aria("label", t(s.searchPlaceholder)),
                                        value(*search), onInput([search](Event& e) { search.set(targetValue(e)); })})}),
  };
  if (!readOnly)
    listChildren.push_back(
        button({type("button"), cls("wiki-add-btn"), onClick(onNew)}, {icon(kPlusIcon), span({}, {t(s.addLabel)})}));
  // The same text appears for an empty section and for a search without a match.
  if (rows.empty()) listChildren.push_back(p({cls("wiki-list-empty")}, {t(s.emptyList)}));
  else listChildren.push_back(div({cls("wiki-list-rows")}, std::move(rows)));
  Element listPanel = aside({cls("wiki-list-panel")}, std::move(listChildren));

  // header buttons
  auto saveButton = [&] {
    // The button is disabled while a save runs; onSave checks the same flag, for a press that
    // arrives before the redraw.
    return button({type("button"), cls("wiki-btn wiki-btn-save"), disabled(*saving),
                   attr("aria-busy", *saving ? "true" : "false"), onClick(onSave)},
                  {*saving ? t("wiki.common.saving") : t("wiki.common.save")});
  };
  auto cancelButton = [&] {
    return button({type("button"), cls("wiki-btn wiki-btn-cancel"), onClick(onCancel)}, {t("wiki.common.cancel")});
  };
  auto editButton = [&] {
    return button({type("button"), cls("wiki-btn wiki-btn-edit"), onClick(onEdit)},
                  {icon(kPenIcon, 14), span({}, {t("wiki.common.edit")})});
  };
  auto deleteButton = [&] {
    return button({type("button"), cls("wiki-btn wiki-btn-delete"), onClick([confirming] { confirming.set(true); })},
                  {icon(kBinIcon, 14), span({}, {t("common.delete")})});
  };
  Children headerButtons;
  if (!readOnly) {
    if (isEditing) headerButtons = {saveButton(), cancelButton()};
    else if (hasSelection) headerButtons = {editButton(), deleteButton()};
  }

  // The views below read through this reference. With nothing selected it is null, which fieldText
  // reads as "".
  const Json& shown = isEditing ? *form : *selected;
  auto textInput = [&](const InputSpec& in, const std::string& extra = {}) {
    return input({type("text"), cls("wiki-input wiki-placeholder" + extra + (in.wide ? " wiki-span-2" : "")),
                  placeholder(t(in.placeholder)), aria("label", t(in.placeholder)), value(fieldText(*form, in.column)),
                  onInput(setField(in.column))});
  };
  auto inputGrid = [&](const std::vector<InputSpec>& inputs, bool twoColumns, bool bigName) {
    Children cells;
    for (const auto& in : inputs)
      cells.push_back(textInput(in, bigName && in.column == s.nameField ? " wiki-name-input" : ""));
    return div({cls(twoColumns ? "wiki-input-grid wiki-input-grid--2" : "wiki-input-grid")}, std::move(cells));
  };
  auto chipRow = [&]() -> Element {
    // Chips belong to the reading view; during an edit the same columns are reached through
    // inputs.
    if (isEditing || s.chips.empty()) return {};
    Children chips;
    for (const auto& c : s.chips) {
      // With the label "Rarity:" and the value "rare" the chip reads "Rarity: rare"; blank values
      // get no chip.
      const std::string v = fieldText(shown, c.column);
      if (isNonBlank(std::string_view(v))) chips.push_back(span({cls("wiki-chip")}, {t(c.label) + " " + v}));
    }
    if (chips.empty()) return {};
    return div({cls("wiki-chip-row")}, std::move(chips));
  };
  auto fieldCards = [&] {
    Children cards;
    for (const auto& f : s.fields) {
      const std::string v = fieldText(shown, f.column);
      // While editing, each field has its card, even a blank one, so that it can be filled in;
      // reading shows only those with text. The column is the key in both views, since cards can
      // drop out of the row.
      if (isEditing) {
        cards.push_back(
            div({cls("wiki-card wiki-field-card")},
                {label({cls("wiki-field-label")},
                       {t(f.label), textarea({cls("wiki-textarea wiki-placeholder"), attr("rows", "4"),
                                              placeholder(t(f.placeholder)), value(v), onInput(setField(f.column))})})})
                .keyed(f.column));
      } else if (isNonBlank(std::string_view(v))) {
        cards.push_back(div({cls("wiki-card wiki-field-card")},
                            {div({cls("wiki-field-label")}, {t(f.label)}), div({cls("wiki-field-value")}, {v})})
                            .keyed(f.column));
      }
    }
    return fragment(std::move(cards));
  };
  // The picked file's preview, else the picture being edited (a removed one stays removed),
  // else the stored one.
  auto pictureSrc = [&]() -> std::string {
    if (!preview->empty()) return *preview;
    // The form and not the selection is asked during an edit, so a removed picture disappears
    // before it is saved.
    const Json& source = isEditing ? *form : *selected;
    // value() throws on anything but an object, and the selection may be null, hence the check.
    const Json value = source.is_object() ? source.value(pictureColumn(s), Json()) : Json();
    // isNonBlank also makes sure that the value is a text, which get<std::string>() needs; a null
    // or blank one gives no picture.
    return isNonBlank(value) ? backend::shownFileAddress(value.get<std::string>()) : std::string();
  };
  auto pictureCard = [&](const char* title, const char* fileLabel, const char* cropLabel, const char* removeLabel) {
    // The ids tie each label to its input. They come from the slug, so two sections on one page do
    // not clash as long as their slugs differ.
    const std::string fileId = "wiki-file-" + s.slug;
    const std::string cropId = "wiki-crop-" + s.slug;
    return div({cls("wiki-card wiki-images-card")},
               {div({cls("wiki-card-title")}, {t(title)}),
                div({cls("wiki-input-grid wiki-input-grid--2")},
                    {label({cls("wiki-field-label"), htmlFor(fileId)}, {t(fileLabel)}),
                     input({id(fileId), type("file"), attr("accept", "image/png,image/jpeg,image/gif,image/webp"),
                            cls("wiki-file-input"), onChange(onPick)}),
                     label({cls("wiki-field-label wiki-span-2"), htmlFor(cropId)}, {t(cropLabel)}),
                     input({id(cropId), type("range"), attr("min", "0"), attr("max", "100"), attr("step", "1"),
                            cls("wiki-range wiki-span-2"), value(std::to_string(static_cast<int>(std::lround(*focus)))),
                            onInput([focus](Event& e) {
                              const std::string v = targetValue(e);
                              // An empty value means the middle. Text that is not a number becomes
                              // 0, and "130" becomes 100, so the focus stays between 0 and 100.
                              focus.set(v.empty() ? 50.0 : std::clamp(std::atof(v.c_str()), 0.0, 100.0));
                            })})}),
                button({type("button"), cls("wiki-btn wiki-btn-cancel wiki-remove-picture"), onClick(onRemovePicture)},
                       {t(removeLabel)})});
  };

  Children body;
  const std::string nameNow = fieldText(shown, s.nameField);
  if (s.picture == PictureKind::Portrait) {
    const std::string picture = pictureSrc();
    // While editing, the slider's state is used, so the picture moves as the slider does; reading
    // uses the stored position.
    const double f = isEditing || !hasSelection ? *focus : focusOf(*selected, "image_pos_x");
    Element frame =
        div({cls("wiki-avatar-frame")},
            {picture.empty()
                 ? icon(kPersonIcon, 40)
                 : img({src(picture), alt(t("wiki.characters.alt_main")), cls("wiki-avatar-img"),
                        style("object-position", "50% " + std::to_string(static_cast<int>(std::lround(f))) + "%")})});
    // The fallback name appears only during an edit, where a new entry has no name yet.
    const std::string shownName =
        isEditing ? (nameNow.empty() ? t("wiki.characters.name_fallback") : nameNow) : nameNow;
    Children who{h3({cls("wiki-entry-name")}, {shownName})};
    const std::string role = fieldText(shown, "role");
    if (isNonBlank(std::string_view(role))) who.push_back(p({cls("wiki-entry-sub")}, {role}));
    body.push_back(div({cls("wiki-card wiki-head-card wiki-head-card--portrait")},
                       {frame, div({cls("wiki-head-text")}, std::move(who))}));
    if (isEditing) {
      body.push_back(div({cls("wiki-card")}, {div({cls("wiki-card-title")}, {t("wiki.characters.section_quick")}),
                                              inputGrid(s.headInputs, true, false)}));
      body.push_back(pictureCard("wiki.characters.section_images", "wiki.characters.label_main_image",
                                 "wiki.characters.label_main_crop", "wiki.characters.remove_main"));
    }
  } else if (s.picture == PictureKind::Cover) {
    const std::string picture = pictureSrc();
    // As with the portrait, the live slider value counts during an edit and the stored one when
    // reading.
    const double f = isEditing || !hasSelection ? *focus : focusOf(*selected, "image_pos_y");
    Element strip =
        div({cls("wiki-cover-strip")},
            {picture.empty()
                 ? icon(kImageIcon, 40)
                 : img({src(picture), alt(t("wiki.locations.alt_cover")), cls("wiki-cover-img"),
                        style("object-position", "50% " + std::to_string(static_cast<int>(std::lround(f))) + "%")})});
    Children head{strip};
    if (isEditing) {
      head.push_back(inputGrid(s.headInputs, true, false));
    } else {
      head.push_back(h3({cls("wiki-entry-name")}, {nameNow}));
      const std::string kind = fieldText(shown, "type");
      if (!kind.empty()) head.push_back(p({cls("wiki-entry-sub")}, {kind}));
    }
    body.push_back(div({cls("wiki-card wiki-head-card wiki-head-card--cover")}, std::move(head)));
    if (isEditing)
      body.push_back(pictureCard("wiki.locations.section_images", "wiki.locations.label_cover",
                                 "wiki.locations.label_crop_y", "wiki.locations.remove_cover"));
    // Etymology has a card of its own instead of being one of the generic field cards; when
    // reading, a blank one is left out.
    const std::string ety = fieldText(shown, "etymology");
    if (isEditing)
      body.push_back(
          div({cls("wiki-card")},
              {label({cls("wiki-field-label")}, {t("wiki.locations.etymology_heading"),
                                                 textInput(InputSpec{"etymology", "wiki.locations.etymology_ph"})})}));
    else if (isNonBlank(std::string_view(ety)))
      body.push_back(div({cls("wiki-card")}, {div({cls("wiki-field-label")}, {t("wiki.locations.etymology_heading")}),
                                              div({cls("wiki-field-value")}, {ety})}));
  } else if (!isNotes) {
    // Sections without a picture, notes excepted: the editor shows one or two input grids, the
    // reading view a heading with an optional subtitle.
    if (isEditing) {
      body.push_back(
          div({cls("wiki-card wiki-head-card")}, {inputGrid(s.headInputs, s.headTwoColumns, s.largeHeading)}));
      if (!s.secondInputs.empty())
        body.push_back(div({cls("wiki-card")}, {inputGrid(s.secondInputs, s.secondTwoColumns, false)}));
    } else {
      Children head{
          h3({cls(s.largeHeading ? "wiki-entry-name wiki-entry-name--large" : "wiki-entry-name")}, {nameNow})};
      if (!s.headSubtitleField.empty()) {
        const std::string sub = fieldText(shown, s.headSubtitleField);
        if (!sub.empty()) head.push_back(p({cls("wiki-entry-sub")}, {sub}));
      }
      body.push_back(div({cls("wiki-card wiki-head-card")}, std::move(head)));
    }
  }
  // Portraits get chips only when reading, and cover sections get none. For the rest chipRow
  // decides, and it gives an empty element during an edit.
  if (s.picture == PictureKind::Portrait && !isEditing) body.push_back(chipRow());
  else if (s.picture == PictureKind::None) body.push_back(chipRow());
  body.push_back(fieldCards());

  Element detail;
  // Notes have a panel of their own: title and content are edited directly, the buttons sit inside
  // it, and neither `body` nor `headerButtons` is placed.
  if (isNotes) {
    Element view;
    if (isEditing) {
      view = div({cls("wiki-free-note-editor")},
                 {div({cls("wiki-detail-actions")}, {saveButton(), cancelButton()}),
                  input({type("text"), cls("wiki-free-note-title wiki-placeholder"),
                         placeholder(t("wiki.free_notes.ph_title")), aria("label", t("wiki.free_notes.ph_title")),
                         value(fieldText(*form, "title")), onInput(setField("title"))}),
                  textarea({cls("wiki-free-note-content wiki-placeholder"),
                            placeholder(t("wiki.free_notes.placeholder_editor")),
                            aria("label", t("wiki.free_notes.placeholder_editor")), value(fieldText(*form, "content")),
                            onInput(setField("content"))})});
    } else if (hasSelection) {
      Children actions;
      if (!readOnly) actions = {editButton(), deleteButton()};
      const std::string content = fieldText(*selected, "content");
      view = div({cls("wiki-free-note-read")},
                 {header({cls("wiki-detail-header")},
                         {h2({cls("wiki-detail-title wiki-free-note-heading")}, {entryTitle(*selected, untitled)}),
                          div({cls("wiki-detail-actions")}, std::move(actions))}),
                  isNonBlank(std::string_view(content))
                      ? div({cls("wiki-free-note-body")}, {content})
                      : p({cls("wiki-free-note-empty-content")}, {t("wiki.free_notes.empty_content")})});
    } else {
      view = div({cls("wiki-detail-placeholder wiki-free-note-empty")}, {p({}, {t(s.placeholder)})});
    }
    detail = section({cls("wiki-detail-panel wiki-free-note-panel")}, {std::move(view)});
  } else {
    // Taken from the stored record and not the form, so the heading stays still while a name is
    // typed. A new or unnamed entry shows the section's default title.
    const std::string title = hasSelection && !fieldText(*selected, s.nameField).empty()
                                  ? fieldText(*selected, s.nameField)
                                  : t(s.defaultTitle);
    // A new entry has no selection but is being edited, so both must be false before the
    // placeholder appears.
    Element content = !hasSelection && !isEditing ? div({cls("wiki-detail-placeholder")}, {p({}, {t(s.placeholder)})})
                                                  : div({cls("wiki-detail-body")}, std::move(body));
    detail = section(
        {cls("wiki-detail-panel")},
        {header({cls("wiki-detail-header")},
                {h2({cls("wiki-detail-title")}, {title}), div({cls("wiki-detail-actions")}, std::move(headerButtons))}),
         std::move(content)});
  }

  shell::ConfirmModalProps confirm;
  // The dialog is part of each render and this flag alone opens it. The delete button only sets
  // the flag; the deletion starts from onConfirm.
  confirm.isOpen = *confirming;
  confirm.title = t(s.confirmTitle);
  confirm.message = t(s.confirmMessage);
  confirm.confirmLabel = t("common.delete");
  confirm.danger = true;
  confirm.onConfirm = onConfirmDelete;
  confirm.onCancel = [confirming] { confirming.set(false); };

  return div({cls("wiki-module"), attr("data-section", s.slug)},
             {std::move(listPanel), std::move(detail), shell::confirmModal(std::move(confirm))});
}

// Defines a section as the shared component with its own spec. The spec's address is kept in the
// props and used by later renders and running coroutines, so specFn must return a reference to an
// object that outlives them.
#define MIRELO_WIKI_SECTION(Name, specFn)                                                \
  Element Name(const SectionProps& p) {                                                  \
    return component(WikiSection, WikiSectionProps{&specFn(), p.projectId, p.readOnly}); \
  }
// The sections differ only in the spec they pass, so a change to WikiSection reaches all of them.
MIRELO_WIKI_SECTION(CharactersSection, charactersSpec)
MIRELO_WIKI_SECTION(LocationsSection, locationsSpec)
MIRELO_WIKI_SECTION(PowerSystemsSection, powerSystemsSpec)
MIRELO_WIKI_SECTION(FactionsSection, factionsSpec)
MIRELO_WIKI_SECTION(BestiarySection, bestiarySpec)
MIRELO_WIKI_SECTION(FloraSection, floraSpec)
MIRELO_WIKI_SECTION(ArtifactsSection, artifactsSpec)
MIRELO_WIKI_SECTION(FreeNotesSection, freeNotesSpec)
#undef MIRELO_WIKI_SECTION

}  // namespace mirelo::wiki
