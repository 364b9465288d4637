#pragma once
// The video service's addresses as settings: the build's (MIRELO_VIDEO_MAIN_DOMAIN,
// MIRELO_VIDEO_SHORT_DOMAIN, MIRELO_VIDEO_PLAYER_BASE), then what the page hands over before the
// interface's script as window.__MIRELO_VIDEO_SERVICE__ = {mainDomain, shortDomain, playerBase}.
// A value that is missing or malformed keeps the public default.
#include <string_view>

#include "blueprint/node_kinds.hpp"

namespace mirelo::blueprint {

// A host name with an optional port: letters, digits, ".", "-", ":".
bool isVideoDomain(std::string_view text);
// An http(s) address ending in "/" with no space, quote, angle bracket, query or fragment.
bool isPlayerBase(std::string_view text);

void applyVideoServiceSettings(VideoService& service, std::string_view mainDomain, std::string_view shortDomain,
                               std::string_view playerBase);

// Sets videoService() from the settings; called once at start-up.
void configureVideoService();

}  // namespace mirelo::blueprint
