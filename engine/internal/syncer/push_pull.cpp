/*
 * Sends the workspace's local changes to the sync server and writes its answers back, for
 * collections, requests and environments as kinds() describes them. collectChanges selects each
 * table's rows changed since lastSyncedAt_ and turns them into push items. pushChanges posts them,
 * keeps a 409's conflicts in conflicts_, and on success writes the returned versions and clears
 * ackVersions_, whose entries override a pushed base_version. pullChanges reads every pulled item
 * first, then in one transaction upserts each by id and sets its version, overwriting the
 * updatable columns only when forced.
 */
#include <fmt/format.h>

#include "syncer/syncer.hpp"
#include "web/bind.hpp"

namespace ombrix::syncer {

namespace {

enum class Type { Text, Int };

struct Column {
  const char* name;
  Type type;
  bool nullable;
};

// One synchronised table: its columns in item order (with `version`), and the columns a newer
// pulled item may change on an existing row.
struct Kind {
  const char* table;
  const char* kind;  // the name in version and conflict records
  const char* list;  // the key of its list in push and pull bodies
  std::vector<Column> columns;
  std::vector<const char*> updatable;
};

// Built once on first call. The column order here is both the SELECT order of a push and the value
// order of a PulledItem, so pushItem and pullChanges index rows and values by position in it.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"collections",
       "collection",
       "collections",
       {{"id", Type::Text, false},
        {"workspace_id", Type::Text, false},
        {"parent_id", Type::Text, true},
        {"name", Type::Text, false},
        {"description", Type::Text, true},
        {"sort_order", Type::Int, false},
        {"created_by", Type::Text, false},
        {"visibility", Type::Text, false},
        {"created_at", Type::Int, false},
        {"updated_at", Type::Int, false},
        {"version", Type::Int, false},
        {"deleted_at", Type::Int, true}},
       {"name", "description", "parent_id", "sort_order", "visibility", "updated_at", "deleted_at"}},
      {"requests",
       "request",
       "requests",
       {{"id", Type::Text, false},
        {"workspace_id", Type::Text, false},
        {"collection_id", Type::Text, true},
        {"name", Type::Text, false},
        {"method", Type::Text, false},
        {"url", Type::Text, false},
        {"headers", Type::Text, false},
        {"params", Type::Text, false},
        {"body_type", Type::Text, false},
        {"body", Type::Text, false},
        {"auth", Type::Text, false},
        {"test_script", Type::Text, false},
        {"settings", Type::Text, false},
        {"sort_order", Type::Int, false},
        {"created_by", Type::Text, false},
        {"created_at", Type::Int, false},
        {"updated_at", Type::Int, false},
        {"version", Type::Int, false},
        {"deleted_at", Type::Int, true}},
       {"collection_id", "name", "method", "url", "headers", "params", "body_type", "body", "auth", "test_script",
        "settings", "sort_order", "updated_at", "deleted_at"}},
      {"environments",
       "environment",
       "environments",
       {{"id", Type::Text, false},
        {"workspace_id", Type::Text, false},
        {"name", Type::Text, false},
        {"variables", Type::Text, false},
        {"is_active", Type::Int, false},
        {"created_by", Type::Text, false},
        {"created_at", Type::Int, false},
        {"updated_at", Type::Int, false},
        {"version", Type::Int, false},
        {"deleted_at", Type::Int, true}},
       {"name", "variables", "is_active", "updated_at", "deleted_at"}},
  };
  return all;
}

// Comma-joined names in Kind order, used as the SELECT list so that row[i] lines up with
// columns[i].
std::string columnList(const Kind& k) {
  std::string out;
  for (const auto& c : k.columns) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

// A stored row in push form: `version` sent as `base_version`, NULL columns left out; none for
// a row whose number column holds something that is not a number, which is skipped.
std::optional<util::Json> pushItem(const Kind& k, const sqlite::Row& row) {
  util::Json item = util::Json::object();
  for (size_t i = 0; i < k.columns.size(); ++i) {
    const Column& c = k.columns[i];
    const sqlite::Value& v = row[i];
    if (v.IsNull()) continue;
    // Only version is renamed; every other column keeps its own name as the key.
    std::string key = std::string(c.name) == "version" ? "base_version" : c.name;
    if (c.type == Type::Int) {
      auto n = v.TryInt();
      // A number column holding something that is not a number drops the whole row from the push,
      // not just this key.
      if (!n) return std::nullopt;
      item[key] = *n;
    } else {
      std::string text = v.Text();
      // An empty visibility goes out as "team", the same value the pull side gives an empty or
      // missing one.
      if (std::string_view(c.name) == "visibility" && text.empty()) text = "team";
      item[key] = text;
    }
  }
  return item;
}

// One pulled item: its values in column order, `version` included.
struct PulledItem {
  std::string id;
  int64_t updatedAt = 0;
  int64_t version = 0;
  std::vector<sqlite::Value> values;
};

std::unexpected<util::Error> remoteFail(std::string message) {
  return util::Fail(std::move(message), util::ErrorKind::Remote);
}

// Pull form: a nullable key that is null or missing means NULL, a missing text is empty, a
// missing number 0; a value of the wrong type makes the whole answer unreadable.
util::Result<PulledItem> readPulledItem(const Kind& k, const util::Json& j, const std::string& place) {
  if (!j.is_object()) return remoteFail(fmt::format("json: cannot unmarshal {} into a {} item", j.type_name(), k.kind));
  web::BodyReader r(j, place);
  PulledItem item;
  for (const auto& c : k.columns) {
    if (c.type == Type::Int) {
      auto v = r.Int(c.name);
      // version and updated_at are also kept apart from values, 0 when missing, for the version
      // write after the upsert.
      if (std::string_view(c.name) == "version") item.version = v.value_or(0);
      if (std::string_view(c.name) == "updated_at") item.updatedAt = v.value_or(0);
      // A missing or null nullable number becomes SQL NULL, while a non-nullable one becomes 0;
      // for example, a missing sort_order is stored as 0.
      if (c.nullable && !v) {
        item.values.emplace_back(nullptr);
      } else {
        item.values.emplace_back(v.value_or(0));
      }
    } else {
      auto v = r.Text(c.name);
      if (c.nullable && !v) {
        item.values.emplace_back(nullptr);
        continue;
      }
      std::string text = v.value_or("");
      if (std::string_view(c.name) == "visibility" && text.empty()) text = "team";
      if (std::string_view(c.name) == "id") item.id = text;
      item.values.emplace_back(std::move(text));
    }
  }
  // BodyReader gathers type errors as it reads, so one wrongly typed key fails the item after
  // every column was tried, and the caller then fails the whole pull.
  if (auto e = r.Error()) return util::Fail(e->As(util::ErrorKind::Remote));
  return item;
}

// Null for a text that is not JSON or nests too deeply to walk.
util::Json parseOrNull(const std::string& body) { return util::ParseJson(body).value_or(util::Json()); }

// Position of a column in Kind order, or columns.size() when the name is absent.
size_t columnIndex(const Kind& k, std::string_view name) {
  for (size_t i = 0; i < k.columns.size(); ++i) {
    if (k.columns[i].name == name) return i;
  }
  return k.columns.size();
}

}  // namespace

namespace {

// A 409 answer's conflict list; none when it holds no readable list.
ConflictError readConflicts(const std::string& body) {
  ConflictError ce;
  util::Json j = parseOrNull(body);
  if (!j.is_object()) return ce;
  auto it = j.find("conflicts");
  if (it == j.end() || !it->is_array()) return ce;
  std::vector<Conflict> list;
  bool readable = true;
  // The loop stops at the first unreadable entry. A null entry is kept as an empty Conflict, so
  // the list keeps the answer's length.
  for (size_t i = 0; i < it->size() && readable; ++i) {
    const util::Json& e = (*it)[i];
    if (!e.is_object()) {
      readable = e.is_null();
      if (readable) list.push_back(Conflict{});
      continue;
    }
    web::BodyReader r(e);
    Conflict c;
    c.kind = r.Text("kind").value_or("");
    c.id = r.Text("id").value_or("");
    c.name = r.Text("name").value_or("");
    c.baseVersion = r.Int("base_version").value_or(0);
    c.serverVersion = r.Int("server_version").value_or(0);
    // A wrongly typed field makes the whole list unreadable, leaving ce.conflicts unset rather
    // than partial.
    if (r.Error()) readable = false;
    list.push_back(std::move(c));
  }
  if (readable) ce.conflicts = std::move(list);
  return ce;
}

// An accepted push's versions; none when the list is not readable as a whole.
std::vector<ServerVersion> readVersions(const std::string& body) {
  std::vector<ServerVersion> versions;
  util::Json j = parseOrNull(body);
  if (!j.is_object()) return versions;
  auto it = j.find("versions");
  if (it == j.end() || !it->is_array()) return versions;
  for (const auto& e : *it) {
    // Unlike conflicts, null entries are skipped here; any other non-object, or a wrongly typed
    // field, discards every version read so far.
    if (!e.is_object()) {
      if (!e.is_null()) return {};
      continue;
    }
    web::BodyReader r(e);
    ServerVersion v{r.Text("kind").value_or(""), r.Text("id").value_or(""), r.Int("version").value_or(0)};
    if (r.Error()) return {};
    versions.push_back(std::move(v));
  }
  return versions;
}

}  // namespace

// Answers nullopt when no table has a changed row, so pushChanges sends nothing; a table without
// changes is sent as a null list.
util::Result<std::optional<util::Json>> Syncer::collectChanges() {
  const Config& cfg = config_;
  util::Json body = util::Json::object();
  body["workspace_id"] = cfg.workspaceId;
  bool anyRow = false;
  for (const Kind& k : kinds()) {
    // A soft delete leaves updated_at alone, so deletions are picked by deleted_at as well.
    auto rows =
        db_->Query(fmt::format("SELECT {} FROM {} WHERE workspace_id = ? AND (updated_at > ? OR deleted_at > ?)",
                               columnList(k), k.table),
                   {cfg.workspaceId, lastSyncedAt_, lastSyncedAt_});
    if (!rows) return util::Fail(rows.error().In("read local changes"));
    util::Json list = util::Json::array();
    for (const auto& row : *rows) {
      // Rows are read by position, so a row whose column count differs from the Kind is skipped
      // rather than misread.
      if (row.cols.size() != k.columns.size()) continue;
      auto read = pushItem(k, row);
      if (!read) continue;
      util::Json item = std::move(*read);
      // ackVersions_ is looked up by id alone, across all kinds; a hit replaces the stored version
      // as base_version.
      if (auto id = item.find("id"); id != item.end() && id->is_string()) {
        if (auto ack = ackVersions_.find(id->get<std::string>()); ack != ackVersions_.end()) {
          item["base_version"] = ack->second;
        }
      }
      list.push_back(std::move(item));
    }
    if (list.empty()) {
      body[k.list] = nullptr;
    } else {
      anyRow = true;
      body[k.list] = std::move(list);
    }
  }
  if (!anyRow) return std::optional<util::Json>();
  return std::optional<util::Json>(std::move(body));
}

SyncStatus Syncer::pushChanges() {
  auto changes = collectChanges();
  if (!changes) return util::Fail(changes.error());
  // With nothing to send, the conflict list is cleared and the push counts as done without
  // contacting the server.
  if (!*changes) {
    conflicts_.clear();
    return {};
  }
  const Config& cfg = config_;
  auto ans = client_.Do("POST", cfg.serverUrl + "/api/v1/sync/push", cfg.authToken, util::DumpJson(**changes));
  if (!ans) return util::Fail(ans.error().As(util::ErrorKind::Remote));
  // A 409 keeps the readable conflicts (an empty list when none were readable) and fails with
  // them; ackVersions_ stays as it is.
  if (ans->status == 409) {
    ConflictError ce = readConflicts(ans->body);
    conflicts_ = ce.conflicts.value_or(std::vector<Conflict>{});
    return util::Fail(ConflictFailure(std::move(ce)));
  }
  if (ans->status >= 400) {
    return remoteFail(fmt::format("push failed with status {}: {}", ans->status, ans->body));
  }
  // Only a status below 400 gets here. An unreadable versions list writes none, but ackVersions_
  // is still cleared.
  applyServerVersions(readVersions(ans->body));
  conflicts_.clear();
  ackVersions_.clear();
  return {};
}

void Syncer::applyServerVersions(const std::vector<ServerVersion>& versions) {
  // A transaction that cannot start drops the versions, an entry of unknown kind is skipped, and
  // statement errors are ignored.
  auto tx = db_->Begin();
  if (!tx) return;
  for (const auto& v : versions) {
    const Kind* kind = nullptr;
    for (const Kind& k : kinds()) {
      if (v.kind == k.kind) kind = &k;
    }
    if (!kind) continue;
    (void)tx->Exec(fmt::format("UPDATE {} SET version = ? WHERE id = ?", kind->table), {v.version, v.id});
  }
  (void)tx->Commit();
}

// With force and an empty ids, every pulled item is overwritten; with ids, only the items whose id
// it holds.
SyncStatus Syncer::pullChanges(int64_t since, bool force, const std::set<std::string>& ids) {
  const Config& cfg = config_;
  auto ans = client_.Do("GET", PullURL(cfg, since), cfg.authToken);
  if (!ans) return util::Fail(ans.error().As(util::ErrorKind::Remote));
  if (ans->status >= 400) return remoteFail(fmt::format("pull failed with status {}", ans->status));

  auto read = util::ReadJson(ans->body, util::ErrorKind::Remote);
  if (!read) return util::Fail(read.error());
  util::Json j = std::move(*read);
  // A JSON null answer is accepted and read as having no lists.
  if (!j.is_null() && !j.is_object()) {
    return remoteFail(fmt::format("json: cannot unmarshal {} into the pull answer", j.type_name()));
  }

  // Read everything before writing anything: an unreadable answer writes nothing.
  std::vector<std::vector<PulledItem>> byKind;
  for (const Kind& k : kinds()) {
    std::vector<PulledItem> items;
    if (j.is_object()) {
      auto it = j.find(k.list);
      // A missing or null list means no items of that kind, and anything other than an array fails
      // the pull.
      if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) {
          return remoteFail(
              fmt::format("json: cannot unmarshal {} into the pull answer's {}", it->type_name(), k.list));
        }
        for (size_t i = 0; i < it->size(); ++i) {
          auto item = readPulledItem(k, (*it)[i], fmt::format("{}[{}]", k.list, i));
          if (!item) return util::Fail(item.error());
          items.push_back(std::move(*item));
        }
      }
    }
    byKind.push_back(std::move(items));
  }

  auto tx = db_->Begin();
  if (!tx) return util::Fail(tx.error().In("apply pulled changes"));
  for (size_t ki = 0; ki < kinds().size(); ++ki) {
    const Kind& k = kinds()[ki];
    // Every Kind has a version column, so versionAt is a real index. The insert leaves version
    // out, and a second statement sets it.
    const size_t versionAt = columnIndex(k, "version");
    std::string insertCols, marks, updates;
    for (const auto& c : k.columns) {
      if (std::string_view(c.name) == "version") continue;
      if (!insertCols.empty()) {
        insertCols += ", ";
        marks += ", ";
      }
      insertCols += c.name;
      marks += "?";
    }
    std::string forceSet;
    for (const char* u : k.updatable) {
      if (!updates.empty()) updates += ", ";
      updates += fmt::format("{0} = excluded.{0}", u);
      forceSet += fmt::format("{} = ?, ", u);
    }
    // Inserts a new id, or changes an existing row's updatable columns only when the pulled
    // updated_at is newer. For example, environments gets nine columns and nine ? marks.
    const std::string upsert = fmt::format(
        "INSERT INTO {0} ({1}) VALUES ({2}) ON CONFLICT(id) DO UPDATE SET {3} WHERE excluded.updated_at > {0}.updated_at",
        k.table, insertCols, marks, updates);
    // forceSet ends in ", ", giving e.g. "UPDATE environments SET name = ?, variables = ?,
    // is_active = ?, updated_at = ?, deleted_at = ?, version = ? WHERE id = ?".
    const std::string overwrite = fmt::format("UPDATE {} SET {}version = ? WHERE id = ?", k.table, forceSet);
    const std::string setVersion = fmt::format("UPDATE {} SET version = ? WHERE id = ?", k.table);

    for (const PulledItem& item : byKind[ki]) {
      sqlite::Params insertParams;
      for (size_t i = 0; i < item.values.size(); ++i) {
        if (i != versionAt) insertParams.push_back(item.values[i]);
      }
      (void)tx->Exec(upsert, insertParams);
      // A forced item gets its updatable columns written whatever its updated_at, with parameters
      // in forceSet order followed by version and id. Otherwise only the version is written,
      // whether or not the upsert changed the row.
      if (force && (ids.empty() || ids.contains(item.id))) {
        sqlite::Params p;
        for (const char* u : k.updatable) p.push_back(item.values[columnIndex(k, u)]);
        p.emplace_back(item.version);
        p.emplace_back(item.id);
        (void)tx->Exec(overwrite, p);
      } else {
        (void)tx->Exec(setVersion, {item.version, item.id});
      }
    }
  }
  // Statement errors inside the loop are ignored; only a failed commit fails the pull.
  if (auto st = tx->Commit(); !st) return util::Fail(st.error().In("apply pulled changes"));
  return {};
}

}  // namespace ombrix::syncer
