/*
 * HTTP handlers for collections. Each reads the route id, the query or the JSON body, calls the
 * collections_ store and turns its outcome into a JSON answer. A store error is answered through
 * ErrorResponse. When Access, SetAccess or Clone finds nothing, the answer is a 404 from
 * collectionNotFound.
 */
#include "httpapi/router.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

namespace {

Response collectionNotFound() {
  return ErrorResponse(util::MakeError("Collection not found", util::ErrorKind::NotFound));
}

}  // namespace

Response Api::listCollections(Request& req) {
  // A missing user_id query is passed on as an empty string.
  auto list = collections_.List(QueryWorkspace(req), req.Query("user_id").value_or(""));
  if (!list) return ErrorResponse(list.error());
  Json out = Json::array();
  for (const auto& c : *list) {
    out.push_back({{"id", c.id},
                   {"workspace_id", c.workspaceId},
                   {"parent_id", util::OrNull(c.parentId)},
                   {"name", c.name},
                   {"description", util::OrNull(c.description)},
                   {"sort_order", c.sortOrder},
                   {"is_favorite", c.isFavorite},
                   {"created_by", c.createdBy},
                   {"visibility", c.visibility},
                   {"created_at", c.createdAt},
                   {"updated_at", c.updatedAt}});
  }
  return Response::Json(200, out);
}

Response Api::createCollection(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  auto ws = body->Text("workspace_id");
  sqlite::CollectionRecord c;
  c.parentId = body->Text("parent_id");
  c.name = body->RequireText("name", "Name");
  c.description = body->Text("description");
  auto fav = body->Bool("is_favorite");
  auto visibility = body->Text("visibility");
  auto createdBy = body->Text("created_by");
  // Every field is read first, and this single check answers with the first error the reader
  // recorded.
  if (auto e = body->Error()) return ErrorResponse(*e);

  c.id = util::NewUUID();
  c.workspaceId = BodyWorkspace(ws);
  // Any other visibility, or none, becomes "team"; for example "private" is stored as "team".
  c.visibility = visibility && (*visibility == "team" || *visibility == "restricted") ? *visibility : "team";
  // An absent or empty created_by falls back to local-user.
  c.createdBy = createdBy && !createdBy->empty() ? *createdBy : "local-user";
  c.isFavorite = fav.value_or(false);
  // Both timestamps come from one clock reading, so a new collection has equal created_at and
  // updated_at.
  c.createdAt = c.updatedAt = util::NowMillis();
  if (auto st = collections_.Create(c); !st) return ErrorResponse(st.error());
  return Response::Json(201, {{"id", c.id},
                              {"workspace_id", c.workspaceId},
                              {"name", c.name},
                              {"is_favorite", c.isFavorite},
                              {"created_by", c.createdBy},
                              {"visibility", c.visibility}});
}

Response Api::renameCollection(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  auto name = body->Text("name");
  auto description = body->Text("description");
  if (auto e = body->Error()) return ErrorResponse(*e);
  // Either field alone is enough. A body with neither is refused before the store is touched.
  if (!name && !description) return BadBody("name or description is required");

  const std::string id = req.Param("id");
  auto stored = collections_.Update(id, name, description, util::NowMillis());
  if (!stored) return ErrorResponse(stored.error());
  // These defaults stay when Update returns no row, so the answer is still 200, with an empty name
  // and a null description.
  Json out{{"id", id}, {"status", "updated"}, {"name", ""}, {"description", nullptr}};
  if (*stored) {
    out["name"] = (*stored)->name;
    out["description"] = util::OrNull((*stored)->description);
  }
  return Response::Json(200, out);
}

Response Api::toggleCollectionFavorite(Request& req) {
  const std::string id = req.Param("id");
  // The store flips the flag and returns its new value, which is sent back as is.
  auto fav = collections_.ToggleFavorite(id, util::NowMillis());
  if (!fav) return ErrorResponse(fav.error());
  return Response::Json(200, {{"id", id}, {"is_favorite", *fav}});
}

Response Api::getCollectionAccess(Request& req) {
  const std::string id = req.Param("id");
  auto access = collections_.Access(id);
  if (!access) return ErrorResponse(access.error());
  // An unknown id gives 404 rather than an empty member list.
  if (!*access) return collectionNotFound();
  Json members = Json::array();
  for (const auto& m : (*access)->members) {
    members.push_back({{"user_id", m.userId}, {"role", m.role}, {"created_at", m.createdAt}});
  }
  return Response::Json(
      200,
      {{"id", id}, {"visibility", (*access)->visibility}, {"created_by", (*access)->createdBy}, {"members", members}});
}

Response Api::updateCollectionAccess(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string visibility = body->RequireText("visibility", "Visibility");
  auto members = body->Array("members");
  std::vector<sqlite::CollectionMember> list;
  if (members) {
    for (size_t i = 0; i < members->size(); ++i) {
      const Json& m = (*members)[i];
      const std::string place = "Members[" + std::to_string(i) + "]";
      // A null entry is read as an empty object. A string or number fails with a message shaped
      // like a JSON decoding error.
      if (!m.is_object() && !m.is_null()) {
        return BadBody("json: cannot unmarshal " + std::string(m.type_name()) + " into field members of type object");
      }
      web::BodyReader entry(m.is_null() ? Json::object() : m, "members");
      std::string uid = entry.Text("user_id").value_or("");
      std::string role = entry.Text("role").value_or("");
      // An entry without user_id records an error that names its position, for example
      // "Members[2].UserID", and the loop goes on to the end of the list.
      entry.Required("UserID", !uid.empty(), place + ".UserID");
      // Moves the entry's errors into the body reader, so the one check below reports them.
      body->Absorb(entry);
      list.push_back({uid, role, 0});
    }
  }
  if (auto e = body->Error()) return ErrorResponse(*e);
  // This runs after the body errors, so a missing visibility reports the required-field error
  // instead of this message.
  if (visibility != "team" && visibility != "restricted") {
    return BadBody("visibility must be 'team' or 'restricted'");
  }

  const std::string id = req.Param("id");
  // The list is empty when the body has no members array, and the role of each entry is passed on
  // unchecked.
  auto found = collections_.SetAccess(id, visibility, list, util::NowMillis());
  if (!found) return ErrorResponse(found.error());
  if (!*found) return collectionNotFound();
  return Response::Json(200, {{"id", id}, {"visibility", visibility}, {"status", "updated"}});
}

Response Api::deleteCollection(Request& req) {
  const std::string id = req.Param("id");
  // Answers "deleted" whenever the store returns no error; an unknown id is not told apart here.
  if (auto st = collections_.DeleteTree(id, util::NowMillis()); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Api::cloneCollection(Request& req) {
  // The copy's id is made here and handed to the store, which returns the copy as stored.
  auto copy = collections_.Clone(req.Param("id"), util::NewUUID(), util::NowMillis());
  if (!copy) return ErrorResponse(copy.error());
  if (!*copy) return collectionNotFound();
  const auto& c = **copy;
  // Unlike the list, a missing description is sent here as an empty string rather than null.
  return Response::Json(200, {{"id", c.id},
                              {"workspace_id", c.workspaceId},
                              {"parent_id", util::OrNull(c.parentId)},
                              {"name", c.name},
                              {"description", c.description.value_or("")},
                              {"created_by", c.createdBy},
                              {"visibility", c.visibility},
                              {"created_at", c.createdAt},
                              {"updated_at", c.updatedAt}});
}

}  // namespace ombrix::httpapi
