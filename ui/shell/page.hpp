#pragma once
// The page facilities the shell's screens use besides the DOM: console lines, the page's
// `alert` (a native message box inside the desktop host that does not wait) and the audio
// chime. Natively, and in tests, lines and alerts go to a sink instead.
#include <functional>
#include <string>
#include <string_view>

namespace mirelo::shell::page {

// console.error(prefix, detail) / console.warn(prefix, detail); detail may be empty.
void consoleError(std::string_view prefix, std::string_view detail = {});
void consoleWarn(std::string_view prefix, std::string_view detail = {});
// window.alert(text); the caller goes on at once.
void alert(std::string_view text);

// What tests catch: kind is "error", "warn" or "alert"; line is the prefix and the detail
// joined by one space (or the alert's text). nullptr restores the page.
using Sink = std::function<void(std::string_view kind, const std::string& line)>;
void setSink(Sink sink);

// Plays the two-tone chime on a fresh audio context; silent where the page has none.
void playTwoToneChime();

}  // namespace mirelo::shell::page
