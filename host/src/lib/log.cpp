#include "log.hpp"

#include <glib.h>

#include <mutex>
#include <string>

namespace mirelo::host {
namespace {
std::mutex g_sinkMutex;
LogSink g_sink;

void emit(GLogLevelFlags level, std::string_view name, std::string_view line) {
  {
    std::lock_guard lock(g_sinkMutex);
    if (g_sink) {
      g_sink(name, line);
      return;
    }
  }
  const std::string text(line);
  g_log("mirelo", level, "%s", text.c_str());
}
}  // namespace

void logDebug(std::string_view line) { emit(G_LOG_LEVEL_DEBUG, "debug", line); }
void logWarning(std::string_view line) { emit(G_LOG_LEVEL_WARNING, "warning", line); }

void setLogSink(LogSink sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = std::move(sink);
}

}  // namespace mirelo::host
