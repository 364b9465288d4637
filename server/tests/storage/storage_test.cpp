// Stored files over real HTTP against an in-process server on a fresh database.
#include <gtest/gtest.h>

#include "../auth/app_tables.hpp"
#include "schema/schema.hpp"
#include "storage/objects.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// Just the eight-byte PNG signature followed by filler, 16 bytes in all, so no decoder would
// accept it. Tests using it rely on the server judging a file by its leading bytes; a server that
// fully decoded pictures would need real samples here.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "jpeg-body";
const std::string kGif = "GIF89a-gif-body";
// The explicit length of 20 matters: the size field holds zero bytes, and building the string from
// a plain literal would stop after "RIFF\x10", five bytes in, before the WEBP mark that identifies
// the format.
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 body", 20);
const std::string kHtml = "<html><script>alert(1)</script></html>";

// Gives each test its own store and running server, four users and one project, and sends storage
// calls over HTTP. The users differ in their tie to the project: the owner through
// projects.user_id, the editor and viewer through project_members rows, the stranger through
// nothing. The parameterised suites below derive from this class and name users by word, which
// who() turns into a token and fill() into ids inside a key.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and also keeps the test body from running, so without a cluster
    // no test touches the empty users and project.
    if (!store.available()) GTEST_SKIP() << "no PostgreSQL cluster";
    ensureAppTables(*server.context().db);
    owner = server.makeUser("owner");
    editor = server.makeUser("editor");
    viewer = server.makeUser("viewer");
    stranger = server.makeUser("stranger");
    project = schema::newUuid();
    // The rows go in by SQL rather than through the API, so the storage tests don't depend on
    // project or membership endpoints working. The owner gets no project_members row; ownership
    // rests on user_id alone.
    exec("INSERT INTO projects (id, user_id, title) VALUES ($1, $2, 'Book')", {project, owner.id});
    exec("INSERT INTO project_members (id, project_id, user_id, role) VALUES ($1, $2, $3, 'editor')",
         {schema::newUuid(), project, editor.id});
    exec("INSERT INTO project_members (id, project_id, user_id, role) VALUES ($1, $2, $3, 'viewer')",
         {schema::newUuid(), project, viewer.id});
  }
  // ASSERT_TRUE needs a void function and leaves only this helper when it fails. The calling test
  // is marked as failed but carries on with its next line.
  void exec(const std::string& sql, const db::Params& params) {
    auto r = server.context().db->query(sql, params);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // The path is joined as given, with no percent-encoding, so a caller must pass a key already in
  // the form it should have on the wire. The type argument is merely the uploader's claim, which
  // some tests make false on purpose.
  HttpResult upload(const std::string& bucketAndKey, const std::string& bytes, const std::string& token,
                    const std::string& type = "image/png") {
    return server.request("POST", "/storage/v1/object/" + bucketAndKey, bytes, token, {{"Content-Type", type}});
  }
  HttpResult read(const std::string& bucketAndKey) {
    // Pictures are loaded by the page without any key.
    return httpRequest(server.port(), "GET", "/storage/v1/object/public/" + bucketAndKey);
  }
  // The bucket goes in the address while the keys in the body leave it out: removing
  // "avatars/<id>/a.png" means bucket "avatars" and key "<id>/a.png". Despite the field name
  // "prefixes", the tests pass whole keys.
  HttpResult remove(const std::string& bucket, const json& keys, const std::string& token) {
    return server.request("DELETE", "/storage/v1/object/" + bucket, json{{"prefixes", keys}}.dump(), token);
  }
  HttpResult list(const std::string& bucket, const json& body, const std::string& token) {
    return server.request("POST", "/storage/v1/object/list/" + bucket, body.dump(), token);
  }
  // Any name not listed, "anon" among them, yields an empty token. Such a call still goes through
  // server.request and is answered 403 on upload, whereas a bare httpRequest without the key gets
  // 401 in WritesNeedTheKey.
  std::string who(const std::string& name) const {
    if (name == "owner") return owner.token;
    if (name == "editor") return editor.token;
    if (name == "viewer") return viewer.token;
    if (name == "stranger") return stranger.token;
    return {};
  }
  // "{p}" is the project id, "{me}" the caller's id, "{owner}" the owner's.
  std::string fill(std::string key, const std::string& caller) const {
    // Searches again from the start after each replacement until the mark is gone, so a mark may
    // occur more than once. The value must not contain its own mark, or the loop would never end;
    // ids and the word "anon" don't.
    auto put = [&](const std::string& mark, const std::string& value) {
      for (auto at = key.find(mark); at != std::string::npos; at = key.find(mark)) key.replace(at, mark.size(), value);
    };
    const std::string me = caller == "owner"      ? owner.id
                           : caller == "editor"   ? editor.id
                           : caller == "viewer"   ? viewer.id
                           : caller == "stranger" ? stranger.id
                                                  : std::string("anon");
    // For the viewer, "avatars/{me}/avatar-1.png" becomes "avatars/<viewer id>/avatar-1.png".
    // Marks that don't occur in the key are simply left out of play, so plain keys such as
    // "covers/1-a.png" pass through unchanged.
    put("{p}", project);
    put("{me}", me);
    put("{owner}", owner.id);
    return key;
  }

  // Must stay declared before server, whose initialiser calls store.options(). Members are
  // destroyed in reverse order, so the server also goes down before the store it runs on.
  TestStore store;
  TestServer server{store.options()};
  TestUser owner, editor, viewer, stranger;
  std::string project;
};

// The upload claims text/html for PNG bytes, so an answer of image/png can only come from looking
// at the content. HEAD must find the same file, and a missing key and an unknown bucket both read
// as 404.
TEST_F(Storage, UploadThenPublicReadServesTheSniffedTypeSafely) {
  auto up = upload("avatars/" + owner.id + "/avatar-1.png", kPng, owner.token, "text/html");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json()["Key"], "avatars/" + owner.id + "/avatar-1.png");
  auto got = read("avatars/" + owner.id + "/avatar-1.png");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body, kPng);
  EXPECT_EQ(got.header("content-type"), "image/png");  // the bytes decide, not the uploader's claim
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  auto head = httpRequest(server.port(), "HEAD", "/storage/v1/object/public/avatars/" + owner.id + "/avatar-1.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(read("avatars/" + owner.id + "/missing.png").status, 404);
  EXPECT_EQ(read("nobucket/x.png").status, 404);
}

// One row per kind of content. servedAs and download are read only when uploadStatus is 200, so
// the refused rows fill them with placeholders.
struct TypeCase {
  const char* name;
  const char* bucket;  // key below "{me}/"
  std::string bytes;
  int uploadStatus;
  const char* servedAs;
  bool download;
};

class StoredTypes : public Storage, public ::testing::WithParamInterface<TypeCase> {};

// The key ends in ".bin" and the claim is text/html for each row, so neither the extension nor the
// header can account for the expected type.
TEST_P(StoredTypes, OnlyPicturesAreServedAsThemselves) {
  const auto& c = GetParam();
  const std::string key = std::string(c.bucket) + "/" + owner.id + "/file.bin";
  auto up = upload(key, c.bytes, owner.token, "text/html");
  ASSERT_EQ(up.status, c.uploadStatus) << up.body;
  auto got = read(key);
  // A refused upload must also leave nothing behind: the read made just before has to be a 404.
  // The header checks below make sense only for a stored file, hence the early return.
  if (c.uploadStatus != 200) {
    EXPECT_EQ(got.status, 404);
    return;
  }
  EXPECT_EQ(got.body, c.bytes);
  EXPECT_EQ(got.header("content-type"), c.servedAs);
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  // rfind with position 0 matches only at the start of the header, so "attachment; filename=..."
  // counts as a download and a value that mentions the word later does not.
  EXPECT_EQ(got.header("content-disposition").rfind("attachment", 0) == 0, c.download);
}

// The same HTML bytes appear twice with different outcomes: 415 in avatars, but accepted in
// support_attachments and served as application/octet-stream with a download header, so a browser
// won't render them. A PNG in that bucket is still shown inline. The lambda's names become part of
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTypes,
    ::testing::Values(TypeCase{"Png", "avatars", kPng, 200, "image/png", false},
                      TypeCase{"Jpeg", "avatars", kJpeg, 200, "image/jpeg", false},
                      TypeCase{"Gif", "avatars", kGif, 200, "image/gif", false},
                      TypeCase{"Webp", "avatars", kWebp, 200, "image/webp", false},
                      TypeCase{"HtmlAsAvatar", "avatars", kHtml, 415, "", false},
                      TypeCase{"SvgAsAvatar", "avatars", "<svg onload=alert(1)/>", 415, "", false},
                      TypeCase{"HtmlAttachment", "support_attachments", kHtml, 200, "application/octet-stream", true},
                      TypeCase{"PngAttachment", "support_attachments", kPng, 200, "image/png", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The second upload sends different bytes from the first. Reading back the PNG therefore proves
// that the 409 came without overwriting, which identical bytes couldn't show.
TEST_F(Storage, AnUploadNeverReplacesAnExistingFile) {
  const std::string key = "avatars/" + owner.id + "/a.png";
  ASSERT_EQ(upload(key, kPng, owner.token).status, 200);
  auto again = upload(key, kGif, owner.token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"], "Duplicate");
  EXPECT_EQ(read(key).body, kPng);
}

struct KeyCase {
  const char* name;
  const char* target;  // after /storage/v1/object/, as sent on the wire
};

// Keys that must be turned away before anything is stored. They are written percent-encoded where
// needed, because the server has to judge the key after decoding it.
class BadKeys : public Storage, public ::testing::WithParamInterface<KeyCase> {};

// Each target is tried as the owner, inside the owner's own folder where one is named, so a 400
// comes from the key's form and not from missing rights.
TEST_P(BadKeys, AreRefusedAndStoreNothing) {
  const std::string target = fill(GetParam().target, "owner");
  auto up = server.request("POST", "/storage/v1/object/" + target, kPng, owner.token, {{"Content-Type", "image/png"}});
  EXPECT_EQ(up.status, 400) << up.body;
  auto got = httpRequest(server.port(), "GET", "/storage/v1/object/public/" + target);
  // Either status will do for the read; what matters is that no file comes back.
  EXPECT_TRUE(got.status == 400 || got.status == 404) << got.status;
  // Counts rows of the whole table, not just the requested key. That catches a server that tidies
  // the key and stores the bytes under another name, and it works because the database starts out
  // without stored files.
  auto rows = server.context().db->query("SELECT 1 FROM storage_objects");
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows.value().empty());
}

// "avatars/{me}/../x.png" would resolve to "avatars/x.png", outside the user's folder, and
// "avatars/{me}%2F..%2F..%2Fx.png" climbs a level further, out of the bucket. The UTF-8 rows cover
// a byte that can't occur (FF), a two-byte spelling of "/" (C0 AF) and an encoded surrogate (ED A0
// 80), all invalid in strict UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadKeys,
    ::testing::Values(KeyCase{"DotDot", "avatars/{me}/../x.png"}, KeyCase{"EncodedDotDot", "avatars/{me}/%2E%2E/x.png"},
                      KeyCase{"EncodedSlashDotDot", "avatars/{me}%2F..%2F..%2Fx.png"},
                      KeyCase{"Dot", "avatars/{me}/./x.png"}, KeyCase{"Backslash", "avatars/{me}/a%5C..%5Cx.png"},
                      KeyCase{"EmptySegment", "avatars/{me}//x.png"}, KeyCase{"TrailingSlash", "avatars/{me}/x/"},
                      KeyCase{"ControlCharacter", "avatars/{me}/a%01b.png"}, KeyCase{"Nul", "avatars/{me}/a%00.png"},
                      KeyCase{"BadUtf8", "avatars/{me}/a%FF.png"},
                      KeyCase{"OverlongSlash", "avatars/{me}/a%C0%AFb.png"},
                      KeyCase{"EncodedSurrogate", "avatars/{me}/a%ED%A0%80.png"}, KeyCase{"NoKey", "avatars/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Storage, SizeLimitsArePerBucket) {
  // Exactly 5 MiB: 5,242,880 bytes, made of the 16 bytes of kPng and 5,242,864 of filler. It keeps
  // the PNG start so that size is the one reason for a refusal. The limit is inclusive: this
  // passes, and one byte more is a 413 in avatars.
  const std::string exact = kPng + std::string(5 * 1024 * 1024 - kPng.size(), 'x');
  EXPECT_EQ(upload("avatars/" + owner.id + "/exact.png", exact, owner.token).status, 200);
  auto over = upload("avatars/" + owner.id + "/over.png", exact + "x", owner.token);
  EXPECT_EQ(over.status, 413) << over.body;
  EXPECT_EQ(read("avatars/" + owner.id + "/over.png").status, 404);
  // A cover may be larger than an avatar.
  EXPECT_EQ(upload("covers/1-big.png", exact + "x", owner.token).status, 200);
}

struct AccessCase {
  const char* name;
  const char* caller;  // owner, editor, viewer, stranger, anon
  const char* key;
  int status;
};

class UploadAccess : public Storage, public ::testing::WithParamInterface<AccessCase> {};

// The read back uses no key, so it shows whether the file exists regardless of who was calling. A
// refused write must leave a 404 there, whatever status the upload itself got.
TEST_P(UploadAccess, WritesOnlyWhereTheCallerMay) {
  const auto& c = GetParam();
  const std::string key = fill(c.key, c.caller);
  auto r = upload(key, kPng, who(c.caller));
  EXPECT_EQ(r.status, c.status) << key << " " << r.body;
  EXPECT_EQ(read(key).status, c.status == 200 ? 200 : 404);
}

// The rows spell out the write rule per bucket. In avatars and support_attachments the first
// folder must be the caller's id; covers takes anyone signed in. Project pictures need the owner
// or an editor and a known folder before the project id, so "wiki_assets/{p}/x.png" fails even for
// the owner. Boards fit in blueprint_assets or a wiki bucket, but characters don't fit in
// blueprint_assets. "nope" is no valid project id and must still give a 403.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadAccess,
    ::testing::Values(AccessCase{"OwnAvatar", "viewer", "avatars/{me}/avatar-1.png", 200},
                      AccessCase{"OthersAvatar", "stranger", "avatars/{owner}/avatar-1.png", 403},
                      AccessCase{"AvatarOutsideAnyFolder", "owner", "avatars/avatar-1.png", 403},
                      AccessCase{"AnonAvatar", "anon", "avatars/{owner}/avatar-1.png", 403},
                      AccessCase{"OwnAttachment", "stranger", "support_attachments/{me}/1_a.png", 200},
                      AccessCase{"OthersAttachment", "stranger", "support_attachments/{owner}/1_a.png", 403},
                      AccessCase{"CoverSignedIn", "stranger", "covers/1700000000000-a.png", 200},
                      AccessCase{"CoverAnon", "anon", "covers/1700000000000-a.png", 403},
                      AccessCase{"CharacterOwner", "owner", "wiki_assets/characters/{p}/e-main-1.png", 200},
                      AccessCase{"CharacterEditor", "editor", "wiki_assets/characters/{p}/e-main-1.png", 200},
                      AccessCase{"LocationEditorFallbackBucket", "editor", "wiki-assets/locations/{p}/e-cover-1.png",
                                 200},
                      AccessCase{"CharacterViewer", "viewer", "wiki_assets/characters/{p}/e-main-1.png", 403},
                      AccessCase{"CharacterStranger", "stranger", "wiki_assets/characters/{p}/e-main-1.png", 403},
                      AccessCase{"CharacterAnon", "anon", "wiki_assets/characters/{p}/e-main-1.png", 403},
                      AccessCase{"UnknownProject", "owner", "wiki_assets/characters/nope/e-main-1.png", 403},
                      AccessCase{"WikiOutsideProjectFolders", "owner", "wiki_assets/{p}/x.png", 403},
                      AccessCase{"BoardEditor", "editor", "blueprint_assets/blueprint/{p}/n-1.png", 200},
                      AccessCase{"BoardInWikiBucket", "editor", "wiki_assets/blueprint/{p}/n-1.png", 200},
                      AccessCase{"BoardViewer", "viewer", "blueprint_assets/blueprint/{p}/n-1.png", 403},
                      AccessCase{"BoardWrongFolder", "owner", "blueprint_assets/characters/{p}/n-1.png", 403},
                      AccessCase{"UnknownBucket", "owner", "secrets/{me}/x.png", 404}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Storage, RemovalTakesSeveralKeysAndOnlyThoseTheCallerMayRemove) {
  const std::string mine1 = "avatars/" + owner.id + "/a.png";
  const std::string mine2 = "avatars/" + owner.id + "/b.png";
  const std::string theirs = "avatars/" + stranger.id + "/c.png";
  ASSERT_EQ(upload(mine1, kPng, owner.token).status, 200);
  ASSERT_EQ(upload(mine2, kPng, owner.token).status, 200);
  ASSERT_EQ(upload(theirs, kPng, stranger.token).status, 200);

  // Four keys go in: two of the owner's, one of the stranger's and one that doesn't exist. The
  // answer is still 200 and lists the two that were really removed, so callers must compare the
  // list with what they asked for.
  auto r = remove("avatars", {owner.id + "/a.png", owner.id + "/b.png", stranger.id + "/c.png", owner.id + "/gone.png"},
                  owner.token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().size(), 2u);
  EXPECT_EQ(r.json()[0]["name"], owner.id + "/a.png");
  EXPECT_EQ(read(mine1).status, 404);
  EXPECT_EQ(read(mine2).status, 404);
  EXPECT_EQ(read(theirs).status, 200);
  // The key is free again.
  EXPECT_EQ(upload(mine1, kPng, owner.token).status, 200);
  // A malformed key is an error for the request, unlike a forbidden or absent key, which is just
  // left out of the answer.
  EXPECT_EQ(remove("avatars", {"../x"}, owner.token).status, 400);
}

struct RemoveCase {
  const char* name;
  const char* uploader;
  const char* remover;
  const char* key;
  bool removed;
};

class RemoveAccess : public Storage, public ::testing::WithParamInterface<RemoveCase> {};

// A refusal shows up as an empty list and a file that can still be read, so the checks look at
// those rather than at a status.
TEST_P(RemoveAccess, FollowsTheWriteRule) {
  const auto& c = GetParam();
  const std::string full = fill(c.key, c.uploader);
  ASSERT_EQ(upload(full, kPng, who(c.uploader)).status, 200);
  // Splits at the first slash because remove() wants bucket and key apart: "covers/1-a.png" gives
  // "covers" and "1-a.png", and later slashes stay in the key.
  const auto slash = full.find('/');
  auto r = remove(full.substr(0, slash), {full.substr(slash + 1)}, who(c.remover));
  if (std::string(c.remover) == "anon") EXPECT_EQ(r.json().size(), 0u);
  else EXPECT_EQ(r.json().size(), c.removed ? 1u : 0u) << r.body;
  EXPECT_EQ(read(full).status, c.removed ? 404 : 200);
}

// A cover's key names no user or project, so the two cover rows can differ only through a stored
// record of the uploader. Any signed-in user may add a cover, but not remove another's. For
// project pictures the role decides: the editor may remove what the owner uploaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveAccess,
    ::testing::Values(RemoveCase{"CoverByUploader", "owner", "owner", "covers/1-a.png", true},
                      RemoveCase{"CoverByAnother", "owner", "stranger", "covers/1-a.png", false},
                      RemoveCase{"CharacterByEditor", "owner", "editor", "wiki_assets/characters/{p}/e.png", true},
                      RemoveCase{"CharacterByViewer", "owner", "viewer", "wiki_assets/characters/{p}/e.png", false},
                      RemoveCase{"BoardByStranger", "editor", "stranger", "blueprint_assets/blueprint/{p}/n.png",
                                 false},
                      RemoveCase{"AttachmentByAnon", "owner", "anon", "support_attachments/{owner}/1_a.png", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Storage, ListingShowsOneFolderSortedWithSubFoldersAsNullIds) {
  // Uploaded out of order so that a sorted answer can't come from insertion order. The two files
  // under "sub" must fold into a single entry, giving four entries for five files.
  for (const char* name : {"c.png", "a.png", "b.png", "sub/x.png", "sub/y.png"})
    ASSERT_EQ(upload("avatars/" + owner.id + "/" + name, kPng, owner.token).status, 200);
  auto all = list("avatars", {{"prefix", owner.id}, {"limit", 100}, {"sortBy", {{"column", "name"}, {"order", "asc"}}}},
                  owner.token);
  ASSERT_EQ(all.status, 200) << all.body;
  std::vector<std::string> names;
  for (const auto& e : all.json()) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "c.png", "sub"}));
  // A null id is how a client tells a folder from a file; "sub" sorts last here, at index 3.
  EXPECT_TRUE(all.json()[3]["id"].is_null());
  EXPECT_TRUE(all.json()[0]["id"].is_string());
  EXPECT_EQ(all.json()[0]["metadata"]["size"], kPng.size());

  // The prefix ends in a slash this time and must mean the same folder. With the entries a, b, c,
  // sub, offset 1 and limit 2 leave b and c. No sortBy is sent, so this also fixes ascending name
  // order as the default.
  auto page = list("avatars", {{"prefix", owner.id + "/"}, {"limit", 2}, {"offset", 1}}, owner.token);
  ASSERT_EQ(page.json().size(), 2u);
  EXPECT_EQ(page.json()[0]["name"], "b.png");
  auto desc = list("avatars", {{"prefix", owner.id}, {"sortBy", {{"column", "name"}, {"order", "desc"}}}}, owner.token);
  EXPECT_EQ(desc.json()[0]["name"], "sub");
  auto sub = list("avatars", {{"prefix", owner.id + "/sub"}}, owner.token);
  EXPECT_EQ(sub.json().size(), 2u);

  // Someone else's folder lists as empty.
  EXPECT_EQ(list("avatars", {{"prefix", owner.id}}, stranger.token).json().size(), 0u);
  // An unreadable folder lists as empty, but a prefix with ".." is a malformed request and gets a
  // 400, as it would in an upload.
  EXPECT_EQ(list("avatars", {{"prefix", owner.id + "/.."}}, owner.token).status, 400);
}

// Reading is wider than writing: the viewer, who gets a 403 when uploading here, may list the
// folder. The stranger gets an empty list rather than an error.
TEST_F(Storage, ProjectFoldersListForEveryoneWhoMayReadTheProject) {
  ASSERT_EQ(upload("wiki_assets/characters/" + project + "/e-main-1.png", kPng, owner.token).status, 200);
  const json body{{"prefix", "characters/" + project}};
  EXPECT_EQ(list("wiki_assets", body, viewer.token).json().size(), 1u);
  EXPECT_EQ(list("wiki_assets", body, stranger.token).json().size(), 0u);
}

TEST_F(Storage, DeletingAProjectRemovesItsPictures) {
  // The second project has the same owner, so its picture survives only if clean-up goes by
  // project id and not by user.
  const std::string other = schema::newUuid();
  exec("INSERT INTO projects (id, user_id, title) VALUES ($1, $2, 'Other')", {other, owner.id});
  const std::vector<std::string> gone{
      "wiki_assets/characters/" + project + "/e.png", "wiki-assets/locations/" + project + "/l.png",
      "blueprint_assets/blueprint/" + project + "/n.png", "wiki_assets/blueprint/" + project + "/n.png"};
  for (const auto& key : gone) ASSERT_EQ(upload(key, kPng, owner.token).status, 200);
  const std::string kept = "wiki_assets/characters/" + other + "/e.png";
  ASSERT_EQ(upload(kept, kPng, owner.token).status, 200);
  ASSERT_EQ(upload("covers/1-mine.png", kPng, owner.token).status, 200);
  ASSERT_EQ(upload("covers/1-theirs.png", kPng, stranger.token).status, 200);

  // Fires the hooks directly while the project row stays in place, which tests the listeners apart
  // from the table API. This signal carries just the id; the cover's address reaches them through
  // the old row of the change below. The reads follow at once, so removal must be finished when
  // the emits return.
  server.context().hooks.emitProjectDeleted(project);
  // The cover address ends in "?t=1", which has to be dropped to arrive at the key "1-mine.png" in
  // covers.
  Change change{"projects", "DELETE", nullptr,
                json{{"id", project},
                     {"user_id", owner.id},
                     {"cover_url", server.context().publicUrl + "/storage/v1/object/public/covers/1-mine.png?t=1"}}};
  server.context().hooks.emitChange(change);
  // A cover address copied from someone else's upload is not the project's to remove.
  change.oldRow["cover_url"] = server.context().publicUrl + "/storage/v1/object/public/covers/1-theirs.png";
  // Same change, now pointing at a cover the stranger uploaded while user_id is the owner. Anyone
  // could put such an address in their own project, so the uploader has to be checked before
  // removing it.
  server.context().hooks.emitChange(change);

  for (const auto& key : gone) EXPECT_EQ(read(key).status, 404) << key;
  EXPECT_EQ(read("covers/1-mine.png").status, 404);
  EXPECT_EQ(read(kept).status, 200);
  EXPECT_EQ(read("covers/1-theirs.png").status, 200);
}

// The same clean-up by the real route: a DELETE on the projects table must set off the hooks by
// itself. The editor uploaded the picture, so it has to go because of its project folder, not
// because the deleting owner uploaded it.
TEST_F(Storage, DeletingAProjectThroughTheTablesRemovesItsFilesAndCover) {
  const std::string picture = "wiki_assets/characters/" + project + "/e.png";
  ASSERT_EQ(upload(picture, kPng, editor.token).status, 200);
  ASSERT_EQ(upload("covers/1-book.png", kPng, owner.token).status, 200);
  exec("UPDATE projects SET cover_url = $1 WHERE id = $2",
       {"http://localhost:" + std::to_string(server.port()) + "/storage/v1/object/public/covers/1-book.png", project});
  auto deleted = server.request("DELETE", "/rest/v1/projects?id=eq." + project, {}, owner.token);
  ASSERT_LT(deleted.status, 300) << deleted.body;
  EXPECT_EQ(read(picture).status, 404);
  EXPECT_EQ(read("covers/1-book.png").status, 404);
}

// Uses httpRequest directly because server.request would supply the key. Without it the answer is
// 401 before any bucket rule counts, even for listing.
TEST_F(Storage, WritesNeedTheKey) {
  auto r =
      httpRequest(server.port(), "POST", "/storage/v1/object/covers/1-a.png", kPng, {{"Content-Type", "image/png"}});
  EXPECT_EQ(r.status, 401);
  auto l = httpRequest(server.port(), "POST", "/storage/v1/object/list/covers", "{}",
                       {{"Content-Type", "application/json"}});
  EXPECT_EQ(l.status, 401);
}

}  // namespace
}  // namespace mirelo::server::testing
