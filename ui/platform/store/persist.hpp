#pragma once
// Stores kept in local storage as the JSON text {"state": ..., "version": N}.
//
// The stored record is read once, synchronously, when the store is made:
//  - nothing stored, unreadable text, or a record that is not an object: the defaults stay;
//  - a record of the store's version, or whose version is not a number: its state is laid over
//    the defaults field by field (top level only);
//  - a record of another numeric version: migrated when the store has a migration (and the result
//    written back at once with the current version), else ignored.
// After every change the persisted part of the state is written again. A failed write is ignored:
// the store keeps working in memory.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"

#include "platform/dom/env.hpp"
#include "platform/store/store.hpp"

namespace mirelo::store {

using mirelo::Json;

template <typename State>
struct Persistence {
  std::string key;
  int version = 0;
  // The persisted part of the state, as a JSON object.
  std::function<Json(const State&)> save;
  // Builds the state from a JSON object of saved fields laid over save(defaults). Must cope with
  // fields of the wrong type (keep the default then): stored text is outside input.
  std::function<State(const Json& fields, const State& defaults)> load;
  // Turns a stored state of another version into one of this version; nothing keeps the defaults.
  std::function<std::optional<Json>(Json storedState, int storedVersion)> migrate;
};

using mirelo::dumpJson;
using mirelo::jsonBool;
using mirelo::jsonNumber;
using mirelo::jsonString;
using mirelo::parseJson;

template <typename State>
class PersistedStore : public Store<State> {
 public:
  PersistedStore(State defaults, Persistence<State> persistence, dom::Storage& storage = dom::localStorage())
      : Store<State>(defaults), m_persistence(std::move(persistence)), m_storage(storage) {
    hydrate(defaults);
  }

  const std::string& storageKey() const { return m_persistence.key; }
  int version() const { return m_persistence.version; }
  // True when a stored record (own version or migrated) gave the initial state.
  bool restored() const { return m_restored; }

  // Writes the persisted part now; false when storage refused it.
  bool persist() {
    Json record = Json::object();
    record["state"] = m_persistence.save(this->state());
    record["version"] = m_persistence.version;
    return m_storage.setItem(m_persistence.key, dumpJson(record));
  }

 protected:
  void afterChange() override { persist(); }

 private:
  void hydrate(const State& defaults) {
    std::optional<std::string> text = m_storage.getItem(m_persistence.key);
    if (!text) return;
    Json record = parseJson(*text);
    if (!record.is_object()) return;
    Json stored = record.contains("state") ? record["state"] : Json();
    bool migrated = false;
    auto version = record.find("version");
    if (version != record.end() && version->is_number() &&
        version->template get<double>() != static_cast<double>(m_persistence.version)) {
      if (!m_persistence.migrate) return;
      std::optional<Json> next = m_persistence.migrate(std::move(stored), version->template get<int>());
      if (!next) return;
      stored = std::move(*next);
      migrated = true;
    }
    if (stored.is_object()) {
      Json fields = m_persistence.save(defaults);
      for (auto it = stored.begin(); it != stored.end(); ++it) fields[it.key()] = it.value();
      // Set quietly: nothing subscribes yet, and a plain hydration writes nothing back.
      this->setStateQuietly(m_persistence.load(fields, defaults));
      m_restored = true;
    }
    if (migrated) persist();
  }

  Persistence<State> m_persistence;
  dom::Storage& m_storage;
  bool m_restored = false;
};

}  // namespace mirelo::store
