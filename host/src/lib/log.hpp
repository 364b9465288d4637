#pragma once
// Host log lines. Debug lines show with G_MESSAGES_DEBUG=mirelo (or all).
#include <functional>
#include <string_view>

namespace mirelo::host {

void logDebug(std::string_view line);
void logWarning(std::string_view line);

// Tests capture lines here; an empty sink restores GLib's log.
using LogSink = std::function<void(std::string_view level, std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace mirelo::host
