#pragma once
// The board's node kinds: wiki cards and the idea card (WikiChromeCard), the chapter card, the
// sticky note, the image and the embedded video. Every stored text is inserted as text; a
// picture address is only ever an image's source and only when it is a web address.
#include <optional>
#include <string>
#include <string_view>

#include "platform/canvas/canvas.hpp"
#include "platform/render/hooks.hpp"

namespace mirelo::blueprint {

// The video service: its link domains and its player address (settings; public defaults).
struct VideoService {
  std::string mainDomain = "youtube.com";
  std::string shortDomain = "youtu.be";
  std::string playerBase = "https://www.youtube.com/embed/";
};
VideoService& videoService();

// An 11-character video id found in a link or given alone; nullopt otherwise.
std::optional<std::string> extractYoutubeVideoId(std::string_view text);

// The sticky-note palette: yellow, pink, blue, green.
struct NoteColour {
  const char* hex;
  const char* labelKey;
};
extern const NoteColour kNoteColours[4];

// The chapter card's preview line height in px: the computed line height, else 1.55 times the
// computed font size, else 16.
double previewLineHeight(const std::string& lineHeight, const std::string& fontSize);
// Whole preview lines that fit the clip area (at least 1); `previous` while it is under 1 px.
int previewLineCount(double clipHeight, double lineHeight, int previous);

// Adds every node kind to the board's node types.
void registerBlueprintNodeKinds();

// The open project's id, given by the board to the node kinds that store files under it; empty
// outside a project.
ui::Context<std::string>& boardProjectId();

ui::Element WikiCardNode(const canvas::NodeProps& p);
ui::Element ChapterNode(const canvas::NodeProps& p);
ui::Element NoteNode(const canvas::NodeProps& p);
ui::Element ImageNode(const canvas::NodeProps& p);
ui::Element YoutubeNode(const canvas::NodeProps& p);

}  // namespace mirelo::blueprint
