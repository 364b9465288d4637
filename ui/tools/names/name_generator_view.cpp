/*
 * Draws the name generator and links its three choices to the engine and the history. Each
 * selector writes its choice into local state; the generate button passes the choices to
 * generateName, shows the result and adds it to the shared history store, whose subscription
 * brings the new list back into the view. The copy button and the history entries go through one
 * copy handler, which shows the outcome for two seconds. Timers and node references outlive a
 * single render, so they are kept in refs.
 */
#include "tools/names/name_generator_view.hpp"

#include <memory>
#include <vector>

#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme_hooks.hpp"
#include "platform/store/use_store.hpp"
#include "tools/names/generator.hpp"
#include "tools/common/backend_calls.hpp"
#include "tools/names/history.hpp"

namespace mirelo::tools::names {

using namespace ui;

namespace {

constexpr std::string_view kCopyIcon = "M9 9h11v11H9z M5 15H4V4h11v1";
constexpr std::string_view kTrashIcon = "M4 7h16 M10 11v6 M14 11v6 M6 7l1 13h10l1-13 M9 7V4h6v3";
constexpr std::string_view kChevronIcon = "M6 9l6 6 6-6";

Element icon(std::string_view pathData, const char* klass = "") {
  return lineIcon(pathData, {.size = 16, .className = klass});
}

// Held through a shared pointer by both the copy handler and the cleanup, so the two work on the
// same list of ids whichever render made them.
struct Timers {
  std::vector<dom::TimerId> ids;
};

// Climbs from the node towards the root, so a node counts as inside itself. A box that is kNoNode
// gives false at once.
bool inside(dom::NodeId node, dom::NodeId box) {
  for (dom::NodeId n = node; n != dom::kNoNode && box != dom::kNoNode; n = dom::document().parent(n))
    if (n == box) return true;
  return false;
}

// Copies the text, then says whether it went to the clipboard.
async::Future<void> copyAndSay(std::string text, std::function<void(bool)> say) {
  // Text and callback are taken by value and so live in the coroutine's frame; the click handler
  // that started the copy has returned by the time the answer comes.
  auto copying = copyText(text);
  const bool copied = co_await copying;
  say(copied);
}

}  // namespace

Element NameGeneratorView() {
  auto t = i18n::useTranslation();
  theme::useThemeName();
  // Selects the list itself, so names added or cleared through the store reach the panel without
  // any local copy of the history.
  const std::vector<std::string> history =
      store::useStore(nameHistoryStore(), [](const NameHistoryState& s) { return s.history; });

  // --- state
  auto category = useState(std::string("fantasy"));
  // The subcategory has to belong to the chosen category, so it starts as the first one of the
  // starting category.
  auto subcategory = useState(subcategoriesOf("fantasy").front());
  auto gender = useState(std::string("neutral"));
  auto currentName = useState(std::string());
  auto copyStatus = useState(std::string("idle"));
  // The key of the open selector, or empty for none. One string serves all three, so opening one
  // list closes another.
  auto openMenu = useState(std::string());
  auto& categoryBox = useRef<dom::NodeId>();
  auto& subcategoryBox = useRef<dom::NodeId>();
  auto& genderBox = useRef<dom::NodeId>();
  auto& timers = useRef<std::shared_ptr<Timers>>();
  // Made on the first render only; a new list on a later render would lose the ids the cleanup has
  // to cancel.
  if (!timers.current) timers.current = std::make_shared<Timers>();

  // --- effects
  useEffect(
      [held = timers.current] {
        // With no dependencies this runs when the view goes away, so a pending timer does not set
        // the status of a view that is gone.
        return Cleanup([held] {
          for (dom::TimerId id : held->ids) dom::scheduler().clearTimeout(id);
        });
      },
      deps());
  // A press outside the three selectors closes the open list.
  useEventListener(dom::kDocument, "mousedown", [&categoryBox, &subcategoryBox, &genderBox, openMenu](Event& e) {
    // Most presses happen with no list open; this spares them the walk up the tree.
    if (openMenu->empty()) return;
    const dom::NodeId target = e.target();
    // The trigger lies inside its box too. Were its press to close the list here, the click that
    // follows would find the list closed and open it again.
    if (inside(target, categoryBox.current) || inside(target, subcategoryBox.current) ||
        inside(target, genderBox.current))
      return;
    openMenu.set("");
  });

  // --- handlers
  const bool genderOn = genderApplies(*category, *subcategory);
  // Names come out in Spanish or English only: an interface tag such as "en-US" gives "en", any
  // tag that does not start with "en" gives "es".
  const std::string language = nameOutputLanguage(std::string(i18n::code(t.language())));
  auto showCopy = [copyStatus, held = timers.current](bool copied) {
    copyStatus.set(copied ? "ok" : "fail");
    // Each copy has its own timer.
    held->ids.push_back(dom::scheduler().setTimeout([copyStatus] { copyStatus.set("idle"); }, 2000));
  };
  auto copy = [showCopy](const std::string& text) { copyAndSay(text, showCopy); };
  auto generate = [category, subcategory, gender, currentName, language] {
    std::string name = generateName(*category, *subcategory, *gender, language);
    // An empty result still replaces the name on show, which brings back the placeholder, but it
    // does not enter the history.
    currentName.set(name);
    if (!name.empty()) nameHistoryStore().addToHistory(name);
  };

  // --- view
  auto selector = [&](const char* key, NodeRef& boxRef, const std::string& current,
                      const std::vector<std::string>& options, const char* optionPrefix, bool enabled,
                      std::function<void(const std::string&)> choose) {
    // The ids are built from the selector's key, so the keys must differ: "gender" gives
    // "ng-gender-label" and "ng-gender-trigger", which the aria attributes below refer to.
    const std::string labelId = std::string("ng-") + key + "-label";
    const std::string triggerId = std::string("ng-") + key + "-trigger";
    // A selector that is switched off shows no list, even if openMenu still holds its key.
    const bool open = enabled && *openMenu == key;
    Children list;
    if (open) {
      // Labels are looked up by prefix and option: "weapons" with the prefix "sub_" reads
      // "name_generator.sub_weapons". A new option therefore needs a translation under that key.
      Children items;
      for (const std::string& option : options)
        items.push_back(button({type("button"), role("option"), aria("selected", option == current ? "true" : "false"),
                                classes({{"ng-option", true}, {"ng-option--selected", option == current}}),
                                onClick([choose, option] { choose(option); })},
                               {t(std::string("name_generator.") + optionPrefix + option)})
                            .keyed(option));
      list.push_back(div({cls("ng-listbox"), role("listbox"), aria("labelledby", labelId)}, std::move(items)));
    }
    // The trigger is labelled by the label and by itself, so a screen reader says both the field
    // and its current choice. Pressing it while open sets openMenu back to empty.
    Children parts{
        span({id(labelId), classes({{"ng-label", true}, {"ng-label--dim", !enabled}})},
             {t(std::string("name_generator.") + key)}),
        button({type("button"), id(triggerId), classes({{"ng-trigger", true}, {"ng-trigger--dim", !enabled}}),
                aria("labelledby", labelId + " " + triggerId), aria("haspopup", "listbox"),
                aria("expanded", open ? "true" : "false"), disabled(!enabled),
                onClick([openMenu, key = std::string(key)] { openMenu.set(*openMenu == key ? "" : key); })},
               {span({}, {t(std::string("name_generator.") + optionPrefix + current)}),
                icon(kChevronIcon, open ? "ng-chevron ng-chevron--open" : "ng-chevron")})};
    for (auto& e : list) parts.push_back(std::move(e));
    // The reference covers trigger and list together, which is what the outside-press listener
    // tests against.
    return div({cls("ng-select"), ref(boxRef)}, std::move(parts));
  };

  Children sidebar{
      h2({cls("name-generator-title")}, {t("name_generator.title")}),
      p({cls("name-generator-subtitle")}, {t("name_generator.subtitle")}),
      selector("category", categoryBox, *category, nameCategories, "cat_", true,
               [category, subcategory, openMenu](const std::string& v) {
                 category.set(v);
                 // The old subcategory belongs to the former category's list, so the first of the
                 // new one takes its place. This also happens when the same category is chosen
                 // again.
                 subcategory.set(subcategoriesOf(v).front());
                 openMenu.set("");
               }),
      selector("subcategory", subcategoryBox, *subcategory, subcategoriesOf(*category), "sub_", true,
               [subcategory, openMenu](const std::string& v) {
                 subcategory.set(v);
                 openMenu.set("");
               }),
      selector("gender", genderBox, *gender, nameGenders, "gen_", genderOn,
               [gender, openMenu](const std::string& v) {
                 gender.set(v);
                 openMenu.set("");
               }),
  };
  if (!genderOn) sidebar.push_back(p({cls("ng-gender-hint")}, {t("name_generator.gender_inactive")}));

  // Trimmed the same way as in addToHistory, so a name of blanks counts as none and cannot be
  // copied.
  const bool hasName = !trimText(*currentName, SpaceSet::AsciiAndNoBreak).empty();
  Children center{div({cls("name-generator-card"), aria("live", "polite")},
                      {hasName ? p({cls("name-generator-name")}, {*currentName})
                               : p({cls("name-generator-placeholder")}, {t("name_generator.placeholder")})}),
                  div({cls("name-generator-actions")},
                      {button({type("button"), cls("name-generator-generate-btn"), onClick(generate)},
                              {t("name_generator.generate")}),
                       button({type("button"), cls("name-generator-copy-btn"), disabled(!hasName),
                               onClick([copy, currentName] { copy(*currentName); })},
                              {icon(kCopyIcon), span({}, {t("name_generator.copy")})})})};
  if (*copyStatus == "ok")
    center.push_back(p({cls("name-generator-copy-status name-generator-copy-status--ok"), role("status")},
                       {t("name_generator.copied_ok")}));
  if (*copyStatus == "fail")
    center.push_back(p({cls("name-generator-copy-status name-generator-copy-status--fail"), role("status")},
                       {t("name_generator.copied_fail")}));

  Children entries;
  if (history.empty()) {
    entries.push_back(p({cls("name-generator-history-empty")}, {t("name_generator.history_empty")}));
  } else {
    // The text itself serves as the key, which relies on addToHistory dropping an older equal
    // entry.
    for (const std::string& entry : history)
      entries.push_back(
          button({type("button"), cls("name-generator-history-item"), onClick([copy, entry] { copy(entry); })}, {entry})
              .keyed(entry));
  }
  Children panel{
      div({cls("name-generator-history-header")},
          {div({}, {h3({cls("name-generator-history-title")}, {t("name_generator.history_title")}),
                    p({cls("name-generator-history-hint")}, {t("name_generator.history_hint")})}),
           button({type("button"), cls("name-generator-history-clear"), title(t("name_generator.history_clear_aria")),
                   aria("label", t("name_generator.history_clear_aria")), disabled(history.empty()),
                   onClick([] { nameHistoryStore().clearHistory(); })},
                  {icon(kTrashIcon),
                   span({cls("name-generator-history-clear-text")}, {t("name_generator.history_clear")})})}),
      div({cls("name-generator-history-list")}, std::move(entries))};

  return div({cls("name-generator-view")}, {
                                               aside({cls("name-generator-sidebar")}, std::move(sidebar)),
                                               section({cls("name-generator-center")}, std::move(center)),
                                               aside({cls("name-generator-history")}, std::move(panel)),
                                           });
}

}  // namespace mirelo::tools::names
