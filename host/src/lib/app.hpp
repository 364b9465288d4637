#pragma once
// Start-up of the host: services, the host's own command handler, the context built on its own
// large-stack thread, then the window's event loop.
#include <cstddef>
#include <functional>
#include <source_location>
#include <string_view>

#include "command_handler.hpp"
#include "config.hpp"
#include "common/result.hpp"
#include "service_list.hpp"

namespace mirelo::host {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kFatalExitStatus = 101;

// The services in the order start-up adds them (the second "dialog" replaces the first).
ServiceList buildServiceList();

// Seams of start-up; the defaults are the real ones.
struct StartupHooks {
  // Builds the context on the context-creation thread.
  std::function<Result<AppContext>()> buildContext = buildAppContext;
  // Starts fn(arg) on a new thread of the given stack size; answers 0 or an errno value.
  std::function<int(std::size_t stack, void* (*fn)(void*), void* arg, unsigned long* thread)> createThread;
  // Builds and runs the application; returns when the application has ended.
  std::function<Result<void>(AppContext, ServiceList, CommandHandler)> runApplication;
};

// Entry of the program: calls run, answers 0 after a normal end.
int appMain();
void run();
void runWith(StartupHooks hooks);

// Runs on the context-creation thread. On failure it ends the process with status 101.
AppContext buildAppContextOnThread(const std::function<Result<AppContext>()>& build);

// Writes the message and where it happened to standard error and ends with status 101.
[[noreturn]] void fatalStop(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace mirelo::host
