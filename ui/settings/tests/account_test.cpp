// The account and contact sections: names shown, avatar checks, extensions and pruning, the
// password rule, the attachment's path, and the handlers on the scripted backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend/storage.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "settings/account.hpp"
#include "settings/sections.hpp"
#include "settings/settings_modal.hpp"
#include "shell/ports.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::settings {
namespace {

using namespace ui;
using nlohmann::json;
using namespace std::string_literals;

// Checks the account and contact sections at two levels. Plain tests call the helpers directly
// with tables of cases, and fixture tests render the whole dialog and act as both user and server.
// In those, a click or file choice makes the section send a request, the test takes it from the
// scripted transport, inspects it and replies, and settle lets the section go on to its next step.
// The replies therefore have to follow the order in which the handlers ask. The byte strings here
// are the smallest pictures the avatar tests need: a recognisable start and padding.
const std::string kPng = "\x89PNG\r\n\x1a\n"s + std::string(24, '\0');
const std::string kJpeg = "\xff\xd8\xff\xe0"s + std::string(20, '\0');
const std::string kGif = "GIF89a"s + std::string(20, '\0');
// The s suffix matters here: it keeps the zero bytes inside the literal, where a plain C string
// would end at the first one and lose the WEBP mark.
const std::string kWebp = "RIFF\x10\0\0\0WEBPVP8 "s;
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

TEST(AccountNames, DisplayNameAndInitial) {
  struct Case {
    const char* username;
    std::optional<std::string> email;
    const char *display, *initial;
  };
  // The name is the trimmed username, else the email up to its @, else the fallback; an empty
  // email counts as none. An address without @ is taken whole. The last case guards UTF-8: the
  // first letter spans two bytes, and both must be taken and upper-cased together, so á gives Á
  // and not half a character.
  const Case cases[] = {
      {"  ana  ", "ana@example.com", "ana", "A"},
      {"", "bea.lopez@example.com", "bea.lopez", "B"},
      {"   ", "plain-address", "plain-address", "P"},
      {"", std::nullopt, "User", "U"},
      {"", "", "User", "U"},
      {"\xC3\xA1lvaro", std::nullopt, "\xC3\xA1lvaro", "\xC3\x81"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayUsername(c.username, c.email, "User"), c.display) << c.username;
    EXPECT_EQ(avatarInitial(c.username, c.email, "User"), c.initial) << c.username;
  }
  // With no name, email or fallback there is no first letter to take, and the result is empty.
  EXPECT_EQ(avatarInitial("", std::nullopt, ""), "");
}

// The type comes from the content alone, since checkAvatar gets neither a file name nor a declared
// type. An empty contentType in a case means no type is checked for it.
TEST(AvatarCheck, ByLeadingBytesAndSize) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* contentType;
    const char* error;
  };
  // The limit is inclusive: 5 × 1024 × 1024 = 5242880 bytes pass and 5242881 fail. The filler
  // length subtracts the header, so the total is exact: 32 bytes of kPng plus 5242848 of x. An SVG
  // is refused as invalid although it is an image.
  const Case cases[] = {
      {"png", kPng, "image/png", ""},
      {"jpeg", kJpeg, "image/jpeg", ""},
      {"gif", kGif, "image/gif", ""},
      {"webp", kWebp, "image/webp", ""},
      {"svg", kSvg, "", "settings.user.avatar_invalid"},
      {"text", "hello, this is not a picture", "", "settings.user.avatar_invalid"},
      {"empty", "", "", "settings.user.avatar_invalid"},
      {"png of exactly 5 MiB", kPng + std::string(5242880 - kPng.size(), 'x'), "image/png", ""},
      {"png one byte more", kPng + std::string(5242881 - kPng.size(), 'x'), "image/png",
       "settings.user.avatar_too_large"},
  };
  for (const auto& c : cases) {
    AvatarCheck check = checkAvatar(c.bytes);
    EXPECT_EQ(check.errorKey, c.error) << c.what;
    if (*c.contentType) EXPECT_EQ(check.type->contentType, c.contentType) << c.what;
  }
}

TEST(AvatarExtension, FromTheNameElseTheType) {
  struct Case {
    const char *name, *type, *ext;
  };
  const Case cases[] = {
      {"portrait.JPEG", "image/jpeg", "jpeg"}, {"photo.abcdef", "image/png", "png"}, {"noext", "image/svg+xml", "img"},
      {"me.P-N_G", "image/png", "png"},        {"x.", "image/webp", "webp"},         {"a.b.gif", "", "gif"},
      {"scan.tiff", "image/jpeg", "tiff"},     {"pic.???", "image/jpg", "jpg"},      {"noext", "", "img"},
  };
  for (const auto& c : cases) EXPECT_EQ(avatarExtension(c.name, c.type), c.ext) << c.name;
  EXPECT_EQ(avatarFileName("u1", 1700000000000, "png"), "avatar-u1-1700000000000.png");
}

TEST(PasswordRule, SaveOnlyForTwoEqualOfSixOrMore) {
  struct Case {
    const char *a, *b;
    bool ok;
  };
  // Equal texts of five characters fail on length, 123456 against 123457 fails on equality, and a
  // text that is only the beginning of the other fails too. Accented letters are accepted.
  const Case cases[] = {{"12345", "12345", false}, {"123456", "123457", false}, {"123456", "123456", true},
                        {"", "", false},           {"ñandú1", "ñandú1", true},  {"abcdefgh", "abcdefg", false}};
  for (const auto& c : cases) EXPECT_EQ(passwordCanSave(c.a, c.b), c.ok) << c.a << " / " << c.b;
}

TEST(AttachmentPath, CleanedAndCut) {
  const std::string longBase(150, 'n');
  struct Case {
    std::string name, cleaned;
  };
  // Slashes, backslashes and control characters become underscores, and the result holds at most
  // 100 characters. The cut spares the extension: 150 n plus .pdf becomes 96 n plus the 4 of .pdf.
  // A dot in first place does not start an extension, so that name is simply cut after 100
  // characters, dot included.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c.pdf", "a_b_c.pdf"},
      {"line\nbreak\ttab\x7f.txt", "line_break_tab_.txt"},
      {"", "adjunto"},
      {longBase + ".pdf", std::string(96, 'n') + ".pdf"},
      {longBase, std::string(100, 'n')},
      {"." + longBase, "." + std::string(99, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAttachmentName(c.name), c.cleaned) << c.name;
  // The cleaned name keeps the path at two levels, user folder and file; an uncleaned x/y.png
  // would add a folder. The number in front separates uploads of the same name.
  EXPECT_EQ(supportAttachmentPath("u1", 42, "x/y.png"), "u1/42_x_y.png");
}

TEST(AvatarPruning, KeepsTheNewFileAndFolders) {
  // An entry with a null id is a folder and one with an empty name cannot be addressed, so both
  // are left out. The file just uploaded is left out as well. What remains is returned as full
  // paths, with the user's folder in front, ready for the delete request.
  json listing = json::parse(R"([
    {"name":"avatar-u1-1.png","id":"a"},
    {"name":"avatar-u1-2.png","id":"b"},
    {"name":"nested","id":null},
    {"name":"","id":"c"},
    {"name":"avatar-u1-3.png","id":"d"}])");
  EXPECT_EQ(avatarsToPrune(listing, "u1", "avatar-u1-3.png"),
            (std::vector<std::string>{"u1/avatar-u1-1.png", "u1/avatar-u1-2.png"}));
  // A reply that is not a list, such as an error object, prunes nothing.
  EXPECT_TRUE(avatarsToPrune(json::object(), "u1", "x").empty());
}

// --- handlers on the scripted backend

const char* kStoredSession =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"expires_at":4102444800,"user":{"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}}})";
// Names the same user as the stored session, so a lookup answered with it leaves the signed-in
// identity unchanged.
const char* kUser = R"({"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}})";

// Signs in a user, opens the dialog at a section and plays the server. The shell ports and the
// theme root are shared by the whole process, so the fixture sets them before each test and clears
// them after it.
class AccountInDialog : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    shell::resetShellPorts();
    theme::setRootElement(&root);
    // The tests find controls by their English texts, so the language must be fixed before
    // anything renders.
    i18n::i18n().changeLanguage(i18n::Language::En);
    // The session has to be in storage before the client is installed, so that the client can
    // start signed in. Its expiry lies far ahead, which keeps token refreshes out of the scripted
    // requests.
    screen.storage().setItem("mirelo-auth-token", kStoredSession);
    installClient();
    // Records each avatar address announced to the social area, with an empty string for none. The
    // hook captures this fixture, so it must not outlive the test.
    shell::shellPorts().social.updatePresenceProfile = [this](const shell::PresenceProfile& p) {
      presence.push_back(p.avatarUrl.value_or(""));
      return async::Future<void>::done();
    };
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    shell::resetShellPorts();
    // The root element is a member of the fixture; the theme code must drop its pointer before
    // that member is destroyed.
    theme::setRootElement(nullptr);
  }
  // User lookups are answered twice, because the section shown after the click may ask again when
  // it mounts. A test thus starts with those lookups out of the way.
  void open(const char* section) {
    SettingsModalProps p;
    p.onClose = [this] { ++closed; };
    p.currentUserId = "u1";
    p.userEmail = "ana@example.com";
    screen.render(component(SettingsModal, std::move(p)));
    settle();
    answerAll("/auth/v1/user", kUser);
    screen.click(screen.byText(section));
    settle();
    answerAll("/auth/v1/user", kUser);
  }
  // Loops instead of replying once, since a reply can make the screen send another matching
  // request. It matches by address and not by method, so calling it while a PUT to the same
  // address is pending would answer that too.
  void answerAll(const std::string& part, const std::string& body, int status = 200) {
    while (count(part) > 0) {
      auto r = takeRequest(part);
      reply(r, status, body);
      settle();
    }
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : transport->pending) out.push_back(r.request.method + " " + r.request.url);
    return out;
  }
  // Choosing a file takes two steps: the file is put on the input, and the change event then tells
  // the section to read it.
  void chooseAvatar(const std::string& name, const std::string& type, const std::string& bytes) {
    dom::NodeId input = screen.byLabel("Change profile photo");
    dom::testing::chooseFile(input, name, type, bytes);
    screen.fire(input, {.type = "change"});
    settle();
  }

  theme::MemoryRootElement root;
  std::vector<std::string> presence;
  int closed = 0;
};

TEST_F(AccountInDialog, SvgIsRefusedBeforeAnyUpload) {
  open("Account");
  // Both the name and the declared type claim PNG, so only a look at the bytes can refuse this
  // file.
  chooseAvatar("logo.png", "image/png", kSvg);
  EXPECT_NE(screen.byText("Please choose a valid image file."), dom::kNoNode);
  EXPECT_EQ(count("/storage/v1/"), 0u);
  // An error toast lasts 4,800 ms; 4,900 is just past its end.
  screen.advance(4900);
  EXPECT_EQ(screen.byText("Please choose a valid image file."), dom::kNoNode);
}

// Walks through the whole chain: user lookup, upload, metadata update, profile row, then listing
// and deleting old files. The old pictures may go only once the row holds the new address, since
// otherwise the row could still point to a deleted file.
TEST_F(AccountInDialog, AvatarPrunedOnlyWhenTheProfileRowHoldsIt) {
  struct Case {
    const char* what;
    int rowStatus;
    const char* rowBody;
    bool pruned;
  };
  // The middle case is the subtle one: status 200 with an empty list means that no row was
  // changed, and it must count as a failure.
  const Case cases[] = {
      {"row updated", 200, R"([{"id":"u1"}])", true},
      {"row refused", 200, "[]", false},
      {"row error", 500, R"({"message":"boom"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open("Account");
    chooseAvatar("me.png", "image/png", kPng);
    answerAll("/auth/v1/user", kUser);  // the current user
    auto upload = takeRequest("/storage/v1/object/avatars/u1/avatar-u1-");
    EXPECT_EQ(upload.header("Content-Type"), "image/png");
    EXPECT_EQ(upload.header("cache-control"), "max-age=3600");
    EXPECT_EQ(upload.request.body, kPng);
    reply(upload, 200, R"({"Key":"avatars/u1/x"})");
    settle();
    auto meta = takeRequest("/auth/v1/user");
    EXPECT_EQ(meta.request.method, "PUT");
    // The file name contains the time of upload, so the address is read from the request and
    // reused below instead of being written out here.
    const std::string address = json::parse(meta.request.body)["data"]["avatar_url"];
    EXPECT_NE(address.find("/storage/v1/object/public/avatars/u1/avatar-u1-"), std::string::npos);
    json updated = json::parse(kUser);
    updated["user_metadata"]["avatar_url"] = address;
    reply(meta, 200, updated.dump());
    settle();
    auto row = takeRequest("/rest/v1/profiles");
    // This header asks the server to return the changed rows; without it the reply could not show
    // whether a row was touched.
    EXPECT_EQ(row.header("Prefer"), "return=representation");
    reply(row, c.rowStatus, c.rowBody);
    settle();
    // The others see the new picture in all three cases, even when the row was not updated.
    EXPECT_EQ(presence.back(), address);
    EXPECT_EQ(count("/storage/v1/object/list/avatars"), c.pruned ? 1u : 0u);
    if (c.pruned) {
      auto list = takeRequest("/storage/v1/object/list/avatars");
      // The listing must contain the new file under its real name, to prove that the delete
      // request leaves it out.
      const std::string keep = address.substr(address.rfind('/') + 1);
      reply(list, 200, R"([{"name":"avatar-u1-1.png","id":"a"},{"name":")" + keep + R"(","id":"b"}])");
      settle();
      auto remove = takeRequest("/storage/v1/object/avatars");
      EXPECT_EQ(remove.request.method, "DELETE");
      EXPECT_NE(remove.request.body.find("u1/avatar-u1-1.png"), std::string::npos);
      EXPECT_EQ(remove.request.body.find(keep), std::string::npos);
      reply(remove, 200, "[]");
      settle();
    }
    EXPECT_EQ(screen.attribute(screen.byClass("settings-avatar-busy"), "aria-busy"), std::nullopt);
    // The picture is shown at the address of the server running now, whatever the stored one names.
    EXPECT_EQ(screen.attribute(screen.byClass("settings-avatar-img"), "src"),
              std::optional<std::string>(backend::shownFileAddress(address)));
    // Each case opens the dialog anew, so the old screen and its unanswered requests must go
    // first. The presence list is not emptied, which is why the check above looks at its last
    // entry.
    screen.unmount();
    transport->pending.clear();
  }
}

TEST_F(AccountInDialog, PasswordFormRules) {
  open("Account");
  screen.click(screen.byRole("button", "Change password"));
  dom::NodeId a = screen.byPlaceholder("New password"), b = screen.byPlaceholder("Confirm password");
  // Looks the button up on each call, so it reads the state after the latest render.
  auto saveDisabled = [&] {
    return screen.dom().property(screen.byRole("button", "Save"), "disabled") == dom::PropValue(true);
  };
  screen.changeValue(a, "12345");
  screen.changeValue(b, "12345");
  EXPECT_TRUE(saveDisabled());
  screen.changeValue(a, "123456");
  screen.changeValue(b, "123457");
  EXPECT_TRUE(saveDisabled());
  screen.changeValue(b, "123456");
  EXPECT_FALSE(saveDisabled());
  screen.click(screen.byRole("button", "Save"));
  auto put = takeRequest("/auth/v1/user");
  EXPECT_EQ(json::parse(put.request.body)["password"], "123456");
  // A refusal must leave the form open with both texts in place: Save is clicked again below
  // without retyping.
  reply(put, 422, R"({"msg":"New password should be different from the old password."})");
  settle();
  EXPECT_NE(screen.byPlaceholder("New password"), dom::kNoNode);  // the form stays open on error
  EXPECT_FALSE(saveDisabled());
  screen.click(screen.byRole("button", "Save"));
  auto second = takeRequest("/auth/v1/user");
  reply(second, 200, kUser);
  settle();
  EXPECT_NE(screen.byText("Password updated successfully."), dom::kNoNode);
  EXPECT_EQ(screen.byPlaceholder("New password"), dom::kNoNode);
}

// The account and contact sections keep what is typed while another section shows.
TEST_F(AccountInDialog, TypedTextSurvivesSwitchingSections) {
  struct Case {
    const char* section;
    const char* opener;  // the button that shows the field, if any
    const char* placeholder;
  };
  const Case cases[] = {
      {"Account", "Change password", "New password"},
      {"Contact", nullptr, "Ex.: Export to Word error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    open(c.section);
    if (c.opener) screen.click(screen.byRole("button", c.opener));
    screen.changeValue(screen.byPlaceholder(c.placeholder), "half a sentence");
    screen.click(screen.byText("Themes"));
    settle();
    // The field is really gone from the page here, so the text found later cannot come from a node
    // that was merely hidden.
    EXPECT_EQ(screen.byPlaceholder(c.placeholder), dom::kNoNode);
    screen.click(screen.byText(c.section));
    settle();
    // The section that comes back may ask for the user again, and the reply must not wipe the
    // typed text.
    answerAll("/auth/v1/user", kUser);
    EXPECT_EQ(screen.value(screen.byPlaceholder(c.placeholder)), "half a sentence");
    screen.unmount();
    transport->pending.clear();
  }
}

// Adds nothing; it gives the contact tests a suite name of their own on the same setup.
class ContactInDialog : public AccountInDialog {};

TEST_F(ContactInDialog, RequiredFieldsAndSizeLimitKeepWhatWasTyped) {
  open("Contact");
  // A subject of spaces alone counts as empty.
  screen.type(screen.byPlaceholder("Ex.: Export to Word error"), "   ");
  screen.type(screen.byPlaceholder("Describe your question or issue in as much detail as you can."), "Hello");
  screen.click(screen.byRole("button", "Send message"));
  EXPECT_EQ(screen.text(screen.byRole("status")), "Please fill in the subject and message.");
  // This holds only because open has already answered the user lookups, so any request left would
  // come from the form.
  EXPECT_TRUE(transport->pending.empty());

  screen.changeValue(screen.byPlaceholder("Ex.: Export to Word error"), "Big file");
  dom::NodeId file = screen.byLabel("Attachment (optional)");
  // 11 MiB is above the 10 MB limit, so the message is stopped before the upload and the ticket.
  dom::testing::chooseFile(file, "huge.bin", "", std::string(11 * 1024 * 1024, 'x'));
  screen.fire(file, {.type = "change"});
  settle();
  screen.click(screen.byRole("button", "Send message"));
  EXPECT_EQ(screen.text(screen.byRole("status")), "The attachment must be 10 MB or smaller.");
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_EQ(screen.value(screen.byPlaceholder("Ex.: Export to Word error")), "Big file");
  EXPECT_NE(screen.byText("huge.bin"), dom::kNoNode);
}

// The upload comes first because the ticket row carries the address of the stored file.
TEST_F(ContactInDialog, AttachmentUploadedUnderACleanNameThenTheTicket) {
  open("Contact");
  screen.type(screen.byPlaceholder("Ex.: Export to Word error"), " Export ");
  screen.type(screen.byPlaceholder("Describe your question or issue in as much detail as you can."), "It fails ");
  dom::NodeId file = screen.byLabel("Attachment (optional)");
  dom::testing::chooseFile(file, "a/b\\c.txt", "text/plain", "bytes!");
  screen.fire(file, {.type = "change"});
  settle();
  screen.click(screen.byRole("button", "Send message"));
  settle();
  auto up = takeRequest("/storage/v1/object/support_attachments/u1/");
  // The underscore in front joins the time stamp to the cleaned name: a/b\c.txt ends as
  // _a_b_c.txt.
  EXPECT_NE(up.request.url.find("_a_b_c.txt"), std::string::npos) << up.request.url;
  EXPECT_EQ(up.request.body, "bytes!");
  EXPECT_EQ(up.header("Content-Type"), "text/plain");
  reply(up, 200, R"({"Key":"x"})");
  settle();
  // A refused insert keeps everything typed.
  auto insert = takeRequest("/rest/v1/support_tickets");
  json row = json::parse(insert.request.body);
  EXPECT_EQ(row["subject"], "Export");
  EXPECT_EQ(row["message"], "It fails");
  EXPECT_EQ(row["user_id"], "u1");
  EXPECT_NE(row["attachment_url"].get<std::string>().find("/storage/v1/object/public/support_attachments/u1/"),
            std::string::npos);
  // Status 200 with an empty list means that no row was inserted, so the user must see an error.
  reply(insert, 200, "[]");
  settle();
  EXPECT_EQ(screen.text(screen.byRole("status")), "Could not send your message. Please try again later.");
  // The spaces are trimmed only in the row that is sent; the field still shows exactly what was
  // typed.
  EXPECT_EQ(screen.value(screen.byPlaceholder("Ex.: Export to Word error")), " Export ");
  EXPECT_EQ(screen.dom().property(screen.byRole("button", "Send message"), "disabled"), dom::PropValue(false));
}

}  // namespace
}  // namespace mirelo::settings
