// Black-box tests of the workspace and collection endpoints against the real engine binary and
// its SQLite file: visibility per user, access with members, tree deletion and tree copy (with
// deleted rows and planted parent cycles), and failures that must roll back and answer 500.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/engine_file_test.hpp"

using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

// Fixture for these tests, built on EngineFileTest. Its helpers write rows straight into the
// engine's SQLite file through db_, bypassing the HTTP API, so a test can set up states the
// endpoints would not build themselves, such as parent cycles, deleted rows or odd stored values.
// The tests then check the engine's answers through call and its stored effects through db_.
class httpapiCollections : public EngineFileTest {
 protected:
  // Plants a collection row with explicit values.
  void plant(const std::string& id, const std::string& parent, const std::string& name, const std::string& extra = "",
             const std::string& extraValues = "") {
    // extra and extraValues are spliced in verbatim, so each must start with a comma and name or
    // supply the same number of columns. For example, plant("c-a", "", "first", ", sort_order", ",
    // 0") produces VALUES ('c-a', 'local-default', NULL, 'first', 1000, 1000, 0). An empty parent
    // becomes SQL NULL, which makes a root folder. Both timestamps are fixed at 1000 so later
    // checks can tell a write by comparing updated_at with "1000".
    db_->Exec("INSERT INTO collections (id, workspace_id, parent_id, name, created_at, updated_at" + extra +
              ") VALUES ('" + id + "', 'local-default', " + (parent.empty() ? "NULL" : "'" + parent + "'") + ", '" +
              name + "', 1000, 1000" + extraValues + ")");
  }
  // deletedAt is raw SQL text. The default "NULL" keeps the request live, and a number such as
  // "555" marks it deleted at that time. The name 'req <id>' and the URL built from the id let
  // copy tests recognise copied requests. The version of 3 shows whether a copy resets it or a
  // delete leaves it alone.
  void plantRequest(const std::string& id, const std::string& collection, const std::string& deletedAt = "NULL") {
    db_->Exec(
        "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, created_at, updated_at, "
        "deleted_at, version) VALUES ('" +
        id + "', 'local-default', '" + collection + "', 'req " + id + "', 'POST', 'http://x/" + id +
        "', '{\"A\":\"1\"}', 1000, 1000, " + deletedAt + ", 3)");
  }
  // Returns the names in response order, so comparing the whole vector checks the listing order as
  // well as its contents. The status check uses EXPECT rather than ASSERT because gtest's fatal
  // assertions can only be used in functions returning void.
  std::vector<std::string> listNames(const std::string& query) {
    auto r = call("GET", "/api/collections" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    for (auto& c : r.Json()) names.push_back(c["name"]);
    return names;
  }
};

TEST_F(httpapiCollections, WorkspacesListTheSeededDefault) {
  // The deleted workspace must be left out of the listing. The second insert leaves description
  // unset, so that field should answer null.
  db_->Exec("INSERT INTO workspaces (id, name, created_at, updated_at, deleted_at) VALUES ('gone', 'Gone', 1, 1, 5)");
  db_->Exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('later', 'Later', 9999999999999, 1)");
  auto r = call("GET", "/api/workspaces");
  ASSERT_EQ(r.status, 200);
  auto j = r.Json();
  // Exactly two entries: the seeded default and 'later'. The deleted 'gone' is filtered out.
  ASSERT_EQ(j.size(), 2u) << r.body;
  // The expected keys are alphabetical, which matches how a nlohmann::json object orders its keys.
  EXPECT_EQ(keysOf(j[0]),
            (std::vector<std::string>{"created_at", "description", "id", "name", "owner_id", "type", "updated_at"}));
  EXPECT_EQ(j[0]["id"], "local-default");
  EXPECT_EQ(j[0]["name"], "My Local Workspace");
  EXPECT_EQ(j[0]["description"], "Default offline local workspace");
  EXPECT_EQ(j[0]["type"], "personal");
  EXPECT_EQ(j[0]["owner_id"], "local-user");
  // 'later' is expected after the seeded default, even though its created_at is far larger than
  // any ordinary timestamp.
  EXPECT_EQ(j[1]["id"], "later");
  EXPECT_TRUE(j[1]["description"].is_null());
}

// Checks that creation fills in defaults. A missing, empty or null value falls back to
// 'local-default', 'team' or 'local-user'. Any visibility other than 'restricted', including
// 'private', is stored as 'team'.
TEST_F(httpapiCollections, CreateNormalisesVisibilityCreatorAndWorkspace) {
  struct Case {
    J body;
    std::string workspace, visibility, createdBy;
    bool fav;
  };
  // Each case gives the request body, then the workspace, visibility and creator the engine is
  // expected to answer and store, then the expected favourite flag.
  const std::vector<Case> cases = {
      {{{"name", "plain"}}, "local-default", "team", "local-user", false},
      {{{"name", "private"}, {"visibility", "private"}}, "local-default", "team", "local-user", false},
      {{{"name", "restricted"}, {"visibility", "restricted"}, {"created_by", "u9"}},
       "local-default",
       "restricted",
       "u9",
       false},
      {{{"name", "empty creator"}, {"created_by", ""}, {"workspace_id", ""}, {"is_favorite", true}},
       "local-default",
       "team",
       "local-user",
       true},
      {{{"name", "other ws"},
        {"workspace_id", "ws2"},
        {"visibility", nullptr},
        {"parent_id", "p1"},
        {"description", "d"}},
       "ws2",
       "team",
       "local-user",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = call("POST", "/api/collections", c.body);
    ASSERT_EQ(r.status, 201) << r.body;
    auto j = r.Json();
    // The 201 answer echoes only these six keys. parent_id and description are stored, but the
    // query below is the only place they can be seen.
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"created_by", "id", "is_favorite", "name", "visibility", "workspace_id"}));
    // 36 characters is the length of a UUID written in its hyphenated text form.
    EXPECT_EQ(j["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(j["workspace_id"], c.workspace);
    EXPECT_EQ(j["visibility"], c.visibility);
    EXPECT_EQ(j["created_by"], c.createdBy);
    EXPECT_EQ(j["is_favorite"], c.fav);
    // Reads the stored row back. S renders a column as text and gives "NULL" for a missing value,
    // which is what the comparisons below expect. The expression created_at = updated_at reads as
    // 1 when the two times are equal.
    auto row = db_->Query(
        "SELECT workspace_id, parent_id, description, sort_order, is_favorite, created_by, visibility, version, "
        "created_at = updated_at, deleted_at FROM collections WHERE id = ?",
        {j["id"]});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(S(row[0][0]), c.workspace);
    EXPECT_EQ(S(row[0][1]), c.body.contains("parent_id") ? "p1" : "NULL");
    EXPECT_EQ(S(row[0][2]), c.body.contains("description") ? "d" : "NULL");
    EXPECT_EQ(S(row[0][3]), "0");
    EXPECT_EQ(S(row[0][4]), c.fav ? "1" : "0");
    EXPECT_EQ(S(row[0][5]), c.createdBy);
    EXPECT_EQ(S(row[0][6]), c.visibility);
    // A newly created folder starts at version 0. A copied folder starts at 1, as the copy tests
    // check.
    EXPECT_EQ(S(row[0][7]), "0");
    EXPECT_EQ(S(row[0][8]), "1");
    EXPECT_EQ(S(row[0][9]), "NULL");
  }
}

TEST_F(httpapiCollections, ListOrderFieldsAndWorkspaceKey) {
  // Only c-b gets a description and a favourite flag. Its is_favorite value is 1 and reads back as
  // JSON true.
  plant("c-b", "", "second", ", sort_order, is_favorite, description", ", 1, 1, 'desc'");
  plant("c-a", "", "first", ", sort_order", ", 0");
  plant("c-c", "", "third", ", sort_order", ", 1");
  // Same sort order: the earlier creation comes first.
  db_->Exec("UPDATE collections SET created_at = 2000 WHERE id = 'c-c'");
  // Listing order is sort_order first, then creation time. c-a has sort order 0 and comes first.
  // c-b (created at 500) and c-c (created at 2000) share sort order 1, so c-b comes second. 'empty
  // vis' has sort order 9 and comes last, and the deleted row is not listed at all.
  db_->Exec("UPDATE collections SET created_at = 500 WHERE id = 'c-b'");
  plant("c-gone", "", "deleted", ", deleted_at", ", 5");
  plant("c-empty-vis", "", "empty vis", ", visibility, sort_order", ", '', 9");
  EXPECT_EQ(listNames(""), (std::vector<std::string>{"first", "second", "third", "empty vis"}));
  // j[1] is 'second', the only planted row with a description and the favourite flag set. j[0] is
  // 'first', which has neither.
  auto j = call("GET", "/api/collections").Json();
  EXPECT_EQ(keysOf(j[1]),
            (std::vector<std::string>{"created_at", "created_by", "description", "id", "is_favorite", "name",
                                      "parent_id", "sort_order", "updated_at", "visibility", "workspace_id"}));
  EXPECT_EQ(j[1]["is_favorite"], true);
  EXPECT_EQ(j[1]["description"], "desc");
  EXPECT_TRUE(j[0]["description"].is_null());
  EXPECT_TRUE(j[0]["parent_id"].is_null());
  EXPECT_EQ(j[0]["is_favorite"], false);
  EXPECT_EQ(j[3]["visibility"], "team");  // a stored empty visibility reads as team
  // An empty workspace_id stays empty and matches nothing; a missing one means local-default.
  EXPECT_EQ(call("GET", "/api/collections?workspace_id=").body, "[]");
  EXPECT_EQ(call("GET", "/api/collections?workspace_id=nope").body, "[]");
  EXPECT_EQ(listNames("?workspace_id=local-default").size(), 4u);
}

// Expected listing rules per user_id. With no user, an empty user, or local-user, every live
// folder is listed. A team folder is listed for anyone. A restricted folder is listed only for its
// creator or a member. A stored empty visibility is listed only for its creator.
TEST_F(httpapiCollections, VisibilityPerUser) {
  plant("t", "", "team by other", ", created_by, visibility", ", 'other', 'team'");
  plant("r1", "", "restricted by u1", ", created_by, visibility", ", 'u1', 'restricted'");
  plant("r2", "", "restricted u1 member", ", created_by, visibility", ", 'other', 'restricted'");
  plant("r3", "", "restricted u2 member", ", created_by, visibility", ", 'other', 'restricted'");
  plant("e", "", "empty visibility", ", created_by, visibility", ", 'other', ''");
  // A team child of a hidden folder is listed on its own merits.
  plant("child", "r3", "team child of hidden", ", created_by, visibility", ", 'other', 'team'");
  // u1 becomes a viewer of r2, and u2 an editor of r3. The role does not affect which folders are
  // listed.
  db_->Exec(
      "INSERT INTO collection_members (collection_id, user_id, role, created_at) VALUES "
      "('r2', 'u1', 'viewer', 1), ('r3', 'u2', 'editor', 1)");
  const std::vector<std::string> all = {"team by other",        "restricted by u1", "restricted u1 member",
                                        "restricted u2 member", "empty visibility", "team child of hidden"};
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // Each case pairs a query string with the names expected, in listing order. All planted rows
  // share sort order 0 and created_at 1000, so the expected order here follows insertion order.
  const std::vector<Case> cases = {
      {"", all},
      {"?user_id=", all},
      {"?user_id=local-user", all},
      {"?user_id=u1", {"team by other", "restricted by u1", "restricted u1 member", "team child of hidden"}},
      {"?user_id=u2", {"team by other", "restricted u2 member", "team child of hidden"}},
      {"?user_id=u3", {"team by other", "team child of hidden"}},
      // The creator sees its own, empty visibility included, but not another's restricted folder.
      {"?user_id=other",
       {"team by other", "restricted u1 member", "restricted u2 member", "empty visibility", "team child of hidden"}},
      {"?user_id=u1&workspace_id=ws2", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listNames(c.query), c.names) << c.query;
  }
}

TEST_F(httpapiCollections, VisibilityListingSurvivesAPlantedCycle) {
  // a and b point at each other as parents, and 'self' is its own parent. No folder in this set is
  // a root.
  plant("a", "b", "A", ", visibility, created_by", ", 'restricted', 'other'");
  plant("b", "a", "B", ", visibility", ", 'team'");
  plant("self", "self", "Self", ", visibility", ", 'team'");
  // u1 loses A, which is restricted, created by 'other', and has no members. B and Self are team
  // folders. The listing must still finish with the cycle in place.
  EXPECT_EQ(listNames("?user_id=u1"), (std::vector<std::string>{"B", "Self"}));
  EXPECT_EQ(listNames("").size(), 3u);
}

// Renames a folder through three routes. A key left out of the body keeps its stored value, a key
// present with an empty string overwrites it, and each successful change raises version by one and
// moves updated_at.
TEST_F(httpapiCollections, RenameVariantsAndVersion) {
  plant("c1", "", "old", ", description, version", ", 'old desc', 4");
  struct Case {
    J body;
    std::string name;
    J description;
  };
  // Each case gives the body, then the name and description expected in the answer. The cases run
  // in order, so each expectation builds on the state the previous case left.
  const std::vector<Case> cases = {
      {{{"name", "n1"}}, "n1", "old desc"},
      {{{"description", "d2"}}, "n1", "d2"},
      {{{"name", "n3"}, {"description", "d3"}}, "n3", "d3"},
      {{{"name", ""}}, "", "d3"},  // an empty text is present and stored
      {{{"description", ""}, {"name", nullptr}}, "", ""},
  };
  // Starts from the version planted above. Each of the five successful cases should raise it by
  // one, ending at 9.
  int version = 4;
  const std::vector<std::string> routes = {"PUT /api/collections/c1", "PATCH /api/collections/c1",
                                           "PATCH /api/collections/c1/rename"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Cycles through the routes by index: PUT, PATCH, rename, then PUT and PATCH again. This way
    // every route is exercised with a different body.
    const auto& route = routes[i % routes.size()];
    SCOPED_TRACE(route + " " + c.body.dump());
    auto sp = route.find(' ');
    auto r = call(route.substr(0, sp), route.substr(sp + 1), c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"description", "id", "name", "status"}));
    EXPECT_EQ(j["status"], "updated");
    EXPECT_EQ(j["id"], "c1");
    EXPECT_EQ(j["name"], c.name);
    EXPECT_EQ(j["description"], c.description);
    ++version;
    EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), std::to_string(version));
    EXPECT_NE(S(db_->One("SELECT updated_at FROM collections WHERE id = 'c1'")), "1000");
  }

  // Neither key: 400, nothing changes.
  for (const J& body : {J::object(), J{{"name", nullptr}, {"description", nullptr}}, J{{"other", 1}}}) {
    auto r = call("PUT", "/api/collections/c1", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Json()["error"], "name or description is required");
  }
  // The three rejected calls leave the version where the last success put it.
  EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), std::to_string(version));

  // A deleted folder keeps its values and answers them; an unknown id answers empty values.
  plant("gone", "", "kept", ", description, deleted_at, version", ", NULL, 7, 2");
  auto r = call("PATCH", "/api/collections/gone", {{"name", "changed"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["name"], "kept");
  EXPECT_TRUE(r.Json()["description"].is_null());
  // name, version and updated_at all keep their planted values, so the deleted folder was not
  // written at all.
  EXPECT_EQ(S(db_->One("SELECT name || '|' || version || '|' || updated_at FROM collections WHERE id = 'gone'")),
            "kept|2|1000");
  r = call("PATCH", "/api/collections/missing", {{"name", "x"}});
  ASSERT_EQ(r.status, 200);
  // An unknown id still answers 200 with status updated. The name is empty and the description is
  // null.
  EXPECT_EQ(r.Json(), (J{{"description", nullptr}, {"id", "missing"}, {"name", ""}, {"status", "updated"}}));
}

// Each call flips the stored favourite flag and answers its new value. Unlike renames, toggling
// leaves version alone.
TEST_F(httpapiCollections, FavoriteToggles) {
  plant("c1", "", "fav", ", version", ", 3");
  auto r1 = call("POST", "/api/collections/c1/favorite");
  EXPECT_EQ(r1.Json(), (J{{"id", "c1"}, {"is_favorite", true}}));
  auto r2 = call("POST", "/api/collections/c1/favorite");
  EXPECT_EQ(r2.Json(), (J{{"id", "c1"}, {"is_favorite", false}}));
  EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), "3");
  // A deleted folder is toggled too; an unknown id answers false.
  plant("gone", "", "gone", ", deleted_at", ", 5");
  EXPECT_EQ(call("POST", "/api/collections/gone/favorite").Json()["is_favorite"], true);
  EXPECT_EQ(call("POST", "/api/collections/missing/favorite").Json(), (J{{"id", "missing"}, {"is_favorite", false}}));
}

// Reads and replaces a folder's visibility and member list. Each accepted update raises version by
// one, and the new members decide who can see the folder in the listing.
TEST_F(httpapiCollections, AccessReadAndUpdate) {
  plant("c1", "", "shared", ", created_by, version", ", 'owner1', 0");
  auto r = call("GET", "/api/collections/c1/access");
  ASSERT_EQ(r.status, 200);
  // A folder whose visibility was never set answers 'team', with an empty member array.
  EXPECT_EQ(r.Json(), (J{{"created_by", "owner1"}, {"id", "c1"}, {"members", J::array()}, {"visibility", "team"}}));

  // The member list has four entries. u1 appears twice with different roles, u2 asks for the role
  // 'owner', and u3 gives no role at all.
  r = call("PUT", "/api/collections/c1/access",
           {{"visibility", "restricted"},
            {"members",
             {{{"user_id", "u1"}, {"role", "editor"}},
              {{"user_id", "u2"}, {"role", "owner"}},
              {{"user_id", "u1"}, {"role", "viewer"}},
              {{"user_id", "u3"}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (J{{"id", "c1"}, {"status", "updated"}, {"visibility", "restricted"}}));
  // One update raises version from 0 to 1, however many members it writes.
  EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), "1");
  auto members = db_->Query("SELECT user_id, role FROM collection_members WHERE collection_id = 'c1' ORDER BY user_id");
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(S(members[0][0]) + ":" + S(members[0][1]), "u1:editor");  // the first entry wins
  EXPECT_EQ(S(members[1][0]) + ":" + S(members[1][1]), "u2:viewer");  // unknown role reads as viewer
  EXPECT_EQ(S(members[2][0]) + ":" + S(members[2][1]), "u3:viewer");

  r = call("GET", "/api/collections/c1/access");
  auto j = r.Json();
  EXPECT_EQ(j["visibility"], "restricted");
  ASSERT_EQ(j["members"].size(), 3u);
  EXPECT_EQ(keysOf(j["members"][0]), (std::vector<std::string>{"created_at", "role", "user_id"}));
  // Now that the folder is restricted, member u2 sees it in the listing and non-member u4 does
  // not.
  EXPECT_EQ(listNames("?user_id=u2"), std::vector<std::string>{"shared"});
  EXPECT_EQ(listNames("?user_id=u4"), std::vector<std::string>{});

  // Back to team: every member goes, even those listed in the body.
  r = call("PUT", "/api/collections/c1/access", {{"visibility", "team"}, {"members", {{{"user_id", "u1"}}}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collection_members WHERE collection_id = 'c1'"), 0);
  // A second update raises version to 2.
  EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), "2");
}

// Every rejected or not-found access update must leave both members and the folder row untouched.
// The checks after the loop prove this.
TEST_F(httpapiCollections, AccessErrorsChangeNothing) {
  plant("c1", "", "shared", ", visibility", ", 'restricted'");
  plant("gone", "", "gone", ", deleted_at, visibility", ", 5, 'restricted'");
  db_->Exec(
      "INSERT INTO collection_members (collection_id, user_id, role, created_at) VALUES "
      "('c1', 'keep', 'editor', 1), ('gone', 'keep', 'viewer', 1)");
  struct Case {
    std::string id;
    std::string body;
    int status;
    std::string error;
  };
  // Each case gives the target id, the raw body, the expected status, and the exact error text. An
  // empty error means only that some error string must come back. An empty visibility fails the
  // same 'required' rule as a missing one, and several invalid members are reported on separate
  // lines.
  const std::vector<Case> cases = {
      {"c1", R"({"visibility":"public"})", 400, "visibility must be 'team' or 'restricted'"},
      {"c1", R"({"visibility":""})", 400,
       "Key: 'Visibility' Error:Field validation for 'Visibility' failed on the 'required' tag"},
      {"c1", R"({})", 400, "Key: 'Visibility' Error:Field validation for 'Visibility' failed on the 'required' tag"},
      {"c1", R"({"visibility":"restricted","members":[{"user_id":"a"},{"role":"editor"}]})", 400,
       "Key: 'Members[1].UserID' Error:Field validation for 'UserID' failed on the 'required' tag"},
      {"c1", R"({"visibility":"restricted","members":[{"user_id":""},{"user_id":null}]})", 400,
       "Key: 'Members[0].UserID' Error:Field validation for 'UserID' failed on the 'required' tag\n"
       "Key: 'Members[1].UserID' Error:Field validation for 'UserID' failed on the 'required' tag"},
      {"c1", R"({"visibility":"restricted","members":"u1"})", 400, ""},
      {"c1", R"({"visibility":"restricted","members":[5]})", 400, ""},
      {"c1", R"({"visibility":7})", 400, ""},
      {"c1", "not json", 400, ""},
      {"gone", R"({"visibility":"team"})", 404, "Collection not found"},
      {"missing", R"({"visibility":"team"})", 404, "Collection not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.body);
    // Uses HttpDo with a raw string rather than call, so the body can be invalid JSON or of the
    // wrong type.
    auto r = HttpDo(port_, "PUT", "/api/collections/" + c.id + "/access", c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(r.Json()["error"], c.error);
    } else {
      EXPECT_TRUE(r.Json()["error"].is_string()) << r.body;
    }
  }
  // Both 'keep' rows survive, including the one on the deleted folder that answered 404.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collection_members WHERE user_id = 'keep'"), 2);
  // Concatenating visibility and version yields 'restricted0': still restricted, and never bumped.
  EXPECT_EQ(S(db_->One("SELECT visibility || version FROM collections WHERE id = 'c1'")), "restricted0");
  EXPECT_EQ(call("GET", "/api/collections/gone/access").status, 404);
  EXPECT_EQ(call("GET", "/api/collections/missing/access").Json(), (J{{"error", "Collection not found"}}));
}

TEST_F(httpapiCollections, AccessFailuresAnswer500AndRollBack) {
  // Each step below plants a storage failure, checks for a 500 with the failure's message and no
  // partial change, then undoes the failure before the next step.
  plant("c1", "", "shared", ", visibility, version", ", 'restricted', 0");
  db_->Exec(
      "INSERT INTO collection_members (collection_id, user_id, role, created_at) VALUES ('c1', 'old', 'editor', 1)");

  // A member insert that fails mid-way leaves visibility, version and the old members alone.
  db_->Exec(
      "CREATE TRIGGER fail_member BEFORE INSERT ON collection_members WHEN NEW.user_id = 'u2' "
      "BEGIN SELECT RAISE(ABORT, 'planted member failure'); END");
  auto r = call("PUT", "/api/collections/c1/access",
                {{"visibility", "restricted"}, {"members", {{{"user_id", "u1"}}, {{"user_id", "u2"}}}}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted member failure");
  // GROUP_CONCAT yields a single 'old' only if the old member survived and no new member remained.
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(user_id) FROM collection_members WHERE collection_id = 'c1'")), "old");
  EXPECT_EQ(S(db_->One("SELECT version FROM collections WHERE id = 'c1'")), "0");
  db_->Exec("DROP TRIGGER fail_member");

  // The member removal failing is a failure too, not a silent pass.
  db_->Exec(
      "CREATE TRIGGER fail_delete BEFORE DELETE ON collection_members "
      "BEGIN SELECT RAISE(ABORT, 'planted delete failure'); END");
  // Switching to team has to delete every member. The trigger makes that delete abort, so
  // visibility must stay restricted.
  r = call("PUT", "/api/collections/c1/access", {{"visibility", "team"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted delete failure");
  EXPECT_EQ(S(db_->One("SELECT visibility || version FROM collections WHERE id = 'c1'")), "restricted0");
  db_->Exec("DROP TRIGGER fail_delete");

  // A member list that cannot be read must not read as "no members".
  db_->Exec("ALTER TABLE collection_members RENAME TO collection_members_away");
  r = call("GET", "/api/collections/c1/access");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.Json()["error"].get<std::string>().find("collection_members"), std::string::npos) << r.body;
  db_->Exec("ALTER TABLE collection_members_away RENAME TO collection_members");
  r = call("GET", "/api/collections/c1/access");
  ASSERT_EQ(r.status, 200);
  // After the table is restored, the old member reads back again. This shows the earlier failure
  // did not damage it.
  EXPECT_EQ(r.Json()["members"].size(), 1u);

  // A collection that cannot be read is a storage failure, not "Collection not found".
  db_->Exec("ALTER TABLE collections RENAME COLUMN visibility TO visibility_away");
  r = call("GET", "/api/collections/c1/access");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.Json()["error"].get<std::string>().find("visibility"), std::string::npos) << r.body;
  db_->Exec("ALTER TABLE collections RENAME COLUMN visibility_away TO visibility");

  // And the engine still works normally afterwards.
  r = call("PUT", "/api/collections/c1/access", {{"visibility", "restricted"}, {"members", {{{"user_id", "u2"}}}}});
  EXPECT_EQ(r.status, 200);
  // The update replaced 'old' with u2 as the only member.
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(user_id) FROM collection_members WHERE collection_id = 'c1'")), "u2");
}

// Deleting a folder marks it, its live descendants and their requests with a single deleted_at
// time. Already-deleted subfolders are skipped along with their requests, and updated_at and
// version are not touched.
TEST_F(httpapiCollections, TreeDeleteMarksTheWholeTreeWithOneTime) {
  plant("root", "", "root", ", version", ", 2");
  plant("c1", "root", "child");
  plant("g", "c1", "grandchild");
  plant("d", "root", "deleted earlier", ", deleted_at", ", 777");
  plant("other", "", "unrelated");
  plantRequest("r-root", "root");
  plantRequest("r-c1", "c1");
  plantRequest("r-c1-old", "c1", "555");  // deleted earlier: takes the new time
  plantRequest("r-g", "g");
  plantRequest("r-d", "d");
  plantRequest("r-other", "other");

  auto r = call("DELETE", "/api/collections/root");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (J{{"id", "root"}, {"status", "deleted"}}));

  // DISTINCT over the union of all rows that should be marked. Exactly one value means they all
  // share one timestamp.
  auto times = db_->Query(
      "SELECT DISTINCT deleted_at FROM (SELECT deleted_at FROM collections WHERE id IN ('root','c1','g') UNION ALL "
      "SELECT deleted_at FROM requests WHERE id IN ('r-root','r-c1','r-c1-old','r-g'))");
  ASSERT_EQ(times.size(), 1u);
  ASSERT_TRUE(times[0][0].has_value());
  // The earlier time 555 on r-c1-old was overwritten, not kept.
  EXPECT_NE(*times[0][0], "555");
  // The earlier-deleted subfolder is not entered; unrelated rows are untouched.
  EXPECT_EQ(S(db_->One("SELECT deleted_at FROM collections WHERE id = 'd'")), "777");
  EXPECT_EQ(S(db_->One("SELECT deleted_at FROM requests WHERE id = 'r-d'")), "NULL");
  EXPECT_EQ(S(db_->One("SELECT deleted_at FROM collections WHERE id = 'other'")), "NULL");
  EXPECT_EQ(S(db_->One("SELECT deleted_at FROM requests WHERE id = 'r-other'")), "NULL");
  // updated_at and version are left alone.
  EXPECT_EQ(S(db_->One("SELECT updated_at || '|' || version FROM collections WHERE id = 'root'")), "1000|2");
  // Requests keep their planted updated_at and version (1000 and 3) after being marked.
  EXPECT_EQ(S(db_->One("SELECT updated_at || '|' || version FROM requests WHERE id = 'r-g'")), "1000|3");
  // Only the unrelated root stays listed.
  EXPECT_EQ(listNames(""), std::vector<std::string>{"unrelated"});

  // Unknown ids answer success and change nothing.
  r = call("DELETE", "/api/collections/missing");
  EXPECT_EQ(r.Json(), (J{{"id", "missing"}, {"status", "deleted"}}));
}

// When any step of a tree delete fails, the whole delete must roll back.
TEST_F(httpapiCollections, TreeDeleteFailureAnswers500AndLeavesNothingHalfDone) {
  plant("root", "", "root");
  plant("c1", "root", "child");
  plant("g", "c1", "grandchild");
  plantRequest("r-root", "root");
  plantRequest("r-g", "g");
  // The folder row of the child fails after the grandchild and its requests were marked.
  db_->Exec(
      "CREATE TRIGGER fail_c1 BEFORE UPDATE OF deleted_at ON collections WHEN NEW.id = 'c1' "
      "BEGIN SELECT RAISE(ABORT, 'planted delete failure'); END");
  auto r = call("DELETE", "/api/collections/root");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted delete failure");
  // Zero marked rows in either table means the marks made before the failure were rolled back.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE deleted_at IS NOT NULL"), 0);
  db_->Exec("DROP TRIGGER fail_c1");

  // A request update failing is reported the same way.
  db_->Exec(
      "CREATE TRIGGER fail_req BEFORE UPDATE ON requests BEGIN SELECT RAISE(ABORT, 'planted request failure'); END");
  // Deleting only g also reaches the trigger, because g has a request (r-g) to mark.
  r = call("DELETE", "/api/collections/g");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted request failure");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE deleted_at IS NOT NULL"), 0);
  db_->Exec("DROP TRIGGER fail_req");

  // With the triggers gone, the same tree deletes fully: root, c1 and g.
  r = call("DELETE", "/api/collections/root");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE deleted_at IS NOT NULL"), 3);
}

// a and b are each other's parent, and c hangs under b. Deleting a reaches b as a's child and c as
// b's child. The walk must not enter a again through b.
TEST_F(httpapiCollections, TreeDeleteVisitsEachFolderOnceInAPlantedCycle) {
  plant("a", "b", "A");
  plant("b", "a", "B");
  plant("c", "b", "C");
  plant("self", "self", "Self");
  plantRequest("r-a", "a");
  plantRequest("r-c", "c");
  plantRequest("r-self", "self");

  auto r = call("DELETE", "/api/collections/a");
  ASSERT_EQ(r.status, 200) << r.body;
  // All three folders share one deletion time, and none is left live.
  EXPECT_EQ(db_->Count("SELECT COUNT(DISTINCT deleted_at) FROM collections WHERE id IN ('a','b','c')"), 1);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE id IN ('a','b','c') AND deleted_at IS NULL"), 0);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE id IN ('r-a','r-c') AND deleted_at IS NULL"), 0);

  // A folder that is its own parent deletes along with its request. The health check then confirms
  // the engine still answers.
  r = call("DELETE", "/api/collections/self");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(S(db_->One("SELECT deleted_at IS NOT NULL FROM requests WHERE id = 'r-self'")), "1");
  EXPECT_EQ(call("GET", "/health").status, 200);
}

// Copies a folder's live subtree under the source's own parent. Deleted folders and deleted
// requests are skipped, per-user state such as favourites, sort order and members is reset, and
// every new row gets the same new time and version 1.
TEST_F(httpapiCollections, TreeCopyCopiesLiveRowsBesideTheSource) {
  plant("parent", "", "parent");
  plant("src", "parent", "Source", ", visibility, is_favorite, sort_order, created_by, version",
        ", 'restricted', 1, 5, 'u7', 9");
  // An empty creator on a child becomes 'local-user' in the copy. The root of the copy keeps the
  // source's creator.
  plant("kid", "src", "Kid", ", description, created_by", ", 'kid desc', ''");
  plant("grand", "kid", "Grand");
  // The deleted child and its request dead1 must not be copied. Nor must r-dead, the deleted
  // request directly in src.
  plant("dead", "src", "Dead kid", ", deleted_at", ", 5");
  plantRequest("r1", "src");
  plantRequest("r2", "src");
  plantRequest("r-dead", "src", "99");
  plantRequest("k1", "kid");
  plantRequest("g1", "grand");
  plantRequest("dead1", "dead");
  // Gives r1 per-user values that the copy must reset (favourite, sort order, empty creator) and a
  // settings value the copy must keep.
  db_->Exec(
      "UPDATE requests SET is_favorite = 1, sort_order = 4, settings = '{\"x\":1}', created_by = '' WHERE id = 'r1'");
  db_->Exec(
      "INSERT INTO collection_members (collection_id, user_id, role, created_at) VALUES ('src', 'u1', 'editor', 1)");
  const long collectionsBefore = db_->Count("SELECT COUNT(*) FROM collections");
  const long requestsBefore = db_->Count("SELECT COUNT(*) FROM requests");

  auto r = call("POST", "/api/collections/src/clone");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.Json();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"created_at", "created_by", "description", "id", "name", "parent_id",
                                                 "updated_at", "visibility", "workspace_id"}));
  // The copy of the root gets ' (Copy)' added to its name. Copied children keep their names.
  EXPECT_EQ(j["name"], "Source (Copy)");
  EXPECT_EQ(j["parent_id"], "parent");
  // The source description is NULL, yet the copy answers an empty string.
  EXPECT_EQ(j["description"], "");
  EXPECT_EQ(j["created_by"], "u7");
  EXPECT_EQ(j["visibility"], "restricted");
  EXPECT_EQ(j["workspace_id"], "local-default");
  EXPECT_EQ(j["created_at"], j["updated_at"]);
  const std::string copy = j["id"];
  // The copy's created_at is used below to check that every copied row carries this same time.
  const std::string now = std::to_string(j["created_at"].get<long long>());

  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections") - collectionsBefore, 3);  // copy, Kid, Grand
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests") - requestsBefore, 4);        // r1, r2, k1, g1
  auto root = db_->Query(
      "SELECT parent_id, version, is_favorite, sort_order, created_at, updated_at, description FROM collections "
      "WHERE id = ?",
      {copy});
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(S(root[0][0]), "parent");
  // version resets to 1, and favourite and sort order reset to 0, although the source has 9, 1 and
  // 5.
  EXPECT_EQ(S(root[0][1]), "1");
  EXPECT_EQ(S(root[0][2]), "0");
  EXPECT_EQ(S(root[0][3]), "0");
  EXPECT_EQ(S(root[0][4]), now);
  EXPECT_EQ(S(root[0][5]), now);
  // Members of the source are not carried over to the copy.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collection_members WHERE collection_id = ?", {copy}), 0);

  auto kid = db_->Query(
      "SELECT id, name, description, created_by, version, created_at FROM collections WHERE parent_id = ?", {copy});
  ASSERT_EQ(kid.size(), 1u);  // the deleted child is not copied
  EXPECT_EQ(S(kid[0][1]), "Kid");
  EXPECT_EQ(S(kid[0][2]), "kid desc");
  // The kid's empty creator became 'local-user' in its copy.
  EXPECT_EQ(S(kid[0][3]), "local-user");
  EXPECT_EQ(S(kid[0][4]), "1");
  EXPECT_EQ(S(kid[0][5]), now);
  const std::string kidCopy = S(kid[0][0]);
  // The copied child has a new id, not the source's.
  EXPECT_NE(kidCopy, "kid");
  auto grand = db_->Query("SELECT id, name FROM collections WHERE parent_id = ?", {kidCopy});
  ASSERT_EQ(grand.size(), 1u);
  EXPECT_EQ(S(grand[0][1]), "Grand");
  // The copied grandchild holds the one copy of g1.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE collection_id = ?", {S(grand[0][0])}), 1);

  auto reqs = db_->Query(
      "SELECT name, method, url, headers, settings, created_by, is_favorite, sort_order, version, created_at, "
      "workspace_id, deleted_at FROM requests WHERE collection_id = ? ORDER BY name",
      {copy});
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(S(reqs[0][0]), "req r1");
  EXPECT_EQ(S(reqs[0][1]), "POST");
  EXPECT_EQ(S(reqs[0][2]), "http://x/r1");
  EXPECT_EQ(S(reqs[0][3]), "{\"A\":\"1\"}");
  EXPECT_EQ(S(reqs[0][4]), "{\"x\":1}");
  // The empty creator on r1 becomes 'local-user'. Favourite and sort order reset to 0 while
  // settings and headers are kept.
  EXPECT_EQ(S(reqs[0][5]), "local-user");
  EXPECT_EQ(S(reqs[0][6]), "0");
  EXPECT_EQ(S(reqs[0][7]), "0");
  EXPECT_EQ(S(reqs[0][8]), "1");
  EXPECT_EQ(S(reqs[0][9]), now);
  EXPECT_EQ(S(reqs[0][10]), "local-default");
  EXPECT_EQ(S(reqs[0][11]), "NULL");
  EXPECT_EQ(S(reqs[1][0]), "req r2");

  // The source is unchanged.
  EXPECT_EQ(S(db_->One("SELECT name || version || is_favorite FROM collections WHERE id = 'src'")), "Source91");
  // The alias answers the same way, and a missing or deleted source is 404.
  auto dup = call("POST", "/api/collections/kid/duplicate");
  ASSERT_EQ(dup.status, 200);
  EXPECT_EQ(dup.Json()["name"], "Kid (Copy)");
  EXPECT_EQ(dup.Json()["description"], "kid desc");
  EXPECT_EQ(dup.Json()["created_by"], "local-user");
  EXPECT_EQ(call("POST", "/api/collections/dead/clone").Json(), (J{{"error", "Collection not found"}}));
  EXPECT_EQ(call("POST", "/api/collections/missing/clone").status, 404);
}

// A failure anywhere in a tree copy must leave the row counts exactly as they were before the
// call.
TEST_F(httpapiCollections, TreeCopyFailureLeavesNoTrace) {
  plant("src", "", "Source");
  plant("kid", "src", "Kid");
  plantRequest("r1", "src");
  plantRequest("k1", "kid");
  const long collectionsBefore = db_->Count("SELECT COUNT(*) FROM collections");
  const long requestsBefore = db_->Count("SELECT COUNT(*) FROM requests");

  // The trigger aborts only the insert of the child named 'Kid'. The copy of the root is named
  // 'Source (Copy)' and passes it, so the counts come back only if the whole copy rolls back.
  db_->Exec(
      "CREATE TRIGGER fail_kid BEFORE INSERT ON collections WHEN NEW.name = 'Kid' "
      "BEGIN SELECT RAISE(ABORT, 'planted folder failure'); END");
  auto r = call("POST", "/api/collections/src/clone");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted folder failure");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections"), collectionsBefore);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests"), requestsBefore);
  db_->Exec("DROP TRIGGER fail_kid");

  // 'req k1' is the name the copy of k1 carries, because copies keep request names.
  db_->Exec(
      "CREATE TRIGGER fail_req BEFORE INSERT ON requests WHEN NEW.name = 'req k1' "
      "BEGIN SELECT RAISE(ABORT, 'planted request failure'); END");
  r = call("POST", "/api/collections/src/clone");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted request failure");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections"), collectionsBefore);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests"), requestsBefore);
  db_->Exec("DROP TRIGGER fail_req");

  // A source read that fails is a 500 as well.
  db_->Exec("ALTER TABLE requests RENAME TO requests_away");
  r = call("POST", "/api/collections/src/clone");
  EXPECT_EQ(r.status, 500);
  db_->Exec("ALTER TABLE requests_away RENAME TO requests");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections"), collectionsBefore);

  r = call("POST", "/api/collections/src/clone");
  EXPECT_EQ(r.status, 200);
  // After the table is restored, the copy succeeds and adds the source and Kid.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections"), collectionsBefore + 2);
}

// a and b are each other's parent. Copying a puts the copy under b, a's own parent, with one copy
// of B inside it. B's child A is not copied again, so the copy holds two folders and two requests.
TEST_F(httpapiCollections, TreeCopyVisitsEachFolderOnceInAPlantedCycle) {
  plant("a", "b", "A");
  plant("b", "a", "B");
  plant("self", "self", "Self");
  plantRequest("r-a", "a");
  plantRequest("r-b", "b");
  plantRequest("r-self", "self");
  const long before = db_->Count("SELECT COUNT(*) FROM collections");
  const long reqBefore = db_->Count("SELECT COUNT(*) FROM requests");

  auto r = call("POST", "/api/collections/a/clone");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string copy = r.Json()["id"];
  EXPECT_EQ(r.Json()["parent_id"], "b");
  // A (Copy) holds one copy of B, and B's link back to A is not followed again.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections") - before, 2);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests") - reqBefore, 2);
  auto kids = db_->Query("SELECT id, name FROM collections WHERE parent_id = ?", {copy});
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(S(kids[0][1]), "B");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE parent_id = ?", {S(kids[0][0])}), 0);

  // A folder that is its own parent is copied once, with its one request. The copy is placed under
  // 'self', and 'self' is not copied a second time as its own child.
  r = call("POST", "/api/collections/self/clone");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["parent_id"], "self");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections") - before, 3);
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests") - reqBefore, 3);
}

TEST_F(httpapiCollections, DeepChainsAreCopiedAndDeletedWithoutExhaustingTheStack) {
  // A chain far deeper than anyone builds by hand (possible only through planted or synced
  // data) used to overflow a connection thread's stack and end the engine.
#if defined(__SANITIZE_ADDRESS__)
  const int depth = 6000;  // sanitizer frames are several times larger; this still overflowed them
#else
  // Both the copy and the delete have to handle this many nested folders in one request.
  const int depth = 20000;
#endif
  // The walk reads children by parent_id; an index keeps this test quick.
  db_->Exec("CREATE INDEX test_parent ON collections(parent_id)");
  // The recursive CTE yields 0 to depth-1 and inserts one folder per value. Each folder's parent
  // is the one before it. With a depth of 3, for example, n0 is a root, n1 sits under n0, and n2
  // sits under n1.
  db_->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(depth - 1) +
      ") INSERT INTO collections (id, workspace_id, parent_id, name, created_at, updated_at) "
      "SELECT 'n' || i, 'local-default', CASE WHEN i = 0 THEN NULL ELSE 'n' || (i - 1) END, 'n' || i, 1, 1 FROM n");
  // Puts a request in the deepest folder, so a walk that stops early would miss it.
  plantRequest("deep-req", "n" + std::to_string(depth - 1));
  const long before = db_->Count("SELECT COUNT(*) FROM collections");
  auto r = call("POST", "/api/collections/n0/clone");
  ASSERT_EQ(r.status, 200) << r.body;
  // The copy adds exactly one folder per level of the chain.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections") - before, depth);
  // The original deep request plus its single copy.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM requests WHERE name = 'req deep-req'"), 2);
  r = call("DELETE", "/api/collections/n0");
  ASSERT_EQ(r.status, 200) << r.body;
  // Every original folder in the chain is marked deleted, down to the deepest one.
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM collections WHERE id LIKE 'n%' AND deleted_at IS NULL"), 0);
  EXPECT_EQ(S(db_->One("SELECT deleted_at IS NOT NULL FROM requests WHERE id = 'deep-req'")), "1");
  // The engine still answers after both deep walks.
  EXPECT_EQ(call("GET", "/health").status, 200);
}

}  // namespace
