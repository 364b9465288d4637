/*
 * Draws the manuscript format settings and exports the chapters as a Word file. A valid edit goes
 * first into the project's snapshot in canvasSessionStore, which the card watches and hands back
 * to the form as the shown format. Fields that have a database column are also sent through
 * updateProjectConfig, which keeps one write at a time per project and column. An export takes the
 * shown format, waits for the registered pending writes, reads the chapters, builds the document
 * and then saves it through the desktop host or as a browser download.
 */
#include "manuscript/export_section.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/async/pending_writes.hpp"
#include "platform/backend/client.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/dom/download.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/use_store.hpp"
#include "manuscript/word_export.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::manuscript {

using namespace ui;
using Json = backend::Json;

namespace {

constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// --- typed numbers

// The whole text as a decimal number, or nothing (empty, letters, not finite).
std::optional<double> parseDecimal(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // Empty or blank text is no number, rather than zero.
  if (b == e) return std::nullopt;
  const std::string s = text.substr(b, e - b);
  // strtod alone would also take "inf", "nan" and hexadecimal such as "0x10", so the characters
  // are limited before it runs.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be used up: "1.5-2" passes the character check, but strtod stops after
  // 1.5. An overflow such as "1e999" becomes infinity and is refused as well, while "1." reads as
  // 1.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Ten significant digits hide binary rounding and trailing zeros: 0.1 + 0.2 is written "0.3" and
// 1.50 is written "1.5". The longest result, with sign, point and exponent, fits well within the
// buffer.
std::string formatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

struct NumberField {
  // fieldOf and partialOf compare this text to pick the member, and the form uses it as the key of
  // the typed texts, so it must be unique among the fields.
  const char* key;  // field name in the format
  const char* elementId;
  const char* labelKey;
  double min, max, step;
  const char* column;  // the row's column, or nullptr when the field lasts for the session only
};

// The form's fields with their bounds: typed values outside are not applied.
const NumberField kFontSize{"fontSize", "manuscript-font-size", "editor.label_font_size_px", 12, 32, 1, nullptr};
const NumberField kLineHeight{"lineHeight", "manuscript-line-height", "editor.label_line_height", 1, 3, 0.05,
                              "line_height"};
const NumberField kSpacing{
    "espaciadoParrafos", "manuscript-paragraph-spacing", "editor.label_paragraph_spacing", 0, 5, 0.1, nullptr};
const NumberField kIndent{"indentValue", "manuscript-indent-value", "editor.label_indent_first", 0, 5, 0.25, nullptr};
const NumberField kInner{"innerMargin", "manuscript-inner-margin", "editor.label_inner_margin", 0, 6, 0.1,
                         "inner_margin"};
const NumberField kOuter{"outerMargin", "manuscript-outer-margin", "editor.label_outer_margin", 0, 6, 0.1,
                         "outer_margin"};

// A key not listed here falls through to outerMargin, so a new field needs its own line both here
// and in partialOf.
double fieldOf(const ManuscriptFormat& f, const NumberField& field) {
  const std::string_view k = field.key;
  if (k == "fontSize") return f.fontSize;
  if (k == "lineHeight") return f.lineHeight;
  if (k == "espaciadoParrafos") return f.espaciadoParrafos;
  if (k == "indentValue") return f.indentValue;
  if (k == "innerMargin") return f.innerMargin;
  return f.outerMargin;
}

// Sets a single member, so that a patch made from one input does not carry values for the other
// fields.
PartialManuscriptFormat partialOf(const NumberField& field, double v) {
  PartialManuscriptFormat p;
  const std::string_view k = field.key;
  if (k == "fontSize") p.fontSize = v;
  else if (k == "lineHeight") p.lineHeight = v;
  else if (k == "espaciadoParrafos") p.espaciadoParrafos = v;
  else if (k == "indentValue") p.indentValue = v;
  else if (k == "innerMargin") p.innerMargin = v;
  else p.outerMargin = v;
  return p;
}

// --- ordered writes of one column

struct ColumnSlot {
  std::string projectId, column;
  // True from the sending of an update until its answer; writeColumn queues instead of starting a
  // second run while it is set.
  bool inFlight = false;
  // Holds one value, not a list: a newer one replaces it, since just the last value of a column
  // matters.
  std::optional<Json> waiting;
  // The callback of the latest caller; it replaces the one given with an earlier value.
  std::function<void()> after;
  Subscription registration;
  bool registered = false;
  // Promises handed to flushes that are waiting for this column to come to rest.
  std::vector<async::Promise<Result<void>>> idle;
};

// Entries are not erased, so writes to a column keep their order even when the form that started
// them is gone and another takes its place.
std::map<std::string, std::shared_ptr<ColumnSlot>>& columnSlots() {
  static std::map<std::string, std::shared_ptr<ColumnSlot>> slots;
  return slots;
}

// The list is moved out before anything is resolved, so a waiter that asks again while being
// resolved joins a fresh list instead of changing the one being walked.
void settleIdle(const std::shared_ptr<ColumnSlot>& slot, const Result<void>& result) {
  auto waiters = std::move(slot->idle);
  slot->idle.clear();
  for (auto& w : waiters) w.resolve(result);
}

// Writes the value, then whatever value waits by then, until none waits.
async::Future<void> runColumnWrites(std::shared_ptr<ColumnSlot> slot, Json value) {
  for (;;) {
    slot->inFlight = true;
    // The update names this one column, so concurrent writes to the project's other columns are
    // not overwritten with old values.
    Json change = Json::object();
    change[slot->column] = std::move(value);
    auto answer = co_await backend::backendClient()
                      .from("projects")
                      .update(change)
                      .eq("id", slot->projectId)
                      .select("id")
                      .execRequiringRows();
    slot->inFlight = false;
    // Made anew for each round, so waiters get the result of the last write: an earlier failure
    // followed by a successful write counts as success.
    Result<void> outcome;
    // A failed write is logged and not tried again; the loop still goes on to a waiting value.
    if (!answer) {
      shell::page::consoleError("Error actualizando configuración del proyecto:", answer.error().message);
      outcome = answer.error();
    } else if (slot->after && !slot->waiting) {
      // Skipped while a newer value waits, so a burst of edits calls it after its last write and
      // not after the ones between.
      slot->after();
    }
    // Nothing is left to send: the pending write is withdrawn before the waiters are told. The
    // slot itself stays, ready for the next edit.
    if (!slot->waiting) {
      slot->registration.reset();
      slot->registered = false;
      settleIdle(slot, outcome);
      co_return;
    }
    // A moved-from optional still counts as holding a value, so it must be reset too, or the loop
    // would send again and not end.
    value = std::move(*slot->waiting);
    slot->waiting.reset();
  }
}

// The first value is sent at once and later ones wait behind it. With 1.2, 1.25 and 1.3 typed
// during one request, 1.2 is sent, 1.25 is replaced while waiting, and 1.3 is sent when the answer
// arrives.
void writeColumn(const std::string& projectId, const std::string& column, Json value, std::function<void()> after) {
  // The line break keeps the two parts of the key apart, so that different pairs do not run
  // together into the same text.
  auto& slot = columnSlots()[projectId + "\n" + column];
  if (!slot) slot = std::make_shared<ColumnSlot>(ColumnSlot{projectId, column});
  slot->after = std::move(after);
  if (!slot->inFlight) {
    runColumnWrites(slot, std::move(value));
    return;
  }
  slot->waiting = std::move(value);
  // Later values reuse the registration, which lasts until the run finds nothing waiting.
  if (!slot->registered) {
    slot->registered = true;
    // The slot owns the registration and the registration owns this callback; a strong pointer
    // here would close a cycle and keep the slot alive.
    std::weak_ptr<ColumnSlot> weak = slot;
    slot->registration = async::registerPendingWrite("project:" + projectId + ":" + column, [weak] {
      auto s = weak.lock();
      // With nothing being sent or waiting there is no run left to settle a promise, so the answer
      // has to be given at once.
      if (!s || (!s->inFlight && !s->waiting)) return async::Future<Result<void>>::ready(Result<void>());
      async::Promise<Result<void>> done;
      // Settled by settleIdle at the end of the run, so a flush also waits for values queued after
      // it began.
      s->idle.push_back(done);
      return done.future();
    });
  }
}

// --- icons

Element documentIcon() {
  return lineIcon({"M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z", "M14 2v6h6M8 13h8M8 17h8M8 9h2"},
                  {.size = 20, .roundCaps = false});
}

// --- the form

struct LayoutFormProps {
  std::string projectId;
  ManuscriptFormat shown;
  std::function<void()> onAfterCanvasProjectUpdate;
  // std::function cannot be compared, so the callback is left out: a new callback alone does not
  // make the props differ.
  bool operator==(const LayoutFormProps& o) const { return projectId == o.projectId && shown == o.shown; }
};

// Both maps are keyed by NumberField::key. The text is kept apart from the applied format so that
// a half-typed or refused value can stay in its field.
struct FieldTexts {
  std::map<std::string, std::string> text;  // typed text of the number fields
  std::map<std::string, bool> invalid;
};

Element ManuscriptLayoutForm(const LayoutFormProps& props) {
  auto t = i18n::useTranslation();
  const std::vector<const NumberField*> numberFields = {&kFontSize, &kLineHeight, &kSpacing,
                                                        &kIndent,   &kInner,      &kOuter};
  auto texts = useState(FieldTexts{});

  // The fields follow the shown format, unless what is typed already reads as its value (so a
  // half-typed "1." is not replaced while it is being written).
  useEffect(
      [texts, shown = props.shown, numberFields] {
        texts.update([&](FieldTexts& ft) {
          for (const NumberField* f : numberFields) {
            const double v = fieldOf(shown, *f);
            // On the first run the map has no texts; the lookup creates an empty one, which does
            // not parse, so each field is filled from the format. Later, a change to one field
            // also resets refused text in another: "99" left as a font size goes back to the
            // applied size.
            auto typed = parseDecimal(ft.text[f->key]);
            if (!typed || *typed != v) {
              ft.text[f->key] = formatNumber(v);
              ft.invalid[f->key] = false;
            }
          }
        });
      },
      deps(props.shown.fontSize, props.shown.lineHeight, props.shown.espaciadoParrafos, props.shown.indentValue,
           props.shown.innerMargin, props.shown.outerMargin));

  const std::string projectId = props.projectId;
  auto after = props.onAfterCanvasProjectUpdate;
  auto patch = [projectId](const PartialManuscriptFormat& p) { canvasSessionStore().setSnapshot(projectId, p); };

  auto numberInput = [&](const NumberField& f, bool inert) {
    const std::string k = f.key;
    // The value in force at this draw. The blur handler keeps a copy to fall back to.
    const double applied = fieldOf(props.shown, f);
    auto it = texts->text.find(k);
    // The first draw comes before the effect has filled the texts, so the applied value stands in.
    const std::string shownText = it == texts->text.end() ? formatNumber(applied) : it->second;
    const bool bad = texts->invalid.count(k) && texts->invalid.at(k);
    return input({id(f.elementId), type("number"), attr("min", formatNumber(f.min)), attr("max", formatNumber(f.max)),
                  attr("step", formatNumber(f.step)), value(shownText), when(bad, attr("aria-invalid", "true")),
                  when(inert, attr("tabindex", "-1")), disabled(inert),
                  cls(std::string("settings-manuscript-input w-full max-w-[9rem] rounded-lg border px-3 py-2 text-sm") +
                      (bad ? " settings-manuscript-input--invalid" : "")),
                  onInput([texts, k, f, patch, projectId, after](Event& e) {
                    const std::string typed = targetValue(e);
                    const auto v = parseDecimal(typed);
                    // Both bounds are allowed. With a minimum font size of 12, typing "14" passes
                    // through "1", which is marked invalid and not applied; the second digit makes
                    // 14, which is.
                    const bool ok = v && *v >= f.min && *v <= f.max;
                    texts.update([&](FieldTexts& ft) {
                      // Stored even when refused, or the redraw would put the old text back under
                      // the user's hands.
                      ft.text[k] = typed;
                      ft.invalid[k] = !ok;
                    });
                    if (!ok) return;
                    // The snapshot comes first so the screen follows the typing without waiting
                    // for the database.
                    patch(partialOf(f, *v));
                    if (f.column) updateProjectConfig(projectId, f.column, *v, after);
                  }),
                  onBlur([texts, k, applied] {
                    texts.update([&](FieldTexts& ft) {
                      // Valid text is left just as typed; refused text gives way to the applied
                      // value, so the field does not go on showing a number that is not in use.
                      if (!ft.invalid[k]) return;
                      ft.text[k] = formatNumber(applied);
                      ft.invalid[k] = false;
                    });
                  })});
  };
  auto labelled = [&](const NumberField& f, const char* extraClass = "") {
    return div({cls(std::string("flex flex-col gap-1 ") + extraClass)},
               {label({htmlFor(f.elementId), cls("text-sm font-medium")}, {t(f.labelKey)}), numberInput(f, false)});
  };

  const ManuscriptFormat& shown = props.shown;
  struct Family {
    const char* value;
    const char* label;  // a font name, or a catalog key
    bool translated;
  };
  const Family families[] = {{"Garamond, serif", "Garamond", false},
                             {"'Georgia', serif", "Georgia", false},
                             {"'Courier New', monospace", "editor.font_courier_typewriter", true},
                             {"'Arial', sans-serif", "Arial", false}};
  Children familyOptions;
  bool known = false;
  for (const Family& f : families) {
    // The match is on the exact font list text, so the same font with other fallbacks counts as
    // unknown.
    known = known || shown.fontFamily == f.value;
    familyOptions.push_back(option({value(f.value)}, {f.translated ? t(f.label) : std::string(f.label)}));
  }
  // A font outside the list gets an option of its own, labelled with its raw value, so the select
  // can show it instead of appearing to have another font chosen.
  if (!known) familyOptions.push_back(option({value(shown.fontFamily)}, {shown.fontFamily}));

  return div(
      {cls("settings-manuscript-form grid grid-cols-1 sm:grid-cols-2 gap-4")},
      {
          div({cls("flex flex-col gap-1")},
              {label({htmlFor("manuscript-font-family"), cls("text-sm font-medium")}, {t("editor.label_typography")}),
               select(
                   {id("manuscript-font-family"), value(shown.fontFamily),
                    cls("settings-manuscript-input rounded-lg border px-3 py-2 text-sm"), onChange([patch](Event& e) {
                      // The font changes the session's snapshot alone; unlike the page size below,
                      // it is not written to the project.
                      PartialManuscriptFormat p;
                      p.fontFamily = targetValue(e);
                      patch(p);
                    })},
                   std::move(familyOptions))}),
          labelled(kFontSize),
          div({cls("flex flex-col gap-1")},
              {label({htmlFor("manuscript-page-size"), cls("text-sm font-medium")}, {t("editor.label_page_size")}),
               select({id("manuscript-page-size"), value(shown.pageSize),
                       cls("settings-manuscript-input w-full max-w-[9rem] rounded-lg border px-3 py-2 text-sm"),
                       onChange([patch, projectId, after](Event& e) {
                         const std::string size = targetValue(e);
                         PartialManuscriptFormat p;
                         p.pageSize = size;
                         // The same order as for the numbers: first the snapshot, then the column
                         // write.
                         patch(p);
                         updateProjectConfig(projectId, "canvas_size", size, after);
                       })},
                      {option({value("A4")}, {"A4"}), option({value("A5")}, {"A5"})})}),
          labelled(kLineHeight),
          labelled(kSpacing, "sm:col-span-2"),
          div({cls("flex flex-col gap-2 sm:col-span-2")},
              {label({cls("inline-flex items-center gap-2 text-sm font-medium")},
                     {input({type("checkbox"), checked(shown.indentEnabled), onChange([patch](Event& e) {
                               // Switching the indent off keeps its value in the format, so
                               // switching it on again brings the same number back.
                               PartialManuscriptFormat p;
                               p.indentEnabled = targetChecked(e);
                               patch(p);
                             })}),
                      span({}, {t("editor.label_indent_first")})}),
               div({cls(shown.indentEnabled ? "" : "opacity-50"), when(!shown.indentEnabled, attr("inert", ""))},
                   {label({htmlFor(kIndent.elementId), cls("sr-only")}, {t(kIndent.labelKey)}),
                    numberInput(kIndent, !shown.indentEnabled)})}),
          labelled(kInner),
          labelled(kOuter),
      });
}

struct LayoutCardProps {
  std::optional<std::string> projectId;
  // Empty while the project's settings are not loaded yet; the card then shows its loading text.
  std::optional<PartialManuscriptFormat> canvasSettings;
  ManuscriptFormat effectiveCanvasSettings;
  bool isAccentTheme = false;
  std::function<void()> onAfterCanvasProjectUpdate;
};

Element ManuscriptLayoutCard(const LayoutCardProps& props) {
  auto t = i18n::useTranslation();
  const std::string projectId = props.projectId.value_or("");
  // The project's snapshot, watched so an edit elsewhere (or here) shows at once.
  auto snapshot = store::useStore(canvasSessionStore(), [projectId](const CanvasSessionState& s) {
    auto it = s.byProjectId.find(projectId);
    // A null pointer tells "no snapshot yet" apart from a snapshot that equals the defaults.
    return it == s.byProjectId.end() ? std::shared_ptr<const ManuscriptFormat>() : it->second;
  });
  const bool loaded = props.canvasSettings.has_value();
  // Defaults fill whatever the project's row did not supply, so the seed is a complete format.
  const ManuscriptFormat seed =
      overlay(defaultManuscriptFormat, props.canvasSettings.value_or(PartialManuscriptFormat{}));
  useEffect(
      [projectId, loaded, seed] {
        if (!loaded || projectId.empty()) return;
        // An existing snapshot is left alone: it may hold edits of this session that the loaded
        // row does not have, such as a font size.
        if (!canvasSessionStore().getSnapshot(projectId)) canvasSessionStore().setSnapshot(projectId, seed);
      },
      deps(projectId, loaded, seed.pageSize, seed.lineHeight, seed.innerMargin, seed.outerMargin, seed.indentEnabled,
           seed.indentValue, seed.espaciadoParrafos, seed.fontFamily, seed.fontSize));

  const std::string surface = props.isAccentTheme ? " settings-coral-surface" : "";
  // Returned after the useStore and useEffect calls, not before them, so that loading and loaded
  // draws make the same hook calls in the same order.
  if (!loaded) return p({cls("settings-manuscript-loading text-sm")}, {t("settings.export_canvas_loading")});
  // On the first loaded draw the effect may not have seeded the snapshot yet, so the effective
  // settings are shown. No project id is passed, as the snapshot has already been looked up here.
  const ManuscriptFormat shown =
      snapshot ? *snapshot : shownManuscriptFormat(std::nullopt, props.effectiveCanvasSettings);
  return div({cls("settings-manuscript-card rounded-2xl border p-5 flex flex-col gap-4" + surface)},
             {div({}, {h4({cls("text-base font-semibold")}, {t("settings.manuscript_format_title")}),
                       p({cls("text-sm mt-1 settings-manuscript-muted")}, {t("settings.manuscript_format_desc")})}),
              component(ManuscriptLayoutForm, LayoutFormProps{projectId, shown, props.onAfterCanvasProjectUpdate})});
}

}  // namespace

// Takes over a column just when its value is usable and otherwise leaves the member unset, for the
// defaults to fill later. indentEnabled is the exception: it is set either way.
PartialManuscriptFormat canvasSettingsFromRow(const Json& row) {
  PartialManuscriptFormat f;
  auto column = [&](const char* name) -> std::optional<double> {
    auto it = row.find(name);
    if (it == row.end()) return std::nullopt;
    return readAsNumber(*it);
  };
  if (auto it = row.find("canvas_size"); it != row.end() && it->is_string()) {
    const std::string size = it->get<std::string>();
    // Any other size is dropped, so text unknown to the layout does not get into the format.
    if (size == "A4" || size == "A5" || size == "folio") f.pageSize = size;
  }
  // Zero is refused for the line height, which would collapse the lines, but accepted for the
  // margins below, where it means none.
  if (auto v = column("line_height"); v && *v > 0) f.lineHeight = v;
  if (auto v = column("inner_margin"); v && *v >= 0) f.innerMargin = v;
  if (auto v = column("outer_margin"); v && *v >= 0) f.outerMargin = v;
  // The switch is derived from the number: 0.5 gives an enabled indent of 0.5, while 0, a negative
  // or a missing value gives a disabled one with indentValue unset.
  if (auto v = column("indent_value"); v && *v > 0) {
    f.indentValue = v;
    f.indentEnabled = true;
  } else {
    f.indentEnabled = false;
  }
  if (auto v = column("paragraph_spacing"); v && *v >= 0) f.espaciadoParrafos = v;
  if (auto it = row.find("font_family"); it != row.end() && it->is_string()) f.fontFamily = it->get<std::string>();
  if (auto v = column("font_size"); v && *v > 0) f.fontSize = v;
  return f;
}

// The session's snapshot wins over the settings passed in, so edits that have no column still
// count in the form and in the export.
ManuscriptFormat shownManuscriptFormat(const std::optional<std::string>& projectId, const ManuscriptFormat& effective) {
  if (projectId) {
    if (auto snapshot = canvasSessionStore().getSnapshot(*projectId)) return *snapshot;
  }
  Json record = {{"pageSize", effective.pageSize},
                 {"lineHeight", effective.lineHeight},
                 {"innerMargin", effective.innerMargin},
                 {"outerMargin", effective.outerMargin},
                 {"indentEnabled", effective.indentEnabled},
                 {"indentValue", effective.indentValue},
                 {"espaciadoParrafos", effective.espaciadoParrafos},
                 {"fontFamily", effective.fontFamily},
                 {"fontSize", effective.fontSize}};
  // Members that pickManuscriptFormat leaves unset are filled from the defaults, so the result is
  // complete.
  return overlay(defaultManuscriptFormat, pickManuscriptFormat(record));
}

void updateProjectConfig(const std::string& projectId, const std::string& column, double value,
                         std::function<void()> after) {
  // Without a project there is no row to update, so the call does nothing and after is not called.
  if (projectId.empty()) return;
  writeColumn(projectId, column, Json(value), std::move(after));
}

void updateProjectConfig(const std::string& projectId, const std::string& column, const std::string& value,
                         std::function<void()> after) {
  if (projectId.empty()) return;
  writeColumn(projectId, column, Json(value), std::move(after));
}

// Both references are used after the first wait, so the caller must keep the project id and the
// format alive until the future completes. exportManuscript does so by holding them in its own
// coroutine.
async::Future<Result<WordExportFile>> wordManuscriptExport(const std::string& projectId,
                                                           const ManuscriptFormat& format) {
  auto rows = co_await backend::backendClient()
                  .from("chapters")
                  .select("id, project_id, title, content, order_index")
                  .eq("project_id", projectId)
                  .order("order_index")
                  .exec();
  if (!rows) {
    shell::page::consoleError("Error cargando capítulos para exportación:", rows.error().message);
    co_return rows.error();
  }
  std::vector<ExportChapter> chapters;
  if (rows.value().is_array()) {
    for (const Json& row : rows.value()) {
      auto text = [&row](const char* key) {
        auto it = row.find(key);
        // A missing or null column reads as empty text, so the chapter keeps its place in the book
        // instead of being left out.
        return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      chapters.push_back({text("title"), text("content")});
    }
  }
  // A project without chapters is an error and not an empty document; exportManuscript then shows
  // its general export alert.
  if (chapters.empty()) co_return Error{"No hay capítulos para exportar.", "", "", ""};
  auto project =
      co_await backend::backendClient().from("projects").select("title").eq("id", projectId).maybeSingle().exec();
  std::optional<std::string> title;
  // A failed title query does not stop the export: the document gets an empty title and
  // manuscriptFileName receives no title.
  if (project && project.value().is_object()) {
    auto it = project.value().find("title");
    if (it != project.value().end() && it->is_string()) title = it->get<std::string>();
  }
  docx::Document doc = manuscriptDocument(chapters, format);
  doc.core.title = title.value_or("");
  co_return WordExportFile{docx::writeDocx(doc), manuscriptFileName(title)};
}

// The arguments are taken by value because the coroutine goes on after the click handler that
// started it has returned.
async::Future<void> exportManuscript(std::optional<std::string> projectId, ManuscriptFormat format,
                                     std::function<void(bool)> setIsExporting) {
  // Checked before the exporting flag is raised, so this early return has nothing to lower again.
  if (!projectId || projectId->empty()) {
    shell::page::alert(i18n::t("settings.export_alert_no_project"));
    co_return;
  }
  // Both exits below set it back to false; a new early return must do the same, or the button
  // stays disabled.
  setIsExporting(true);
  // What was typed in the last moments is written before the chapters are read.
  co_await async::flushPendingWrites();
  auto built = co_await wordManuscriptExport(*projectId, format);
  if (!built) {
    shell::page::consoleError("Error exportando a DOCX:", built.error().message);
    shell::page::alert(i18n::t("settings.export_alert_error"));
    setIsExporting(false);
    co_return;
  }
  // Refers into built, which lives in the coroutine until its end, so it stays valid across the
  // waits below.
  const WordExportFile& file = built.value();
  bool download = !bridge::isDesktopHost();
  if (!download) {
    std::vector<bridge::FileFilter> filters(1);
    filters[0].name = i18n::t("settings.export_word_filter");
    filters[0].extensions.push_back("docx");
    auto path = co_await bridge::saveDialog(file.fileName, filters);
    if (!path) {
      // The dialog found no host to show it, so the file is downloaded as in a browser. Other
      // dialog errors are shown and nothing is saved.
      if (path.error().code == "no_host") {
        download = true;
      } else {
        shell::page::alert(i18n::t("settings.export_alert_write_failed", {{"message", path.error().message}}));
      }
    } else if (path.value()) {
      // Copied because file is const, while the write takes over a byte vector of its own.
      std::vector<std::uint8_t> bytes(file.bytes.begin(), file.bytes.end());
      auto written = co_await bridge::writeFile(*path.value(), std::move(bytes));
      if (!written)
        shell::page::alert(i18n::t("settings.export_alert_write_failed", {{"message", written.error().message}}));
    }
  }
  if (download) dom::downloadBytes(file.fileName, kDocxType, file.bytes);
  setIsExporting(false);
}

Element ManuscriptExportSection(const ManuscriptExportSectionProps& props) {
  auto t = i18n::useTranslation();
  const std::string surface = props.isAccentTheme ? " settings-coral-surface" : "";
  // The button is also off during an export, so a second click cannot start another one beside it.
  const bool disabledNow = !props.projectId || props.isExporting;
  auto onExport = [projectId = props.projectId, effective = props.effectiveCanvasSettings,
                   setIsExporting = props.setIsExporting] {
    // exportManuscript calls the setter without testing it, and calling an empty std::function
    // throws, so a setter that does nothing takes its place.
    auto setter = setIsExporting ? setIsExporting : std::function<void(bool)>([](bool) {});
    // The format is looked up at the click and not at the draw, so the latest snapshot is
    // exported. The returned future is dropped; failures reach the user through the alerts.
    exportManuscript(projectId, shownManuscriptFormat(projectId, effective), setter);
  };
  return div(
      {cls("settings-manuscript-section flex flex-col gap-6")},
      {
          div({}, {h3({cls("text-lg font-semibold")}, {t("settings.export")}),
                   p({cls("text-sm mt-1 settings-manuscript-muted")}, {t("settings.export_intro")})}),
          component(ManuscriptLayoutCard,
                    LayoutCardProps{props.projectId, props.canvasSettings, props.effectiveCanvasSettings,
                                    props.isAccentTheme, props.onAfterCanvasProjectUpdate}),
          div({cls("settings-manuscript-card rounded-2xl border p-5 flex flex-col gap-4" + surface)},
              {div({}, {h4({cls("text-base font-semibold")}, {t("settings.manuscript_export_title")}),
                        p({cls("text-sm mt-1 settings-manuscript-muted")}, {t("settings.manuscript_export_desc")})}),
               button(
                   {type("button"), disabled(disabledNow),
                    cls(std::string(
                            "settings-manuscript-export settings-coral-btn flex items-center gap-3 rounded-xl border "
                            "px-4 py-3 text-left") +
                        (props.isAccentTheme ? " settings-tinted-card" : "")),
                    onClick(onExport)},
                   {documentIcon(),
                    div({cls("flex flex-col")},
                        {span({cls("font-semibold")}, {t("settings.manuscript_export_button")}),
                         span({cls("text-xs settings-manuscript-muted")}, {t("settings.export_word_title")})})})}),
      });
}

}  // namespace mirelo::manuscript
