// The section family's actions on the scripted backend: the location chain, the user rule and
// its retry, rows read back, pictures and their buckets, delete order.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/ports.hpp"
#include "tests/backend_fixture.hpp"
#include "wiki/store.hpp"
#include "wiki_test_support.hpp"

namespace mirelo::wiki {
namespace {

using shell::testing::BackendScreenTest;

// Gives the suite its own name; the session, user look-up and file helpers come from
// WikiBackendTest.
class WikiStore : public WikiBackendTest {};

// --- LocationSaveChain

struct ChainCase {
  const char* name;
  // Status 0 with an empty body plays a request that got no answer from the network.
  std::vector<std::pair<int, std::string>> answers;  // status, body of each write in turn
  // Runs parallel to answers and needs one set for each, since it is read with at() by write
  // number.
  std::vector<std::set<std::string>> leftOut;        // columns each write leaves out
  bool ok;
};

// The chain must understand two error shapes: 42703 writes the column as table.column, PGRST204
// puts it in quotes. The column named there decides what the next write leaves out.
const std::string kHistoryMissing =
    R"({"message":"column wiki_locations.history_culture does not exist","code":"42703"})";
const std::string kCoverMissing =
    R"({"message":"Could not find the 'cover_url' column of 'wiki_locations' in the schema cache","code":"PGRST204"})";
const std::string kUserMissing =
    R"({"message":"Could not find the 'user_id' column of 'wiki_locations' in the schema cache","code":"PGRST204"})";
// It names wiki_locations even when it answers writes to other tables, so the alerts expected for
// notes and power systems quote that table too.
const std::string kRefused = R"({"message":"permission denied for table wiki_locations","code":"42501"})";
const std::string kRow = R"([{"id":"l1","name":"Town"}])";

// The chain starts with the full payload and drops history_culture or cover_url as the errors name
// them, adding to what is already left out. When user_id is named, it starts over with only
// user_id gone: {history_culture}, then {user_id}, then {user_id, history_culture}. The longest
// case therefore makes three writes with the user and three without. An error that names none of
// these columns ends the chain as a failure.
TEST_F(WikiStore, LocationChainMovesOnOnlyForTheColumnItLeavesOut) {
  const ChainCase cases[] = {
      {"history missing", {{400, kHistoryMissing}, {201, kRow}}, {{}, {"history_culture"}}, true},
      {"cover missing", {{400, kCoverMissing}, {201, kRow}}, {{}, {"cover_url"}}, true},
      {"both missing",
       {{400, kHistoryMissing}, {400, kCoverMissing}, {201, kRow}},
       {{}, {"history_culture"}, {"history_culture", "cover_url"}},
       true},
      {"network error", {{0, ""}}, {{}}, false},
      {"access refusal", {{403, kRefused}}, {{}}, false},
      {"user_id named", {{400, kUserMissing}, {201, kRow}}, {{}, {"user_id"}}, true},
      {"user_id after history",
       {{400, kHistoryMissing}, {400, kUserMissing}, {400, kHistoryMissing}, {201, kRow}},
       {{}, {"history_culture"}, {"user_id"}, {"user_id", "history_culture"}},
       true},
      {"everything missing, then refused",
       {{400, kHistoryMissing},
        {400, kCoverMissing},
        {400, kUserMissing},
        {400, kHistoryMissing},
        {400, kCoverMissing},
        {403, kRefused}},
       {{},
        {"history_culture"},
        {"history_culture", "cover_url"},
        {"user_id"},
        {"user_id", "history_culture"},
        {"user_id", "history_culture", "cover_url"}},
       false},
  };
  // The payload has to carry user_id, history_culture and cover_url, because a column absent from
  // the start would never show up in the missing set.
  const Json payload =
      locationPayload("l1", "p1", "u1", {{"name", "Town"}, {"history_culture", "Old"}}, "http://c", 50);
  for (const auto& c : cases) {
    // Stays empty until the chain ends, which tells an unfinished chain from a failed one.
    std::optional<Result<Json>> outcome;
    locationSaveChain(payload).then([&outcome](const Result<Json>& r) { outcome = r; });
    std::size_t writes = 0;
    for (const auto& [status, body] : c.answers) {
      settle();
      // Exactly one pending write shows that the chain waits for each answer before it writes
      // again.
      ASSERT_EQ(count("/rest/v1/wiki_locations"), 1u) << c.name << " write " << writes;
      auto request = takeRequest("/rest/v1/wiki_locations");
      Json sent = Json::parse(request.request.body);
      // The body may be one object or an array of one row; the checks read the row in either form.
      if (sent.is_array()) sent = sent[0];
      // Compared by key with the full payload, so this finds dropped columns, not changed values.
      std::set<std::string> missing;
      for (auto& [k, v] : payload.items())
        if (!sent.contains(k)) missing.insert(k);
      EXPECT_EQ(missing, c.leftOut.at(writes)) << c.name << " write " << writes;
      reply(request, status, body);
      ++writes;
    }
    settle();
    // With the answers used up, nothing more may be sent; for the refusal and network cases this
    // proves that no second write was tried.
    EXPECT_EQ(count("/rest/v1/"), 0u) << c.name;
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome->ok(), c.ok) << c.name;
    EXPECT_LE(writes, 8u);
  }
}

// --- the user rule per section

struct UserCase {
  const SectionSpec* spec;
  bool signedIn;
  // A null here means the column is sent as null, which is different from not being sent at all.
  Json expectedUser;  // "absent" when the payload has no user_id
  bool asksUser;
};

// Three outcomes are told apart: power systems leave user_id out even with a session, factions and
// bestiary send null without one, and factions and free notes send the signed-in id.
TEST_F(WikiStore, UserRulePerSection) {
  const UserCase cases[] = {
      {&powerSystemsSpec(), true, "absent", false}, {&factionsSpec(), false, nullptr, true},
      {&factionsSpec(), true, kUserId, true},       {&bestiarySpec(), false, nullptr, true},
      {&freeNotesSpec(), true, kUserId, true},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so each sets the session it needs instead of relying on the
    // case before it.
    if (c.signedIn) signIn();
    else signOut();
    SaveRequest req;
    req.spec = c.spec;
    req.projectId = "p1";
    req.form = {{"name", "Entry"}, {"title", "Entry"}};
    // The outer optional says whether the save has finished, the inner one whether it gave a
    // record.
    std::optional<std::optional<WikiRecord>> outcome;
    saveEntry(req).then([&outcome](const std::optional<WikiRecord>& r) { outcome = r; });
    settle();
    if (c.asksUser) answerUser(c.signedIn);
    settle();
    auto write = takeRequest("/rest/v1/" + c.spec->table);
    Json sent = Json::parse(write.request.body);
    if (sent.is_array()) sent = sent[0];
    if (c.expectedUser == "absent") EXPECT_FALSE(sent.contains("user_id")) << c.spec->slug;
    else EXPECT_EQ(sent["user_id"], c.expectedUser) << c.spec->slug;
    // With IdKind::Client the sent row is echoed in an array, so it keeps the values the client
    // wrote. The other sections get a single object whose id, s1, comes from the reply.
    reply(write, 201,
          c.spec->idKind == IdKind::Client ? "[" + sent.dump() + "]" : R"({"id":"s1","name":"Entry","title":"Entry"})");
    settle();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value()) << c.spec->slug;
  }
}

// Unlike factions, which save with a null user, characters need one: without it the save ends with
// an alert and an empty result, and no row is sent.
TEST_F(WikiStore, CharactersWithoutUserOrSessionStopBeforeWriting) {
  signOut();
  SaveRequest req{&charactersSpec(), "p1", {{"name", "Ana"}}};
  std::optional<std::optional<WikiRecord>> outcome;
  saveEntry(req).then([&outcome](const std::optional<WikiRecord>& r) { outcome = r; });
  settle();
  answerUser(false);
  settle();
  EXPECT_EQ(count("/rest/v1/"), 0u);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(alerts, std::vector<std::string>{"No active session. Sign in again and try again."});
}

struct ChecksCase {
  const SectionSpec* spec;
  std::string projectId;
  Json form;
  std::string alert;
};

// The test signs nobody in, because these checks run before the user look-up. The wording for a
// missing project differs by section, and a name made only of spaces counts as empty.
TEST_F(WikiStore, ChecksAlertBeforeAnyRequest) {
  const ChecksCase cases[] = {
      {&charactersSpec(),
       "",
       {{"name", "Ana"}},
       "No project id detected in the URL. Reload the project and try again."},
      {&powerSystemsSpec(), "", {{"name", "W"}}, "Project not loaded. Open the wiki again."},
      {&floraSpec(),
       "",
       {{"name", "M"}},
       "Could not detect the project id (path /project/:id). Open the wiki from a project."},
      {&factionsSpec(), "p", {{"name", "   "}}, "Faction name is required."},
      {&bestiarySpec(), "p", {{"name", ""}}, "Creature / taxon name is required."},
  };
  for (const auto& c : cases) {
    alerts.clear();
    saveEntry(SaveRequest{c.spec, c.projectId, c.form});
    settle();
    // This list holds requests of every kind, so the check also rules out a user look-up or an
    // upload.
    EXPECT_EQ(transport->pending.size(), 0u) << c.alert;
    EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
  }
}

// --- the retry without user_id and rows read back

struct WriteCase {
  const char* name;
  const SectionSpec* spec;
  std::vector<std::pair<int, std::string>> answers;
  std::size_t writes;
  std::string alert;  // "" on success
};

// A retry follows only when the error text mentions user_id, whatever its code: the note's check
// violation 23514 is retried, the faction's 403 is not. A 201 alone is not success, since "[]" or
// null in place of the row ends in an alert. For a refused write, factions show "Unknown error"
// where power systems and notes show the backend's message.
TEST_F(WikiStore, RetryWithoutUserIdOnlyWhenNamedAndRowsReadBack) {
  const WriteCase cases[] = {
      {"faction retried",
       &factionsSpec(),
       {{400, R"({"message":"column wiki_factions.user_id does not exist","code":"42703"})"},
        {201, R"([{"id":"f1","name":"Guild"}])"}},
       2,
       ""},
      {"faction refused, not retried", &factionsSpec(), {{403, kRefused}}, 1, "Could not save: Unknown error"},
      {"faction no row back",
       &factionsSpec(),
       {{201, "[]"}},
       1,
       "Could not save: The database did not return the saved row."},
      {"artifact insert without row",
       &artifactsSpec(),
       {{201, "null"}},
       1,
       "Could not save: The database did not return the saved row."},
      {"note retried then refused",
       &freeNotesSpec(),
       {{400, R"({"message":"new row violates check on user_id","code":"23514"})"}, {403, kRefused}},
       2,
       "Could not save: permission denied for table wiki_locations"},
      {"power refused shows the backend's message",
       &powerSystemsSpec(),
       {{403, kRefused}},
       1,
       "Could not save: permission denied for table wiki_locations"},
      {"power without row back",
       &powerSystemsSpec(),
       {{201, "[]"}},
       1,
       "Could not save: The database did not return the saved row."},
  };
  signIn();
  for (const auto& c : cases) {
    alerts.clear();
    std::optional<std::optional<WikiRecord>> outcome;
    saveEntry(SaveRequest{c.spec, "p1", {{"name", "Guild"}, {"title", "T"}}})
        .then([&outcome](const std::optional<WikiRecord>& r) { outcome = r; });
    settle();
    // With UserRule::None there is no look-up to answer, and the write can follow at once.
    if (c.spec->userRule != UserRule::None) answerUser(true);
    std::size_t writes = 0;
    for (const auto& [status, body] : c.answers) {
      settle();
      auto w = takeRequest("/rest/v1/" + c.spec->table);
      Json sent = Json::parse(w.request.body);
      if (sent.is_array()) sent = sent[0];
      // The first write must carry user_id and the retry must not: the comparison expects true for
      // write 0 and false for write 1.
      if (c.spec->userRule != UserRule::None) EXPECT_EQ(sent.contains("user_id"), writes == 0) << c.name;
      reply(w, status, body);
      ++writes;
    }
    settle();
    // A request left here would be a retry that the case does not allow.
    EXPECT_EQ(count("/rest/v1/"), 0u) << c.name;
    EXPECT_EQ(writes, c.writes) << c.name;
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome->has_value(), c.alert.empty()) << c.name;
    // Success must also be silent, so an empty alert in the case means that no alert was shown at
    // all.
    EXPECT_EQ(alerts, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert}) << c.name;
  }
}

// The id in the form decides: with f9 the save is a PATCH on that row, without an id it is a POST
// and the reply brings the new id.
TEST_F(WikiStore, ServerIdSectionsUpdateAnExistingRowAndInsertANewOne) {
  signIn();
  saveEntry(SaveRequest{&floraSpec(), "p1", {{"id", "f9"}, {"name", "Moss"}}});
  settle();
  answerUser(true);
  settle();
  auto update = takeRequest("/rest/v1/wiki_flora");
  EXPECT_EQ(update.request.method, "PATCH");
  // Without this filter the PATCH would not be limited to the one row.
  EXPECT_NE(update.request.url.find("id=eq.f9"), std::string::npos);
  reply(update, 200, R"({"id":"f9","name":"Moss"})");
  saveEntry(SaveRequest{&floraSpec(), "p1", {{"name", "Fern"}}});
  settle();
  answerUser(true);
  settle();
  auto insert = takeRequest("/rest/v1/wiki_flora");
  EXPECT_EQ(insert.request.method, "POST");
  EXPECT_FALSE(Json::parse(insert.request.body).contains("id"));
  reply(insert, 201, R"({"id":"f10","name":"Fern"})");
  settle();
}

// --- pictures

TEST_F(WikiStore, PictureNotAnImageStopsBeforeAnyRequest) {
  signIn();
  SaveRequest req{&charactersSpec(), "p1", {{"name", "Ana"}}};
  // The name and the type both say PNG but the bytes are SVG markup, so the refusal has to come
  // from the content.
  req.file = pick("evil.png", "image/png", "<svg onload=alert(1)>");
  saveEntry(req);
  settle();
  // Although a session exists, not even the user look-up has been sent, so the picture is checked
  // before it.
  EXPECT_EQ(transport->pending.size(), 0u);
  EXPECT_EQ(alerts, std::vector<std::string>{"Could not save: Only PNG, JPEG, GIF and WebP images can be used."});
}

struct UploadCase {
  const char* name;
  int firstBucket, secondBucket;  // statuses; 0: not asked
  int write;                      // status of the row write; 0: not made
  std::string storedBucket;       // bucket of the written address, "" when nothing written
  bool uploadedRemoved;           // the orphan is removed after a failed write
};

// The picture goes to wiki_assets first and, when that fails, to wiki-assets, whose name differs
// only in the hyphen. The row is written only after a bucket has accepted the file, so two
// refusals mean no row write. If the row write fails, the file just uploaded is deleted again,
// since no row would point to it.
TEST_F(WikiStore, PortraitBucketsFallbackAndOrphans) {
  const UploadCase cases[] = {
      {"first bucket", 200, 0, 201, "wiki_assets", false},
      {"fallback bucket", 400, 200, 201, "wiki-assets", false},
      {"both refuse", 400, 403, 0, "", false},
      {"write fails after upload", 200, 0, 403, "", true},
  };
  signIn();
  for (const auto& c : cases) {
    alerts.clear();
    SaveRequest req{&charactersSpec(), "p1", {{"name", "Ana"}}};
    // The first bytes are those of a JPEG, so the content check passes. The length is 4 + 8 = 12,
    // and the last hex escape ends before the j because j is not a hex digit.
    req.file = pick("Face.JPG", "image/jpeg", std::string("\xFF\xD8\xFF\xE0jpegdata", 12));
    std::optional<std::optional<WikiRecord>> outcome;
    saveEntry(req).then([&outcome](const std::optional<WikiRecord>& r) { outcome = r; });
    settle();
    answerUser(true);
    settle();
    auto up = takeRequest("/storage/v1/object/wiki_assets/characters/p1/");
    EXPECT_EQ(up.header("Content-Type"), "image/jpeg") << c.name;
    EXPECT_NE(up.request.url.find("-main-"), std::string::npos);
    // The picked name ends in .JPG, yet the stored name must end in .jpg.
    EXPECT_EQ(up.request.url.substr(up.request.url.size() - 4), ".jpg") << c.name;
    reply(up, c.firstBucket,
          c.firstBucket == 200 ? R"({"Key":"x"})" : R"({"message":"Bucket not found","statusCode":"404"})");
    settle();
    if (c.secondBucket) {
      auto up2 = takeRequest("/storage/v1/object/wiki-assets/characters/p1/");
      reply(up2, c.secondBucket, c.secondBucket == 200 ? R"({"Key":"x"})" : R"({"message":"refused by storage"})");
      settle();
    }
    if (c.write) {
      auto w = takeRequest("/rest/v1/wiki_characters");
      Json sent = Json::parse(w.request.body);
      if (sent.is_array()) sent = sent[0];
      // The row must point to the bucket that took the file. In the failed-write case storedBucket
      // is empty, so wiki_assets, where its upload went, is expected instead.
      EXPECT_NE(sent["image_url"].get<std::string>().find(
                    "/storage/v1/object/public/" +
                    (c.storedBucket.empty() ? std::string("wiki_assets") : c.storedBucket) + "/characters/p1/"),
                std::string::npos)
          << c.name;
      reply(w, c.write, c.write == 201 ? "[" + sent.dump() + "]" : kRefused);
      settle();
    }
    // The uploads are answered by now, so the one storage request allowed to be waiting is the
    // removal of the orphan.
    EXPECT_EQ(count("/storage/v1/object/wiki_assets") + count("/storage/v1/object/wiki-assets"),
              c.uploadedRemoved ? 1u : 0u)
        << c.name;
    if (c.uploadedRemoved) {
      auto removal = takeRequest("/storage/v1/object/wiki_assets");
      EXPECT_EQ(removal.request.method, "DELETE");
      reply(removal, 200, "[]");
      settle();
    }
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome->has_value(), !c.storedBucket.empty()) << c.name;
    // Only the case where both buckets refuse gets here; its alert carries the second bucket's
    // message, not the first one's "Bucket not found".
    if (c.firstBucket != 200 && c.secondBucket != 200)
      EXPECT_EQ(alerts, std::vector<std::string>{"Could not save: refused by storage"}) << c.name;
    EXPECT_EQ(transport->pending.size(), 0u) << c.name;
  }
}

// A size refusal is final: the 413 does not lead to the second bucket, while the 400 in the test
// above does. Both cases end in the same alert, which replaces the backend's own text.
TEST_F(WikiStore, ARefusedOrOversizedPictureIsSentAtMostOnceAndExplainedInTheInterfacesLanguage) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // the first bucket's answer; 0: nothing sent
    std::string body;
    std::string alert;
  } cases[] = {
      {"refused as too large", "jpegdata", 413,
       R"({"statusCode":"413","error":"Payload too large","message":"The object exceeded the maximum allowed size"})",
       "Could not save: The picture is larger than 10 MB; choose a smaller one."},
      {"larger than the buckets take", std::string(10485761, 'x'), 0, "",
       "Could not save: The picture is larger than 10 MB; choose a smaller one."},
  };
  signIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    SaveRequest req{&charactersSpec(), "p1", {{"name", "Ana"}}};
    // The JPEG bytes come first so that the picture passes the content check and only its size can
    // stop it. The large case is 10485761 + 4 = 10485765 bytes, just over 10 * 1048576 = 10485760.
    req.file = pick("Face.JPG", "image/jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + c.bytes);
    saveEntry(req);
    settle();
    answerUser(true);
    settle();
    if (c.status) {
      auto up = takeRequest("/storage/v1/object/wiki_assets/characters/p1/");
      reply(up, c.status, c.body);
      settle();
    }
    EXPECT_EQ(count("/storage/v1/object/"), 0u) << "the other bucket is never tried";
    EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
  }
}

// The old file goes only when the row has been saved and no longer points to it. Deleting it after
// a 403 would leave the stored row with a dead address.
TEST_F(WikiStore, PreviousPictureDeletedOnlyAfterSuccessfulWriteAndWhenChanged) {
  signIn();
  const std::string old = "http://127.0.0.1:5400/storage/v1/object/public/wiki_assets/characters/p1/c1-main-1.png";
  struct Case {
    const char* name;
    Json formPicture;
    int write;
    bool oldRemoved;
  } cases[] = {
      {"removed and saved", nullptr, 201, true},
      {"untouched", old, 201, false},
      {"write fails", nullptr, 403, false},
  };
  for (const auto& c : cases) {
    SaveRequest req{&charactersSpec(), "p1", {{"id", "c1"}, {"name", "Ana"}, {"image_url", c.formPicture}}};
    // The address held before the edit; the "untouched" case sends the same one in the form, so
    // nothing is deleted.
    req.previousPicture = old;
    saveEntry(req);
    settle();
    answerUser(true);
    settle();
    auto w = takeRequest("/rest/v1/wiki_characters");
    Json sent = Json::parse(w.request.body);
    if (sent.is_array()) sent = sent[0];
    EXPECT_EQ(sent["image_url"], c.formPicture) << c.name;
    // Both successful cases get the same row back, without image_url, so the choice to delete has
    // to come from the form and not from the reply.
    reply(w, c.write, c.write == 201 ? R"([{"id":"c1","name":"Ana"}])" : kRefused);
    settle();
    EXPECT_EQ(count("/storage/v1/object/wiki_assets"), c.oldRemoved ? 1u : 0u) << c.name;
    if (c.oldRemoved) {
      auto r = takeRequest("/storage/v1/object/wiki_assets");
      // The old address is taken apart: the bucket goes into the request's URL and the path inside
      // it into the body.
      EXPECT_NE(r.request.body.find("characters/p1/c1-main-1.png"), std::string::npos);
      reply(r, 200, "[]");
      settle();
    }
  }
}

TEST_F(WikiStore, LocationSaveWritesCoverCache) {
  signIn();
  screen.storage().setItem("wiki_location_cover_cache", R"({"l1":"http://old","other":"http://x"})");
  struct Case {
    const char* name;
    Json cover;
    std::string rowBack;
    Json cached;
  } cases[] = {
      {"cover dropped by the chain stays on this device", "http://new", R"([{"id":"l1","name":"Town"}])", "http://new"},
      {"saved without cover", nullptr, R"([{"id":"l1","name":"Town","cover_url":null}])", "absent"},
  };
  for (const auto& c : cases) {
    std::optional<std::optional<WikiRecord>> outcome;
    saveEntry(SaveRequest{&locationsSpec(), "p1", {{"id", "l1"}, {"name", "Town"}, {"cover_url", c.cover}}})
        .then([&outcome](const std::optional<WikiRecord>& r) { outcome = r; });
    settle();
    answerUser(true);
    settle();
    // Dereferencing the pointer passes the request as an lvalue; the temporary lives until the end
    // of the statement.
    reply(*std::make_unique<backend::testing::PendingRequest>(takeRequest("/rest/v1/wiki_locations")), 201, c.rowBack);
    settle();
    ASSERT_TRUE(outcome && *outcome) << c.name;
    // The record handed back holds the cover from the form even where the returned row has no such
    // column.
    EXPECT_EQ((**outcome)["cover_url"], c.cover) << c.name;
    Json cache = readLocationCoverCache(screen.storage());
    EXPECT_EQ(cache.value("l1", Json("absent")), c.cached) << c.name;
    EXPECT_EQ(cache["other"], "http://x");
  }
}

// --- delete

TEST_F(WikiStore, DeleteOrderRowThenBoardThenFilesAndCache) {
  screen.storage().setItem("wiki_location_cover_cache", R"({"l1":"http://x"})");
  // Left unresolved at first, so the test can look at the state between the row's deletion and the
  // end of the board's work.
  async::Promise<void> board;
  std::vector<std::string> calls;
  // The lambda captures locals by reference, so it is valid only while the test body runs;
  // TearDown resets the ports afterwards.
  shell::shellPorts().blueprint.removeNodesBySourceId = [&](const std::string& p, const std::string& s) {
    calls.push_back(p + "/" + s);
    return board.future();
  };
  // One picture field is an address and the other is null, so exactly one file removal is
  // expected.
  WikiRecord record = {
      {"id", "l1"},
      {"name", "Town"},
      {"cover_url", "http://127.0.0.1:5400/storage/v1/object/public/wiki_assets/locations/p1/l1-cover-1.png"},
      {"image_url", nullptr}};
  std::optional<bool> done;
  deleteEntry(&locationsSpec(), "p1", record).then([&done](bool ok) { done = ok; });
  settle();
  auto del = takeRequest("/rest/v1/wiki_locations");
  EXPECT_EQ(del.request.method, "DELETE");
  // The board must keep its nodes until the database has confirmed that the row is gone.
  EXPECT_TRUE(calls.empty());
  // The deleted row has to come back in the reply, because an empty list counts as a refusal.
  reply(del, 200, R"([{"id":"l1"}])");
  settle();
  EXPECT_EQ(calls, std::vector<std::string>{"p1/l1"});
  EXPECT_EQ(count("/storage/"), 0u);  // files wait for the board
  EXPECT_FALSE(done.has_value());
  board.resolve();
  settle();
  EXPECT_EQ(count("/storage/v1/object/wiki_assets"), 1u);
  // The delete reports success while the file removal is still unanswered, so it does not wait for
  // storage.
  EXPECT_EQ(done, true);
  EXPECT_EQ(readLocationCoverCache(screen.storage()), Json::object());
  reply(*std::make_unique<backend::testing::PendingRequest>(takeRequest("/storage/")), 200, "[]");
}

// A 200 with "[]" means that no row was deleted, so it is treated like the 403: the result is
// false and the board is not touched.
TEST_F(WikiStore, RefusedDeleteChangesNothing) {
  std::vector<std::string> calls;
  shell::shellPorts().blueprint.removeNodesBySourceId = [&](const std::string& p, const std::string& s) {
    calls.push_back(p + "/" + s);
    return async::Future<void>::done();
  };
  for (auto answer : {std::pair<int, std::string>{200, "[]"}, {403, kRefused}}) {
    std::optional<bool> done;
    deleteEntry(&floraSpec(), "p1", {{"id", "f1"}}).then([&done](bool ok) { done = ok; });
    settle();
    reply(*std::make_unique<backend::testing::PendingRequest>(takeRequest("/rest/v1/wiki_flora")), answer.first,
          answer.second);
    settle();
    EXPECT_EQ(done, false);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(logs.size(), 2u);
}

// --- load

TEST_F(WikiStore, LoadFallbacksAndLastFailureKeepsNothing) {
  struct Case {
    const SectionSpec* spec;
    // The number of entries is also the number of attempts expected: three for artifacts, one for
    // power systems. The next attempt follows even though the error names no column.
    std::vector<std::string> selects;  // the select= of each attempt, all failing
    // An empty text accepts any log line that starts with "error: ".
    std::string log;
  } cases[] = {
      {&charactersSpec(), {"select=*&", "select=*&"}, ""},
      {&powerSystemsSpec(), {"select=id,name,type"}, ""},
      {&artifactsSpec(), {"user_id", "select=id,project_id,name", "select=*&"}, "wiki_artifacts select:"},
      {&freeNotesSpec(), {"order=created_at.desc", "order=created_at.desc"}, "wiki_free_notes select:"},
  };
  for (const auto& c : cases) {
    logs.clear();
    std::optional<bool> ok;
    loadEntries(c.spec, "p1").then([&ok](const Result<std::vector<WikiRecord>>& r) { ok = r.ok(); });
    for (const auto& part : c.selects) {
      settle();
      auto q = takeRequest("/rest/v1/" + c.spec->table);
      EXPECT_NE(q.request.url.find(part), std::string::npos) << c.spec->slug << " " << q.request.url;
      // Each fallback has to keep the project filter, or rows of other projects could be read.
      EXPECT_NE(q.request.url.find("project_id=eq.p1"), std::string::npos);
      reply(q, 400, R"({"message":"boom","code":"XX000"})");
    }
    settle();
    EXPECT_EQ(ok, false) << c.spec->slug;
    EXPECT_EQ(count("/rest/v1/"), 0u);
    // Even the three failed attempts for artifacts give one entry, so a failure that still has a
    // fallback is not logged.
    ASSERT_EQ(logs.size(), 1u) << c.spec->slug;
    EXPECT_EQ(logs[0].rfind("error: " + c.log, 0), 0u) << logs[0];
  }
}

TEST_F(WikiStore, LoadFillsLocationCoversFromTheCache) {
  // The three rows cover three states: a cover of its own is kept, a null one is filled from the
  // cache, and a row with neither a column nor a cache entry reads as null.
  screen.storage().setItem("wiki_location_cover_cache", R"({"l2":"http://cached"})");
  std::vector<WikiRecord> got;
  loadEntries(&locationsSpec(), "p1").then([&got](const Result<std::vector<WikiRecord>>& r) { got = r.value(); });
  settle();
  reply(*std::make_unique<backend::testing::PendingRequest>(takeRequest("/rest/v1/wiki_locations")), 200,
        R"([{"id":"l1","cover_url":"http://own"},{"id":"l2","cover_url":null},{"id":"l3"}])");
  settle();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["cover_url"], "http://own");
  EXPECT_EQ(got[1]["cover_url"], "http://cached");
  EXPECT_EQ(got[2]["cover_url"], nullptr);
}

}  // namespace
}  // namespace mirelo::wiki
