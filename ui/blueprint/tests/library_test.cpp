/*
 * Follows the board's library from single row values, through the fetch that builds its nine
 * categories, to the sidebar that shows them. The fetch works in two rounds: characters and
 * locations first, then the other seven tables once both are settled. Requests wait in the
 * transport until a test replies, and settle() lets the code react, so the tests start a load,
 * settle, answer one round and then the next. The sidebar fixture extends the fetch fixture to
 * reuse those answers, and its open and collapsed state lives in the screen's storage.
 */
#include "blueprint/library.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "blueprint/document.hpp"
#include "common/utf8.hpp"
#include "platform/dom/memory_storage.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::blueprint {
namespace {

using namespace ui;
using shell::testing::PendingRequest;

// Characters prefer image_url and locations prefer cover_url, with the other column as the
// fallback. Addresses are trimmed, and a blank or non-text value counts as missing, so three
// spaces lead on to the cover.
TEST(BoardLibrary, LibraryImageUrl) {
  struct Case {
    const char* kind;
    const char* row;
    std::optional<std::string> url;
  } cases[] = {
      {"character", R"J({"image_url":" https://a/p.png ","cover_url":"https://a/c.png"})J", "https://a/p.png"},
      {"character", R"J({"image_url":"   ","cover_url":"https://a/c.png"})J", "https://a/c.png"},
      {"location", R"J({"image_url":"https://a/p.png","cover_url":"https://a/c.png"})J", "https://a/c.png"},
      {"location", R"J({"image_url":"https://a/p.png","cover_url":""})J", "https://a/p.png"},
      {"faction", R"J({"image_url":42,"cover_url":null})J", std::nullopt},
      {"faction", R"J({})J", std::nullopt},
      {"note", R"J(null)J", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(libraryImageUrl(c.kind, Json::parse(c.row)), c.url) << c.kind << " " << c.row;
}

// A number or a numeric string is accepted and held between 0 and 100: -20 becomes 0 and 140
// becomes 100. Anything else, including true and an empty string, gives the middle, 50.
TEST(BoardLibrary, PictureOffsets) {
  struct Case {
    const char* value;
    double offset;
  } cases[] = {
      {"35", 35},      {"\"35\"", 35}, {"\" 12.5 \"", 12.5}, {"null", 50}, {"\"\"", 50},
      {"\"abc\"", 50}, {"-20", 0},     {"140", 100},         {"true", 50}, {"[]", 50},
  };
  for (const auto& c : cases) {
    // The cases are JSON text so that one table can cover strings, numbers, null, booleans and
    // arrays.
    Json value = Json::parse(c.value);
    EXPECT_EQ(characterImageOffset(Json{{"image_pos_x", value}}), c.offset) << c.value;
    EXPECT_EQ(locationImageOffset(Json{{"image_pos_y", value}}), c.offset) << c.value;
    EXPECT_EQ(locationImageOffset(Json{{"image_pos_x", value}}), 50) << "the location reads its own column";
  }
  // A row without the column is treated like a null one.
  EXPECT_EQ(characterImageOffset(Json::object()), 50);
}

TEST(BoardLibrary, PreviewAndFirstNonEmptyText) {
  // Long enough to be cut inside a word: ten words of 6 characters and eleven of 7 make 137 with
  // their spaces, so three letters of the next word remain before the dots.
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "word" + std::to_string(i) + " ";
  // Each é takes two bytes in UTF-8. The limit counts characters, so the cut keeps 140 of them, or
  // 280 bytes; a cut at 140 bytes would keep just 70.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "é";
  struct Case {
    Json html;
    std::string preview;
  } cases[] = {
      {Json(nullptr), ""},
      {Json(12), ""},
      {Json("<p></p>"), ""},
      {Json("<p>Uno &lt;dos&gt;</p><p>tres</p>"), "Uno <dos> tres"},
      {Json("<p>" + longText + "</p>"),
       trimText(htmlToPlainText(longText).substr(0, 140), SpaceSet::AsciiAndNoBreak) + "..."},
      {Json(accents), utf8::firstCharacters(accents, 140) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(libraryPreviewText(c.html), c.preview) << c.html.dump();
  // A cut that ends on a space loses it before the dots.
  std::string spaced = std::string(139, 'a') + " tail that goes on";
  // The 139 letters and the space make up the 140 characters kept, and trimming then removes the
  // space.
  EXPECT_EQ(libraryPreviewText(Json(spaced)), std::string(139, 'a') + "...");

  // Long chapters are previewed from their start; the preview is the whole text's.
  std::string para = "<p>Rain &amp; wind on the <em>harbour</em>,&nbsp;again &#233;.</p>\n";
  // Well over the 140 characters shown, so a preview can be built without converting the whole
  // text, provided that the result is the same.
  std::string body;
  while (body.size() < 40000) body += para;
  // With the padding, the tag fills bytes 4090 to 4102 and the entity bytes 4093 to 4097, so both
  // span byte 4096. A half-read tag or entity must not leak into the preview, nor may the contents
  // of style and script blocks.
  const std::string longCases[] = {
      body,
      std::string(4090, ' ') + "<p class=\"x\">" + body,               // a tag across the first cut
      std::string(4093, ' ') + "&amp;" + body,                         // an entity across it
      "<p>" + std::string(5000, ' ') + "</p>" + body,                  // no text in the first prefix
      "<p>x</p><style>" + std::string(9000, 'a') + "</style>" + body,  // a block running past the cuts
      "<SCRIPT>" + std::string(100, 'b') + "</SCRIPT>" + body,
  };
  for (const auto& html : longCases) {
    // Converting everything first gives the reference result, against which any shortcut is
    // measured.
    std::string whole = htmlToPlainText(html);
    EXPECT_EQ(libraryPreviewText(Json(html)),
              trimText(utf8::firstCharacters(whole, 140), SpaceSet::AsciiAndNoBreak) + "...")
        << html.substr(0, 80);
  }

  // Values that are not text or are blank are skipped, and the first one left is returned trimmed.
  // When nothing is left, or the list is empty, the result is "".
  struct Texts {
    std::vector<Json> in;
    const char* out;
  } texts[] = {
      {{}, ""},
      {{Json(nullptr), Json("  "), Json(" Salt "), Json("x")}, "Salt"},
      {{Json(5), Json("\t\n")}, ""},
  };
  for (const auto& c : texts) EXPECT_EQ(firstNonEmptyText(c.in), c.out);
}

// The defaults are an expanded sidebar with its sections open, and unreadable or wrongly shaped
// state falls back to them. The two parts read values differently: "yes" does not count as
// collapsed, but 0 does close a section. A bad part leaves the other usable, as when openSections
// is an array and collapsed still applies.
TEST(BoardLibrary, ReadBlueprintSidebarState) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool collapsed;
    std::map<std::string, bool> closed;  // sections expected closed
  } cases[] = {
      {"nothing stored", std::nullopt, false, {}},
      {"collapsed only", R"J({"collapsed":true})J", true, {}},
      {"collapsed not a boolean", R"J({"collapsed":"yes","openSections":{"flora":false}})J", false, {{"flora", false}}},
      {"sections laid over the default",
       R"J({"openSections":{"chapters":false,"notas":0}})J",
       false,
       {{"chapters", false}, {"notas", false}}},
      {"sections not an object", R"J({"collapsed":true,"openSections":[false]})J", true, {}},
      {"not JSON", "{oops", false, {}},
      {"not an object", "true", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new storage per case keeps one case's state from reaching the next.
    dom::MemoryStorage storage;
    if (c.stored) storage.setItem(kSidebarStateKey, *c.stored);
    BlueprintSidebarState s = readBlueprintSidebarState(storage);
    EXPECT_EQ(s.collapsed, c.collapsed);
    // Goes through the whole category list, so a section not named in the case must have stayed
    // open.
    for (const auto& spec : blueprintLibraryCategories())
      EXPECT_EQ(s.isOpen(spec.categoryId), !c.closed.count(spec.categoryId)) << spec.categoryId;
  }
}

class LibraryFetch : public shell::testing::BackendScreenTest {
 protected:
  // Answers the round-one reads, then the seven of round two, from a table name -> {status, body}.
  using Answers = std::map<std::string, std::pair<int, std::string>>;
  // Runs a complete load and returns its categories. Tables absent from the answers are treated as
  // empty, so a test names just the tables it cares about.
  std::vector<LibraryCategory> fetch(const Answers& answers) {
    std::optional<std::vector<LibraryCategory>> out;
    fetchBlueprintLibrary("p1").then([&](const std::vector<LibraryCategory>& c) { out = c; });
    settle();
    EXPECT_EQ(transport->pending.size(), 2u) << "round one reads characters and locations together";
    // A failed read of round one is tried again in another order before round two starts.
    while (transport->pending.size() > 0 && transport->pending.size() < 7) answerAll(answers);
    // The loop above ends at seven requests, which marks round two. It also ends at none, so a
    // load that stalls fails here instead of looping for ever.
    EXPECT_EQ(transport->pending.size(), 7u) << "round two reads the other seven together";
    answerAll(answers);
    EXPECT_TRUE(transport->pending.empty());
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::vector<LibraryCategory>{});
  }
  // Answers the requests waiting now and leaves those they trigger for the next call, which keeps
  // the rounds apart.
  void answerAll(const Answers& answers) {
    // The batch is moved out before replying, because a reply may add requests to the list being
    // walked. The clear puts the moved-from vector into a known state.
    auto batch = std::move(transport->pending);
    transport->pending.clear();
    for (auto& r : batch) {
      // The 9 is the length of "/rest/v1/". What follows up to the question mark is the table, so
      // "/rest/v1/chapters?select=id" gives "chapters".
      std::string table = r.request.url.substr(r.request.url.find("/rest/v1/") + 9);
      table = table.substr(0, table.find('?'));
      auto it = answers.find(table);
      reply(r, it == answers.end() ? 200 : it->second.first, it == answers.end() ? "[]" : it->second.second);
    }
    settle();
  }
  static const LibraryCategory& category(const std::vector<LibraryCategory>& all, const std::string& id) {
    for (const auto& c : all)
      if (c.categoryId == id) return c;
    // Returned by reference after a failure is recorded, so it must outlive the call. A fatal
    // assertion cannot be used in a function that returns a value.
    static LibraryCategory none;
    ADD_FAILURE() << "no category " << id;
    return none;
  }
};

TEST_F(LibraryFetch, BuildsTheNineCategoriesInOrder) {
  // Maps location ids to cover addresses. Both places are listed so that the test can tell a
  // cached cover from a picture of the row's own.
  screen.storage().setItem("wiki_location_cover_cache",
                           R"J({"l2":"https://cache/l2.png","l1":"https://cache/l1.png"})J");
  // The rows mix clean and awkward values: a blank role, a numeric id, a title in place of a name,
  // a position stored as text and an order_index that is not a number.
  auto all = fetch({
      {"wiki_characters",
       {200, R"J([{"id":"c1","name":" Ana ","role":"  ","image_url":"https://a/ana.png","image_pos_x":"35"},
                                    {"id":7,"title":"Bo","role":"Smith","image_pos_x":null}])J"}},
      {"wiki_locations",
       {200, R"J([{"id":"l1","name":"Port","type":"City","image_url":"https://a/own.png","image_pos_y":80},
                                   {"id":"l2","name":"Moor","type":""}])J"}},
      {"wiki_factions", {200, R"J([{"id":"f1","name":"Guild","motto":null}])J"}},
      {"wiki_free_notes", {200, R"J([{"id":"n1","title":" Idea "}])J"}},
      {"chapters", {200, R"J([{"id":"ch1","title":" One ","order_index":4,"content":"<p>Hi &amp; bye</p>"},
                              {"id":"ch2","title":"Two","order_index":"x","content":null}])J"}},
  });
  std::vector<std::string> order;
  for (const auto& c : all) order.push_back(c.categoryId);
  // This is the order of the returned list, with chapters last; the sidebar moves them to the
  // front when it draws.
  EXPECT_EQ(order, (std::vector<std::string>{"personajes", "localizaciones", "poder", "facciones", "bestiario", "flora",
                                             "objetos_legendarios", "notas", "chapters"}));

  const auto& chars = category(all, "personajes").entries;
  ASSERT_EQ(chars.size(), 2u);
  // The whole object is compared, so an extra or missing key fails too. The position comes from
  // image_pos_x, where "35" has become the number 35.
  EXPECT_EQ(chars[0].toJson(), Json::parse(R"J({"wikiId":"c1","kind":"character","title":"Ana","subtitle":"",
      "imageUrl":"https://a/ana.png","imagePositionYPercent":35.0})J"));
  // A numeric id is turned into text, and the title column stands in where there is no name.
  EXPECT_EQ(chars[1].wikiId, "7");
  EXPECT_EQ(chars[1].title, "Bo");
  EXPECT_EQ(chars[1].subtitle, "Smith");
  EXPECT_EQ(chars[1].imagePositionYPercent, 50);

  const auto& places = category(all, "localizaciones").entries;
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].imageUrl, "https://a/own.png") << "a picture of its own wins over the cache";
  EXPECT_EQ(places[0].imagePositionYPercent, 80);
  // This row has no picture, so the cache supplies one by the location's id.
  EXPECT_EQ(places[1].imageUrl, "https://cache/l2.png");

  const auto& factions = category(all, "facciones").entries;
  ASSERT_EQ(factions.size(), 1u);
  EXPECT_EQ(factions[0].subtitle, "");
  // Factions carry a null imageUrl and no picture position, unlike characters.
  EXPECT_EQ(factions[0].toJson(),
            Json::parse(R"J({"wikiId":"f1","kind":"faction","title":"Guild","subtitle":"","imageUrl":null})J"));
  EXPECT_EQ(category(all, "notas").entries.at(0).title, "Idea");

  const auto& chapters = category(all, "chapters").entries;
  ASSERT_EQ(chapters.size(), 2u);
  // order_index counts from 0 and the label from 1, so 4 becomes "#5". Chapters have a previewText
  // and no imageUrl key.
  EXPECT_EQ(
      chapters[0].toJson(),
      Json::parse(R"J({"wikiId":"ch1","kind":"chapter","title":"One","subtitle":"#5","previewText":"Hi & bye"})J"));
  // Without a numeric order_index there is no label, and null content gives an empty preview.
  EXPECT_EQ(chapters[1].subtitle, "");
  EXPECT_EQ(chapters[1].previewText, "");
  // A load in which nothing failed must not write to the log.
  EXPECT_TRUE(logs.empty());
}

// Replies one request at a time, unlike fetch(), to look at the addresses and at what happens
// between the rounds.
TEST_F(LibraryFetch, QueriesTheProjectsRowsInTheirOrder) {
  std::optional<std::vector<LibraryCategory>> out;
  fetchBlueprintLibrary("p1").then([&](const std::vector<LibraryCategory>& c) { out = c; });
  settle();
  auto characters = takeRequest("wiki_characters");
  EXPECT_NE(characters.request.url.find("select=*"), std::string::npos);
  EXPECT_NE(characters.request.url.find("project_id=eq.p1"), std::string::npos);
  EXPECT_NE(characters.request.url.find("order=created_at.asc"), std::string::npos);
  // A refusal of the created_at order must lead to a second request for the same table, ordered by
  // id. The locations request is still waiting meanwhile.
  reply(characters, 400, R"J({"message":"no created_at"})J");
  settle();
  auto again = takeRequest("wiki_characters");
  EXPECT_NE(again.request.url.find("order=id.asc"), std::string::npos) << again.request.url;
  reply(again, 200, R"J([{"id":"c1","name":"Ana"}])J");
  // Round two needs both tables of round one, so the chapters request cannot be taken until this
  // one is answered as well.
  auto locations = takeRequest("wiki_locations");
  reply(locations, 200, "[]");
  settle();
  auto chapters = takeRequest("chapters");
  // Chapters and power systems name their columns, whereas characters ask for everything.
  EXPECT_NE(chapters.request.url.find("select=id,title,order_index,content"), std::string::npos)
      << chapters.request.url;
  EXPECT_NE(chapters.request.url.find("order=order_index.asc"), std::string::npos);
  auto power = takeRequest("power_systems");
  EXPECT_NE(power.request.url.find("select=id,name,type"), std::string::npos) << power.request.url;
  EXPECT_NE(power.request.url.find("order=created_at.asc"), std::string::npos);
  reply(chapters, 200, "[]");
  reply(power, 200, "[]");
  // Two of the seven are answered above; this gives the other five an empty list, without which
  // the load would not finish.
  answerAll({});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(category(*out, "personajes").entries.size(), 1u);
}

TEST_F(LibraryFetch, AFailedSectionIsEmptyAndTheOthersStillShow) {
  screen.storage().setItem("wiki_location_cover_cache", "not json");
  // Two kinds of trouble are mixed: requests that fail, and successful ones whose body is not a
  // list or holds a null row. The null row is dropped and its neighbour kept. The cache set above
  // is not JSON and must not stop the load.
  auto all = fetch({
      {"wiki_locations", {500, R"J({"message":"locations down"})J"}},
      {"wiki_flora", {500, R"J({"message":"flora down"})J"}},
      {"chapters", {500, R"J({"message":"chapters down"})J"}},
      {"wiki_bestiary", {200, R"J({"not":"a list"})J"}},
      {"wiki_artifacts", {200, R"J([{"id":"a1","name":"Blade","origin":"North"},null])J"}},
  });
  EXPECT_TRUE(category(all, "localizaciones").entries.empty());
  EXPECT_TRUE(category(all, "flora").entries.empty());
  EXPECT_TRUE(category(all, "chapters").entries.empty());
  EXPECT_TRUE(category(all, "bestiario").entries.empty());
  ASSERT_EQ(category(all, "objetos_legendarios").entries.size(), 1u);
  EXPECT_EQ(category(all, "objetos_legendarios").entries[0].subtitle, "North");
  // Locations fail quietly (both orders tried); flora and chapters are warned about.
  std::vector<std::string> warnings;
  for (const auto& l : logs)
    if (l.find("fetchWikiLibrary:") != std::string::npos) warnings.push_back(l);
  ASSERT_EQ(warnings.size(), 2u);
  // A warning joins the kind of entry and the server's message, hence "flora" twice. Flora comes
  // before chapters, as in the category order.
  EXPECT_NE(warnings[0].find("flora flora down"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("chapter chapters down"), std::string::npos) << warnings[1];
}

// ---- the sidebar

class LibrarySidebar : public LibraryFetch {
 protected:
  std::optional<PendingNode> pending;
  // Counts the calls, because an empty pending value alone cannot tell no call from a call that
  // cleared it.
  int pendingSets = 0;
  // Calling this again renders the same screen with new props, which is how a change of project is
  // tested.
  void show(const std::string& projectId, bool readOnly = false) {
    screen.render(component(BlueprintLibrarySidebar,
                            LibrarySidebarProps{projectId, readOnly, [this](std::optional<PendingNode> p) {
                                                  pending = std::move(p);
                                                  ++pendingSets;
                                                }}));
    settle();
  }
  // Two calls answer the two rounds. Neither round-one table fails here, so there is no retry in
  // between.
  void answerLibrary() {
    const Answers answers = {
        {"wiki_characters",
         {200, R"J([{"id":"c1","name":"Ana","role":"Spy","image_url":"https://a/ana.png","image_pos_x":35}])J"}},
        {"wiki_factions", {200, R"J([{"id":"f1","name":""}])J"}},
        {"chapters", {200, R"J([{"id":"ch1","title":"Opening","order_index":0,"content":"<p>It began.</p>"}])J"}},
    };
    answerAll(answers);
    answerAll(answers);
  }
  // Nothing stored reads as "", which is not valid JSON, so parsing it makes the test fail.
  std::string storedState() { return screen.storage().getItem(kSidebarStateKey).value_or(""); }
};

TEST_F(LibrarySidebar, ListsTheLibraryAndChoosingARowMakesItPending) {
  show("p1");
  EXPECT_NE(screen.byText("Loading library…"), dom::kNoNode);
  answerLibrary();
  EXPECT_EQ(screen.byText("Loading library…"), dom::kNoNode);
  // One row for each of the three tables that returned something. The other six of the nine
  // sections show "Empty" below.
  ASSERT_EQ(screen.allByClass("wiki-library-row").size(), 3u);
  EXPECT_NE(screen.byText("Opening"), dom::kNoNode);
  EXPECT_NE(screen.byText("Untitled"), dom::kNoNode) << "an empty title";
  EXPECT_EQ(screen.allByText("Empty").size(), 6u);
  // The chapters come first, then the wiki block.
  auto sections = screen.allByClass("blueprint-wiki-section");
  ASSERT_EQ(sections.size(), 9u);
  EXPECT_EQ(screen.attribute(sections[0], "data-category"), "chapters");
  EXPECT_EQ(screen.attribute(sections[1], "data-category"), "personajes");

  // The click lands on the text inside the row, so it has to reach the row's own handler.
  screen.click(screen.byText("Ana"));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->id, "c1");
  EXPECT_EQ(pending->type, "character");
  EXPECT_EQ(pending->data["imagePositionYPercent"], 35.0);
  EXPECT_EQ(pending->data["subtitle"], "Spy");

  // Index 0 is the chapter's row, because the chapters section is drawn first.
  auto chapterRow = screen.allByClass("wiki-library-row")[0];
  EXPECT_EQ(screen.attribute(chapterRow, "title"), "Place on canvas");
  screen.press(chapterRow, "Enter");
  EXPECT_EQ(pending->id, "ch1");
  EXPECT_EQ(pending->data["previewText"], "It began.");
  // Cleared so that the value read next can only have come from the space key.
  pending.reset();
  screen.press(chapterRow, " ");
  EXPECT_EQ(pending->type, "chapter");
}

TEST_F(LibrarySidebar, ReadOnlyRowsChooseNothing) {
  show("p1", true);
  answerLibrary();
  screen.click(screen.byText("Ana"));
  screen.press(screen.allByClass("wiki-library-row")[0], "Enter");
  // Covers the mouse and the keyboard, and would also catch a call that passed an empty value.
  EXPECT_EQ(pendingSets, 0);
}

TEST_F(LibrarySidebar, SectionsAndCollapseAreRememberedAtOnce) {
  // Stored before the first render, since the sidebar takes its starting state from there.
  screen.storage().setItem(kSidebarStateKey, R"J({"collapsed":true})J");
  show("p1");
  answerLibrary();
  auto sidebar = screen.byClass("blueprint-wiki-sidebar");
  EXPECT_EQ(screen.style(sidebar, "width"), "44px");
  // While collapsed the sections are not drawn at all, although the library has loaded; expanding
  // shows the rows without another request.
  EXPECT_EQ(screen.allByClass("blueprint-wiki-section").size(), 0u);
  EXPECT_EQ(screen.byClass("blueprint-sidebar-section-title"), dom::kNoNode);
  screen.click(screen.byRole("button", "Show library"));
  EXPECT_EQ(screen.style(sidebar, "width"), "250px");
  // Read straight after the click, so the state has to be written as part of handling it.
  EXPECT_EQ(Json::parse(storedState())["collapsed"], false);
  EXPECT_EQ(screen.allByClass("wiki-library-row").size(), 3u) << "every section open once expanded";

  // Index 0 belongs to the chapters, which come first.
  auto toggle = screen.allByClass("blueprint-wiki-section-toggle")[1];  // characters
  EXPECT_EQ(screen.style(toggle, "background"), "#f1f5f9");
  screen.click(toggle);
  EXPECT_EQ(screen.byText("Ana"), dom::kNoNode);
  EXPECT_EQ(Json::parse(storedState())["openSections"]["personajes"], false);
  // The background marks an open section. The same node is read before and after, so closing must
  // keep the toggle and remove just the rows.
  EXPECT_EQ(screen.style(toggle, "background"), "");
  screen.click(toggle);
  EXPECT_NE(screen.byText("Ana"), dom::kNoNode);

  screen.click(screen.byRole("button", "Hide library"));
  EXPECT_EQ(Json::parse(storedState())["collapsed"], true);
}

TEST_F(LibrarySidebar, ReloadsWhenTheWindowRegainsTheFocusAndNeedsAProject) {
  show("p1");
  answerLibrary();
  EXPECT_TRUE(transport->pending.empty());
  // Focus does not bubble, so the listener has to be on the window itself.
  screen.fire(dom::kWindow, dom::MemoryDom::EventInit{.type = "focus", .bubbles = false});
  settle();
  // Back to the two requests of round one, which means that the whole load runs again.
  EXPECT_EQ(transport->pending.size(), 2u);
  answerLibrary();
  // Still three rows: the new result replaces the old one and is not added to it.
  EXPECT_EQ(screen.allByClass("wiki-library-row").size(), 3u);

  // Without a project id the sidebar shows its notice and sends no request.
  show("");
  EXPECT_NE(screen.byText("No project."), dom::kNoNode);
  EXPECT_TRUE(transport->pending.empty());
}

}  // namespace
}  // namespace mirelo::blueprint
