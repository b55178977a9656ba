// The typed stores over a real engine file: columns read by name, the read transaction's
// snapshot, the operations the handlers call and the failures they answer with.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/collection_store.hpp"
#include "sqlite/environment_store.hpp"
#include "sqlite/history_store.hpp"
#include "sqlite/local_db.hpp"
#include "sqlite/request_store.hpp"
#include "sqlite/workspace_store.hpp"
#include "support/engine_process.hpp"

using namespace ombrix;
using ombrix::testing::TempDir;

namespace {

// Each test gets a new file in its own temp directory, connected and migrated before the test body
// runs.
class sqliteStores : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::LocalDB::Connect(dir_.File("stores.db"));
    ASSERT_TRUE(c) << c.error().message;
    // The stores in the tests are built over this shared connection object.
    db_ = *c;
    ASSERT_TRUE(db_->AutoMigrate(""));
  }
  void exec(const std::string& sql) {
    auto r = db_->Exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::string one(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    return row && *row ? (**row).Text(0) : "<none>";
  }
  // dir_ is declared before db_, so db_ is destroyed first and the database closes before the temp
  // directory is removed.
  TempDir dir_;
  std::shared_ptr<sqlite::LocalDB> db_;
};

TEST_F(sqliteStores, RowsAreReadByColumnName) {
  // The aliases are selected in a different order from the lookups below, so the test shows that
  // lookups go by name, not by position.
  auto row = db_->QueryRow("SELECT 'b-value' AS b, 7 AS a, NULL AS n");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).Text("b"), "b-value");
  EXPECT_EQ((**row).Int("a"), 7);
  // OptText is empty for SQL NULL, where Text would give a plain string.
  EXPECT_FALSE((**row).OptText("n"));
  // A name the statement does not select is a fault of ours, never a silent empty value.
  EXPECT_THROW((void)(**row).Text("missing"), std::out_of_range);
}

TEST_F(sqliteStores, AReadTransactionSeesOneSnapshot) {
  exec("CREATE TABLE t (id TEXT PRIMARY KEY, v TEXT)");
  exec("INSERT INTO t VALUES ('k', 'before')");
  {
    // The snapshot is taken at the first read and held until tx leaves this scope.
    auto tx = db_->BeginRead();
    ASSERT_TRUE(tx) << tx.error().message;
    auto first = tx->QueryRow("SELECT v FROM t WHERE id = 'k'");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((**first).Text("v"), "before");
    // A writer on another connection commits meanwhile; the transaction keeps its snapshot.
    ASSERT_TRUE(db_->Exec("UPDATE t SET v = 'after' WHERE id = 'k'"));
    ASSERT_TRUE(db_->Exec("INSERT INTO t VALUES ('new', 'x')"));
    auto again = tx->QueryRow("SELECT v FROM t WHERE id = 'k'");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((**again).Text("v"), "before");
    auto count = tx->QueryRow("SELECT COUNT(*) AS n FROM t");
    // The row inserted meanwhile is not counted either, so the count stays 1.
    EXPECT_EQ((**count).Int("n"), 1);
  }
  // Ended on the way out: the pooled connection it used reads the new rows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one("SELECT v FROM t WHERE id = 'k'"), "after");
  // A new read transaction starts after both commits and sees both rows.
  auto tx = db_->BeginRead();
  ASSERT_TRUE(tx);
  EXPECT_EQ((**tx->QueryRow("SELECT COUNT(*) AS n FROM t")).Int("n"), 2);
}

TEST_F(sqliteStores, CollectionAccessAndItsReplacement) {
  sqlite::CollectionStore store(db_);
  // An unknown folder is a successful lookup that finds nothing, not an error.
  EXPECT_FALSE(*store.Access("nope"));
  ASSERT_TRUE(store.Create(
      {"c1", "local-default", std::nullopt, "Shared", std::nullopt, 0, false, "owner", "restricted", 1, 1}));
  // The member list has three entries for two users. u1 keeps its first role (editor), and u2's
  // unknown "admin" becomes viewer.
  auto found = store.SetAccess("c1", "restricted", {{"u1", "editor", 0}, {"u2", "admin", 0}, {"u1", "viewer", 0}}, 10);
  ASSERT_TRUE(found) << found.error().message;
  // The inner true means the folder was found and updated.
  EXPECT_TRUE(*found);
  auto access = store.Access("c1");
  ASSERT_TRUE(access && *access);
  EXPECT_EQ((*access)->visibility, "restricted");
  EXPECT_EQ((*access)->createdBy, "owner");
  ASSERT_EQ((*access)->members.size(), 2u);
  // A repeated user keeps its first entry; an unknown role is a viewer.
  EXPECT_EQ((*access)->members[0].userId, "u1");
  EXPECT_EQ((*access)->members[0].role, "editor");
  EXPECT_EQ((*access)->members[1].role, "viewer");

  // Team visibility drops the members; a missing folder is reported, not created.
  ASSERT_TRUE(store.SetAccess("c1", "team", {{"u3", "editor", 0}}, 11));
  // With team visibility the members given are not stored, so u3 is not added either.
  EXPECT_TRUE((*store.Access("c1"))->members.empty());
  // false means not found; the count below shows that no row was created for it.
  EXPECT_FALSE(*store.SetAccess("missing", "team", {}, 12));
  EXPECT_EQ(one("SELECT COUNT(*) FROM collections WHERE id = 'missing'"), "0");

  // After DeleteTree the folder's access is no longer found.
  ASSERT_TRUE(store.DeleteTree("c1", 13));
  EXPECT_FALSE(*store.Access("c1"));
}

TEST_F(sqliteStores, CollectionCloneCopiesTheTreeAndSkipsDeletedRows) {
  sqlite::CollectionStore collections(db_);
  // root has an empty created_by and no description. gone will be soft-deleted, and kid holds the
  // one request.
  exec(
      "INSERT INTO collections (id, workspace_id, parent_id, name, created_by, created_at, updated_at) VALUES "
      "('root', 'ws', NULL, 'Root', '', 1, 1), ('kid', 'ws', 'root', 'Kid', 'me', 2, 2), "
      "('gone', 'ws', 'root', 'Gone', 'me', 3, 3)");
  exec("UPDATE collections SET deleted_at = 5 WHERE id = 'gone'");
  exec(
      "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, created_by, created_at, updated_at) "
      "VALUES ('r1', 'ws', 'kid', 'Get', 'GET', 'http://x', 'me', 1, 1)");
  // A parent link back to the root must not copy forever.
  exec("UPDATE collections SET parent_id = 'kid' WHERE id = 'root'");

  // The clone's new root id is given by the caller; 50 is the time written on the copies.
  auto copy = collections.Clone("root", "root-copy", 50);
  ASSERT_TRUE(copy) << copy.error().message;
  ASSERT_TRUE(*copy);
  EXPECT_EQ((*copy)->name, "Root (Copy)");
  // The empty created_by becomes local-user, and the missing description is served as an empty
  // string.
  EXPECT_EQ((*copy)->createdBy, "local-user");
  EXPECT_EQ((*copy)->description, "");
  EXPECT_EQ(one("SELECT name FROM collections WHERE parent_id = 'root-copy'"), "Kid");
  // 5 rows: root, kid, gone, root-copy and the copy of kid. So gone was skipped, and the loop back
  // to root copied nothing twice.
  EXPECT_EQ(one("SELECT COUNT(*) FROM collections WHERE workspace_id = 'ws'"), "5");
  EXPECT_EQ(one("SELECT r.url FROM requests r JOIN collections c ON r.collection_id = c.id "
                "WHERE c.parent_id = 'root-copy'"),
            "http://x");
  // A soft-deleted folder cannot be cloned, just like a missing one.
  EXPECT_FALSE(*collections.Clone("gone", "x", 51));
  EXPECT_FALSE(*collections.Clone("nope", "x", 51));
}

TEST_F(sqliteStores, ListsLeaveOutRowsThatDoNotFit) {
  exec(
      "INSERT INTO collections (id, workspace_id, name, created_by, created_at, updated_at) VALUES "
      "('ok', 'ws', 'Fine', 'me', 1, 1), ('bad', 'ws', 'Bad', 'me', 'not a time', 2)");
  auto list = sqlite::CollectionStore(db_).List("ws", "");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "ok");
  EXPECT_EQ((*list)[0].visibility, "team");

  // Numeric affinity stores '12' as the integer 12, while 'yes' stays text in is_active. That is
  // why e1 is dropped and e2 is kept.
  exec(
      "INSERT INTO environments (id, workspace_id, name, variables, is_active, created_by, created_at, updated_at) "
      "VALUES ('e1', 'ws', 'b', '[]', 'yes', 'me', 1, 1), ('e2', 'ws', 'a', '[]', 0, 'me', '12', 1)");
  auto envs = sqlite::EnvironmentStore(db_).List("ws");
  ASSERT_TRUE(envs);
  ASSERT_EQ(envs->size(), 1u);  // "yes" does not fit a number; a number as text does
  EXPECT_EQ((*envs)[0].id, "e2");
  EXPECT_EQ((*envs)[0].createdAt, 12);

  // The migration may seed the default workspace, so only its id is checked when a workspace is
  // present.
  auto spaces = sqlite::WorkspaceStore(db_).List();
  ASSERT_TRUE(spaces);
  EXPECT_TRUE(spaces->empty() || (*spaces)[0].id == "local-default");
}

TEST_F(sqliteStores, RequestUpsertChangesMarkAndFolderOnlyWhenAsked) {
  sqlite::RequestStore store(db_);
  sqlite::RequestRecord q;
  q.id = "r1";
  q.workspaceId = "ws";
  q.collectionId = "c1";
  q.name = "First";
  q.method = "GET";
  q.url = "http://a";
  q.isFavorite = true;
  // The two flags choose whether the favorite mark and the folder are written. Here both are
  // written: favorite on, folder c1.
  ASSERT_TRUE(store.Upsert(q, true, true, 1));

  q.name = "Second";
  q.url = "http://b";
  q.isFavorite = false;
  q.collectionId = std::nullopt;
  // With both flags false, the stored mark and folder stay (true, c1) while the name and url
  // change. created_at stays 1 and updated_at becomes 2.
  ASSERT_TRUE(store.Upsert(q, false, false, 2));
  auto list = store.List("ws");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Second");
  EXPECT_EQ((*list)[0].url, "http://b");
  EXPECT_TRUE((*list)[0].isFavorite);
  EXPECT_EQ((*list)[0].collectionId, "c1");
  EXPECT_EQ((*list)[0].createdAt, 1);
  EXPECT_EQ((*list)[0].updatedAt, 2);

  // With both flags set, the current false mark and empty folder are written, which clears the
  // folder.
  ASSERT_TRUE(store.Upsert(q, true, true, 3));
  list = store.List("ws");
  EXPECT_FALSE((*list)[0].isFavorite);
  EXPECT_FALSE((*list)[0].collectionId);

  // The mark was false after the last upsert, so toggling returns true. A missing id yields false.
  auto fav = store.ToggleFavorite("r1", 4);
  ASSERT_TRUE(fav);
  EXPECT_TRUE(*fav);
  EXPECT_FALSE(*store.ToggleFavorite("missing", 4));

  auto copy = store.Clone("r1", "r2", 5);
  ASSERT_TRUE(copy && *copy);
  EXPECT_EQ((*copy)->name, "Second (Copy)");
  EXPECT_EQ((*copy)->url, "http://b");
  // The copy's creator resets to local-user and its version is 1; the || joins them into one
  // string.
  EXPECT_EQ(one("SELECT created_by || version FROM requests WHERE id = 'r2'"), "local-user1");
  ASSERT_TRUE(store.Delete("r1", 6));
  // A deleted request cannot be cloned, and the list afterwards holds only the copy r2.
  EXPECT_FALSE(*store.Clone("r1", "r3", 7));
  EXPECT_EQ(store.List("ws")->size(), 1u);
}

TEST_F(sqliteStores, OneActiveEnvironmentPerWorkspace) {
  sqlite::EnvironmentStore store(db_);
  for (const char* id : {"e1", "e2"}) ASSERT_TRUE(store.Upsert({id, "ws", id, "[]", 1}, 1));
  ASSERT_TRUE(store.Upsert({"other", "ws2", "other", "[]", 1}, 1));
  // Activating e2 leaves only e2 active in ws; "other" stays active in ws2.
  ASSERT_TRUE(store.Activate("e2", "ws", 2));
  EXPECT_EQ(one("SELECT GROUP_CONCAT(id) FROM environments WHERE is_active = 1 ORDER BY id"), "e2,other");

  // A failing second step leaves the earlier active one in place.
  exec(
      "CREATE TRIGGER no_activate BEFORE UPDATE OF is_active ON environments WHEN NEW.is_active = 1 "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END");
  // The planted trigger lets the deactivating step pass and aborts only the step that sets
  // is_active to 1. Rolling back both steps is what keeps e2 active.
  auto st = store.Activate("e1", "ws", 3);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "planted");
  EXPECT_EQ(st.error().kind, util::ErrorKind::Storage);
  // Text() puts what was being done before the SQLite message.
  EXPECT_EQ(st.error().Text(), "activate environment: planted");
  EXPECT_EQ(one("SELECT GROUP_CONCAT(id) FROM environments WHERE is_active = 1 ORDER BY id"), "e2,other");
}

TEST_F(sqliteStores, HistoryAppendListSearchAndClear) {
  sqlite::HistoryStore store(db_);
  // Every entry has status 201 and body "body", which the reader below checks on every row.
  auto entry = [](std::string id, std::string ws, std::string url, int64_t at) {
    sqlite::HistoryEntry e;
    e.id = std::move(id);
    e.workspaceId = std::move(ws);
    e.url = std::move(url);
    e.name = "n";
    e.method = "GET";
    e.statusCode = 201;
    e.responseBody = "body";
    e.executedAt = at;
    return e;
  };
  ASSERT_TRUE(store.Append(entry("h1", "ws", "http://x/users", 1)));
  ASSERT_TRUE(store.Append(entry("h2", "ws", "http://x/orders", 2)));
  ASSERT_TRUE(store.Append(entry("h3", "other", "http://x/users", 3)));

  // Each passes each row and the column positions to the callback; the ids are collected in the
  // order Each yields them.
  auto ids = [&](sqlite::HistoryQuery q) {
    std::vector<std::string> out;
    auto st = store.Each(q, [&](const sqlite::RowView& row, const sqlite::HistoryColumns& c) {
      out.emplace_back(row.TextView(c.id));
      EXPECT_EQ(row.Int(c.statusCode), 201);
      EXPECT_EQ(row.TextView(c.responseBody), "body");
    });
    EXPECT_TRUE(st) << st.error().message;
    return out;
  };
  // The fields are workspace, search text and row limit. Rows come newest first by executed_at, so
  // a limit of 1 keeps only h2.
  EXPECT_EQ(ids({"ws", "", 100}), (std::vector<std::string>{"h2", "h1"}));
  EXPECT_EQ(ids({"ws", "users", 100}), (std::vector<std::string>{"h1"}));
  EXPECT_EQ(ids({"ws", "", 1}), (std::vector<std::string>{"h2"}));
  ASSERT_TRUE(store.Delete("h2"));
  EXPECT_EQ(ids({"ws", "", 100}), (std::vector<std::string>{"h1"}));
  // Clear removes only ws's rows; h3 in "other" stays.
  ASSERT_TRUE(store.Clear("ws"));
  EXPECT_TRUE(ids({"ws", "", 100}).empty());
  EXPECT_EQ(ids({"other", "", 100}), (std::vector<std::string>{"h3"}));

  // A failing insert is reported with what was being done, and the next one works again.
  exec("ALTER TABLE request_history RENAME TO request_history_away");
  auto failed = store.Append(entry("h4", "ws", "u", 4));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, util::ErrorKind::Storage);
  EXPECT_TRUE(failed.error().Text().starts_with("append history")) << failed.error().Text();
  auto listed = store.Each({"ws", "", 10}, [](const sqlite::RowView&, const sqlite::HistoryColumns&) {});
  ASSERT_FALSE(listed);
  // The message still names request_history, since the list query uses that name.
  EXPECT_EQ(listed.error().Text(), "list history: no such table: request_history");
  exec("ALTER TABLE request_history_away RENAME TO request_history");
  // Once the table is back under its name, appends work again, and only h5 is in ws.
  ASSERT_TRUE(store.Append(entry("h5", "ws", "u", 5)));
  EXPECT_EQ(ids({"ws", "", 100}), (std::vector<std::string>{"h5"}));
}

TEST_F(sqliteStores, HistoryRowWaitsOutAWriteLongerThanTheBusyTime) {
  sqlite::HistoryStore store(db_);
  sqlite::HistoryEntry e;
  e.id = "kept";
  e.workspaceId = "ws";
  e.url = "http://x/";
  // Another handle on the file holds its write lock past the 5 s busy time, as a long clone does.
  auto other = sqlite::LocalDB::Connect(dir_.File("stores.db"));
  ASSERT_TRUE(other);
  auto tx = (*other)->Begin();
  ASSERT_TRUE(tx);
  // The insert inside the open transaction takes the write lock.
  ASSERT_TRUE(
      tx->Exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('long', 'long write', 1, 1)"));
  // The lock is held for 6.5 s, past the 5 s busy time, then committed.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_TRUE(tx->Commit());
  });
  // The append has to wait out the whole 6.5 s and still succeed.
  auto st = store.Append(e);
  holder.join();
  ASSERT_TRUE(st) << st.error().Text();
  // Both writes land: the history row and the other connection's workspace.
  EXPECT_EQ(one("SELECT COUNT(*) FROM request_history WHERE id = 'kept'"), "1");
  EXPECT_EQ(one("SELECT name FROM workspaces WHERE id = 'long'"), "long write");
}

}  // namespace

TEST_F(sqliteStores, HistorySearchIsAnsweredFromTheIndexWithTheMeaningOfLike) {
  sqlite::HistoryStore store(db_);
  struct Row {
    const char* id;
    const char* method;
    const char* url;
    const char* name;  // nullptr: NULL
  };
  // a and b differ only in the case of the non-ASCII É, which plain LIKE does not fold. e and f
  // hold the LIKE wildcards % and _ as plain characters.
  const Row rows[] = {
      {"a", "GET", "http://h/Café/menu", "lunch"}, {"b", "POST", "http://h/CAFÉ/menu", "Dinner"},
      {"c", "get", "http://h/orders/1", nullptr},  {"d", "DELETE", "http://h/x", "Orders archive"},
      {"e", "PATCH", "http://h/100%off", "sale"},  {"f", "PUT", "http://h/a_b", "under_score"},
  };
  // executed_at runs from 1000 to 1005 in insertion order, so newest first means reverse insertion
  // order.
  int64_t t = 1000;
  for (const Row& r : rows) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO request_history (id, workspace_id, method, url, name, executed_at) VALUES "
                  "(?, 'ws', ?, ?, ?, ?)",
                  {r.id, r.method, r.url, r.name ? sqlite::Value(r.name) : sqlite::Value(), t++}));
  }
  // The update and delete happen after the inserts, so the search must follow changes as well as
  // inserts.
  exec("UPDATE request_history SET url = 'http://h/renamed' WHERE id = 'd'");
  exec("DELETE FROM request_history WHERE id = 'f'");
  // What LIKE over the table itself answers, newest first.
  auto reference = [&](const std::string& text) {
    std::vector<std::string> out;
    auto got = db_->Query(
        "SELECT id FROM request_history WHERE workspace_id = 'ws' AND (url LIKE ?1 OR method LIKE ?1 OR name LIKE ?1) "
        "ORDER BY executed_at DESC",
        {"%" + text + "%"});
    // value() throws if the query failed, which fails the test.
    for (const auto& r : got.value()) out.push_back(r.Text(0));
    return out;
  };
  // The texts cover case folding of ASCII and non-ASCII letters, wildcards inside the text, a
  // missing text, and the one-character "é" that is looked up row by row.
  for (const std::string text : {"café", "CAFÉ", "orders", "ORD", "get", "renamed", "h/x", "0%o", "a_b", "ale", "lunch",
                                 "menu", "nothing here", "é"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> ids;
    ASSERT_TRUE(
        store.Each({.workspace = "ws", .search = text}, [&](const sqlite::RowView& v, const sqlite::HistoryColumns& c) {
          ids.emplace_back(v.TextView(c.id));
        }));
    EXPECT_EQ(ids, reference(text));
  }
  // A text of three characters or more is looked up in the index, not row by row.
  ASSERT_TRUE(db_->HasHistorySearch());
  // The index is brought up to date before its query plan and contents are checked.
  ASSERT_TRUE(store.IndexNow());
  auto plan = db_->Query("EXPLAIN QUERY PLAN SELECT rowid FROM request_history_search WHERE url LIKE '%orders%'");
  ASSERT_TRUE(plan);
  std::string steps;
  // Column 3 of EXPLAIN QUERY PLAN holds each step's description text.
  for (const auto& r : *plan) steps += r.Text(3) + "\n";
  EXPECT_NE(steps.find("VIRTUAL TABLE INDEX"), std::string::npos) << steps;
  // One match shows the index holds the updated URL of d.
  EXPECT_EQ(one("SELECT COUNT(*) FROM request_history_search WHERE url LIKE '%renamed%'"), "1");
  // No match shows the deleted row f left the index; no other URL has "a", any character, then
  // "b".
  EXPECT_EQ(one("SELECT COUNT(*) FROM request_history_search WHERE url LIKE '%a_b%'"), "0");
}
