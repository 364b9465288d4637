// Pictures put on the board by upload: the bytes decide what is stored, the buckets are tried in
// order, and the image node shows the upload's progress and errors.
#include "blueprint/image_upload.hpp"

#include <gtest/gtest.h>

#include "blueprint/node_kinds.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/router/hooks.hpp"
#include "platform/router/router.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::blueprint {
namespace {

using namespace ui;
using shell::testing::PendingRequest;

// Just the leading signature bytes are genuine; "rest" is not image data. The samples are accepted
// because the kind is read from those bytes and the picture is not decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "rest";
// SVG is text with no such signature, so it stands for a picture format that the upload refuses.
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

class BoardImages : public shell::testing::BackendScreenTest {
 protected:
  // The base set-up runs first. English is then chosen explicitly because the language is shared
  // by the whole process and the expected messages are English.
  void SetUp() override {
    BackendScreenTest::SetUp();
    i18n::i18n().changeLanguage(i18n::Language::En);
  }
  // Lists the storage requests still waiting for a reply. An empty result after the expected
  // replies shows that no further bucket was asked.
  std::vector<std::string> uploads() const {
    std::vector<std::string> out;
    for (const auto& r : transport->pending)
      if (r.request.url.find("/storage/v1/object/") != std::string::npos) out.push_back(r.request.url);
    return out;
  }
};

TEST_F(BoardImages, PathsAndTypesComeFromTheBytes) {
  EXPECT_EQ(blueprintImagePath("p1", "n1", 42, "png"), "blueprint/p1/n1-42.png");
  // No file name is passed to the upload, so ending and type can come from the bytes alone. The
  // WebP sample gives its length, 16, because the zero bytes after RIFF would otherwise end the
  // string there.
  struct Case {
    const char* name;
    std::string bytes;
    const char* ending;
    const char* type;
  } cases[] = {
      {"png", kPng, ".png", "image/png"},
      {"jpeg named .JPG or without a dot", kJpeg, ".jpg", "image/jpeg"},
      {"gif", "GIF89a....", ".gif", "image/gif"},
      {"webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ".webp", "image/webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stamp is read before the upload starts, and the stored name must carry that same number,
    // as in n1-42.png for 42.
    const std::string ms = std::to_string(static_cast<long long>(screen.clock().now()));
    (void)uploadBlueprintImage("p1", "n1", c.bytes);
    settle();
    auto r = takeRequest("/storage/v1/object/blueprint_assets/blueprint/p1/n1-");
    EXPECT_NE(r.request.url.find("n1-" + ms + c.ending), std::string::npos) << r.request.url;
    EXPECT_EQ(r.header("Content-Type"), c.type);
    // With upsert off, a name that already exists is refused by the storage instead of being
    // overwritten.
    EXPECT_EQ(r.header("x-upsert"), "false");
    reply(r, 200, R"({"Key":"x"})");
    settle();
  }
}

TEST_F(BoardImages, OnlyAMissingBucketSendsThePictureOnAndRefusalsSpeakTheInterfacesLanguage) {
  const std::string missing = R"({"statusCode":"404","error":"Bucket not found","message":"Bucket not found"})";
  const std::string tooLarge =
      R"({"statusCode":"413","error":"Payload too large","message":"The object exceeded the maximum allowed size"})";
  const std::string denied =
      R"({"statusCode":"403","error":"Unauthorized","message":"You may not upload to this path"})";
  const std::string broken = R"({"statusCode":"500","error":"internal","message":"The storage failed; try again."})";
  struct Answer {
    int status;
    std::string body;
  };
  // The number of answers is also the number of requests expected. An empty list means the picture
  // must be refused locally: the oversized sample is 10485760 + 12 bytes and gives the same text
  // as the server's 413. A 404 for a missing bucket moves on to the next one, while 413, 403 and
  // 500 end the attempt.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Answer> answers;  // of the buckets asked, in order
    std::string address;          // "" when it fails
    std::string error;
  } cases[] = {
      {"first takes it",
       kPng,
       {{200, R"({"Key":"k"})"}},
       "/storage/v1/object/public/blueprint_assets/blueprint/p1/n1-",
       ""},
      {"first bucket missing",
       kPng,
       {{404, missing}, {200, R"({"Key":"k"})"}},
       "/storage/v1/object/public/wiki_assets/blueprint/p1/n1-",
       ""},
      {"two buckets missing",
       kPng,
       {{404, missing}, {404, missing}, {200, R"({"Key":"k"})"}},
       "/storage/v1/object/public/wiki-assets/blueprint/p1/n1-",
       ""},
      {"no bucket at all",
       kPng,
       {{404, missing}, {404, missing}, {404, missing}},
       "",
       "The server has no storage for pictures set up."},
      {"too large for the server: asked once",
       kPng,
       {{413, tooLarge}},
       "",
       "The picture is larger than 10 MB; choose a smaller one."},
      {"not allowed: asked once", kPng, {{403, denied}}, "", "You may not upload pictures to this project."},
      {"another failure keeps its text", kPng, {{404, missing}, {500, broken}}, "", "The storage failed; try again."},
      {"larger than the buckets take: nothing sent",
       kPng + std::string(10485760, 'x'),
       {},
       "",
       "The picture is larger than 10 MB; choose a smaller one."},
      {"svg", kSvg, {}, "", "Choose an image (PNG, JPG, etc.)"},
      {"empty file", "", {}, "", "Choose an image (PNG, JPG, etc.)"},
  };
  // This order must match the order in which the upload tries the buckets, since answer i is given
  // to bucket i.
  const char* buckets[] = {"blueprint_assets", "wiki_assets", "wiki-assets"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback writes into this local, so the upload has to finish within the same turn of the
    // loop. Still empty at the end would mean that the result never arrived.
    std::optional<Result<std::string>> out;
    uploadBlueprintImage("p1", "n1", c.bytes).then([&](const Result<std::string>& r) { out = r; });
    settle();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      auto r = takeRequest(std::string("/storage/v1/object/") + buckets[i] + "/");
      reply(r, c.answers[i].status, c.answers[i].body);
      settle();
    }
    // Checked before the result, so a refusal that went on to ask another bucket fails here even
    // if its message is right.
    EXPECT_TRUE(uploads().empty());
    ASSERT_TRUE(out.has_value());
    if (c.address.empty()) {
      ASSERT_FALSE(out->ok());
      EXPECT_EQ(out->error().message, c.error);
    } else {
      ASSERT_TRUE(out->ok());
      EXPECT_NE(out->value().find(c.address), std::string::npos) << out->value();
    }
  }
  // The server's text stays English, so a Spanish message shows that the refusal is recognised and
  // worded by the client.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  std::optional<Result<std::string>> out;
  uploadBlueprintImage("p1", "n1", kPng).then([&](const Result<std::string>& r) { out = r; });
  settle();
  auto r = takeRequest("/storage/v1/object/blueprint_assets/");
  reply(r, 413, tooLarge);
  settle();
  ASSERT_TRUE(out && !out->ok());
  EXPECT_EQ(out->error().message, "La imagen supera los 10 MB; elige una más pequeña.");
  // The language outlives this test, so it is put back for tests that do not set it themselves.
  i18n::i18n().changeLanguage(i18n::Language::En);
}

// One image node on a canvas, on a project's page; the host keeps the node list and, as the
// board does, gives the nodes the project's id.
struct ImageHostProps {
  router::Router* router = nullptr;
  bool readOnly = false;
  std::string projectId;
};
// Lets a test read the node list that lives in the host's state. It must be set before the first
// render, because the host writes through it each time it renders.
std::vector<canvas::GraphNode>* g_nodes = nullptr;

Element ImageHost(const ImageHostProps& p) {
  // The node starts with an empty data object, so it has no picture address until an upload
  // reports one.
  auto nodes = useState(std::vector<canvas::GraphNode>{[] {
    canvas::GraphNode n;
    n.id = "img1";
    n.type = "imageNode";
    n.data = nlohmann::json::object();
    return n;
  }()});
  *g_nodes = *nodes;
  canvas::GraphCanvasProps c;
  c.nodes = *nodes;
  c.readOnly = p.readOnly;
  c.nodeTypes = std::make_shared<const canvas::NodeTypes>(canvas::NodeTypes{{"imageNode", &ImageNode}});
  // A change from the image node comes back through here into the state. The render that follows
  // copies the list to g_nodes, which is how a test sees the new address.
  c.onNodesChange = [nodes](std::vector<canvas::NodeChange> ch) { nodes.set(canvas::applyNodeReports(ch, *nodes)); };
  return provide(router::routerContext(), p.router,
                 {provide(boardProjectId(), p.projectId,
                          {component(canvas::GraphCanvasScope,
                                     canvas::GraphCanvasScopeProps{{component(canvas::GraphCanvas, c)}})})});
}

class ImageNodeUpload : public BoardImages {
 protected:
  // The order matters: the host writes through g_nodes while rendering, and the router is built on
  // the history.
  void show(const std::string& path, bool readOnly = false) {
    g_nodes = &nodes;
    history = std::make_unique<router::MemoryHistory>(path);
    router =
        std::make_unique<router::Router>(*history, std::vector<router::Route>{{"/", false}, {"/project/:id", true}});
    const std::string prefix = "/project/";
    // The search is limited to position 0, so it tests for a prefix: "/project/p1" gives "p1", and
    // "/" gives an empty id.
    const std::string projectId = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
    screen.render(component(ImageHost, ImageHostProps{router.get(), readOnly, projectId}));
    settle();
  }
  // The file is put into the input before the change event fires, because the event is what makes
  // the node look at the input. Settling then lets the upload get as far as its request.
  void choose(const std::string& name, const std::string& type, const std::string& bytes) {
    dom::NodeId input = screen.byClass("blueprint-image-file");
    dom::testing::chooseFile(input, name, type, bytes);
    screen.fire(input, {.type = "change"});
    settle();
  }
  // A missing address reads as "", the same as having no node yet.
  std::string imageUrl() const { return nodes.empty() ? "" : nodes[0].data.value("imageUrl", std::string()); }
  dom::NodeId uploadButton() { return screen.byClass("blueprint-image-upload"); }
  // Declared before the router, which refers to it, so that it is destroyed after the router.
  std::unique_ptr<router::MemoryHistory> history;
  std::unique_ptr<router::Router> router;
  std::vector<canvas::GraphNode> nodes;
};

TEST_F(ImageNodeUpload, AStoredPictureBecomesTheNodesAddressAfterTheFallback) {
  show("/project/p1");
  // Neither an extension nor a type is given, so acceptance rests on the bytes.
  choose("photo", "", kPng);
  // The request is still unanswered here, which is when the button shows progress and refuses a
  // second upload.
  EXPECT_EQ(screen.text(uploadButton()), "Uploading…");
  EXPECT_TRUE(screen.attribute(uploadButton(), "disabled").has_value());
  auto first = takeRequest("/storage/v1/object/blueprint_assets/blueprint/p1/img1-");
  // The status is 400 and the body has no code; the message by itself must be enough to try the
  // next bucket.
  reply(first, 400, R"({"message":"Bucket not found"})");
  settle();
  // The first failure leaves the node untouched, and the address is written once a bucket has
  // accepted the picture.
  EXPECT_EQ(imageUrl(), "");
  auto second = takeRequest("/storage/v1/object/wiki_assets/blueprint/p1/img1-");
  reply(second, 200, R"({"Key":"k"})");
  settle();
  EXPECT_NE(imageUrl().find("/storage/v1/object/public/wiki_assets/blueprint/p1/img1-"), std::string::npos);
  EXPECT_NE(screen.byClass("blueprint-image-node-img"), dom::kNoNode);
  // Object URLs hold their data until revoked, so none may be left once the stored address is
  // shown.
  EXPECT_EQ(dom::testing::liveObjectUrls(), 0);
}

// A status of 0 marks the case refused before any request. The last case has an empty body, so the
// message falls back to the HTTP status.
TEST_F(ImageNodeUpload, ErrorsShowAndTheUploadingStateEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {"not a picture", kSvg, 0, "", "Choose an image (PNG, JPG, etc.)"},
      {"refused as too large, once", kPng, 413,
       R"({"statusCode":"413","error":"Payload too large","message":"The object exceeded the maximum allowed size"})",
       "The picture is larger than 10 MB; choose a smaller one."},
      {"no body", kPng, 500, "", "HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show("/project/p1");
    choose("file.png", "image/png", c.bytes);
    if (c.status) {
      auto r = takeRequest("/storage/v1/object/");
      reply(r, c.status, c.body);
      settle();
    }
    // A refusal other than a missing bucket must not start a second request.
    EXPECT_TRUE(transport->pending.empty());
    EXPECT_EQ(screen.text(screen.byClass("blueprint-image-node-error")), c.error);
    EXPECT_EQ(screen.text(uploadButton()), "📁 Upload from computer");
    EXPECT_FALSE(screen.attribute(uploadButton(), "disabled").has_value());
    EXPECT_EQ(imageUrl(), "");
    // The mounted tree holds the router by plain pointer, so it is taken down before show()
    // replaces the router.
    screen.unmount();
  }
}

TEST_F(ImageNodeUpload, NothingUploadsWithoutAProjectOrOnAReadOnlyBoard) {
  struct Case {
    const char* path;
    bool readOnly;
  } cases[] = {{"/", false}, {"/project/p1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    show(c.path, c.readOnly);
    EXPECT_TRUE(screen.attribute(uploadButton(), "disabled").has_value());
    // The change event is fired although the button is disabled, so the upload itself has to
    // refuse, not just the button.
    choose("a.png", "image/png", kPng);
    EXPECT_TRUE(transport->pending.empty());
    EXPECT_EQ(imageUrl(), "");
    screen.unmount();
  }
}

TEST(ChapterPreviewLines, WholeLinesThatFit) {
  struct Case {
    const char* lineHeight;
    const char* fontSize;
    double clip;
    int previous;
    int lines;
  } cases[] = {
      {"18px", "12px", 54, 3, 3},   {"18px", "12px", 89.9, 3, 4},  // taller by two lines' height shows two more lines
      {"18px", "12px", 10, 3, 1},                                  // at least one
      {"normal", "10px", 31, 3, 2},                                // 1.55 x the font size
      {"", "", 33, 3, 2},                                          // 16 px
      {"0px", "abc", 48, 3, 3},     {"18px", "12px", 0.5, 5, 5},   // an unmeasured clip area keeps the count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lineHeight) + " / " + c.fontSize + " / " + std::to_string(c.clip));
    // The clip height is divided by the line height and rounded down: 89.9 / 18 is 4.99, which
    // gives 4. With "normal" and 10px the line is 15.5, so 31 gives 2. A result of 0 is raised to
    // 1, as 10 / 18 shows.
    EXPECT_EQ(previewLineCount(c.clip, previewLineHeight(c.lineHeight, c.fontSize), c.previous), c.lines);
  }
}

}  // namespace
}  // namespace mirelo::blueprint
