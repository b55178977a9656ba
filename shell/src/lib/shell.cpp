/*
 * Starts the desktop shell. It builds the application context on a separate thread with an 8 MiB
 * stack, then builds the app with the link, download and process plug-ins and the engine start
 * hook, and runs it. A failure while creating the context exits with status 101; a failure while
 * building the app goes to FailRunning.
 */
#include "shell.hpp"

#include <pthread.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "app.hpp"
#include "plugins.hpp"
#include "process.hpp"
#include "sidecar.hpp"

namespace ombrix::shell {

namespace {

struct ContextJob {
  const std::function<std::expected<AppContext, std::string>()>* build;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* runContextJob(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    // Only std::exception is turned into an error result here.
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

AppContext BuildContextOnThread(const std::function<std::expected<AppContext, std::string>()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) == 0 &&
                 pthread_create(&thread, &attr, runContextJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::exit(101);
  }
  pthread_setname_np(thread, "app-context");
  // The caller waits for the job to finish, which is what lets job live on this stack.
  pthread_join(thread, nullptr);
  // An empty result and an error result both print a message and exit with status 101.
  if (!job.result || !*job.result) {
    std::cerr << "the generated application context failed during creation: "
              << (job.result ? job.result->error() : std::string("no result")) << std::endl;
    std::exit(101);
  }
  return std::move(**job.result);
}

void run_desktop_shell() {
  // The builder owns the plug-ins until Build moves them, together with the setup hook, into the
  // App.
  AppBuilder builder = AppBuilder::Default()
                           .AddPlugin(std::make_unique<OpenUrlPlugin>())
                           .AddPlugin(std::make_unique<DialogPlugin>())
                           .AddPlugin(std::make_unique<ProcessPlugin>())
                           .Setup(start_engine_sidecar);
  AppContext context = BuildContextOnThread(build_app_context);
  auto app = std::move(builder).Build(std::move(context));
  if (!app) FailRunning(app.error());
  app->Run();
}

}  // namespace ombrix::shell
