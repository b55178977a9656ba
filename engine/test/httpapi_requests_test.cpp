// Black-box tests of the saved-request endpoints against the real engine and its file:
// insert-or-update semantics (favourite flag, Save As moving a request, deleted rows), rename,
// favourite, soft delete and copy.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_file_test.hpp"

using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

// Fixture over EngineFileTest: writes go through the HTTP API, while col reads the database
// directly to check stored columns that the API does not return.
class httpapiRequests : public EngineFileTest {
 protected:
  // Posts the body to the save endpoint. A status other than 200 is recorded as a non-fatal
  // failure. The parsed answer is returned either way, so callers can still read id, status and
  // updated_at.
  J save(const J& body) {
    auto r = call("POST", "/api/requests", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json();
  }
  // The column argument is pasted into the SELECT text, so callers pass SQL expressions that join
  // several columns with '|' and compare them in one string. Tests expect a SQL NULL to read back
  // as the text "NULL".
  std::string col(const std::string& id, const std::string& column) {
    return S(db_->One("SELECT " + column + " FROM requests WHERE id = ?", {id}));
  }
  // Walks the whole default list answer and returns a JSON null when the id is not in it. Tests
  // use that null to see that a row was left out as deleted, foreign or unreadable.
  J listed(const std::string& id) {
    for (auto& r : call("GET", "/api/requests").Json()) {
      if (r["id"] == id) return r;
    }
    return nullptr;
  }
};

// An empty id makes the engine create the row and choose its id. A second save with that id
// updates the row in place, and the final row count of 1 shows that no second row appeared.
TEST_F(httpapiRequests, SaveCreatesThenUpdatesTheSameRow) {
  auto first = save({{"id", ""}, {"name", "Get users"}, {"url", "http://127.0.0.1:1/users"}});
  // The save answer carries exactly these three keys and nothing else.
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"id", "status", "updated_at"}));
  EXPECT_EQ(first["status"], "saved");
  const std::string id = first["id"];
  // 36 characters is the hyphenated UUID text form. Index 14 is the first character after
  // "xxxxxxxx-xxxx-", which holds the version digit.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');  // a version 4 UUID

  auto j = listed(id);
  ASSERT_FALSE(j.is_null());
  EXPECT_EQ(keysOf(j),
            (std::vector<std::string>{"auth", "body", "body_type", "collection_id", "created_at", "headers", "id",
                                      "is_favorite", "method", "name", "params", "pre_request_script", "settings",
                                      "sort_order", "test_script", "updated_at", "url", "workspace_id"}));
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["workspace_id"], "local-default");
  EXPECT_TRUE(j["collection_id"].is_null());
  // Absent texts are stored as the empty text, not the column defaults.
  for (const char* k :
       {"headers", "params", "auth", "settings", "body", "body_type", "pre_request_script", "test_script"}) {
    EXPECT_EQ(j[k], "") << k;
  }
  EXPECT_EQ(j["is_favorite"], false);
  EXPECT_EQ(j["sort_order"], 0);
  // On a new row created_at equals the updated_at that the save reported, so both come from the
  // same clock reading.
  EXPECT_EQ(j["created_at"], first["updated_at"]);
  EXPECT_EQ(j["updated_at"], first["updated_at"]);
  // The concatenation "local-user|0|1" shows that created_by is local-user, that version starts at
  // 0, and that deleted_at IS NULL is true.
  EXPECT_EQ(col(id, "created_by || '|' || version || '|' || (deleted_at IS NULL)"), "local-user|0|1");

  // The 5 ms pause lets the clock move, so the update's updated_at can be strictly greater, as the
  // EXPECT_GT below requires.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Every text field is set, along with a different workspace_id. The checks below show that each
  // field is overwritten except the workspace.
  auto second = save({{"id", id},
                      {"name", "Get users v2"},
                      {"method", "POST"},
                      {"url", "http://127.0.0.1:1/v2"},
                      {"headers", "{\"X\":\"1\"}"},
                      {"params", "{}"},
                      {"body_type", "json"},
                      {"body", "{\"a\":1}"},
                      {"auth", "{\"type\":\"bearer\",\"token\":\"t\"}"},
                      {"pre_request_script", "pre()"},
                      {"test_script", "test()"},
                      {"settings", "{\"timeout_ms\":5}"},
                      {"workspace_id", "elsewhere"}});
  EXPECT_EQ(second["id"], id);
  EXPECT_GT(second["updated_at"].get<long long>(), first["updated_at"].get<long long>());
  j = listed(id);
  EXPECT_EQ(j["name"], "Get users v2");
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["headers"], "{\"X\":\"1\"}");
  EXPECT_EQ(j["auth"], "{\"type\":\"bearer\",\"token\":\"t\"}");
  EXPECT_EQ(j["settings"], "{\"timeout_ms\":5}");
  EXPECT_EQ(j["pre_request_script"], "pre()");
  EXPECT_EQ(j["updated_at"], second["updated_at"]);
  // created_at keeps the creation time across the update.
  EXPECT_EQ(j["created_at"], first["updated_at"]);
  EXPECT_EQ(j["workspace_id"], "local-default");  // an update never changes the workspace
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests"), 1);
}

TEST_F(httpapiRequests, FavoriteFlagIsKeptUnlessTheBodySaysOtherwise) {
  struct Step {
    J extra;
    std::string stored;
  };
  // Each step saves the same id with only its extra keys, and the expected column carries over
  // from earlier steps. true sets 1, an absent key or null keeps 1, false sets 0, absent then
  // keeps 0, and true sets 1 again.
  const std::vector<Step> steps = {
      {{{"is_favorite", true}}, "1"},    {J::object(), "1"},  // absent keeps
      {{{"is_favorite", nullptr}}, "1"},                      // null counts as absent
      {{{"is_favorite", false}}, "0"},   {J::object(), "0"}, {{{"is_favorite", true}}, "1"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    J body = {{"id", "fav-1"}, {"name", "n"}};
    // update merges the extra keys into the base body, so an empty object leaves no is_favorite
    // key at all.
    body.update(steps[i].extra);
    save(body);
    EXPECT_EQ(col("fav-1", "is_favorite"), steps[i].stored) << "step " << i << " " << body.dump();
  }
  // A new row saved without the flag starts at 0. Keeping the current flag only applies to a row
  // that already exists.
  save({{"id", "fav-2"}, {"name", "new without flag"}});
  EXPECT_EQ(col("fav-2", "is_favorite"), "0");
  // The list turns the stored 1 into a JSON true.
  EXPECT_EQ(listed("fav-1")["is_favorite"], true);
}

TEST_F(httpapiRequests, SaveAsMovesTheRequestOnlyWhenTheBodyNamesAFolder) {
  save({{"id", "r1"}, {"name", "n"}, {"collection_id", "folder-a"}});
  EXPECT_EQ(col("r1", "collection_id"), "folder-a");
  // Non-default bookkeeping values are planted here so the final check can tell whether any of the
  // six saves rewrote them.
  db_->Exec("UPDATE requests SET sort_order = 7, created_by = 'u5', version = 3, created_at = 11 WHERE id = 'r1'");
  struct Step {
    J extra;
    std::string stored;
  };
  // A missing key keeps folder-a. A string moves the row to folder-b. A body with other keys but
  // no collection_id keeps folder-b. An explicit null moves the row to the top level, stored as
  // NULL. Absent then keeps NULL, and a string moves it back.
  const std::vector<Step> steps = {
      {J::object(), "folder-a"},                      // no key: stays
      {{{"collection_id", "folder-b"}}, "folder-b"},  // moved
      {{{"url", "u"}}, "folder-b"},
      {{{"collection_id", nullptr}}, "NULL"},  // null: to the top level
      {J::object(), "NULL"},
      {{{"collection_id", "folder-a"}}, "folder-a"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    J body = {{"id", "r1"}, {"name", "n"}};
    body.update(steps[i].extra);
    save(body);
    EXPECT_EQ(col("r1", "collection_id"), steps[i].stored) << "step " << i << " " << body.dump();
  }
  // The rest of the stored bookkeeping stays as it was.
  EXPECT_EQ(col("r1", "sort_order || '|' || created_by || '|' || version || '|' || created_at"), "7|u5|3|11");
  EXPECT_EQ(listed("r1")["collection_id"], "folder-a");
}

TEST_F(httpapiRequests, SavingADeletedRequestKeepsItDeleted) {
  save({{"id", "gone"}, {"name", "n"}});
  ASSERT_EQ(call("DELETE", "/api/requests/gone").status, 200);
  // deleted_at is kept as text, so the later check proves the timestamp is unchanged rather than
  // merely present.
  const std::string deletedAt = col("gone", "deleted_at");
  // The save still answers "saved" and writes the new name. It leaves deleted_at untouched, so the
  // row stays out of the list.
  auto r = save({{"id", "gone"}, {"name", "revived?"}});
  EXPECT_EQ(r["status"], "saved");
  EXPECT_EQ(col("gone", "deleted_at"), deletedAt);
  EXPECT_EQ(col("gone", "name"), "revived?");
  EXPECT_TRUE(listed("gone").is_null());
}

TEST_F(httpapiRequests, ListOrderWorkspaceAndUnreadableRows) {
  // Rows are inserted directly with chosen sort_order and created_at values. Ordering by
  // sort_order then created_at puts z (0, 900) before a (1, 50) and b (1, 100). d would come first
  // but is soft-deleted below, and o belongs to other-ws.
  db_->Exec(
      "INSERT INTO requests (id, workspace_id, name, sort_order, created_at, updated_at) VALUES "
      "('b', 'local-default', 'B', 1, 100, 1), ('a', 'local-default', 'A', 1, 50, 1), "
      "('z', 'local-default', 'Z', 0, 900, 1), ('o', 'other-ws', 'O', 0, 1, 1), "
      "('d', 'local-default', 'D', 0, 1, 1)");
  db_->Exec("UPDATE requests SET deleted_at = 5 WHERE id = 'd'");
  // A row whose number columns hold text cannot be read into the answer and is left out.
  db_->Exec(
      "INSERT INTO requests (id, workspace_id, name, sort_order, created_at, updated_at) VALUES "
      "('bad', 'local-default', 'Bad', 'not a number', 1, 1)");
  auto r = call("GET", "/api/requests");
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> ids;
  for (auto& j : r.Json()) ids.push_back(j["id"]);
  // d (deleted), o (other workspace) and bad (text in sort_order) are all absent from the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b"}));
  // An empty workspace_id is used as given, not replaced by the default, so it matches no row and
  // the body is the literal "[]".
  EXPECT_EQ(call("GET", "/api/requests?workspace_id=").body, "[]");
  auto other = call("GET", "/api/requests?workspace_id=other-ws&workspace_id=local-default").Json();
  ASSERT_EQ(other.size(), 1u);  // the first value of a repeated key counts
  EXPECT_EQ(other[0]["id"], "o");
}

TEST_F(httpapiRequests, RenameOnEveryRoute) {
  save({{"id", "r1"}, {"name", "old"}});
  // version 2 and updated_at 1 are planted so the checks after the loop show that renaming keeps
  // version and moves updated_at.
  db_->Exec("UPDATE requests SET version = 2, updated_at = 1 WHERE id = 'r1'");
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"PATCH", "/api/requests/r1/rename"}, {"PUT", "/api/requests/r1/rename"}, {"PATCH", "/api/requests/r1"}};
  int n = 0;
  // Each route gets a fresh name, "name 1" to "name 3", and each answer echoes the id and the new
  // name with status "renamed".
  for (const auto& [method, target] : routes) {
    const std::string name = "name " + std::to_string(++n);
    auto r = call(method, target, {{"name", name}});
    ASSERT_EQ(r.status, 200) << method << " " << target;
    EXPECT_EQ(r.Json(), (J{{"id", "r1"}, {"name", name}, {"status", "renamed"}}));
    EXPECT_EQ(col("r1", "name"), name);
  }
  EXPECT_EQ(col("r1", "version"), "2");
  EXPECT_NE(col("r1", "updated_at"), "1");

  // An empty string, a missing key and null all fail the same required check with 400 and the same
  // message, and the stored name stays "name 3".
  for (const J& bad : {J{{"name", ""}}, J::object(), J{{"name", nullptr}}}) {
    auto r = call("PATCH", "/api/requests/r1/rename", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Json()["error"], "Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag");
  }
  EXPECT_EQ(col("r1", "name"), "name 3");
  // Renaming an unknown id still answers 200 "renamed". Nothing here checks that a row was
  // touched.
  auto missing = call("PATCH", "/api/requests/nobody/rename", {{"name", "x"}});
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.Json()["status"], "renamed");
  // Deleted rows are renamed too.
  db_->Exec("UPDATE requests SET deleted_at = 1 WHERE id = 'r1'");
  EXPECT_EQ(call("PATCH", "/api/requests/r1", {{"name", "while deleted"}}).status, 200);
  EXPECT_EQ(col("r1", "name"), "while deleted");
}

TEST_F(httpapiRequests, FavoriteToggleAndDeleteTwice) {
  save({{"id", "r1"}, {"name", "n"}});
  // Each call flips the flag, true then false. An unknown id answers false rather than an error.
  EXPECT_EQ(call("POST", "/api/requests/r1/favorite").Json(), (J{{"id", "r1"}, {"is_favorite", true}}));
  EXPECT_EQ(call("POST", "/api/requests/r1/favorite").Json(), (J{{"id", "r1"}, {"is_favorite", false}}));
  EXPECT_EQ(call("POST", "/api/requests/none/favorite").Json(), (J{{"id", "none"}, {"is_favorite", false}}));
  // Toggling the favourite flag does not bump version.
  EXPECT_EQ(col("r1", "version"), "0");

  auto d1 = call("DELETE", "/api/requests/r1");
  EXPECT_EQ(d1.Json(), (J{{"id", "r1"}, {"status", "deleted"}}));
  // deleted_at is read as a number so the second delete, 5 ms later, can be shown to stamp a later
  // time on a row that was already deleted. version stays 0 throughout.
  const long long t1 = std::stoll(col("r1", "deleted_at"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto d2 = call("DELETE", "/api/requests/r1");
  EXPECT_EQ(d2.Json()["status"], "deleted");
  EXPECT_GT(std::stoll(col("r1", "deleted_at")), t1);
  EXPECT_EQ(col("r1", "version"), "0");
  // Deleting an unknown id answers the same shape as a real delete.
  EXPECT_EQ(call("DELETE", "/api/requests/none").Json(), (J{{"id", "none"}, {"status", "deleted"}}));
  // Percent escapes in the path are decoded before use.
  save({{"id", "with space"}, {"name", "n"}});
  // %20 decodes to a space, so the row with id "with space" is found and soft-deleted.
  EXPECT_EQ(call("DELETE", "/api/requests/with%20space").Json()["id"], "with space");
  EXPECT_NE(col("with space", "deleted_at"), "NULL");
}

TEST_F(httpapiRequests, CloneCopiesIntoTheSameFolder) {
  save({{"id", "src"},
        {"name", "Login"},
        {"method", "POST"},
        {"url", "http://127.0.0.1:1/login"},
        {"collection_id", "f1"},
        {"headers", "{\"H\":\"v\"}"},
        {"body_type", "json"},
        {"body", "{}"},
        {"settings", "{\"examples\":[]}"},
        {"is_favorite", true}});
  // An empty created_by and sort_order 3 on the source let the checks show that each copy gets its
  // own bookkeeping instead of the source's.
  db_->Exec("UPDATE requests SET created_by = '', sort_order = 3 WHERE id = 'src'");
  // Both route names make a copy. Each pass adds a new row, so two copies exist after the loop.
  for (const std::string route : {"clone", "duplicate"}) {
    auto r = call("POST", "/api/requests/src/" + route);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    // Unlike the list, the copy answer omits created_at, updated_at, is_favorite and sort_order.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"auth", "body", "body_type", "collection_id", "headers", "id",
                                                   "method", "name", "params", "pre_request_script", "settings",
                                                   "test_script", "url", "workspace_id"}));
    EXPECT_EQ(j["name"], "Login (Copy)");
    EXPECT_EQ(j["collection_id"], "f1");
    EXPECT_EQ(j["method"], "POST");
    EXPECT_EQ(j["headers"], "{\"H\":\"v\"}");
    EXPECT_EQ(j["settings"], "{\"examples\":[]}");
    EXPECT_EQ(j["workspace_id"], "local-default");
    const std::string id = j["id"];
    EXPECT_NE(id, "src");
    // The stored copy has version 1 and is not a favourite although the source is. Its sort_order
    // is 0 and its created_by is local-user.
    EXPECT_EQ(col(id, "version || '|' || is_favorite || '|' || sort_order || '|' || created_by"), "1|0|0|local-user");
    auto l = listed(id);
    EXPECT_EQ(l["is_favorite"], false);
    EXPECT_EQ(l["sort_order"], 0);
  }
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE name = 'Login (Copy)'"), 2);

  // Top-level requests copy to the top level; deleted or unknown ones are 404.
  save({{"id", "top"}, {"name", "Top"}});
  // A source with no collection gives a copy whose collection_id is null.
  EXPECT_TRUE(call("POST", "/api/requests/top/clone").Json()["collection_id"].is_null());
  call("DELETE", "/api/requests/top");
  // Once the source is soft-deleted, copying it answers only the error object.
  EXPECT_EQ(call("POST", "/api/requests/top/clone").Json(), (J{{"error", "Request not found"}}));
  auto r = call("POST", "/api/requests/none/duplicate");
  EXPECT_EQ(r.status, 404);
  // The literal "execute" reaches its own handler, never the copy of a request with that id.
  save({{"id", "execute"}, {"name", "Named execute"}});
  // The row count taken before the execute call lets the check below show that no copy was
  // inserted.
  const long before = db_->Count("SELECT COUNT(*) FROM requests");
  r = call("POST", "/api/requests/execute", {{"method", "GET"}, {"url", ""}});
  EXPECT_EQ(r.body.find("Named execute (Copy)"), std::string::npos) << r.body;
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests"), before);
  // With the live "execute" row deleted, the clone below can only answer 404 if its path reached
  // the copy handler and looked up that id.
  call("DELETE", "/api/requests/execute");
  // A literal segment wins only where it is complete: "execute" as an id reaches the copy.
  r = call("POST", "/api/requests/execute/clone");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json()["error"], "Request not found");
}

TEST_F(httpapiRequests, ConcurrentSavesOfOneIdLeaveOneRow) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // 8 threads each send 10 saves of one id, 80 in total. Every save must answer 200, and exactly
  // one row must remain.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = HttpDo(port_, "POST", "/api/requests",
                        J{{"id", "shared"}, {"name", "t" + std::to_string(t)}, {"collection_id", "f"}}.dump());
        if (r.status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE id = 'shared'"), 1);
}

// The list as a tree of the stored rows would be written: every text escaped the same way,
// invalid UTF-8 replaced, flags and numbers typed, over a list long enough to be sent in
// several pieces, with an unreadable row in the middle.
TEST_F(httpapiRequests, ListIsWrittenAsATreeOfTheRowsWouldBe) {
  // Holds quote, backslash, slash, control bytes and DEL, then valid multi-byte UTF-8, then an
  // incomplete sequence and a byte that is never valid. The expected dump replaces the invalid
  // bytes, and the engine must write the same bytes.
  const std::string odd =
      std::string("q\"b\\s/\n\t\x01\x1f\x7f caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ") + "cut\xC3 bad\xFF end";
  // BEGIN and COMMIT wrap the 3000 inserts in one transaction.
  db_->Exec("BEGIN");
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // For row i, collection_id is NULL when i % 3 == 0 and otherwise "c" followed by i % 7. The
    // body is 700 + i % 50 copies of one letter plus odd. sort_order is i % 11, is_favorite is i %
    // 3, and created_at is 1000 + i. For example i = 4 gives c4, 704 'e's, sort 4, favourite 1 and
    // 1004.
    db_->Run(
        "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, body_type, "
        "body, auth, pre_request_script, test_script, settings, sort_order, is_favorite, created_at, updated_at) "
        "VALUES (?, 'local-default', ?, ?, 'POST', ?, '{\"A\":\"b\"}', '{}', 'json', ?, '{\"type\":\"none\"}', ?, ?, "
        "'{}', ?, ?, ?, ?)",
        {"r" + n, i % 3 ? Db::Cell("c" + std::to_string(i % 7)) : std::nullopt, "name " + n + odd,
         "http://127.0.0.1:1/" + n, std::string(700 + i % 50, 'a' + i % 26) + odd, "pre " + n, "test " + n,
         std::to_string(i % 11), std::to_string(i % 3), std::to_string(1000 + i), std::to_string(2000 + i)});
  }
  // Kept as text, a number column makes its row unreadable; a number in a text column reads as text.
  db_->Exec(
      "INSERT INTO requests (id, workspace_id, name, sort_order, created_at, updated_at) VALUES "
      "('bad', 'local-default', 'Bad', 'x', 1, 1)");
  db_->Exec(
      "INSERT INTO requests (id, workspace_id, name, url, sort_order, created_at, updated_at) VALUES "
      "('num', 'local-default', 'Num', 42, 5, 1, 1)");
  db_->Exec("COMMIT");

  nlohmann::json expected = nlohmann::json::array();
  // The expected list is built from the database in the order the engine is expected to use, minus
  // bad. Numbers become JSON numbers, is_favorite is true only for the value 1 (so 2 reads false),
  // and a NULL collection_id becomes JSON null.
  for (auto& row : db_->Query(
           "SELECT auth, body, body_type, collection_id, created_at, headers, id, is_favorite, method, name, params, "
           "pre_request_script, settings, sort_order, test_script, updated_at, url, workspace_id FROM requests "
           "WHERE id != 'bad' ORDER BY sort_order, created_at")) {
    auto text = [&](int i) { return *row[i]; };
    auto num = [&](int i) { return std::stoll(*row[i]); };
    expected.push_back({{"auth", text(0)},
                        {"body", text(1)},
                        {"body_type", text(2)},
                        {"collection_id", row[3] ? nlohmann::json(*row[3]) : nullptr},
                        {"created_at", num(4)},
                        {"headers", text(5)},
                        {"id", text(6)},
                        {"is_favorite", num(7) == 1},
                        {"method", text(8)},
                        {"name", text(9)},
                        {"params", text(10)},
                        {"pre_request_script", text(11)},
                        {"settings", text(12)},
                        {"sort_order", num(13)},
                        {"test_script", text(14)},
                        {"updated_at", num(15)},
                        {"url", text(16)},
                        {"workspace_id", text(17)}});
  }
  // No indent, ensure_ascii false and the replace handler keep non-ASCII bytes raw and turn
  // invalid sequences into U+FFFD. This is the byte form the engine's answer must match.
  const std::string want = expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Over 3 MiB (3 << 20 bytes), so the answer is long enough to be sent in several pieces.
  ASSERT_GT(want.size(), 3u << 20);
  auto r = call("GET", "/api/requests");
  ASSERT_EQ(r.status, 200);
  // The header must state the full size of the expected body.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(r.body.size(), want.size());
  // Comparing with == keeps a multi-megabyte string out of the failure output. The message gives
  // only the offset of the first differing byte.
  EXPECT_TRUE(r.body == want) << "first difference at byte "
                              << std::mismatch(want.begin(), want.end(), r.body.begin()).first - want.begin();
  // Parameters other than the two below leave the answer as it is.
  for (const char* q : {"?summary=false", "?summary=1", "?summary=", "?limit=1", "?search=r1"}) {
    EXPECT_TRUE(call("GET", std::string("/api/requests") + q).body == want) << q;
  }
  // A short list is one piece.
  EXPECT_EQ(call("GET", "/api/requests?workspace_id=nobody").body, "[]");
}

// Texts longer than the blocks an answer is sent in read back as a tree of the rows would write
// them, alone and in the list, also when the row after one is taken back out.
TEST_F(httpapiRequests, LongTextsReadBackAsATreeWouldWriteThem) {
  // awkward repeats odd with its current length appended each time until it reaches 3 MiB, so the
  // text is not one simple repeated pattern.
  const std::string odd = std::string("q\"b\\s\n\t\x01 caf\xC3\xA9 \xF0\x9F\x98\x80 cut\xC3 bad\xFF ");
  std::string awkward;
  while (awkward.size() < (3u << 20)) awkward += odd + std::to_string(awkward.size());
  // createdAt defaults to "1". Only the unreadable row overrides it, with "x".
  struct Row {
    const char* id;
    std::string body, settings, sortOrder, createdAt = "1";
  };
  // plain is 2 MiB + 3 bytes of one letter. both starts its body and ends its settings with an
  // incomplete multi-byte sequence.
  const std::vector<Row> rows = {
      {"plain", std::string((2u << 20) + 3, 'p'), "{}", "1"},
      {"awkward", awkward, "{}", "2"},
      // created_at as text: left out after its body was written, and the rows after it follow.
      {"unreadable", awkward, awkward, "2", "x"},
      {"both", "\xE2\x82" + awkward, awkward + "\xF0\x9F", "3"},
      {"small", "b", "{}", "4"},
  };
  for (const auto& r : rows) {
    db_->Run(
        "INSERT INTO requests (id, workspace_id, name, url, body, settings, sort_order, created_at, updated_at) "
        "VALUES (?, 'local-default', ?, 'http://h/', ?, ?, ?, ?, 2)",
        {r.id, r.id, r.body, r.settings, r.sortOrder, r.createdAt});
  }
  // Columns the insert did not set are expected to read GET, none, the none auth object, "{}" for
  // headers and params, and empty scripts.
  auto json = [&](const Row& r) {
    return J{{"auth", "{\"type\":\"none\"}"},
             {"body", r.body},
             {"body_type", "none"},
             {"collection_id", nullptr},
             {"created_at", 1},
             {"headers", "{}"},
             {"id", r.id},
             {"is_favorite", false},
             {"method", "GET"},
             {"name", r.id},
             {"params", "{}"},
             {"pre_request_script", ""},
             {"settings", r.settings},
             {"sort_order", std::stoll(r.sortOrder)},
             {"test_script", ""},
             {"updated_at", 2},
             {"url", "http://h/"},
             {"workspace_id", "local-default"}};
  };
  auto dump = [](const J& j) { return j.dump(-1, ' ', false, J::error_handler_t::replace); };
  // Checks status, Content-Length and the exact bytes, and reports only the first differing
  // offset.
  auto same = [](const HttpResponse& got, const std::string& want, const std::string& what) {
    ASSERT_EQ(got.status, 200) << what;
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(want.size())) << what;
    EXPECT_TRUE(got.body == want) << what << ": first difference at byte "
                                  << std::mismatch(want.begin(), want.end(), got.body.begin()).first - want.begin();
  };
  J all = J::array();
  for (const auto& r : rows) {
    // The unreadable row asked for alone must give "[]". It is also never pushed into all, so the
    // whole list must carry straight on from awkward to both and small.
    if (r.createdAt == "x") {
      const auto left = call("GET", std::string("/api/requests?id=") + r.id);
      EXPECT_TRUE(left.body == "[]") << r.id << ": " << left.body.size() << " bytes";
      continue;
    }
    all.push_back(json(r));
    // Each readable row fetched alone with ?id= must match a one-element array dumped the same
    // way.
    same(call("GET", std::string("/api/requests?id=") + r.id), dump(J::array({json(r)})), r.id);
  }
  same(call("GET", "/api/requests"), dump(all), "the list");
}

// summary=true: the same rows in the same order with only what the tree draws (no texts: the
// settings hold saved examples, which can be large); id: that one live request of the
// workspace, whole.
TEST_F(httpapiRequests, SummaryListAndOneRequest) {
  // Five requests with a large body and large settings. Odd i go into collection c, and only i ==
  // 3 is a favourite.
  for (int i = 0; i < 5; ++i) {
    save({{"id", "s" + std::to_string(i)},
          {"name", "S" + std::to_string(i)},
          {"body", std::string(1000, 'b')},
          {"pre_request_script", "pm.x()"},
          {"test_script", "pm.test()"},
          {"url", "http://h/" + std::to_string(i)},
          {"headers", R"({"X-A":"1"})"},
          {"params", R"({"q":"1"})"},
          {"auth", R"({"type":"bearer"})"},
          {"settings", R"({"examples":[{"body":")" + std::string(2000, 'e') + R"("}]})"},
          {"body_type", "raw"},
          {"collection_id", i % 2 ? J("c") : J(nullptr)},
          {"is_favorite", i == 3}});
  }
  // One request in another workspace and one deleted request, which the default list must both
  // leave out, leaving five.
  save({{"id", "elsewhere"}, {"name", "E"}, {"workspace_id", "ws2"}});
  save({{"id", "gone"}, {"name", "G"}});
  ASSERT_EQ(call("DELETE", "/api/requests/gone").status, 200);

  const J full = call("GET", "/api/requests").Json();
  ASSERT_EQ(full.size(), 5u);
  auto r = call("GET", "/api/requests?summary=true");
  ASSERT_EQ(r.status, 200);
  const J summary = r.Json();
  ASSERT_EQ(summary.size(), full.size());
  // Each summary entry must equal the full entry at the same index with the eight text fields
  // removed.
  for (size_t i = 0; i < full.size(); ++i) {
    J want = full[i];
    for (const char* k :
         {"body", "pre_request_script", "test_script", "headers", "params", "auth", "settings", "body_type"}) {
      want.erase(k);
    }
    EXPECT_EQ(summary[i], want) << i;
    EXPECT_EQ(keysOf(summary[i]), keysOf(want));
  }
  // The summary also honours workspace_id.
  EXPECT_EQ(call("GET", "/api/requests?workspace_id=ws2&summary=true").Json()[0]["id"], "elsewhere");

  // ?id= gives at most the one live request of the selected workspace, which defaults to
  // local-default, in full. Another workspace's id, a deleted id, an unknown id and an empty id
  // all give [].
  struct Case {
    std::string query;
    J want;
  } cases[] = {
      {"?id=s3", J::array({full[3]})},
      {"?workspace_id=local-default&id=s0", J::array({full[0]})},
      {"?id=elsewhere", J::array()},  // another workspace's
      {"?workspace_id=ws2&id=elsewhere", J::array({call("GET", "/api/requests?workspace_id=ws2").Json()[0]})},
      {"?id=gone", J::array()},  // deleted
      {"?id=nothing", J::array()},
      {"?id=", J::array()},
  };
  for (const auto& c : cases) {
    auto got = call("GET", "/api/requests" + c.query);
    EXPECT_EQ(got.status, 200) << c.query;
    EXPECT_EQ(got.Json(), c.want) << c.query;
  }
  // The single-request answer carries the full body, which the summary drops.
  EXPECT_EQ(call("GET", "/api/requests?id=s3").Json()[0]["body"], std::string(1000, 'b'));
}

}  // namespace
