#pragma once
// The section family's actions on the backend: load with fallbacks, save (user rule, client
// or backend ids, the retry without `user_id`, pictures, the location chain) and delete.
// Each answers once; alerts and logs of Table-C kind are made here, so a screen only follows
// the outcome.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/dom/file_input.hpp"
#include "wiki/sections.hpp"

namespace mirelo::wiki {

// The list query with its fallbacks; the last failure is logged and answered.
async::Future<Result<std::vector<WikiRecord>>> loadEntries(const SectionSpec* spec, std::string projectId);

struct SaveRequest {
  const SectionSpec* spec = nullptr;
  std::string projectId;
  Json form;                            // the values being edited; "id" for an existing entry
  std::optional<dom::ChosenFile> file;  // characters and locations
  double focus = 50;                    // vertical focus of the picture
  Json previousPicture;                 // the stored picture the entry had (null: none)
};

// Runs the whole save; on failure the alert has been shown and nothing is answered.
async::Future<std::optional<WikiRecord>> saveEntry(SaveRequest request);

// One write with the retry without `user_id` when the error names it.
// `id`: the backend id of an existing entry of a backend-id section ("" inserts).
async::Future<Result<Json>> writeEntry(const SectionSpec* spec, Json payload, std::string id = {});

// The location write: the payload, then without a column a missing-column error names
// (history_culture, cover_url); any other failure ends it. The whole chain once more without
// `user_id` when the failure names it.
async::Future<Result<Json>> locationSaveChain(Json payload);

// Deletes the row (asked back: a refused delete removes nothing), waits for the board's
// node removal, then removes pictures and the cover-cache entry. False when the row stays.
async::Future<bool> deleteEntry(const SectionSpec* spec, std::string projectId, WikiRecord record);

// The lower-cased message names `user_id`.
bool namesUserId(const Error& error);
// A missing-column error of the REST dialect naming `column`.
bool isMissingColumn(const Error& error, const std::string& column);

}  // namespace mirelo::wiki
