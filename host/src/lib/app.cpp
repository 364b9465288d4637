/*
 * Brings the host up in a fixed order and turns a start-up failure into a message on standard
 * error and exit status 101. runWith collects the services, has a second thread build the context,
 * joins it, then moves context, services and command handler into the application. The two threads
 * share one ContextJob on runWith's stack, whose result is read only after the join.
 */
#include "app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "native_services.hpp"
#include "webview_app.hpp"

namespace mirelo::host {
namespace {

// Answers 0 or the error number of the pthread call that failed, and writes *thread only on
// success. The attributes are destroyed on both outcomes, as pthread_create no longer needs them
// once it returns.
int createThreadWithStack(std::size_t stack, void* (*fn)(void*), void* arg, unsigned long* thread) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return rc;
  int rc = pthread_attr_setstacksize(&attr, stack);
  pthread_t t{};
  if (rc == 0) rc = pthread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    // Linux limits a thread name to 15 characters plus the terminator; this one has 13.
    pthread_setname_np(t, "generated-ctx");
    *thread = t;
  }
  return rc;
}

// build points into runWith's hooks and is not owned; result stays empty until the thread has
// stored a context.
struct ContextJob {
  const std::function<Result<AppContext>()>* build;
  std::optional<AppContext> result;
};

void* contextThreadMain(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  job->result = buildAppContextOnThread(*job->build);
  return nullptr;
}

}  // namespace

[[noreturn]] void fatalStop(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "mirelo-studio: fatal error at %s:%u:%u:\n%.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
               static_cast<int>(message.size()), message.data());
  // _Exit runs no atexit handlers or static destructors and need not flush stdio, so the message
  // is flushed first.
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

// Both an error Result and an exception end up in why. An exception leaving a thread's start
// function would call std::terminate and lose this message and status.
AppContext buildAppContextOnThread(const std::function<Result<AppContext>()>& build) {
  std::string why;
  try {
    auto ctx = build();
    if (ctx) return std::move(ctx.value());
    why = ctx.error().message;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown error";
  }
  // Nothing else runs yet: end at once, without unwinding into the half-started host.
  std::fprintf(stderr, "creating the generated context panicked during creation: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

ServiceList buildServiceList() {
  ServiceList services;
  services.add(native::updater());
  services.add(native::dialog());
  services.add(native::process());
  services.add(native::shell());
  services.add(native::opener());
  services.add(native::dialog());
  services.add(native::fs());
  return services;
}

void runWith(StartupHooks hooks) {
  if (!hooks.createThread) hooks.createThread = createThreadWithStack;
  if (!hooks.runApplication) hooks.runApplication = runWebViewApplication;

  ServiceList services = buildServiceList();
  CommandHandler handler = noCommandHandler;
  handler = greetHandler;  // noCommandHandler is dropped unused

  ContextJob job{&hooks.buildContext, std::nullopt};
  unsigned long thread = 0;
  if (int rc = hooks.createThread(kContextThreadStack, contextThreadMain, &job, &thread))
    fatalStop("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  pthread_join(static_cast<pthread_t>(thread), nullptr);
  // A failed build ends the process, so an empty result here means createThread reported success
  // without fn having run to its end.
  if (!job.result) fatalStop("the context-creation thread ended without a context");

  auto ran = hooks.runApplication(std::move(*job.result), std::move(services), std::move(handler));
  if (!ran) fatalStop("error while running the application: " + ran.error().message);
}

void run() { runWith({}); }

int appMain() {
  run();
  return 0;
}

}  // namespace mirelo::host
