#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <memory>
#include <thread>

#include "cmd/main/flags.hpp"
#include "cmd/main/origin.hpp"
#include "cmd/main/startup.hpp"
#include "httpapi/router.hpp"
#include "mockserver/service.hpp"
#include "realtime/hub.hpp"
#include "runner/runner.hpp"
#include "sqlite/local_db.hpp"
#include "syncer/syncer.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "web/middleware.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

using namespace ombrix;

int main(int argc, char** argv) {
  // The shell that started us may go away with its pipes; keep serving.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  const engine::Flags flags = engine::ParseFlags(args, argc > 0 ? argv[0] : "ombrix-desktop-engine");

  auto db = sqlite::LocalDB::Connect(flags.db);
  if (!db) util::Fatal(fmt::format("[fatal] Failed to initialize SQLite: {}", db.error().message));
  // Nothing here walks the whole file: the upgrade only changes the layout, and the search
  // index of an older file is filled beside serving. The file's check runs beside serving too.
  if (auto m = (*db)->AutoMigrate(flags.schema); !m) {
    util::Log(fmt::format("[warning] Schema migration error: {}", m.error().message));
  }
  engine::InitDefaultWorkspace(**db);

  auto runner = std::make_shared<runner::Runner>(*db);
  auto syncer = std::make_shared<syncer::Syncer>(*db, syncer::Config{});
  auto hub = std::make_shared<realtime::Hub>([syncer] { return syncer->GetConfig(); }, engine::AllowedLocalOrigin);
  std::thread([hub] { hub->Run(); }).detach();

  web::Router router;
  router.UseBeforeRouting(web::LoopbackHostOnly());
  router.Use(web::AccessLog());
  router.Use(web::Recovery());
  router.Use(web::Cors({
      .allowOrigin = engine::AllowedLocalOrigin,
      .allowMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"},
      .allowHeaders = {"Origin", "Content-Type", "Accept", "Authorization"},
  }));
  router.UseBeforeBody(web::RefuseForeignOrigin(engine::AllowedLocalOrigin));
  // Made once per start: a page that finds another id knows the engine started again and
  // forgot what the page had sent it (the sync configuration).
  router.Get("/health", [store = *db, instance = util::NewUUID()](web::Request&) {
    util::Json answer{{"service", "ombrix-desktop-engine"}, {"status", "healthy"}, {"instance_id", instance}};
    // Only a damaged file adds anything: the page shows it in place of what it cannot list.
    if (auto text = store->DamageText(); !text.empty()) answer["database_error"] = text;
    return web::Response::Json(200, answer);
  });
  router.Get("/ws", [hub](web::Request& req) { return hub->HandleLocalWebSocket(req); });

  auto mockSvc = std::make_shared<mockserver::Service>(*db);
  httpapi::Api api(*db, runner, syncer, mockSvc);
  api.RegisterRoutes(router);

  util::Log(fmt::format("[desktop-engine] Ombrix Desktop Engine running on http://127.0.0.1:{}", flags.port));
  web::Server server(router);
  // A damaged file is served for what can still be read, and never written to: writes wait for
  // the check's verdict, which gives up unfinished after 2 s on a file too large for it.
  (*db)->CheckFileBeside(std::chrono::seconds(2));
  auto st = server.ListenAndServe("127.0.0.1", flags.port);
  util::Fatal(
      fmt::format("[fatal] Desktop engine exited: {}", st ? std::string("server stopped") : st.error().message));
}
