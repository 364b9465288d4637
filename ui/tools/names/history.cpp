/*
 * Keeps the generated names as a persisted list and copies text to the clipboard. A name is
 * trimmed, put on top of the list and stored under one key; loading rebuilds the list from that
 * JSON. Copying asks the asynchronous clipboard first and, when it reports false, goes through a
 * temporary text area.
 */
#include "tools/names/history.hpp"

#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/page_services.hpp"
#include "tools/common/backend_calls.hpp"

namespace mirelo::tools::names {

namespace {

store::Persistence<NameHistoryState> persistence() {
  store::Persistence<NameHistoryState> p;
  p.key = kNameHistoryKey;
  p.version = 0;
  p.save = [](const NameHistoryState& s) { return store::Json{{"history", s.history}}; };
  p.load = [](const store::Json& fields, const NameHistoryState& defaults) {
    NameHistoryState s = defaults;
    auto it = fields.find("history");
    if (it == fields.end() || !it->is_array()) return s;
    // The defaults are dropped only once an array is known to be there; entries that are not
    // strings are passed over one by one.
    s.history.clear();
    for (const store::Json& item : *it)
      if (item.is_string()) s.history.push_back(item.get<std::string>());
    return s;
  };
  // No migration: a stored state of another version is ignored.
  return p;
}

bool copyThroughTextArea(const std::string& text) {
  dom::Dom& d = dom::document();
  dom::NodeId area = d.createElement("textarea");
  if (area == dom::kNoNode) return false;
  d.setProperty(area, "value", text);
  d.setAttribute(area, "readonly", "");
  d.setStyle(area, "position", "fixed");
  d.setStyle(area, "left", "-9999px");
  d.setStyle(area, "top", "0");
  // The area has to be in the page before it can take the focus and the selection that the copy
  // command works on.
  d.insertBefore(dom::kBody, area, dom::kNoNode);
  d.focus(area);
  d.setSelection(area, 0, static_cast<int>(text.size()));
  const bool copied = dom::clipboard().execCopy();
  d.remove(area);
  d.release(area);
  return copied;
}

}  // namespace

NameHistoryStore::NameHistoryStore(dom::Storage& storage)
    : store::PersistedStore<NameHistoryState>(NameHistoryState{}, persistence(), storage) {}

void NameHistoryStore::addToHistory(const std::string& name) {
  const std::string trimmed = trimText(name, SpaceSet::AsciiAndNoBreak);
  if (trimmed.empty()) return;
  update([&](NameHistoryState& s) {
    // Starting from the new name, a full list of 20 gives up its oldest entry, while a repeated
    // name moves to the top instead of showing twice.
    std::vector<std::string> next{trimmed};
    for (const std::string& entry : s.history)
      if (entry != trimmed && next.size() < kNameHistoryLimit) next.push_back(entry);
    s.history = std::move(next);
  });
}

void NameHistoryStore::clearHistory() {
  update([](NameHistoryState& s) { s.history.clear(); });
}

NameHistoryStore& nameHistoryStore() {
  static NameHistoryStore store(dom::localStorage());
  return store;
}

async::Future<bool> copyText(const std::string& text) {
  async::Promise<bool> answer;
  dom::clipboard().writeText(text,
                             [answer, text](bool written) { answer.resolve(written || copyThroughTextArea(text)); });
  return answer.future();
}

}  // namespace mirelo::tools::names
