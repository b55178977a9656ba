#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"

namespace ombrix::httpapi {

Response Router::listWorkspaces(Request&) {
  auto rows = db->Query(
      "SELECT id, name, description, type, owner_id, created_at, updated_at FROM workspaces "
      "WHERE deleted_at IS NULL ORDER BY created_at ASC");
  if (!rows) return ErrorResponse(rows.error());
  util::Json out = util::Json::array();
  for (const auto& row : *rows) {
    RowReader r(row);
    util::Json w;
    w["id"] = r.Text();
    w["name"] = r.Text();
    w["description"] = util::OrNull(r.OptText());
    w["type"] = r.Text();
    w["owner_id"] = r.Text();
    w["created_at"] = r.Int();
    w["updated_at"] = r.Int();
    if (r.Ok()) out.push_back(std::move(w));
  }
  return Response::Json(200, out);
}

}  // namespace ombrix::httpapi
