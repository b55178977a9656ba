// The saved-request list through the API against the same rows read straight from the file.
//
// Fills a fresh engine database with saved requests (50,000; 5,000 with OMBRIX_BENCH_SHORT=1),
// then times GET /api/requests (whole, and with summary=true) on one keep-alive connection to
// the real engine binary, against the same SQL run in-process with the sqlite3 C API writing
// the same JSON with the same writer into one string. Prints the time per call of each,
// whether both gave the same bytes, their ratio, and the engine's peak memory for one list
// (a fresh engine on the filled file) against the answer's size. It only prints.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"
#include "keepalive_client.hpp"
#include "proc_stats.hpp"
#include "support/engine_process.hpp"
#include "util/json_writer.hpp"

using ombrix::bench::Check;
using ombrix::bench::Clock;

namespace {

// Requests as an import leaves them: folders, a JSON body of a few hundred bytes, headers,
// some with scripts.
void fill(const std::string& path, int count) {
  static const char* methods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  const char* insert =
      "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, "
      "body_type, body, auth, pre_request_script, test_script, settings, sort_order, is_favorite, "
      "created_at, updated_at) VALUES (?, 'local-default', ?, ?, ?, ?, "
      "'{\"Accept\":\"application/json\",\"X-Trace\":\"{{trace}}\"}', '{\"page\":\"1\"}', 'json', ?, "
      "'{\"type\":\"bearer\",\"bearer\":{\"token\":\"{{token}}\"}}', ?, ?, '{}', ?, ?, ?, ?)";
  ombrix::bench::FillRows(path, insert, count, [](sqlite3_stmt* st, int i) {
    const std::string n = std::to_string(i);
    const std::string id = "req-" + n;
    const std::string folder = "col-" + std::to_string(i % 200);
    const std::string name = "Request " + n + " \"orders\"";
    const std::string url = "{{base_url}}/api/v1/orders/" + std::to_string(i % 977) + "?expand=items";
    std::string body = "{\n  \"id\": " + n + ",\n  \"note\": \"line one\\nline two\",\n  \"items\": [";
    for (int k = 0; k < 12; ++k)
      body += (k ? ", " : "") + std::string("{\"sku\": \"A-") + std::to_string(k) + "\", \"qty\": 1}";
    body += "]\n}";
    const std::string pre = i % 4 == 0 ? "pm.environment.set(\"trace\", String(Date.now()));" : "";
    const std::string test = i % 3 == 0 ? "pm.test(\"200\", function () { pm.response.to.have.status(200); });" : "";
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, methods[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, pre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 8, test.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 9, i % 37);
    sqlite3_bind_int(st, 10, i % 50 == 0);
    sqlite3_bind_int64(st, 11, 1'700'000'000'000LL + i);
    sqlite3_bind_int64(st, 12, 1'700'000'000'000LL + i);
  });
}

// The handler's SQL on the file, each row written as the API writes it, into one string.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    db_ = ombrix::bench::OpenLikeTheEngine(path);
    Check(
        sqlite3_prepare_v2(db_,
                           "SELECT auth, body, body_type, collection_id, created_at, headers, id, is_favorite, method, "
                           "name, params, pre_request_script, settings, sort_order, test_script, updated_at, url, "
                           "workspace_id FROM requests WHERE workspace_id = 'local-default' AND deleted_at IS NULL "
                           "ORDER BY sort_order ASC, created_at ASC",
                           -1, &list_, nullptr),
        db_, "prepare");
  }
  ~Bare() {
    sqlite3_finalize(list_);
    sqlite3_close_v2(db_);
  }
  std::string List(bool summary) {
    sqlite3_reset(list_);
    std::string out;
    ombrix::util::JsonWriter w(out);
    auto text = [&](int c) {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(list_, c));
      w.String(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(list_, c))));
    };
    auto num = [&](int c) { w.Int(sqlite3_column_int64(list_, c)); };
    const char* keys[] = {"auth",     "body",        "body_type",   "collection_id", "created_at", "headers",
                          "id",       "is_favorite", "method",      "name",          "params",     "pre_request_script",
                          "settings", "sort_order",  "test_script", "updated_at",    "url",        "workspace_id"};
    w.BeginArray();
    int rc;
    while ((rc = sqlite3_step(list_)) == SQLITE_ROW) {
      w.BeginObject();
      for (int c = 0; c < 18; ++c) {
        if (summary && (c == 1 || c == 11 || c == 14)) continue;
        w.Key(keys[c]);
        if (c == 3 && sqlite3_column_type(list_, c) == SQLITE_NULL) {
          w.Null();
        } else if (c == 7) {
          w.Bool(sqlite3_column_int64(list_, c) == 1);
        } else if (c == 4 || c == 13 || c == 15) {
          num(c);
        } else {
          text(c);
        }
      }
      w.EndObject();
    }
    Check(rc, db_, "step");
    w.EndArray();
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = ombrix::bench::ShortMode(argc, argv);
  const int count = quick ? 5'000 : 50'000;
  const int calls = quick ? 2 : 5;
  try {
    auto engine = ombrix::testing::EngineProcess::Start();
    const auto fillStart = Clock::now();
    fill(engine->DbPath(), count);
    std::printf("[bench] requests: %d saved requests written in %.1f s (%s mode)\n", count,
                ombrix::bench::SecondsSince(fillStart), quick ? "short" : "full");
    Bare bare(engine->DbPath());
    std::printf("[bench] %-24s %12s %12s %11s %6s %8s\n", "case", "api ms/call", "bare ms/call", "JSON bytes", "same",
                "ratio");
    for (bool summary : {false, true}) {
      const std::string target = summary ? "/api/requests?summary=true" : "/api/requests";
      ombrix::bench::KeepAliveClient client(engine->Port());
      std::string viaApi = client.Get(target);
      std::string bareJson = bare.List(summary);
      double api = ombrix::bench::TimeIt(calls, [&] { client.Get(target); });
      double sql = ombrix::bench::TimeIt(calls, [&] { bare.List(summary); });
      std::printf("[bench] %-24s %12.1f %12.1f %11zu %6s %7.2fx\n", summary ? "list, summary=true" : "list, whole",
                  api / 1e3, sql / 1e3, bareJson.size(), viaApi == bareJson ? "yes" : "NO", sql > 0 ? api / sql : 0.0);
    }

    // One whole list in a second engine of its own on the same file, so its high-water mark is
    // that list's.
    ombrix::testing::EngineOptions again;
    again.dbPath = engine->DbPath();
    auto fresh = ombrix::testing::EngineProcess::Start(again);
    ombrix::bench::KeepAliveClient client(fresh->Port());
    client.Get("/api/requests?workspace_id=nobody");
    const double before = ombrix::bench::StatusKiB(fresh->Pid(), "VmRSS:");
    const size_t answer = client.Get("/api/requests").size();
    const double peak = ombrix::bench::StatusKiB(fresh->Pid(), "VmHWM:");
    std::printf(
        "[bench] one whole list of %zu bytes: engine peak memory added %.2fx the answer (RSS %.0f -> peak %.0f KiB)\n",
        answer, (peak - before) * 1024 / static_cast<double>(answer), before, peak);
    std::printf(
        "[bench] ratio = API time / the same rows written as the same JSON in-process; the aim is below 1.5x, "
        "and peak memory added below 2x the answer (load average %.1f)\n",
        ombrix::bench::LoadAverage());
  } catch (const std::exception& e) {
    std::printf("[bench] requests bench could not run: %s\n", e.what());
  }
  return 0;
}
