/*
 * Draws the board's node kinds: wiki cards, chapters, sticky notes, pictures and videos.
 * registerBlueprintNodeKinds ties each renderer to its type name. A renderer reads the node's
 * loose JSON data on each draw and sends edits back through the canvas's updateNodeData, while
 * drafts, open palettes and upload progress live in local component state. Picture uploads take
 * the project id from a context and finish in a coroutine after the event handler has returned.
 * The video parser and the player share one settings object, videoService.
 */
#include "blueprint/node_kinds.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"
#include "blueprint/blueprint_canvas.hpp"
#include "blueprint/document.hpp"
#include "blueprint/image_upload.hpp"
#include "platform/backend/storage.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme_hooks.hpp"

namespace mirelo::blueprint {

using namespace ui;
using i18n::t;

// The first colour is also the one for notes whose stored colour is refused. Notes store the hex
// text itself, so altering an entry here leaves existing notes in the old colour with no swatch
// marked.
const NoteColour kNoteColours[4] = {{"#fef9c3", "wiki.blueprint.postit_yellow"},
                                    {"#fce7f3", "wiki.blueprint.postit_pink"},
                                    {"#dbeafe", "wiki.blueprint.postit_blue"},
                                    {"#dcfce7", "wiki.blueprint.postit_green"}};

// Created on the first call and handed out as a mutable reference, so a change to it affects later
// address parsing and the players drawn afterwards.
VideoService& videoService() {
  static VideoService service;
  return service;
}

namespace {

// A missing key, a value of another type and data that is no object all read as "", so the
// renderers need no checks of their own.
std::string str(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The cast matters: isalnum is undefined for negative values, which plain char can hold for
// non-ASCII bytes.
bool idChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

struct CardKind {
  const char* type;
  const char* subKey;
  // Must be written as "#" and six digits, because WikiCardNode appends two alpha digits to it.
  const char* accent;
  bool positioned;  // the picture's height position is kept (characters, locations)
  // When false, a stored imageUrl is ignored and the icon is drawn.
  bool picture;
  const char* icon;  // SVG path data (24 x 24)
};

// The "default" row must stay at index 8, where cardKind looks for its fallback; inserting a row
// before it means changing that index. Registration walks this table, so a new row is registered
// without further work.
const CardKind kCards[] = {
    {"characterNode", "wiki.blueprint.node_sub_character", "#2563eb", true, true,
     "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0"},
    {"locationNode", "wiki.blueprint.node_sub_location", "#059669", true, true,
     "M12 21s-7-6.2-7-11a7 7 0 0 1 14 0c0 4.8-7 11-7 11zM12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5"},
    {"powerNode", "wiki.blueprint.node_sub_power", "#7c3aed", false, true,
     "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z"},
    {"factionNode", "wiki.blueprint.node_sub_faction", "#c026d3", false, true,
     "M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM2 20a7 7 0 0 1 14 0M16 4.5a3.5 3.5 0 0 1 0 6.5M18 13.5a7 7 0 0 1 4 "
     "6.5"},
    {"bestiaryNode", "wiki.blueprint.node_sub_bestiary", "#b45309", false, true,
     "M8 8a4 4 0 0 1 8 0v6a4 4 0 0 1-8 0zM12 8v10M4 10h4M16 10h4M4 16h4M16 16h4M9 4 7 2M15 4l2-2"},
    {"floraNode", "wiki.blueprint.node_sub_flora", "#15803d", false, true,
     "M5 19c0-8 6-14 15-14 0 9-6 15-14 15zM5 19l8-8"},
    {"artifactNode", "wiki.blueprint.node_sub_artifact", "#dc2626", false, true,
     "M14.5 3H21v6.5L10 20.5 3.5 14zM6 17l-3 3M8 12l4 4"},
    {"noteNode", "wiki.blueprint.node_sub_free_note", "#475569", false, true,
     "M6 3h9l4 4v14H6zM14 3v5h5M9 12h7M9 16h7"},
    {"default", "wiki.blueprint.node_sub_idea", "#64748b", false, false,
     "M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.3 1 2.1h5c0-.8.4-1.6 1-2.1A6 6 0 0 0 12 3z"},
};

const CardKind& cardKind(const std::string& type) {
  for (const CardKind& k : kCards)
    if (type == k.type) return k;
  // A type without a row is drawn with the look of the "default" card.
  return kCards[8];
}

Element icon(const char* path, const char* colour, int size) {
  return lineIcon(path, {.size = size, .stroke = colour, .strokeWidth = "1.5"});
}

// 50 centres the picture. Values outside the range are pulled in, so 130 becomes 100; a value that
// is not finite is treated as missing, since clamp would let NaN through.
double pictureY(const Json& data, bool positioned) {
  if (!positioned || !data.is_object()) return 50;
  auto it = data.find("imagePositionYPercent");
  if (it == data.end() || !it->is_number() || !std::isfinite(it->get<double>())) return 50;
  return std::clamp(it->get<double>(), 0.0, 100.0);
}

// %g drops trailing zeros and keeps six significant digits: 220 gives "220px", 1234.567 gives
// "1234.57px".
std::string pixels(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpx", v);
  return buf;
}

std::string percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g%%", v);
  return buf;
}

}  // namespace

// Looks for the known address forms anywhere in the text, so a sentence around the link does not
// matter, and takes the eleven id characters right after the form. What follows them is ignored,
// such as a trailing "&t=30". A bare id is tried last.
std::optional<std::string> extractYoutubeVideoId(std::string_view textIn) {
  std::string text = trimText(textIn, SpaceSet::AsciiAndNoBreak);
  if (text.empty()) return std::nullopt;
  const VideoService& s = videoService();
  const std::string forms[] = {s.mainDomain + "/watch?v=", s.shortDomain + "/", s.mainDomain + "/embed/"};
  for (const std::string& form : forms) {
    std::size_t at = text.find(form);
    while (at != std::string::npos) {
      std::size_t start = at + form.size();
      // The length test comes first because it keeps the iterators within the text.
      if (start + 11 <= text.size() && std::all_of(text.begin() + start, text.begin() + start + 11, idChar))
        return text.substr(start, 11);
      // A form without a full id after it does not end the search: if the first "/watch?v=" is
      // followed by "abc" and a space, the next occurrence is tried.
      at = text.find(form, at + 1);
    }
  }
  if (isYoutubeId(text)) return text;
  return std::nullopt;
}

// Shared by the card types in kCards; the row found for p.type supplies the accent, icon and
// texts. Nothing is written back from here.
Element WikiCardNode(const canvas::NodeProps& p) {
  const CardKind& kind = cardKind(p.type);
  std::string title = str(p.data, "label");
  // The "default" card ignores a stored subtitle and shows its kind's name; the other cards use
  // that name only when their subtitle is blank.
  std::string subtitle = p.type == "default" ? "" : trimText(str(p.data, "subtitle"), SpaceSet::AsciiAndNoBreak);
  if (subtitle.empty()) subtitle = t(kind.subKey);
  std::string picture = kind.picture ? trimText(str(p.data, "imageUrl"), SpaceSet::AsciiAndNoBreak) : "";
  // An address that isWebAddress refuses is treated like a missing one, so the card falls back to
  // its icon.
  if (!isWebAddress(picture)) picture.clear();
  std::string accent = kind.accent;
  // The picture area fades into the card's own face: white by day, the card's grey under dark
  // and navy (a near-white end would glare on a dark board).
  const theme::ThemeName theme = theme::useThemeName();
  const bool navy = theme == theme::ThemeName::Navy, dark = navy || theme == theme::ThemeName::Dark;
  const std::string face = navy ? "#0f172a" : dark ? "#18181b" : "#f8fafc";
  // Seen until the picture has loaded and through its transparent parts.
  const std::string behindPicture = navy   ? "linear-gradient(#1e293b, #0f172a)"
                                    : dark ? "linear-gradient(#27272a, #18181b)"
                                           : "linear-gradient(#f1f5f9, #e2e8f0)";
  // Both versions have the same height and corners, so a card does not change size when it gains a
  // picture. The digits added to the accent are alpha: "14" is 20 of 255, about 8 per cent, and
  // "2e" is 46 of 255, about 18 per cent.
  Element media =
      picture.empty()
          ? div({cls("wiki-chrome-card-media"), style("height", "136px"), style("display", "flex"),
                 style("align-items", "center"), style("justify-content", "center"),
                 style("border-radius", "18px 18px 0 0"),
                 style("background", "linear-gradient(160deg, " + accent + "14, " + accent + "2e 45%, " + face + ")")},
                {icon(kind.icon, kind.accent, 40)})
          : div({cls("wiki-chrome-card-media"), style("height", "136px"), style("overflow", "hidden"),
                 style("border-radius", "18px 18px 0 0"), style("background", behindPicture)},
                {h("img", {cls("wiki-chrome-card-img"), src(backend::shownFileAddress(picture)), alt(""),
                           draggable(false), style("width", "100%"), style("height", "100%"),
                           style("object-fit", "cover"), style("pointer-events", "none"),
                           style("object-position", "50% " + percent(pictureY(p.data, kind.positioned)))})});
  Children footer{div({cls("wiki-chrome-card-title")}, {text(title)})};
  if (!subtitle.empty()) footer.push_back(div({cls("wiki-chrome-card-subtitle")}, {text(subtitle)}));
  return div(
      {cls("wiki-chrome-card"), attr("data-kind", p.type), style("width", "220px"), style("position", "relative")},
      {blueprintHandles(28, 72), std::move(media), div({cls("wiki-chrome-card-footer")}, std::move(footer))});
}

// A node's box: exactly its measured size once the canvas knows it, else filling its wrapper
// with a minimum (a wrapper without a stored size has no height for "100%" to fill).
static void sizeBox(Props& box, const std::optional<canvas::Size>& measured, const char* minWidth,
                    const char* minHeight) {
  if (measured) {
    box.push_back(style("width", pixels(measured->width)));
    box.push_back(style("height", pixels(measured->height)));
    return;
  }
  box.push_back(style("width", "100%"));
  box.push_back(style("height", "100%"));
  box.push_back(style("min-width", minWidth));
  box.push_back(style("min-height", minHeight));
}

// Reads a computed length such as "24px" as 24. Zero stands for "no usable length": "normal",
// "1.5em" and "-3px" all give it. The number must end exactly where "px" begins, and the finite
// test is needed because strtod also accepts "inf" and "nan".
static double cssPixels(const std::string& value) {
  if (value.size() < 3 || value.compare(value.size() - 2, 2, "px") != 0) return 0;
  char* stop = nullptr;
  double v = std::strtod(value.c_str(), &stop);
  return stop == value.c_str() + value.size() - 2 && std::isfinite(v) && v > 0 ? v : 0;
}

// A computed line height may be the word "normal", which cssPixels turns into 0; the font size
// then decides, so 12px gives 18.6. Without either, 16 keeps the later division meaningful.
double previewLineHeight(const std::string& lineHeight, const std::string& fontSize) {
  if (double px = cssPixels(lineHeight); px > 0) return px;
  if (double font = cssPixels(fontSize); font > 0) return 1.55 * font;
  return 16;
}

// The negated tests also catch NaN. A clip area not yet laid out has height 0 and keeps the
// previous count. Otherwise the count is rounded down: 70 over 18.6 is 3.76, so 3 lines; 10 over
// 18.6 would be 0 and is raised to 1.
int previewLineCount(double clipHeight, double lineHeight, int previous) {
  if (!(clipHeight >= 1) || !(lineHeight > 0)) return previous;
  return std::max(1, static_cast<int>(std::floor(clipHeight / lineHeight)));
}

// Drawn in two passes: first with the current line count, then, once the body's height is known,
// the effect works out how many lines fit and a changed count draws the card again.
Element ChapterNode(const canvas::NodeProps& p) {
  auto measured = canvas::useNodeSize(p.id);
  auto& body = useRef<dom::NodeId>();
  auto& paragraph = useRef<dom::NodeId>();
  const dom::Rect clip = useElementSize(body);
  auto lines = useState(3);
  std::string preview = trimText(str(p.data, "previewText"), SpaceSet::AsciiAndNoBreak);
  // A chapter without preview text shows three translated placeholder lines. They get no tooltip,
  // which is why preview and shown are kept apart.
  std::string shown = preview.empty() ? t("wiki.blueprint.chapter_preview_line_1") + "\n" +
                                            t("wiki.blueprint.chapter_preview_line_2") + "\n" +
                                            t("wiki.blueprint.chapter_preview_line_3")
                                      : preview;
  // Whole lines only: as many as the body's clip area holds at the paragraph's line height.
  const double mw = measured ? measured->width : 0, mh = measured ? measured->height : 0;
  // This has to be an effect because computed styles exist only for elements already in the page.
  // The line count is not among the dependencies, so setting it does not by itself run the effect
  // again; height, text and node size do.
  useEffect(
      [&paragraph, lines, clipHeight = clip.height] {
        if (!paragraph.current) return;
        const dom::Dom& page = dom::document();
        double lh = previewLineHeight(page.computedStyle(paragraph.current, "line-height"),
                                      page.computedStyle(paragraph.current, "font-size"));
        lines.set(previewLineCount(clipHeight, lh, *lines));
      },
      deps(clip.height, shown, mw, mh));
  Props previewProps{cls("chapter-node-card-preview"), ref(paragraph),
                     style("-webkit-line-clamp", std::to_string(*lines)), attr("data-lines", std::to_string(*lines))};
  if (!preview.empty()) previewProps.push_back(title(preview));
  Props box{cls("chapter-node-card"), style("box-sizing", "border-box"), style("display", "flex"),
            style("flex-direction", "column")};
  // The same 200 by 110 is given to the resizer below; change both together.
  sizeBox(box, measured, "200px", "110px");
  return div(
      std::move(box),
      {blueprintHandles(28, 72),
       // Always drawn: the stylesheet shows it while the card is selected or under the pointer.
       component(canvas::GraphResizer, canvas::GraphResizerProps{true, 200, 110}),
       div({cls("chapter-node-card-header")}, {div({cls("chapter-node-card-title")}, {text(str(p.data, "label"))})}),
       div({cls("chapter-node-card-body"), ref(body)}, {div(std::move(previewProps), {text(shown)})})});
}

// The title and text have no local copy: each input event writes to the node's data, and the
// fields show what comes back in p.data. Only the palette's open state is local.
Element NoteNode(const canvas::NodeProps& p) {
  auto api = canvas::useGraphCanvas();
  auto open = useState(false);
  auto measured = canvas::useNodeSize(p.id);
  std::string colour = str(p.data, "backgroundColor");
  // The stored value may be any text and ends up in a style, so one that isSafeColor refuses is
  // replaced by the first palette colour.
  if (!isSafeColor(colour)) colour = kNoteColours[0].hex;
  const bool ro = p.readOnly;
  // The read-only test sits here as well as on the controls, so no handler can change the node of
  // a read-only board. The id is copied because the handlers outlive this call.
  auto write = [api, id = p.id, ro](const char* field, std::string v) {
    if (!ro) api.updateNodeData(id, {{field, std::move(v)}});
  };
  Children swatches;
  for (const NoteColour& c : kNoteColours) {
    // An exact text comparison: a stored "#FEF9C3" would mark no swatch.
    bool current = colour == c.hex;
    swatches.push_back(
        button({type("button"), cls("mirelo-postit-swatch graph-nodrag"), aria("label", t(c.labelKey)),
                title(t(c.labelKey)), style("width", "22px"), style("height", "22px"), style("background", c.hex),
                style("border-radius", "4px"), style("border", current ? "2px solid #334155" : "1px solid #cbd5e1"),
                onClick([write, open, hex = std::string(c.hex)] {
                  write("backgroundColor", hex);
                  open.set(false);
                })},
               {}));
  }
  Children face{
      div({cls("mirelo-postit-row"), style("display", "flex"), style("gap", "4px"), style("align-items", "center")},
          {input({cls("mirelo-postit-title graph-nodrag"), type("text"), attr("autocomplete", "off"),
                  placeholder(t("wiki.blueprint.postit_title_ph")), aria("label", t("wiki.blueprint.postit_title_ph")),
                  value(str(p.data, "title")), when(ro, attr("readonly", "")),
                  onInput([write](Event& e) { write("title", targetValue(e)); })}),
           button({type("button"),
                   classes({{"mirelo-postit-color-btn graph-nodrag", true}, {"mirelo-postit-color-btn--open", *open}}),
                   aria("label", t("wiki.blueprint.postit_aria_change_color")),
                   title(t("wiki.blueprint.postit_title_color_picker")), disabled(ro),
                   onClick([open] { open.set(!*open); })},
                  {text("🎨")})}),
      textarea({cls("mirelo-postit-text graph-nodrag"), placeholder(t("wiki.blueprint.postit_body_ph")),
                aria("label", t("wiki.blueprint.postit_body_ph")), value(str(p.data, "text")),
                when(ro, attr("readonly", "")), onInput([write](Event& e) { write("text", targetValue(e)); })})};
  // Testing read-only here too hides a palette that was open when the board became read-only.
  if (*open && !ro)
    face.push_back(
        div({cls("mirelo-postit-palette"), role("group"), aria("label", t("wiki.blueprint.postit_title_color_picker"))},
            std::move(swatches)));
  Props box{cls("mirelo-postit-root"), style("box-sizing", "border-box")};
  sizeBox(box, measured, "140px", "140px");
  return div(std::move(box), {blueprintHandles(30, 70),
                              component(canvas::GraphResizer, canvas::GraphResizerProps{p.selected, 140, 140}),
                              div({cls("mirelo-postit-face"), style("background", colour)}, std::move(face))});
}

// The default is an empty id, and ImageNode offers no upload without one, so the board has to
// provide the project id around its nodes.
ui::Context<std::string>& boardProjectId() {
  static ui::Context<std::string> projectId{std::string()};
  return projectId;
}

namespace {

// Copies of the component's state handles, through which the upload reports after the handler that
// started it has returned.
struct ImageUploadHandles {
  State<std::string> error;
  State<bool> uploading;
};

// Stores the chosen picture; the node's data changes only once it is stored.
async::Future<void> uploadImageFile(dom::ChosenFile file, std::string projectId, std::string nodeId,
                                    canvas::GraphCanvasApi api, ImageUploadHandles h) {
  // The parameters are taken by value because this coroutine goes on after its caller has
  // returned; references to the handler's locals would dangle.
  auto reading = dom::readChosenFile(file);
  // A failed read continues as empty bytes, leaving the verdict to uploadBlueprintImage.
  const std::string bytes = (co_await reading).value_or(std::string());
  // The bytes are held here by now, so the chosen file can be given back before the upload starts,
  // whatever its result.
  dom::releaseChosenFile(file);
  auto upload = uploadBlueprintImage(projectId, nodeId, bytes);
  const Result<std::string> stored = co_await upload;
  // Cleared before the result is looked at, so failure and success both make the upload button
  // usable again.
  h.uploading.set(false);
  if (!stored) {
    const std::string& message = stored.error().message;
    co_return h.error.set(message.empty() ? t("wiki.blueprint.image_err_upload") : message);
  }
  // The new address switches ImageNode from its form to the picture.
  api.updateNodeData(nodeId, {{"imageUrl", stored.value()}});
}

}  // namespace

// Has two faces: with a stored address it shows the picture, without one a form for pasting an
// address or uploading a file. The hooks are called before the early return, so both faces call
// the same ones in the same order.
Element ImageNode(const canvas::NodeProps& p) {
  auto api = canvas::useGraphCanvas();
  auto field = useState(std::string());
  auto error = useState(std::string());
  auto uploading = useState(false);
  auto& chooser = useRef<dom::NodeId>();
  const std::string projectId = useContext(boardProjectId());
  std::string url = trimText(str(p.data, "imageUrl"), SpaceSet::AsciiAndNoBreak);
  Element resizer = component(canvas::GraphResizer, canvas::GraphResizerProps{p.selected, 100, 100, "#94a3b8", 1,
                                                                              "#64748b", "#ffffff", 10, 4, 2});
  if (!url.empty()) {
    Children inner{blueprintHandles(30, 70), std::move(resizer)};
    // A stored address that is refused leaves an empty frame with handles and resizer; the form
    // does not return, since the address is not blank.
    if (isWebAddress(url))
      inner.push_back(h("img", {cls("blueprint-image-node-img"), src(backend::shownFileAddress(url)), alt(""),
                                draggable(false), style("width", "100%"), style("height", "100%"),
                                style("object-fit", "contain"), style("pointer-events", "none")}));
    return div({cls("blueprint-image-node"), style("width", "100%"), style("height", "100%"),
                style("min-width", "100px"), style("min-height", "100px"), style("box-sizing", "border-box")},
               std::move(inner));
  }
  const bool ro = p.readOnly;
  // Shared by the button and the Enter key. Enter does not pass through the button's disabled
  // state, so blank and read-only are tested again here.
  auto apply = [api, id = p.id, field, error, ro] {
    std::string v = trimText(*field, SpaceSet::AsciiAndNoBreak);
    if (v.empty() || ro) return;
    if (!isWebAddress(v)) {
      error.set(t("wiki.blueprint.image_err_url"));
      return;
    }
    // The draft and the old error go before the node is updated, so neither is left over should
    // the form be shown again.
    error.set("");
    field.set("");
    api.updateNodeData(id, {{"imageUrl", v}});
  };
  // The chooser is emptied first, so choosing the same file again fires again. The node's data
  // changes only once the file is stored; the uploading state ends either way.
  auto onChoose = [api, id = p.id, error, uploading, projectId, ro](Event& e) {
    // The file has to be taken from the event before the input is reset, because the reset empties
    // the selection.
    std::optional<dom::ChosenFile> file = dom::chosenFile(e);
    dom::resetFileInput(e.target());
    if (!file) return;
    if (projectId.empty() || ro) {
      // A file that is not uploaded must be given back here; on the other path uploadImageFile
      // does it.
      dom::releaseChosenFile(*file);
      return;
    }
    // Set before the upload starts, so the next draw disables both the input and the button and a
    // second file cannot be chosen meanwhile.
    uploading.set(true);
    error.set("");
    uploadImageFile(*file, projectId, id, api, ImageUploadHandles{error, uploading});
  };
  // Governs the hidden file input and the visible button alike, so the two cannot disagree.
  const bool canUpload = !ro && !projectId.empty() && !*uploading;
  Children form{
      blueprintHandles(30, 70),
      std::move(resizer),
      input({cls("blueprint-image-url graph-nodrag"), type("url"), placeholder(t("wiki.blueprint.image_url_ph")),
             aria("label", t("wiki.blueprint.image_url_ph")), value(*field), disabled(ro),
             onInput([field](Event& e) { field.set(targetValue(e)); }), onKeyDown([apply](Event& e) {
               if (e.key() == "Enter") apply();
             })}),
      button({type("button"), cls("blueprint-image-apply graph-nodrag"),
              disabled(ro || trimText(*field, SpaceSet::AsciiAndNoBreak).empty()), onClick([apply] { apply(); })},
             {text(t("wiki.blueprint.image_accept_url"))}),
      input({cls("blueprint-image-file"), type("file"), attr("accept", "image/png,image/jpeg,image/gif,image/webp"),
             ref(chooser), disabled(!canUpload), tabIndex(-1), aria("hidden", "true"), style("display", "none"),
             onChange(onChoose)}),
      button({type("button"), cls("blueprint-image-upload graph-nodrag"), disabled(!canUpload), onClick([&chooser] {
                // The file input is not displayed, so the visible button opens the chooser by
                // clicking it.
                if (chooser.current) dom::document().click(chooser.current);
              })},
             {text(t(*uploading ? "wiki.blueprint.image_uploading" : "wiki.blueprint.image_upload_from_pc"))})};
  if (!error->empty()) form.push_back(div({cls("blueprint-image-node-error"), role("alert")}, {text(*error)}));
  return div({cls("blueprint-image-node-frame"), style("width", "100%"), style("height", "100%"),
              style("min-width", "100px"), style("min-height", "100px"), style("box-sizing", "border-box"),
              style("display", "flex"), style("flex-direction", "column")},
             std::move(form));
}

// Shows the player once the node holds a valid video id, and until then a field for the address.
// The node stores the bare id; the player's address is put together on each draw from
// videoService.
Element YoutubeNode(const canvas::NodeProps& p) {
  auto api = canvas::useGraphCanvas();
  auto field = useState(std::string());
  std::string videoId = str(p.data, "videoId");
  Children inner{blueprintHandles(30, 70),
                 component(canvas::GraphResizer, canvas::GraphResizerProps{p.selected, 280, 180})};
  // The id is checked on drawing as well as on entry, because it comes from stored data and
  // becomes part of the frame's address.
  if (isYoutubeId(videoId)) {
    // The sandbox lets the player run scripts under its own origin, use presentation mode and open
    // new windows; navigating the board's own page is not among the permissions.
    inner.push_back(
        h("iframe", {cls("blueprint-youtube-player"), title("YouTube"), src(videoService().playerBase + videoId),
                     attr("sandbox", "allow-scripts allow-same-origin allow-presentation allow-popups"),
                     attr("referrerpolicy", "no-referrer"), attr("allowfullscreen", ""), style("width", "100%"),
                     style("height", "100%"), style("border", "0"), style("border-radius", "8px")}));
  } else {
    const bool ro = p.readOnly;
    // Worked out on each draw so that the button is enabled only while the draft contains a video.
    // The handler extracts again, since Enter reaches it without the button.
    auto found = extractYoutubeVideoId(*field);
    auto apply = [api, id = p.id, field, ro] {
      auto v = extractYoutubeVideoId(*field);
      if (!v || ro) return;
      field.set("");
      api.updateNodeData(id, {{"videoId", *v}});
    };
    inner.push_back(
        input({cls("blueprint-youtube-url graph-nodrag"), type("url"), placeholder(t("wiki.blueprint.youtube_url_ph")),
               aria("label", t("wiki.blueprint.youtube_url_ph")), value(*field), disabled(ro),
               onInput([field](Event& e) { field.set(targetValue(e)); }), onKeyDown([apply](Event& e) {
                 if (e.key() == "Enter") apply();
               })}));
    inner.push_back(button({type("button"), cls("blueprint-youtube-apply graph-nodrag"), disabled(ro || !found),
                            onClick([apply] { apply(); })},
                           {text(t("wiki.blueprint.youtube_accept"))}));
  }
  return div({cls("blueprint-youtube-node-frame"), style("width", "100%"), style("height", "100%"),
              style("min-width", "280px"), style("min-height", "180px"), style("box-sizing", "border-box"),
              style("display", "flex"), style("flex-direction", "column")},
             std::move(inner));
}

// The names are the values of a node's type, so renaming one here would leave nodes that carry the
// old name without their renderer. The card types share one function, which finds its row again
// through p.type.
void registerBlueprintNodeKinds() {
  for (const CardKind& k : kCards) addBlueprintNodeType(k.type, &WikiCardNode);
  addBlueprintNodeType("chapterNode", &ChapterNode);
  addBlueprintNodeType("postItNode", &NoteNode);
  addBlueprintNodeType("imageNode", &ImageNode);
  addBlueprintNodeType("youtubeNode", &YoutubeNode);
}

}  // namespace mirelo::blueprint
