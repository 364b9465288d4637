// The dashboard as the writer uses it, on the scripted backend: what it asks the backend, in
// which order, and what the writer sees (cards, form, alerts); and its pure pieces as tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/router/router.hpp"
#include "projects/dashboard.hpp"
#include "platform/dom/file_input.hpp"
#include "projects/project_carousel.hpp"
#include "projects/project_store.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::projects {
namespace {

using namespace ui;
using dom::NodeId;
using shell::testing::PendingRequest;

// ------------------------------------------------------------------ pure pieces

TEST(Taglines, OnlyObjectsWithTwoTextsCount) {
  // Neither a text nor an object is a list, so both give nothing. In the list below "B" lacks a
  // subtitle, "C" is no object and the title 2 is a number, which leaves A and D; the extra key
  // does no harm.
  EXPECT_EQ(parseTaglines(Json("a text")), std::vector<Tagline>{});
  EXPECT_EQ(parseTaglines(Json::object()), std::vector<Tagline>{});
  EXPECT_EQ(parseTaglines(Json::parse(R"([{"title":"A","subtitle":"a","extra":1}, {"title":"B"}, "C",
                                          {"title":2,"subtitle":"x"}, {"title":"D","subtitle":"d"}])")),
            (std::vector<Tagline>{{"A", "a"}, {"D", "d"}}));
}

// Storage whose reads and writes both fail.
class BrokenStorage final : public dom::Storage {
 public:
  // An empty read looks the same as a key that was never stored, so the caller sees no last index.
  std::optional<std::string> getItem(std::string_view) const override { return std::nullopt; }
  bool setItem(std::string_view, std::string_view) override { return false; }
  void removeItem(std::string_view) override {}
  dom::StorageListenerId addChangeListener(std::function<void(const dom::StorageChange&)>) override { return 1; }
  void removeChangeListener(dom::StorageListenerId) override {}
};

// Covers the stored index as the picker meets it: absent, in range, too large, negative or
// unreadable.
TEST(Taglines, PickAvoidsTheLastIndexShown) {
  struct Case {
    const char* name;
    int count;
    std::optional<std::string> stored;
    int drawn;
    int picked;
    std::optional<std::string> storedAfter;
  };
  // The stored number is reduced by the count and a draw that hits it moves one on, wrapping at
  // the end. Stored "9" of 8 means 1, so a drawn 1 becomes 2; stored "7" with 7 drawn gives (7 +
  // 1) % 8 = 0. Below two entries the answer is 0 and the storage is left alone.
  const Case cases[] = {
      {"none", 0, "3", 5, 0, "3"},
      {"one: untouched", 1, std::nullopt, 0, 0, std::nullopt},
      {"eight, nothing stored", 8, std::nullopt, 3, 3, "3"},
      {"eight, same as last", 8, "3", 3, 4, "4"},
      {"last wraps to the first", 8, "7", 7, 0, "0"},
      {"stored 9 avoids 1", 8, "9", 1, 2, "2"},
      {"negative avoids nothing", 8, "-1", 7, 7, "7"},
      {"unreadable avoids nothing", 8, "abc", 2, 2, "2"},
      {"leading digits count", 8, "2px", 2, 3, "3"},
      {"empty avoids nothing", 8, "", 0, 0, "0"},
  };
  for (const auto& c : cases) {
    dom::MemoryStorage storage;
    if (c.stored) storage.setItem(heroLastIndexKey, *c.stored);
    EXPECT_EQ(pickTaglineIndex(c.count, storage,
                               [&](int n) {
                                 // The draw is over the full count and not count - 1, as a repeat
                                 // is avoided after drawing.
                                 EXPECT_EQ(n, c.count);
                                 return c.drawn;
                               }),
              c.picked)
        << c.name;
    EXPECT_EQ(storage.getItem(heroLastIndexKey), c.storedAfter) << c.name;
  }
  // Neither the missing read nor the refused write may stop the pick: the drawn 5 is returned as
  // it is.
  BrokenStorage broken;
  EXPECT_EQ(pickTaglineIndex(8, broken, [](int) { return 5; }), 5) << "a storage error means no last index";
}

// The expected hour is that of the UTC stamp, 15:04, so these texts hold when the local time zone
// is UTC. An empty or unreadable text comes back unchanged.
TEST(DashboardDates, FormattedInTheLanguagesLocaleOrLeftAsTheyAre) {
  EXPECT_EQ(formatDate("2026-01-05T15:04:00Z", "en"), "Jan 5, 2026, 3:04 PM");
  EXPECT_EQ(formatDate("2026-01-05T15:04:00Z", "es"), "5 ene 2026, 15:04");
  EXPECT_EQ(formatDate("", "en"), "");
  EXPECT_EQ(formatDate("not a time", "es"), "not a time");
}

TEST(DashboardJump, CentresTheTargetThenOffsetsAndClamps) {
  struct Case {
    const char* name;
    ScrollMeasure m;
    double offset;
    double top;
  };
  // Each result is scrollTop + (targetTop - areaTop) - (areaHeight - targetHeight) / 2 - offset,
  // held between 0 and scrollHeight - areaHeight. "shared" gives 0 + 1400 - 25 - 50 = 1325. "above
  // the top" gives 50 - 250 - 70 = -270, so 0. "beyond the end" gives 2000 + 900 - 250 - 70 =
  // 2580, over the limit of 3000 - 600 = 2400.
  const Case cases[] = {
      // 200 + (900 - 100) - (600 - 400) / 2 - 100
      {"owned", {200, 3000, 100, 600, 900, 400}, 100, 800},
      {"shared", {0, 3000, 100, 600, 1500, 550}, 50, 1325},
      {"above the top clamps to 0", {0, 3000, 100, 600, 150, 100}, 70, 0},
      {"beyond the end clamps", {2000, 3000, 0, 600, 900, 100}, 70, 2400},
      {"nothing to scroll", {0, 500, 0, 600, 300, 100}, 100, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(jumpScrollTop(c.m, c.offset), c.top) << c.name;
}

// ------------------------------------------------------------------ the screen

struct Harness {
  // Not owned: the fixture keeps the router alive for as long as the screen is shown.
  router::Router* router = nullptr;
  Element child;
};
// Puts the router into the context, so that the dashboard below it finds one to navigate with.
Element WithRouter(const Harness& h) { return provide(router::routerContext(), h.router, {h.child}); }

const char* kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
// The length is given because the bytes contain zeros: without it the text would end after the
// 8-byte signature.
const std::string kPngBytes(kPng, 16);

// Runs the dashboard against a backend whose requests wait in transport->pending until the test
// answers them. A test shows the screen, takes requests and replies to them; settle() then lets
// the follow-up work run before anything is checked.
class Dashboard : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    // The store is shared by the whole process, so a catalog left by an earlier test would show up
    // here; TearDown clears it again for the next one.
    projectStore().clearProjectCatalog();
    history = std::make_unique<router::MemoryHistory>("/");
    router =
        std::make_unique<router::Router>(*history, std::vector<router::Route>{{"/", false}, {"/project/:id", true}});
    // Marks tagline 0 as the last one shown, which rules it out for this visit.
    screen.storage().setItem(heroLastIndexKey, "0");
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    projectStore().clearProjectCatalog();
    // The language is global too and has to go back to English, which most checks of visible text
    // rely on.
    i18n::i18n().changeLanguage(i18n::Language::En);
  }
  void show() {
    backend::Session session;
    // The id matches the user_id in the project rows the tests answer with.
    session.user = Json{{"id", "u1"}};
    screen.render(
        component(WithRouter, Harness{router.get(), component(DashboardScreen, shell::DashboardScreenProps{session})}));
    settle();
  }
  // Both catalog reads are GETs on the same path, so they are told apart by project_members in the
  // address and not by their order. An insert on that path is passed over because of its method.
  PendingRequest takeCatalog(bool shared) {
    for (auto it = transport->pending.begin(); it != transport->pending.end(); ++it) {
      const std::string& url = it->request.url;
      if (url.find("/rest/v1/projects?") == std::string::npos || it->request.method != "GET") continue;
      if ((url.find("project_members") != std::string::npos) != shared) continue;
      // Moved out before the erase, which destroys the element and invalidates the iterator.
      PendingRequest r = std::move(*it);
      transport->pending.erase(it);
      return r;
    }
    ADD_FAILURE() << "no catalog query";
    // After the recorded failure a request with a reply that does nothing is returned, so the test
    // can run on without crashing.
    return PendingRequest{{}, [](backend::HttpResponse) {}};
  }
  // The status applies to the own projects only; the shared read always gets 200, so a test can
  // fail one without the other.
  void answerCatalog(const std::string& owned, const std::string& shared = "[]", int ownedStatus = 200) {
    auto o = takeCatalog(false);
    auto s = takeCatalog(true);
    reply(o, ownedStatus, owned);
    reply(s, 200, shared);
    settle();
  }
  void answerChapters(const std::string& body, int status = 200) {
    auto c = takeRequest("/rest/v1/chapters");
    reply(c, status, body);
    settle();
  }
  // The methods and paths of the requests still waiting, in order.
  std::vector<std::string> waiting() {
    std::vector<std::string> out;
    for (const auto& r : transport->pending) {
      std::string path = r.request.url.substr(r.request.url.find("/", 8));
      out.push_back(r.request.method + " " + path.substr(0, path.find('?')));
    }
    return out;
  }
  NodeId field(const char* label) { return screen.byLabel(label); }
  void openCreate() {
    screen.click(screen.byClass("dashboard-swiper-create-slot"));
    settle();
  }
  void chooseFile(const std::string& name, const std::string& type, const std::string& bytes) {
    NodeId input = screen.byClass("dashboard-modal-file");
    dom::testing::chooseFile(input, name, type, bytes);
    screen.fire(input, {.type = "change"});
    settle();
  }
  // The own project card comes to the centre (the create card starts there), then its menu opens.
  void openMenu() {
    NodeId card = screen.byClass("dashboard-project-card");
    // The slide around the card carries the active mark. The test is needed because a click on a
    // card already in the centre would open its project instead of leaving it there.
    if (!screen.hasClass(screen.dom().parent(card), "is-active")) screen.click(card);
    screen.click(screen.byClass("menu-btn"));
  }
  NodeId submitButton() { return screen.byClass("dashboard-modal-submit"); }
  std::string cardText(const std::string& cls) { return screen.text(screen.byClass(cls)); }

  std::unique_ptr<router::MemoryHistory> history;
  std::unique_ptr<router::Router> router;
};

// updated_at is null so that the card has to fall back on the creation date. The cover lies in the
// covers bucket under a recognisable name, which later tests look for when the old file is
// deleted.
const char* kOneProject =
    R"([{"id":"p1","user_id":"u1","title":"Dune","genre":"SF","cover_url":"http://127.0.0.1:5400/storage/v1/object/public/covers/1-old.png",
         "cover_position":30,"created_at":"2026-01-05T15:04:00Z","updated_at":null}])";

TEST_F(Dashboard, EntryLoadsTheCatalogAndTheWordTotals) {
  show();
  // While loading, the carousel returns only the text, so the create card must be absent as well.
  EXPECT_NE(screen.byText("Loading projects..."), dom::kNoNode);
  EXPECT_EQ(screen.byClass("dashboard-swiper-create-slot"), dom::kNoNode);
  answerCatalog(kOneProject);
  EXPECT_EQ(screen.byText("Loading projects..."), dom::kNoNode);
  EXPECT_NE(screen.byText("You have not been invited to any collaborative projects yet."), dom::kNoNode);
  auto chapters = takeRequest("/rest/v1/chapters");
  EXPECT_NE(chapters.request.url.find("project_id=in."), std::string::npos) << chapters.request.url;
  // The one request has already been taken out, so none may be left.
  EXPECT_EQ(count("/rest/v1/chapters"), 0u) << "one query for all projects";
  std::string words;
  // 12342 words here and the three of the HTML row make 12345. The row with null content adds
  // nothing, and the one for "zz" must not be counted for p1. The HTML row also shows that a
  // paragraph end separates words: "dos" and "tres" are two.
  for (int i = 0; i < 12342; ++i) words += "w ";
  reply(chapters, 200,
        Json::array({{{"project_id", "p1"}, {"content", "<p>uno dos</p><p>tres</p>"}},
                     {{"project_id", "p1"}, {"content", nullptr}},
                     {{"project_id", "p1"}, {"content", words}},
                     {{"project_id", "zz"}, {"content", "other project"}}})
            .dump());
  settle();
  EXPECT_EQ(cardText("project-card-meta-words"), "12,345 words");
  EXPECT_EQ(cardText("project-card-meta-genre"), "SF");
  // With no edit date both dates are the same.
  EXPECT_EQ(screen.text(screen.allByClass("project-card-meta-row--dates")[0]),
            "Created Jan 5, 2026, 3:04 PM·Last edited Jan 5, 2026, 3:04 PM");
  EXPECT_EQ(screen.style(screen.byClass("project-card-cover-img"), "object-position"), "center 30%");
  EXPECT_TRUE(alerts.empty());
}

// Two totals queries are open at once and the older is answered last. Its two words must not
// replace the three of the newer one.
TEST_F(Dashboard, OnlyTheNewestTotalsQueryCounts) {
  show();
  answerCatalog(kOneProject);
  auto older = takeRequest("/rest/v1/chapters");
  // The second catalog holds one more project, so totals are asked for again while the first query
  // is still open.
  projectStore().fetchProjects("u1");
  answerCatalog(R"([{"id":"p1","user_id":"u1","title":"Dune","created_at":"2026-01-05T15:04:00Z"},
                    {"id":"p2","user_id":"u1","title":"Emma","created_at":"2026-01-04T15:04:00Z"}])");
  auto newer = takeRequest("/rest/v1/chapters");
  reply(newer, 200, R"([{"project_id":"p1","content":"one two three"}])");
  settle();
  // Had this late answer been applied, the card would read "2 words".
  reply(older, 200, R"([{"project_id":"p1","content":"only one"}])");
  settle();
  EXPECT_EQ(screen.text(screen.allByClass("project-card-meta-words")[0]), "3 words");
}

TEST_F(Dashboard, NoProjectsMeansOnlyTheCreateCardAndNoChaptersQuery) {
  show();
  answerCatalog("[]");
  EXPECT_EQ(count("/rest/v1/chapters"), 0u);
  EXPECT_NE(screen.byClass("dashboard-swiper-create-slot"), dom::kNoNode);
  // One dot stands for one slide, the create card.
  EXPECT_EQ(screen.allByClass("carousel-dot").size(), 1u);
}

TEST_F(Dashboard, FailuresOfTheCatalogAndTotals) {
  show();
  // Only the read of the own projects fails, and its message ends up both in the alert and in the
  // log.
  answerCatalog(R"({"message":"boom"})", "[]", 500);
  EXPECT_EQ(alerts, std::vector<std::string>{"Error loading projects: boom"});
  EXPECT_NE(std::find(logs.begin(), logs.end(), "error: Error cargando proyectos: boom"), logs.end());

  // The totals failing show 0 words.
  alerts.clear();
  // Fetching again clears the error, so the next answers start from a normal state.
  projectStore().fetchProjects("u1");
  answerCatalog(kOneProject);
  answerChapters(R"({"message":"no chapters"})", 500);
  // Unlike a failed catalog, failed totals raise no alert: the card stays and shows zero.
  EXPECT_EQ(cardText("project-card-meta-words"), "0 words");
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Dashboard, InSpanishNumbersAndDatesFollowTheLocale) {
  // Set before the screen is shown, because a change of language afterwards would fetch the
  // catalog a second time.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  show();
  answerCatalog(kOneProject);
  std::string words;
  // Five digits, so that the grouping shows: a dot in Spanish where English has a comma.
  for (int i = 0; i < 12345; ++i) words += "w ";
  answerChapters(Json::array({Json{{"project_id", "p1"}, {"content", words}}}).dump());
  EXPECT_EQ(cardText("project-card-meta-words"), "12.345 palabras");
  EXPECT_EQ(screen.text(screen.allByClass("project-card-meta-row--dates")[0]),
            "Creado 5 ene 2026, 15:04·Última edición 5 ene 2026, 15:04");
  EXPECT_NE(screen.byText("Crear nueva historia"), dom::kNoNode);
}

// Follows the three steps in their order: the upload must be answered before the insert is sent,
// and the insert before the catalog is read again.
TEST_F(Dashboard, CreatingWithACoverUploadsByTheBytesThenInsertsThenFetches) {
  show();
  answerCatalog("[]");
  openCreate();
  EXPECT_NE(screen.byText("Create new project"), dom::kNoNode);
  screen.type(field("Title"), "  Mi novela ");
  screen.type(field("Genre"), "Fantasía");
  chooseFile("Mi portada (final)#2.PNG", "image/png", kPngBytes);
  EXPECT_NE(screen.byClass("dashboard-modal-range"), dom::kNoNode);
  // rfind with position 0 gives 0 only when the text begins with "blob:", so the preview comes
  // from the local file and not from the backend.
  EXPECT_EQ(screen.attribute(screen.byClass("dashboard-modal-preview-img"), "src").value_or("").rfind("blob:", 0), 0u);
  screen.click(submitButton());
  // The list of waiting requests below holds a single upload, which shows that the second press
  // did nothing.
  screen.click(submitButton());  // a second press while the first runs
  EXPECT_EQ(screen.text(submitButton()), "Uploading image...");
  // The number in front of the name is the test clock's time, so the whole key can be predicted.
  ASSERT_EQ(waiting(), std::vector<std::string>{"POST /storage/v1/object/covers/" +
                                                std::to_string(static_cast<long long>(screen.clock().now())) +
                                                "-Mi-portada-final-2.png"});
  auto upload = transport->take();
  EXPECT_EQ(upload.header("Content-Type"), "image/png");
  EXPECT_EQ(upload.request.body, kPngBytes);
  reply(upload, 200, R"({"Key":"covers/x"})");
  settle();
  ASSERT_EQ(waiting(), std::vector<std::string>{"POST /rest/v1/projects"});
  auto insert = transport->take();
  EXPECT_EQ(insert.header("Prefer").find("return=representation"), 0u);
  Json row = Json::parse(insert.request.body);
  // The body may be one row or a list with one row; both are accepted.
  if (row.is_array()) row = row[0];
  // The spaces typed around the title are gone.
  EXPECT_EQ(row["title"], "Mi novela");
  EXPECT_EQ(row["genre"], "Fantasía");
  // A field left blank is sent as null and not as an empty text.
  EXPECT_EQ(row["description"], nullptr);
  EXPECT_EQ(row["user_id"], "u1");
  // The slider was not moved, so the middle is stored.
  EXPECT_EQ(row["cover_position"], 50);
  EXPECT_NE(row["cover_url"].get<std::string>().find("/storage/v1/object/public/covers/"), std::string::npos);
  EXPECT_EQ(screen.text(submitButton()), "Creating...");
  reply(insert, 201, R"([{"id":"p9"}])");
  settle();
  EXPECT_EQ(screen.byClass("dashboard-modal"), dom::kNoNode) << "the form closes";
  // Each object address keeps its file in memory until it is revoked, so closing the form must
  // leave none.
  EXPECT_EQ(dom::testing::liveObjectUrls(), 0) << "the preview address is revoked";
  answerCatalog(R"([{"id":"p9","user_id":"u1","title":"Mi novela","created_at":"2026-01-01T00:00:00Z"}])");
  EXPECT_NE(screen.byText("Mi novela"), dom::kNoNode);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(count("/rest/v1/projects"), 0u) << "one project, one insert";
}

TEST_F(Dashboard, BadInputIsRefusedBeforeAnythingIsWritten) {
  show();
  answerCatalog("[]");
  openCreate();
  // Three spaces are an empty title once trimmed.
  screen.type(field("Title"), "   ");
  screen.click(submitButton());
  EXPECT_EQ(alerts, std::vector<std::string>{"Project title is required."});
  // The refusal comes before any request, so there is nothing on the backend to undo.
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_EQ(screen.value(field("Title")), "   ") << "the form stays as typed";

  alerts.clear();
  screen.changeValue(field("Title"), "Novela");
  // Name and declared type both say PNG; only the bytes show that it is text.
  chooseFile("notes.png", "image/png", "just some text, not a picture");
  screen.click(submitButton());
  EXPECT_EQ(alerts,
            std::vector<std::string>{"Error uploading cover: Only PNG, JPEG, GIF and WebP images can be used."});
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_NE(screen.byClass("dashboard-modal"), dom::kNoNode);
  EXPECT_EQ(screen.value(field("Title")), "Novela");
  EXPECT_EQ(screen.text(submitButton()), "Create project") << "busy cleared";

  alerts.clear();
  // 10485760 is 10 * 1024 * 1024, so with the 16 bytes of the header the file is just over the
  // limit. The valid header makes sure that the size is the reason for the refusal.
  chooseFile("huge.png", "image/png", kPngBytes + std::string(10485760, 'x'));
  screen.click(submitButton());
  EXPECT_EQ(alerts,
            std::vector<std::string>{"Error uploading cover: The picture is larger than 10 MB; choose a smaller one."});
  EXPECT_TRUE(transport->pending.empty()) << "a file the bucket refuses is never sent";
}

TEST_F(Dashboard, FailedUploadOrInsertKeepsTheFormAndLeavesNoCover) {
  show();
  answerCatalog("[]");
  openCreate();
  screen.type(field("Title"), "Novela");
  chooseFile("c.png", "image/png", kPngBytes);
  screen.click(submitButton());
  // The temporary pointer gives reply() an object that lives until the end of the statement. The
  // status 413 must lead to the same message as the size check made before sending.
  reply(*std::make_unique<PendingRequest>(transport->take()), 413,
        R"({"message":"Payload too large","statusCode":"413"})");
  settle();
  EXPECT_EQ(alerts,
            std::vector<std::string>{"Error uploading cover: The picture is larger than 10 MB; choose a smaller one."});
  EXPECT_TRUE(transport->pending.empty()) << "nothing inserted";
  EXPECT_EQ(screen.value(field("Title")), "Novela");
  // The button can be pressed again, which the second half of the test needs.
  EXPECT_FALSE(screen.attribute(submitButton(), "disabled").has_value());

  // Saving again uploads again; this time the insert is refused and the fresh cover removed.
  alerts.clear();
  // Title and file are still in the form, so pressing again is enough for a second try.
  screen.click(submitButton());
  auto upload = transport->take();
  EXPECT_EQ(upload.request.method, "POST");
  reply(upload, 200, "{}");
  settle();
  auto insert = transport->take();
  reply(insert, 403, R"({"message":"denied"})");
  settle();
  EXPECT_EQ(alerts, std::vector<std::string>{"Error creating project: denied"});
  // The upload had succeeded before the insert was refused, so its file would be left without a
  // project; it is deleted again.
  ASSERT_EQ(waiting(), std::vector<std::string>{"DELETE /storage/v1/object/covers"});
  EXPECT_NE(transport->pending.front().request.body.find("-c.png"), std::string::npos);
  EXPECT_NE(screen.byClass("dashboard-modal"), dom::kNoNode);
}

TEST_F(Dashboard, EditingSendsTheCoverOnlyWhenANewOneIsChosen) {
  show();
  answerCatalog(kOneProject);
  answerChapters("[]");
  openMenu();
  screen.click(screen.byRole("menuitem", "Edit"));
  EXPECT_NE(screen.byText("Edit project"), dom::kNoNode);
  EXPECT_EQ(screen.value(field("Title")), "Dune");
  // The slider starts from the stored position and not from the middle.
  EXPECT_EQ(screen.value(screen.byClass("dashboard-modal-range")), "30");
  EXPECT_EQ(screen.byClass("menu-dropdown-container"), dom::kNoNode) << "the card menu closes";
  screen.changeValue(field("Title"), "Dune II");
  screen.click(submitButton());
  ASSERT_EQ(waiting(), std::vector<std::string>{"PATCH /rest/v1/projects"});
  auto update = transport->take();
  EXPECT_NE(update.request.url.find("id=eq.p1"), std::string::npos);
  Json values = Json::parse(update.request.body);
  EXPECT_EQ(values["title"], "Dune II");
  // The key is left out altogether: sending it as null would wipe the cover the project has.
  EXPECT_FALSE(values.contains("cover_url"));
  EXPECT_TRUE(values["updated_at"].is_string());
  reply(update, 200, R"([{"id":"p1"}])");
  settle();
  // The two reads of a new fetch, own and shared.
  EXPECT_EQ(waiting(), (std::vector<std::string>{"GET /rest/v1/projects", "GET /rest/v1/projects"}));
  answerCatalog(kOneProject);

  // A new cover: upload, update with its address, then the old file goes.
  openMenu();
  screen.click(screen.byRole("menuitem", "Edit"));
  chooseFile("new.jpg", "image/jpeg", "\xff\xd8\xff\xe0 jpeg");
  screen.click(submitButton());
  auto upload = transport->take();
  EXPECT_NE(upload.request.url.find("-new.jpg"), std::string::npos);
  reply(upload, 200, "{}");
  settle();
  auto second = transport->take();
  EXPECT_NE(Json::parse(second.request.body)["cover_url"].get<std::string>().find("-new.jpg"), std::string::npos);
  reply(second, 200, R"([{"id":"p1"}])");
  settle();
  auto waitingNow = waiting();
  ASSERT_FALSE(waitingNow.empty());
  // The old file goes only after the update has been answered. Deleted earlier, a refused update
  // would leave the project pointing at a missing cover.
  EXPECT_EQ(waitingNow[0], "DELETE /storage/v1/object/covers");
  EXPECT_NE(transport->pending.front().request.body.find("1-old.png"), std::string::npos);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Dashboard, ARefusedUpdateAlertsAndRemovesTheFreshUpload) {
  show();
  answerCatalog(kOneProject);
  answerChapters("[]");
  openMenu();
  screen.click(screen.byRole("menuitem", "Edit"));
  chooseFile("new.gif", "image/gif", "GIF89a....");
  screen.click(submitButton());
  reply(*std::make_unique<PendingRequest>(transport->take()), 200, "{}");
  settle();
  auto update = transport->take();
  // The status is 200 all the same, so success has to be judged by the returned rows and not by
  // the status.
  reply(update, 200, "[]");  // the access rules refused: no rows
  settle();
  EXPECT_EQ(alerts, std::vector<std::string>{"Error updating project: not_found"});
  ASSERT_EQ(waiting(), std::vector<std::string>{"DELETE /storage/v1/object/covers"});
  // The file to remove is the one just uploaded. The project still uses its old cover, which
  // therefore must not be in the request.
  EXPECT_NE(transport->pending.front().request.body.find("-new.gif"), std::string::npos);
  EXPECT_EQ(transport->pending.front().request.body.find("1-old.png"), std::string::npos);
  EXPECT_NE(screen.byClass("dashboard-modal"), dom::kNoNode);
}

TEST_F(Dashboard, DeletingAsksFirstThenRemovesTheRowAndItsCover) {
  show();
  answerCatalog(kOneProject);
  answerChapters("[]");
  openMenu();
  screen.click(screen.byRole("menuitem", "Delete"));
  EXPECT_NE(screen.byText("Delete project"), dom::kNoNode);
  // Opening the question sends nothing; the request waits for the confirmation.
  EXPECT_TRUE(transport->pending.empty());
  screen.click(screen.byRole("button", "Cancel"));
  EXPECT_EQ(screen.byText("Delete project"), dom::kNoNode);
  EXPECT_NE(screen.byClass("menu-dropdown-container"), dom::kNoNode) << "cancel keeps the card menu open";
  EXPECT_TRUE(transport->pending.empty());

  screen.click(screen.byRole("menuitem", "Delete"));
  std::vector<NodeId> deletes = screen.allByRole("button", "Delete");
  // The last match is the button of the question. The menu's own entry has the role menuitem and
  // is not in this list.
  screen.click(deletes.back());
  ASSERT_EQ(waiting(), std::vector<std::string>{"DELETE /rest/v1/projects"});
  auto removal = transport->take();
  EXPECT_NE(removal.request.url.find("id=eq.p1"), std::string::npos);
  // The deleted rows are asked for in return, as an empty answer is how a refusal is recognised.
  EXPECT_EQ(removal.header("Prefer").find("return=representation"), 0u);
  reply(removal, 200, R"([{"id":"p1"}])");
  settle();
  auto w = waiting();
  // The cover's deletion and the two reads of the new fetch.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "DELETE /storage/v1/object/covers");
  answerCatalog("[]");
  EXPECT_EQ(screen.byText("Dune"), dom::kNoNode);
}

TEST_F(Dashboard, ARefusedDeleteKeepsTheProject) {
  show();
  answerCatalog(kOneProject);
  answerChapters("[]");
  openMenu();
  screen.click(screen.byRole("menuitem", "Delete"));
  screen.click(screen.allByRole("button", "Delete").back());
  // No row came back, so nothing was deleted, and cover and list must both stay.
  reply(*std::make_unique<PendingRequest>(transport->take()), 200, "[]");
  settle();
  EXPECT_EQ(alerts, std::vector<std::string>{"Error deleting project: not_found"});
  EXPECT_TRUE(transport->pending.empty()) << "no cover removed, no refetch";
  EXPECT_NE(screen.byText("Dune"), dom::kNoNode);
}

TEST_F(Dashboard, OpeningACardGoesToItsProject) {
  show();
  answerCatalog(kOneProject);
  answerChapters("[]");
  NodeId card = screen.byClass("dashboard-project-card");
  // The create card holds the centre at first, so it takes two clicks to open a project.
  screen.click(card);  // at the side: only comes to the centre
  EXPECT_EQ(history->current(), "/");
  screen.click(card);
  EXPECT_EQ(history->current(), "/project/p1");
}

// The first section is marked on entry, and a jump moves the mark so that the old button loses it.
TEST_F(Dashboard, TheBottomBarMarksTheSectionJumpedTo) {
  show();
  answerCatalog("[]");
  auto buttons = screen.allByClass("dashboard-bottom-nav-btn");
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_TRUE(screen.hasClass(buttons[0], "is-active"));
  EXPECT_EQ(screen.attribute(screen.byRole("navigation", "Dashboard"), "class"), "dashboard-bottom-nav");
  screen.click(buttons[2]);
  EXPECT_TRUE(screen.hasClass(screen.allByClass("dashboard-bottom-nav-btn")[2], "is-active"));
  EXPECT_FALSE(screen.hasClass(screen.allByClass("dashboard-bottom-nav-btn")[0], "is-active"));
}

TEST_F(Dashboard, TheHeroIsOneOfTheTaglinesAndChangesWithTheLanguage) {
  show();
  const auto en = parseTaglines(i18n::i18n().objects("dashboard.hero_taglines"));
  // The count must match the list, since the stored index is used to look into it below.
  ASSERT_EQ(en.size(), 8u);
  EXPECT_EQ(en[0], (Tagline{"Return to your novel without noise", "A calm space where your stories can grow..."}));
  const std::string shown = screen.text(screen.byClass("dashboard-hero-title"));
  EXPECT_NE(shown, "Return to your novel without noise") << "index 0 was shown last time";
  const std::string stored = *screen.storage().getItem(heroLastIndexKey);
  EXPECT_EQ(en[std::stoi(stored)].title, shown);
  // The index stays and only the text changes, so the writer sees the same tagline translated.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  const auto es = parseTaglines(i18n::i18n().objects("dashboard.hero_taglines"));
  EXPECT_EQ(es[std::stoi(*screen.storage().getItem(heroLastIndexKey))].title,
            screen.text(screen.byClass("dashboard-hero-title")));
  // None of the requests has been answered: two are from the first visit and two from the change
  // of language. The first pair is not withdrawn, only its answers would be dropped.
  EXPECT_EQ(waiting(), (std::vector<std::string>{"GET /rest/v1/projects", "GET /rest/v1/projects",
                                                 "GET /rest/v1/projects", "GET /rest/v1/projects"}))
      << "the catalog is fetched again for the new language";
}

// ------------------------------------------------------------------ the carousel of projects

struct CarouselHarness {
  std::vector<ProjectCarouselProps> carousels;
};
Element TwoCarousels(const CarouselHarness& h) {
  Children out;
  // The wrapper's class tells the two carousels apart, as their cards share the same class names.
  for (const auto& c : h.carousels) out.push_back(div({cls("mode-" + c.mode)}, {component(ProjectCarousel, c)}));
  return div({}, std::move(out));
}

// Genre, cover and edit date stay unset, so these cards go through the fallbacks.
ProjectRecord project(std::string id, std::string title) {
  ProjectRecord r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.created_at = "2026-01-05T15:04:00Z";
  return r;
}

// Plays the dashboard's part for two carousels: it holds the open menu's id and writes each action
// into a log, whose order the tests compare.
class Carousels : public ::testing::Test {
 protected:
  void show(bool busy = false) {
    ProjectCarouselProps owned;
    owned.mode = "owned";
    owned.projects = {project("a", "Alpha"), project("b", "Beta")};
    owned.showCreateSlot = true;
    owned.menuOpenId = menuOpenId;
    // The carousel does not keep the menu state itself, so nothing would open unless the new id
    // were stored and the screen rendered again with it.
    owned.setMenuOpenId = [this](std::optional<std::string> id) {
      menuOpenId = id;
      log.push_back("menu " + id.value_or("none"));
      show(lastBusy);
    };
    owned.openCreateModal = [this] { log.push_back("create"); };
    owned.openEditModal = [this](const ProjectRecord& p) { log.push_back("edit " + p.id); };
    owned.setDeleteProjectModal = [this](const std::string& id) { log.push_back("delete " + id); };
    owned.busy = busy;
    owned.navigate = [this](const std::string& path) { log.push_back("go " + path); };
    // Copied after all callbacks are set, so both carousels share the menu id and the log.
    ProjectCarouselProps shared = owned;
    shared.mode = "shared";
    shared.showCreateSlot = false;
    ProjectRecord c = project("c", "Gamma"), d = project("d", "Delta"), e = project("e", "Eps");
    // Three roles: one in capitals, one unknown and one plain reader.
    c.membershipRole = "EDITOR";
    c.ownerUsername = "ana";
    c.ownerAvatarUrl = "http://x/a.png";
    d.membershipRole = "viewer";
    e.membershipRole = "reader";
    shared.projects = {c, d, e};
    // Remembered before rendering, because a menu click renders again through show(lastBusy) and
    // must not end the busy state.
    lastBusy = busy;
    screen.render(component(TwoCarousels, CarouselHarness{{owned, shared}}));
    screen.flush();
  }
  NodeId in(const std::string& mode, const std::string& cls, std::size_t i = 0) {
    NodeId root = screen.byClass("mode-" + mode);
    std::vector<NodeId> found;
    for (NodeId n : screen.allByClass(cls))
      if (screen.dom().contains(root, n)) found.push_back(n);
    // A position past the last match gives no node, so a test can also check that something is
    // absent.
    return i < found.size() ? found[i] : dom::kNoNode;
  }

  testkit::Screen screen;
  std::optional<std::string> menuOpenId;
  std::vector<std::string> log;
  bool lastBusy = false;
};

TEST_F(Carousels, TheCreateCardActsOnlyWhileActiveAndNotBusy) {
  show();
  NodeId create = in("owned", "dashboard-swiper-create-slot");
  // The create card is slide 0 and the active index starts at 0, so it reacts at once.
  screen.press(create, "Enter");
  screen.click(create);
  EXPECT_EQ(log, (std::vector<std::string>{"create", "create"}));
  screen.click(in("owned", "dashboard-project-card", 0));  // Alpha to the centre
  log.clear();
  // Alpha is now active at index 1, which no longer equals the create card's 0.
  screen.press(create, "Enter");
  EXPECT_TRUE(log.empty()) << "a side create card does not open the form by key";
  // This click also puts the create card back in the centre, so the silence checked further down
  // is due to the busy flag and not to its place.
  screen.click(create);  // back to the centre only
  EXPECT_TRUE(log.empty());
  show(true);
  screen.click(create);
  screen.press(create, " ");
  EXPECT_TRUE(log.empty());
}

TEST_F(Carousels, OneMenuAcrossBothCarouselsAndNothingWhileBusy) {
  show();
  EXPECT_EQ(in("shared", "menu-btn"), dom::kNoNode) << "shared cards have no menu";
  screen.click(in("owned", "dashboard-project-card", 0));  // Alpha to the centre
  screen.click(in("owned", "menu-btn", 0));
  EXPECT_EQ(menuOpenId, "a");
  EXPECT_NE(in("owned", "menu-dropdown-container"), dom::kNoNode);
  // A click on a side card only moves it, and moving leaves the menu alone.
  screen.click(in("owned", "dashboard-project-card", 1));  // Beta to the centre: a's menu stays
  EXPECT_EQ(menuOpenId, "a");
  screen.click(in("owned", "menu-btn", 1));
  // There is one id for both carousels, so a second open menu cannot exist.
  EXPECT_EQ(menuOpenId, "b") << "opening one closes the other";
  EXPECT_EQ(screen.allByClass("menu-dropdown-container").size(), 1u);
  screen.click(in("owned", "menu-btn", 1));
  EXPECT_EQ(menuOpenId, std::nullopt);
  screen.click(in("owned", "menu-btn", 1));
  // The carousel does not close the menu after an action, so Delete can be pressed right after
  // Edit.
  screen.click(screen.byRole("menuitem", "Edit"));
  screen.click(screen.byRole("menuitem", "Delete"));
  // A click that got through to the card would add "go /project/b" to the log, as Beta is in the
  // centre.
  EXPECT_EQ(log, (std::vector<std::string>{"menu a", "menu b", "menu none", "menu b", "edit b", "delete b"}))
      << "clicks inside the menu never reach the card";
  log.clear();
  // The menu of "b" is still open, which keeps its entries on the screen to be pressed while busy.
  show(true);
  screen.click(in("owned", "menu-btn", 1));
  screen.click(screen.byRole("menuitem", "Edit"));
  screen.click(screen.byRole("menuitem", "Delete"));
  screen.click(in("owned", "dashboard-project-card", 1));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(screen.attribute(screen.byRole("menuitem", "Delete"), "disabled").has_value());
}

TEST_F(Carousels, SharedCardsShowTheOwnerAndTheRole) {
  show();
  EXPECT_EQ(screen.text(in("shared", "dashboard-shared-role-pill", 0)), "Editor");
  // The unknown role "viewer" gets the weaker label.
  EXPECT_EQ(screen.text(in("shared", "dashboard-shared-role-pill", 1)), "Reader");
  EXPECT_EQ(screen.text(in("shared", "dashboard-shared-role-pill", 2)), "Reader");
  EXPECT_EQ(screen.text(in("shared", "dashboard-shared-owner-name")), "ana");
  EXPECT_NE(in("shared", "dashboard-shared-owner-avatar"), dom::kNoNode);
  // Only the first card has owner details; the other two still show their role.
  EXPECT_EQ(screen.allByClass("dashboard-shared-owner-chip").size(), 1u) << "no chip without avatar and name";
  EXPECT_EQ(in("owned", "dashboard-shared-card-badges"), dom::kNoNode);
  EXPECT_EQ(screen.text(in("shared", "project-card-meta-genre")), "No genre");
  EXPECT_EQ(screen.text(in("shared", "project-card-meta-words")), "0 words");
  EXPECT_NE(in("shared", "project-card-cover-placeholder-dark"), dom::kNoNode);
  // The first shared card is active: a click opens it.
  screen.click(in("shared", "dashboard-project-card", 0));
  // Without a create card the first project is slide 0, so one click is enough here.
  EXPECT_EQ(log, std::vector<std::string>{"go /project/c"});
}

TEST(RoleLabel, EditorInAnyCaseElseReader) {
  for (const char* r : {"editor", "EDITOR", "Editor"}) EXPECT_TRUE(isEditorRole(r)) << r;
  // "editors" and the empty text fail on their length. The others have six letters like "editor"
  // and are told apart only by comparing letters.
  for (const char* r : {"viewer", "reader", "", "editors", "lector"}) EXPECT_FALSE(isEditorRole(r)) << r;
}

}  // namespace
}  // namespace mirelo::projects
